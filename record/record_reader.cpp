#include "record/record_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>

#include "engine/cal_file.h"
#include "engine/cal_table.h"
#include "engine/errors.h"
#include "engine/number_formats.h"
#include "engine/system_queries.h"
#include "record/report.h"
#include "record/run_options.h"
#include "record/sha256.h"

namespace quorin::record {

namespace {

using nlohmann::json;

// A report is a few hundred kilobytes at most, a bench description included.
constexpr std::uintmax_t kLargestReport = 16u << 20;

}  // namespace

bool isCorrectionFileText(std::string_view bytes) {
  if (bytes.size() != kCalTextSize) return false;
  for (std::size_t at = 0; at < bytes.size(); at += kCalLineSize) {
    if (bytes[at] != '$' || bytes[at + 5] != '\r' || bytes[at + 6] != '\n') return false;
    for (std::size_t k = 1; k <= 4; ++k) {
      const char c = bytes[at + k];
      if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
  }
  return true;
}

namespace {

// The checks of a record's report: every field a restore acts on has the
// type and the values a run writes, or the whole record is refused. Nothing
// is truncated or guessed: 2.7 is no range index, "0x100008060" no product ID.
class ReportCheck {
 public:
  explicit ReportCheck(const json& report) : report_(report) {}

  const std::vector<std::string>& problems() const { return problems_; }
  void problem(const std::string& text) { problems_.push_back(text); }

  // The value at a dotted path ("range.index"), or nothing (with a problem)
  // when a step is not there.
  const json* at(const std::string& path) {
    const json* value = &report_;
    std::size_t from = 0;
    while (from <= path.size()) {
      const std::size_t dot = std::min(path.find('.', from), path.size());
      const std::string key = path.substr(from, dot - from);
      if (!value->is_object() || !value->contains(key)) {
        problem(path + ": missing");
        return nullptr;
      }
      value = &(*value)[key];
      from = dot + 1;
    }
    return value;
  }

  std::optional<std::string> text(const std::string& path) {
    const json* value = at(path);
    if (value && value->is_string()) return value->get<std::string>();
    if (value) problem(path + ": not a string");
    return std::nullopt;
  }

  // An integer from `low` to `high`, written as one: 2.0 and 2.7 are not.
  std::optional<std::int64_t> integer(const json& value, const std::string& path, std::int64_t low,
                                      std::int64_t high) {
    if (!value.is_number_integer()) {
      problem(path + ": not an integer");
      return std::nullopt;
    }
    const auto number = value.is_number_unsigned()
                            ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                                  value.get<std::uint64_t>(), std::uint64_t{1} << 62))
                            : value.get<std::int64_t>();
    if (number < low || number > high) {
      problem(path + ": " + std::to_string(number) + " is not from " + std::to_string(low) +
              " to " + std::to_string(high));
      return std::nullopt;
    }
    return number;
  }

 private:
  const json& report_;
  std::vector<std::string> problems_;
};

// "0x8060": "0x" and upper-case hexadecimal digits without leading zeros, as
// the report writes it, of a board this program knows as a target.
std::optional<std::uint32_t> targetProductId(const std::string& text) {
  if (text.size() < 3 || text.size() > 6 || text.compare(0, 2, "0x") != 0 || text[2] == '0') {
    return std::nullopt;
  }
  std::uint32_t id = 0;
  for (std::size_t k = 2; k < text.size(); ++k) {
    const auto digit = HexDigitValue(text[k], HexDigits::UpperCase);
    if (!digit) return std::nullopt;
    id = id * 16 + *digit;
  }
  if (id < 0x8060 || id > 0x807F) return std::nullopt;
  return id;
}

constexpr const char* kOutcomes[] = {"completed",        "aborted",
                                     "no range",         "error",
                                     "uploads failed",   "interrupted",
                                     "channels missing", "not verified",
                                     "out of tolerance", "interrupted after upload"};

bool isLowerHexDigest(const std::string& text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

namespace {

json parsedReport(const std::filesystem::path& folder, const std::string& where) {
  const auto reportBytes = readFileBytes(folder / "report.json", kLargestReport);
  if (!reportBytes) throw UsageError(where + "no report.json that can be read");
  json report;
  try {
    report = json::parse(*reportBytes);
  } catch (const json::exception&) {
    throw UsageError(where + "report.json is not JSON");
  }
  if (!report.is_object() || report.value("format", json()) != "quorin-report/1") {
    throw UsageError(where + "report.json is not a quorin-report/1 report");
  }
  return report;
}

// The mode, start, outcome and error of the recorded run.
void readRunFields(ReportCheck& check, RecordSource& source) {
  const auto mode = check.text("mode");
  if (mode && *mode != "calibration" && *mode != "restore" && *mode != "identity") {
    check.problem("mode: \"" + *mode + "\" is no mode of a run");
  }
  if (const auto started = check.text("started")) source.started = *started;
  const auto outcome = check.text("outcome");
  if (outcome &&
      std::find(std::begin(kOutcomes), std::end(kOutcomes), *outcome) == std::end(kOutcomes)) {
    check.problem("outcome: \"" + *outcome + "\" is no end of a run");
  }
  if (outcome) source.outcome = *outcome;
  if (const json* error = check.at("error")) {
    if (error->is_string()) {
      source.error = error->get<std::string>();
    } else if (!error->is_null()) {
      check.problem("error: not a string or null");
    }
  }
}

void readRangeAndOffset(ReportCheck& check, RecordSource& source) {
  // The range, and its caption as a second witness of the index.
  std::optional<std::int64_t> range;
  if (const json* index = check.at("range.index")) {
    range = check.integer(*index, "range.index", 0, 3);
  }
  const auto caption = check.text("range.caption");
  if (range && caption && *caption != rangeCaption(static_cast<int>(*range))) {
    check.problem("range.caption: \"" + *caption + "\" is not the caption of range " +
                  std::to_string(*range));
  }
  if (range) source.range = static_cast<int>(*range);

  // The offset as a number, not as it was typed: that text followed the
  // locale of the machine it was typed on. An offset of a whole span or
  // more leaves every reading off the reference's scale: no run made tables
  // with it.
  const json* volts = check.at("groundOffset.volts");
  if (!volts || volts->is_null()) return;
  if (!volts->is_number()) {
    check.problem("groundOffset.volts: not a number or null");
    return;
  }
  const double value = volts->get<double>();
  static constexpr double kSpans[] = {5, 10, 10, 20};
  if (!std::isfinite(value) || (range && std::fabs(value) >= kSpans[*range])) {
    check.problem("groundOffset.volts: " + FloatToStr3(value) +
                  " V is no ground offset a run made tables with");
    return;
  }
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  source.offset = std::string(text, end);
}

// The recorded target's product ID; its channel count, or 0 when there is
// none to be had.
std::int64_t readTargetBoard(ReportCheck& check, RecordSource& source) {
  const json* target = check.at("boards.target");
  if (!target) return 0;
  if (!target->is_object()) {
    check.problem("boards.target: no target board is recorded");
    return 0;
  }
  const auto id = check.text("boards.target.productId");
  if (!id) return 0;
  source.targetProductId = targetProductId(*id);
  if (!source.targetProductId) {
    check.problem("boards.target.productId: \"" + *id + "\" is no target board's product ID");
    return 0;
  }
  const std::int64_t channels = 16 - 2 * static_cast<std::int64_t>(*source.targetProductId & 6);
  if (const json* recorded = check.at("boards.target.channels")) {
    check.integer(*recorded, "boards.target.channels", channels, channels);
  }
  return channels;
}

// A channel's correction file against the report's name and SHA-256: what is
// wrong with it, or nothing, and then its bytes are in `table`.
std::optional<std::string> tableFileProblem(const std::filesystem::path& folder,
                                            RecordedTable& table, const json& sha) {
  if (table.name != CalFileName(table.channel)) {
    return table.name + ": not the correction file of channel " + std::to_string(table.channel);
  }
  if (!sha.is_string()) return table.name + ": the report gives no SHA-256";
  table.sha256 = sha.get<std::string>();
  if (!isLowerHexDigest(table.sha256)) {
    return table.name + ": \"" + table.sha256 + "\" is no SHA-256";
  }
  std::error_code error;
  if (!std::filesystem::exists(folder / table.name, error)) return table.name + ": missing";
  // A file longer than a correction file is not read at all.
  const auto bytes = readFileBytes(folder / table.name, kCalTextSize);
  if (!bytes) return table.name + ": unreadable, or longer than a correction file";
  if (!isCorrectionFileText(*bytes)) return table.name + ": not a correction file";
  const std::string actual = sha256Hex(*bytes);
  if (actual != table.sha256) {
    return table.name + ": SHA-256 " + actual + ", the report says " + table.sha256;
  }
  table.bytes = *bytes;
  return std::nullopt;
}

struct ChannelsRead {
  std::vector<std::string> fileProblems;
  bool uploadFailed = false;
};

// One entry of `channels`: the table it names, or nothing when it names none
// or the entry is not as a run writes it (then `check` has the problem).
std::optional<RecordedTable> recordedTable(ReportCheck& check, const json& channel,
                                           const std::string& path, std::int64_t targetChannels,
                                           std::array<bool, 16>& seen, bool& uploadFailed) {
  if (!channel.is_object() || !channel.contains("channel") || !channel.contains("file") ||
      !channel.contains("sha256") || !channel.contains("uploadStatus")) {
    check.problem(path + ": not a channel of a report");
    return std::nullopt;
  }
  const auto number = check.integer(channel["channel"], path + ".channel", 0,
                                    targetChannels > 0 ? targetChannels - 1 : 15);
  if (!number) return std::nullopt;
  const auto k = static_cast<std::size_t>(*number);
  if (seen[k]) {
    check.problem(path + ".channel: channel " + std::to_string(k) + " is recorded twice");
    return std::nullopt;
  }
  seen[k] = true;
  const json& file = channel["file"];
  if (file.is_null()) return std::nullopt;
  if (!file.is_string()) {
    check.problem(path + ".file: not a string or null");
    return std::nullopt;
  }
  const json& status = channel["uploadStatus"];
  if (!status.is_null()) {
    if (const auto value = check.integer(status, path + ".uploadStatus", 0, 0xFFFFFFFF)) {
      uploadFailed = uploadFailed || *value != 0;
    }
  }
  RecordedTable table;
  table.channel = static_cast<int>(k);
  table.name = file.get<std::string>();
  return table;
}

ChannelsRead readChannels(ReportCheck& check, const std::filesystem::path& folder,
                          std::int64_t targetChannels, RecordSource& source) {
  ChannelsRead read;
  const json* channels = check.at("channels");
  if (!channels) return read;
  if (!channels->is_array()) {
    check.problem("channels: not an array");
    return read;
  }
  std::array<bool, 16> seen{};
  for (std::size_t entry = 0; entry < channels->size(); ++entry) {
    const json& channel = (*channels)[entry];
    const std::string path = "channels[" + std::to_string(entry) + "]";
    auto table = recordedTable(check, channel, path, targetChannels, seen, read.uploadFailed);
    if (!table) continue;
    if (auto problem = tableFileProblem(folder, *table, channel["sha256"])) {
      read.fileProblems.push_back(std::move(*problem));
      continue;
    }
    source.tables.push_back(std::move(*table));
  }
  return read;
}

// Whether the recorded run was judged and failed its tolerance.
bool readJudgedFailed(ReportCheck& check) {
  const json* verdict = check.at("verdict");
  if (!verdict || verdict->is_null()) return false;
  if (!verdict->is_object()) {
    check.problem("verdict: not an object or null");
    return false;
  }
  const auto passed = verdict->find("passed");
  if (passed == verdict->end() || !passed->is_boolean()) {
    check.problem("verdict.passed: not a boolean");
    return false;
  }
  return !passed->get<bool>();
}

void refuseOnProblems(const std::string& headline, const std::vector<std::string>& problems) {
  if (problems.empty()) return;
  std::string message = headline;
  for (const auto& problem : problems) message += "\n  " + problem;
  throw UsageError(message);
}

// Why the record is no proof of a good calibration, or "" when its run
// earned that.
std::string unearnedBecause(const RecordSource& source, bool judgedFailed, bool uploadFailed) {
  if (source.outcome != "completed") {
    return "its run ended \"" + source.outcome + "\"" +
           (source.error.empty() ? "" : " (" + source.error + ")");
  }
  if (judgedFailed) return "its run failed its tolerance";
  if (uploadFailed) return "a table of its run did not load";
  return "";
}

}  // namespace

RecordSource readRecord(const std::filesystem::path& folder, bool force) {
  const std::string where = "--restore " + folder.string() + ": ";
  const json report = parsedReport(folder, where);

  RecordSource source;
  source.folder = folder;
  ReportCheck check(report);
  readRunFields(check, source);
  readRangeAndOffset(check, source);
  const std::int64_t targetChannels = readTargetBoard(check, source);
  const ChannelsRead channels = readChannels(check, folder, targetChannels, source);
  const bool judgedFailed = readJudgedFailed(check);

  refuseOnProblems(where + "report.json is not as a run writes it; nothing was loaded",
                   check.problems());
  refuseOnProblems(where + "the record's files do not match its report; nothing was loaded",
                   channels.fileProblems);
  if (source.tables.empty()) throw UsageError(where + "the record holds no correction file");

  // A record is restored as the proof of a good calibration only when its
  // run earned it.
  const std::string unearned = unearnedBecause(source, judgedFailed, channels.uploadFailed);
  if (!unearned.empty()) {
    if (!force) {
      throw UsageError(where + unearned + "; nothing was loaded. --force restores it all the same");
    }
    source.forcedBecause = unearned;
  }
  std::sort(source.tables.begin(), source.tables.end(),
            [](const RecordedTable& a, const RecordedTable& b) { return a.channel < b.channel; });
  return source;
}

}  // namespace quorin::record
