/*
 * Reads a station profile from TOML text into a StationProfile and refuses, with a
 * StationProfileError naming the file, line and dotted key, any unknown key, missing entry, wrong
 * type or out-of-range number. TableReader wraps one table with its dotted path and does every
 * check and message. parseStationProfile reads the lab, station, procedure and reference tables in
 * turn. readReference fills the reference's default accuracy first, then any per-range overrides,
 * which inherit that default for the keys they leave out. The rest finds the profile's default
 * path, tests a reference for being overdue and gives today's UTC date.
 */
#include "record/station_profile.h"

#include <toml++/toml.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>

namespace quorin::record {

namespace {

// Reads one table of the profile: every key it takes is named up front, so a
// misspelt key is refused rather than silently ignored.
class TableReader {
 public:
  TableReader(const toml::table& table, std::string path, const std::string& file)
      : table_(table), path_(std::move(path)), file_(file) {}

  // Every key of the table is compared with every allowed name; the first unknown one fails at its
  // own line. An empty table passes.
  void allowOnly(std::initializer_list<std::string_view> keys) const {
    for (const auto& [key, node] : table_) {
      bool known = false;
      for (const auto name : keys) known = known || key.str() == name;
      if (!known) {
        fail(key.source().begin.line, qualified(key.str()), "is not a key of a station profile");
      }
    }
  }

  // The text must be a TOML string that is not blank (only spaces, tabs, CR or LF). It is returned
  // as written, not trimmed.
  std::string text(std::string_view key) const {
    const toml::node& node = required(key);
    const auto* value = node.as_string();
    if (!value) fail(line(node), qualified(key), "must be a text in quotes");
    std::string text = value->get();
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
      fail(line(node), qualified(key), "must not be empty");
    }
    return text;
  }

  // An absent key gives nullopt, but a key present with blank text still fails, as text does.
  std::optional<std::string> optionalText(std::string_view key) const {
    if (!table_.contains(key)) return std::nullopt;
    return text(key);
  }

  // Integers and floats are both accepted. An integer is converted to double. Bounds are
  // inclusive, and NaN or infinity fail. Example: gain_ppm = 100001 with highest 100000 fails as
  // "must be 0 to 100000 ppm".
  double number(std::string_view key, double lowest, double highest, const char* unit) const {
    const toml::node& node = required(key);
    std::optional<double> value;
    if (const auto* real = node.as_floating_point()) value = real->get();
    if (const auto* whole = node.as_integer()) value = static_cast<double>(whole->get());
    if (!value) fail(line(node), qualified(key), std::string("must be a number of ") + unit);
    if (!std::isfinite(*value) || *value < lowest || *value > highest) {
      std::ostringstream limits;
      limits << "must be " << lowest << " to " << highest << ' ' << unit;
      fail(line(node), qualified(key), limits.str());
    }
    return *value;
  }

  std::optional<double> optionalNumber(std::string_view key, double lowest, double highest,
                                       const char* unit) const {
    if (!table_.contains(key)) return std::nullopt;
    return number(key, lowest, highest, unit);
  }

  // Only a TOML date literal is taken; the same date written as a quoted string is not a date node
  // and fails.
  CalendarDate date(std::string_view key) const {
    const toml::node& node = required(key);
    const auto* value = node.as_date();
    if (!value) {
      fail(line(node), qualified(key), "must be a date such as 2026-03-02, not in quotes");
    }
    const toml::date date = value->get();
    return {date.year, date.month, date.day};
  }

  // Returns nullptr when the key is absent, but fails when it is present and not a table, so
  // callers only test for null.
  const toml::table* subtable(std::string_view key) const {
    const toml::node* node = table_.get(key);
    if (!node) return nullptr;
    const auto* table = node->as_table();
    if (!table) fail(line(*node), qualified(key), "must be a table");
    return table;
  }

  // At the top level the missing table is named in brackets, as "[lab]"; nested ones use the
  // dotted name.
  const toml::table& requiredTable(std::string_view key) const {
    const toml::table* table = subtable(key);
    if (!table) {
      fail(line(table_), path_.empty() ? "[" + std::string(key) + "]" : qualified(key),
           "is missing");
    }
    return *table;
  }

  std::string qualified(std::string_view key) const {
    return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
  }

  unsigned line(const toml::node& node) const { return node.source().begin.line; }

  // Always throws. The line is left out of the message when it is 0.
  [[noreturn]] void fail(unsigned line, const std::string& key, const std::string& what) const {
    std::string message = "Station profile " + file_;
    if (line > 0) message += ", line " + std::to_string(line);
    throw StationProfileError(message + ": " + key + " " + what);
  }

 private:
  // A missing key has no node of its own, so it is reported at the enclosing table's line, with "
  // in [path]" for nested tables.
  const toml::node& required(std::string_view key) const {
    const toml::node* node = table_.get(key);
    if (!node) {
      const std::string where = path_.empty() ? "" : " in [" + path_ + "]";
      fail(line(table_), qualified(key), "is missing" + where);
    }
    return *node;
  }

  // The table and the file name are held by reference, so a reader must not outlive either.
  const toml::table& table_;
  std::string path_;
  const std::string& file_;
};

// Generous bounds that still catch a slipped digit or a unit mistaken.
constexpr double kMostGainPpm = 100000.0;
// Gain is capped at 100000 ppm, offset at 1e6 µV and INL at 1000 counts; each bound is inclusive.
constexpr double kMostOffsetMicrovolts = 1.0e6;
constexpr double kMostInlCounts = 1000.0;

// Without a fallback, as for the reference table itself, all three keys are required. With one, as
// for a range table, each is optional and inherits. Example: a 0-10V table with only gain_ppm = 50
// keeps the default offset and INL.
ReferenceAccuracy readAccuracy(const TableReader& reader, const ReferenceAccuracy* fallback) {
  const auto take = [&](std::string_view key, double most, const char* unit, double inherited) {
    if (fallback) return reader.optionalNumber(key, 0.0, most, unit).value_or(inherited);
    return reader.number(key, 0.0, most, unit);
  };
  ReferenceAccuracy accuracy;
  accuracy.gainPpm = take("gain_ppm", kMostGainPpm, "ppm", fallback ? fallback->gainPpm : 0);
  accuracy.offsetMicrovolts =
      take("offset_uv", kMostOffsetMicrovolts, "µV", fallback ? fallback->offsetMicrovolts : 0);
  accuracy.inlCounts =
      take("inl_counts", kMostInlCounts, "counts", fallback ? fallback->inlCounts : 0);
  return accuracy;
}

// A range named as the profile's tables name it: by caption.
std::optional<int> rangeByCaption(std::string_view caption) {
  // Maps a caption to a range index from 0 to 3. Each signed range has two spellings that map to
  // the same index.
  static const std::pair<std::string_view, int> captions[] = {
      {"0-5V", 0},
      {"+-5V", 1},
      {"\xC2\xB1"
       "5V",
       1},
      {"0-10V", 2},
      {"+-10V", 3},
      {"\xC2\xB1"
       "10V",
       3},
  };
  for (const auto& [name, index] : captions) {
    if (caption == name) return index;
  }
  return std::nullopt;
}

// A station ID goes into every certificate number and file name made from it.
bool isStationId(const std::string& id) {
  // Accepts 1 to 32 ASCII letters, digits, '-', '_' or '.'. Any other byte, including one of a
  // multi-byte character, fails.
  if (id.empty() || id.size() > 32) return false;
  for (const char c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

void readReference(const TableReader& top, StationProfile& profile) {
  const toml::table& table = top.requiredTable("reference");
  const TableReader reader(table, "reference", profile.file);
  reader.allowOnly({"model", "serial", "certificate", "calibrated_by", "calibrated", "due",
                    "gain_ppm", "offset_uv", "inl_counts", "range"});
  ReferenceStandard& reference = profile.reference;
  reference.model = reader.text("model");
  reference.serial = reader.text("serial");
  reference.certificate = reader.text("certificate");
  reference.calibratedBy = reader.optionalText("calibrated_by").value_or("");
  reference.calibrated = reader.date("calibrated");
  reference.due = reader.date("due");
  // The due date must be strictly later; equal dates fail. The "due" node exists here because
  // date() has already read it.
  if (reference.due <= reference.calibrated) {
    reader.fail(reader.line(*table.get("due")), "reference.due",
                "must be after reference.calibrated");
  }
  // The default accuracy is read before the ranges because each range inherits from it.
  reference.accuracy = readAccuracy(reader, nullptr);
  const toml::table* ranges = reader.subtable("range");
  if (!ranges) return;
  // Each key of the range table is checked as a caption before its value is checked as a table.
  for (const auto& [key, node] : *ranges) {
    const std::string name = "reference.range.\"" + std::string(key.str()) + "\"";
    const auto index = rangeByCaption(key.str());
    if (!index) {
      reader.fail(key.source().begin.line, name, "is not a range: 0-5V, +-5V, 0-10V or +-10V");
    }
    const auto* rangeTable = node.as_table();
    if (!rangeTable) reader.fail(reader.line(node), name, "must be a table");
    const TableReader rangeReader(*rangeTable, name, profile.file);
    rangeReader.allowOnly({"gain_ppm", "offset_uv", "inl_counts"});
    auto& slot = reference.rangeAccuracy.at(static_cast<std::size_t>(*index));
    // TOML itself refuses a key repeated literally. This check catches both spellings of one
    // signed range being given.
    if (slot) reader.fail(key.source().begin.line, name, "names a range given already");
    slot = readAccuracy(rangeReader, &reference.accuracy);
  }
}

}  // namespace

std::string CalendarDate::text() const {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", year, month, day);
  return buffer;
}

// A range outside 0 to 3, or one without its own entry, gets the reference's default accuracy.
ReferenceAccuracy ReferenceStandard::accuracyFor(int range) const {
  if (range >= 0 && range < 4) {
    if (const auto& own = rangeAccuracy.at(static_cast<std::size_t>(range))) return *own;
  }
  return accuracy;
}

StationProfile parseStationProfile(std::string_view text, const std::string& file) {
  toml::table document;
  try {
    document = toml::parse(text, file);
  } catch (const toml::parse_error& error) {
    throw StationProfileError("Station profile " + file + ", line " +
                              std::to_string(error.source().begin.line) + ": " +
                              std::string(error.description()));
  }
  StationProfile profile;
  profile.file = file;
  const TableReader top(document, "", file);
  // Only these four top-level tables are allowed, and all four are required below.
  top.allowOnly({"lab", "station", "procedure", "reference"});

  const TableReader lab(top.requiredTable("lab"), "lab", file);
  lab.allowOnly({"name", "address", "authoriser", "authoriser_title"});
  profile.labName = lab.text("name");
  profile.labAddress = lab.text("address");
  profile.authoriser = lab.text("authoriser");
  profile.authoriserTitle = lab.optionalText("authoriser_title").value_or("");

  const toml::table& stationTable = top.requiredTable("station");
  const TableReader station(stationTable, "station", file);
  station.allowOnly({"id", "operator", "temperature", "humidity"});
  profile.stationId = station.text("id");
  // The ID is read as text first, so a missing or blank ID fails there before this character
  // check.
  if (!isStationId(profile.stationId)) {
    station.fail(station.line(*stationTable.get("id")), "station.id",
                 "must be 1 to 32 letters, digits, '-', '_' or '.'");
  }
  profile.operatorName = station.optionalText("operator");
  profile.temperatureCelsius = station.optionalNumber("temperature", kLowestTemperatureCelsius,
                                                      kHighestTemperatureCelsius, "°C");
  profile.humidityPercent = station.optionalNumber("humidity", 0.0, 100.0, "%RH");

  const TableReader procedure(top.requiredTable("procedure"), "procedure", file);
  procedure.allowOnly({"id", "version", "interval_days"});
  profile.procedureId = procedure.text("id");
  profile.procedureVersion = procedure.text("version");
  // The range is 1 to 3650 days, and the value must be whole: 30.5 fails. When the key is absent,
  // intervalDays keeps its default.
  if (const auto interval = procedure.optionalNumber("interval_days", 1, 3650, "days")) {
    if (*interval != std::floor(*interval)) {
      // The node is fetched again only for its line; it exists because optionalNumber has just
      // read it.
      procedure.fail(procedure.line(*top.requiredTable("procedure").get("interval_days")),
                     "procedure.interval_days", "must be a whole number of days");
    }
    profile.intervalDays = static_cast<int>(*interval);
  }

  readReference(top, profile);
  return profile;
}

StationProfile loadStationProfile(const std::filesystem::path& file) {
  // The whole file is read in binary so the parser sees its bytes unchanged.
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  // Fails when the file cannot be opened or a read error occurs.
  if (!in || in.bad()) {
    throw StationProfileError("Cannot read the station profile " + file.string());
  }
  return parseStationProfile(text.str(), file.string());
}

std::filesystem::path defaultStationProfilePath() {
  // A non-empty QUORIN_STATION is taken as the whole path. Otherwise the path is
  // <base>/quorin/station.toml.
  if (const char* named = std::getenv("QUORIN_STATION"); named && *named) return named;
#ifdef _WIN32
  const char* appData = std::getenv("APPDATA");
  // On Windows the base is APPDATA, or the current directory when it is unset or empty.
  std::filesystem::path base = appData && *appData ? appData : ".";
#else
  std::filesystem::path base;
  // XDG_CONFIG_HOME is used only when it is absolute, that is, when it starts with '/'. Otherwise
  // the base is HOME/.config, or ./.config without HOME.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home && *home ? home : ".") / ".config";
  }
#endif
  return base / "quorin" / "station.toml";
}

// The due day itself is not overdue; only a later day is.
bool referenceOverdue(const ReferenceStandard& reference, const CalendarDate& today) {
  return today > reference.due;
}

CalendarDate todayUtc() {
  // The system clock is floored to whole days, so the date is the UTC one, not the local one.
  const auto days = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  const std::chrono::year_month_day date{days};
  return {static_cast<int>(date.year()), static_cast<int>(static_cast<unsigned>(date.month())),
          static_cast<int>(static_cast<unsigned>(date.day()))};
}

}  // namespace quorin::record
