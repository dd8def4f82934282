// The JSON form of a bench description: read field by field so that every
// complaint names its field, checked for keys given twice, and loaded from a
// file of bounded size. What the fields mean is the model's business
// (bench_description.h); sim/README.md lists them.
#include "sim/bench_description_json.h"

#include "engine/number_formats.h"

#include <cerrno>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <vector>

namespace quorin::sim {

namespace {

using Json = nlohmann::json;

// Bench descriptions are a few kilobytes; anything much larger was not meant.
constexpr std::uintmax_t kMaxFileBytes = 1 << 20;

// The `max` passed to whole() where any unsigned 64-bit value is acceptable: the seed, call
// numbers and afterCalls.
constexpr std::uint64_t kAnyCount = std::numeric_limits<std::uint64_t>::max();

// Reads one JSON document into a description, field by field, so that every
// complaint can name the field it is about.
class Reader {
 public:
  // `source` names the file in every message. The reader checks shapes and field names only; the
  // numeric limits come from validateBenchDescription afterwards.
  explicit Reader(const std::string& source) : source_(source) {}

  // Starts from the default bench, so an omitted field keeps its default. A "boards" list, even an
  // empty one, replaces both default boards instead of adding to them.
  BenchDescription bench(const Json& json) const {
    const Object top = object(
        json, "", {"boards", "groundDifferenceVolts", "noiseVolts", "seed", "latencyMs", "faults"});
    BenchDescription bench = defaultBenchDescription();
    if (top.has("boards")) {
      bench.boards.clear();
      eachItem(top, "boards",
               {"index", "productId", "gainError", "offsetVolts", "channels", "adInputsVolts",
                "dioLines", "warmUpVolts", "warmUpMs", "wired"},
               [&](const Object& item) { bench.boards.push_back(board(item)); });
    }
    if (top.has("groundDifferenceVolts")) {
      bench.groundDifferenceVolts = number(top, "groundDifferenceVolts");
    }
    if (top.has("noiseVolts")) bench.noiseVolts = number(top, "noiseVolts");
    if (top.has("seed")) bench.seed = whole(top, "seed", kAnyCount);
    if (top.has("latencyMs")) {
      // Each latency left out of the object keeps its earlier value.
      const Object latencies =
          object(top.json["latencyMs"], "latencyMs", {"identityLoad", "upload", "scan"});
      readLatency(latencies, "identityLoad", bench.latencies.identityLoad);
      readLatency(latencies, "upload", bench.latencies.upload);
      readLatency(latencies, "scan", bench.latencies.scan);
    }
    if (top.has("faults")) {
      const Object faults =
          object(top.json["faults"], "faults", {"statuses", "channelCals", "unplugs", "readings"});
      // A "faults" object replaces the whole Faults, so any list it omits comes back empty.
      bench.faults = readFaults(faults);
    }
    return bench;
  }

 private:
  // A JSON object together with the path that names it in messages.
  struct Object {
    // A reference into the parsed document, which outlives every Object made from it while bench()
    // runs.
    const Json& json;
    std::string path;

    bool has(const char* key) const { return json.contains(key); }
    // Joins path segments with dots; at the top the path is empty, which gives "boards" and not
    // ".boards".
    std::string at(const std::string& key) const { return path.empty() ? key : path + "." + key; }
  };

  [[noreturn]] void fail(const std::string& field, const std::string& problem) const {
    failField(source_, field, problem);
  }

  // Each object may hold only the keys its reader knows: a misspelt key
  // would otherwise be silently left at its default.
  Object object(const Json& json, const std::string& path,
                std::initializer_list<const char*> known) const {
    Object result{json, path};
    if (!json.is_object()) fail(path, "must be an object");
    for (const auto& item : json.items()) {
      bool found = false;
      // A linear scan of the known keys. The first unknown key ends the read and is named with its
      // full path, e.g. "boards[0].gainEror".
      for (const char* key : known) found = found || item.key() == key;
      if (!found) fail(result.at(item.key()), "is not a known field");
    }
    return result;
  }

  const Json& required(const Object& parent, const char* key) const {
    if (!parent.has(key)) fail(parent.at(key), "is required");
    // Only reached when the key is present, which the const operator[] of nlohmann::json requires.
    return parent.json[key];
  }

  const Json& list(const Object& parent, const char* key) const {
    // Callers check has() first, as eachItem and the board reader do, since const operator[] needs
    // the key to exist.
    const Json& value = parent.json[key];
    if (!value.is_array()) fail(parent.at(key), "must be a list");
    return value;
  }

  // Calls `read` with each object of the list `key`, when there is one.
  template <typename Read>
  void eachItem(const Object& parent, const char* key, std::initializer_list<const char*> known,
                Read read) const {
    // A missing list counts as an empty one. A present one must be an array, and each item must be
    // an object with only `known` keys, named by a path like "boards[2]".
    if (!parent.has(key)) return;
    const Json& items = list(parent, key);
    for (std::size_t i = 0; i < items.size(); ++i) {
      read(object(items[i], indexedField(parent.at(key), i), known));
    }
  }

  double number(const Object& parent, const char* key) const {
    const Json& value = required(parent, key);
    // JSON integers and floats both count; an integer is converted to double.
    if (!value.is_number()) fail(parent.at(key), "must be a number");
    return value.get<double>();
  }

  void readNumber(const Object& parent, const char* key, double& out) const {
    if (parent.has(key)) out = number(parent, key);
  }

  // A whole number from 0 to `max`, written as a number or as a "0x..." string.
  std::uint64_t whole(const Object& parent, const char* key, std::uint64_t max) const {
    const Json& value = required(parent, key);
    const std::string field = parent.at(key);
    const std::string expected = "must be a whole number from 0 to " + std::to_string(max);
    std::uint64_t result = 0;
    // Three forms are accepted: a non-negative JSON integer, a JSON float with a whole value
    // (3.0), or hexadecimal text. A negative integer is neither unsigned nor float, so it reaches
    // the final branch.
    if (value.is_number_unsigned()) {
      result = value.get<std::uint64_t>();
    } else if (value.is_number_float()) {
      const double d = value.get<double>();
      // 2^64 itself is the first double past the largest whole number.
      if (!(d >= 0.0 && d < 18446744073709551616.0 && d == std::floor(d))) fail(field, expected);
      // d is whole and below 2^64 here, so the conversion keeps its value.
      result = static_cast<std::uint64_t>(d);
    } else if (value.is_string()) {
      const std::string text = value.get<std::string>();
      const std::string hex = expected + " (hexadecimal as \"0x...\")";
      // "0x" plus one to sixteen hex digits makes at most 18 characters, so the value cannot pass
      // 64 bits before it is checked against max.
      if (text.size() < 3 || text.size() > 18 || text[0] != '0' ||
          (text[1] != 'x' && text[1] != 'X')) {
        fail(field, hex);
      }
      for (std::size_t i = 2; i < text.size(); ++i) {
        const char c = text[i];
        const std::optional<unsigned> digit = HexDigitValue(c, HexDigits::EitherCase);
        if (!digit) fail(field, hex);
        // Each digit is shifted in: "0x8060" gives 8 x 4096 + 6 x 16 = 32864.
        result = result * 16 + *digit;
      }
    } else {
      fail(field, expected);  // negative numbers, text, lists, ...
    }
    // One bound for all three forms, so 3.0 and "0x3" are refused exactly where 3 would be.
    if (result > max) fail(field, expected);
    return result;
  }

  std::uint32_t whole32(const Object& parent, const char* key, std::uint32_t max) const {
    // The cast keeps the value whenever max fits in 32 bits, since whole() has already refused
    // anything above max.
    return static_cast<std::uint32_t>(whole(parent, key, max));
  }

  Status status(const Object& parent) const {
    // A fault without "status" answers 1, the same default as the StatusFault and ChannelCalFault
    // members.
    return parent.has("status")
               ? whole32(parent, "status", std::numeric_limits<std::uint32_t>::max())
               : Status{1};
  }

  // One of `names`, which stand for values[0], values[1], ...
  template <typename T, std::size_t N>
  T choice(const Object& parent, const char* key, const std::array<const char*, N>& names,
           const std::array<T, N>& values) const {
    const Json& value = required(parent, key);
    for (std::size_t i = 0; i < N; ++i) {
      // Comparing the Json with text matches only a string of exactly that name. A number or a
      // differently cased name falls through to the complaint that lists every accepted name.
      if (value == names[i]) return values[i];
    }
    std::string expected = "must be one of";
    for (const char* name : names) expected += std::string(" \"") + name + "\"";
    fail(parent.at(key), expected);
  }

  void readLatency(const Object& parent, const char* key, std::chrono::milliseconds& out) const {
    if (!parent.has(key)) return;
    // A max of kMaxLatencyMs keeps the int64 conversion exact; validation checks the same bound
    // again.
    out = std::chrono::milliseconds(
        static_cast<std::int64_t>(whole(parent, key, static_cast<std::uint64_t>(kMaxLatencyMs))));
  }

  BoardDescription board(const Object& json) const {
    BoardDescription board;
    // index and productId are required, because whole() goes through required(). Every other board
    // field is optional and keeps its default.
    board.index = whole32(json, "index", kMaxDevices - 1);
    board.productId = whole32(json, "productId", std::numeric_limits<std::uint32_t>::max());
    readNumber(json, "gainError", board.gainError);
    readNumber(json, "offsetVolts", board.offsetVolts);
    readNumber(json, "warmUpVolts", board.warmUpVolts);
    readNumber(json, "warmUpMs", board.warmUpMs);
    if (json.has("wired")) {
      const Json& wired = json.json["wired"];
      if (!wired.is_boolean()) fail(json.at("wired"), "must be true or false");
      board.wired = wired.get<bool>();
    }
    // A board without "channels" ends with an empty list, which leaves every channel ideal and
    // connected.
    eachItem(
        json, "channels",
        {"gainError", "offsetVolts", "bowVolts", "cubicVolts", "majorBitErrorsVolts", "connected"},
        [&](const Object& item) {
          ChannelDescription channel;
          readNumber(item, "gainError", channel.gainError);
          readNumber(item, "offsetVolts", channel.offsetVolts);
          readNumber(item, "bowVolts", channel.bowVolts);
          readNumber(item, "cubicVolts", channel.cubicVolts);
          if (item.has("majorBitErrorsVolts")) {
            const Json& errors = list(item, "majorBitErrorsVolts");
            // Fewer than four entries leave the later bits at zero, so [0.001] sets only bit 15's
            // error.
            if (errors.size() > channel.majorBitErrorsVolts.size()) {
              fail(item.at("majorBitErrorsVolts"),
                   "must list at most four voltages, for bits 15, 14, 13 and 12");
            }
            for (std::size_t bit = 0; bit < errors.size(); ++bit) {
              const std::string field = indexedField(item.at("majorBitErrorsVolts"), bit);
              if (!errors[bit].is_number()) fail(field, "must be a number");
              channel.majorBitErrorsVolts[bit] = errors[bit].get<double>();
            }
          }
          if (item.has("connected")) {
            const Json& connected = item.json["connected"];
            if (!connected.is_boolean()) fail(item.at("connected"), "must be true or false");
            channel.connected = connected.get<bool>();
          }
          board.channels.push_back(channel);
        });
    if (json.has("adInputsVolts")) {
      const Json& volts = list(json, "adInputsVolts");
      // Both inputs must be given together; unlike majorBitErrorsVolts, a shorter list is refused.
      if (volts.size() != 2) fail(json.at("adInputsVolts"), "must list exactly two voltages");
      for (std::size_t i = 0; i < 2; ++i) {
        const std::string field = indexedField(json.at("adInputsVolts"), i);
        if (!volts[i].is_number()) fail(field, "must be a number");
        board.adInputsVolts[i] = volts[i].get<double>();
      }
    }
    eachItem(json, "dioLines", {"line", "fault"}, [&](const Object& item) {
      // line is 0 to 15, so it indexes dioLines directly; a line listed twice keeps its last
      // fault.
      const auto line = whole(item, "line", kDioLines - 1);
      // "none" lets a file state an unfaulted line explicitly.
      board.dioLines[static_cast<std::size_t>(line)] = choice<LineFault, 4>(
          item, "fault", {"stuckAt0", "stuckAt1", "broken", "none"},
          {LineFault::StuckAt0, LineFault::StuckAt1, LineFault::Broken, LineFault::None});
    });
    return board;
  }

  Faults readFaults(const Object& json) const {
    Faults faults;
    eachItem(json, "statuses", {"operation", "status", "firstCall", "lastCall"},
             [&](const Object& item) {
               StatusFault fault;
               const Json& name = required(item, "operation");
               // A non-string operation is treated as an unknown name and gets the same message.
               const auto operation =
                   name.is_string() ? operationFromName(name.get<std::string>()) : std::nullopt;
               if (!operation) {
                 fail(item.at("operation"), "is not an operation of the device library");
               }
               fault.operation = *operation;
               fault.status = status(item);
               // Omitted bounds keep StatusFault's defaults: first call 1 and no end.
               if (item.has("firstCall")) fault.firstCall = whole(item, "firstCall", kAnyCount);
               if (item.has("lastCall")) fault.lastCall = whole(item, "lastCall", kAnyCount);
               faults.statuses.push_back(fault);
             });
    eachItem(json, "channelCals", {"channel", "status", "loads"}, [&](const Object& item) {
      ChannelCalFault fault;
      fault.channel = whole32(item, "channel", 15);
      fault.status = status(item);
      if (item.has("loads")) {
        // Without "loads" the fault applies to any kind of load.
        fault.loads = choice<CalLoad, 3>(item, "loads", {"any", "identity", "file"},
                                         {CalLoad::Any, CalLoad::Identity, CalLoad::File});
      }
      faults.channelCals.push_back(fault);
    });
    eachItem(json, "unplugs", {"device", "afterCalls"}, [&](const Object& item) {
      UnplugFault fault;
      fault.device = whole32(item, "device", kMaxDevices - 1);
      // Without afterCalls the default of 0 leaves the board answering no calls at all.
      if (item.has("afterCalls")) fault.afterCalls = whole(item, "afterCalls", kAnyCount);
      faults.unplugs.push_back(fault);
    });
    eachItem(json, "readings", {"input", "volts"}, [&](const Object& item) {
      ReadingFault fault;
      fault.input = whole32(item, "input", kScanInputs - 1);
      // Uses reading() instead of number(), because NaN and infinities are the point of this
      // fault.
      fault.volts = reading(item, "volts");
      faults.readings.push_back(fault);
    });
    return faults;
  }

  // JSON has no NaN or infinity, so they are written as strings.
  double reading(const Object& parent, const char* key) const {
    const Json& value = required(parent, key);
    if (value.is_number()) return value.get<double>();
    if (value == "nan") return std::numeric_limits<double>::quiet_NaN();
    if (value == "inf" || value == "+inf") return std::numeric_limits<double>::infinity();
    if (value == "-inf") return -std::numeric_limits<double>::infinity();
    fail(parent.at(key), "must be a number, \"nan\", \"inf\" or \"-inf\"");
  }

  std::string source_;
};

// The parser keeps the last of two equal keys in one object, so a field
// written twice would silently take its second value. Follows the parse to
// name the field as the other messages do ("boards[1].index").
class DuplicateKeyCheck {
 public:
  explicit DuplicateKeyCheck(const std::string& source) : source_(source) {}

  // Called by the parser for each event. Returning true keeps every value, so the document is
  // unchanged and the check only watches; a duplicate throws from inside the parse.
  bool operator()(int /*depth*/, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        // A container is counted as an element of the array around it before its own level is
        // pushed, so its index is right while its contents are read.
        nextElement();
        levels_.push_back(Level{event == Json::parse_event_t::array_start, {}, {}, 0});
        break;
      case Json::parse_event_t::key: {
        Level& level = levels_.back();
        level.key = parsed.get<std::string>();
        // Keys are remembered per object level, so the same key in two different objects is
        // allowed.
        if (!level.keys.insert(level.key).second) {
          failField(source_, path(), "appears more than once");
        }
        break;
      }
      // A scalar counts as the next element of an enclosing array; inside an object the count is
      // not used.
      case Json::parse_event_t::value:
        nextElement();
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        // Popping discards the finished object's key set, so the next sibling object starts fresh.
        levels_.pop_back();
        break;
    }
    return true;
  }

 private:
  struct Level {
    bool array;
    std::set<std::string> keys;  // an object's keys so far
    std::string key;             // an object's key being read
    std::size_t elements;        // an array's elements so far
  };

  void nextElement() {
    if (!levels_.empty() && levels_.back().array) ++levels_.back().elements;
  }

  // Rebuilds the field's name from the open levels. For a second "index" key in the second board,
  // the levels are the top object at key "boards", the array holding 2 elements and the board
  // object at key "index", which gives "boards[1].index".
  std::string path() const {
    std::string result;
    for (const Level& level : levels_) {
      if (level.array) {
        // elements - 1 is the index of the element being read, because the counter has already
        // counted it.
        result = indexedField(result, level.elements - 1);
      } else {
        result += (result.empty() ? "" : ".") + level.key;
      }
    }
    return result;
  }

  // A reference to the caller's string, so the check must not outlive it; parseBenchDescription's
  // sourceName lasts for the whole parse.
  const std::string& source_;
  std::vector<Level> levels_;
};

}  // namespace

BenchDescription parseBenchDescription(std::string_view json, const std::string& sourceName) {
  Json document;
  try {
    // The callback sees every key as it is parsed. The finished document could no longer show a
    // duplicate, since only the last of equal keys survives.
    document = Json::parse(json.begin(), json.end(), DuplicateKeyCheck(sourceName));
  } catch (const Json::exception& e) {
    throw BenchDescriptionError(sourceName + ": not valid JSON: " + e.what());
  }
  // Any other JSON value, such as a list or a number, is refused before the reader runs.
  if (!document.is_object()) {
    throw BenchDescriptionError(sourceName + ": must hold one JSON object");
  }
  // Reading checks shapes and field names. The numeric limits and cross-field rules come after,
  // from validateBenchDescription, the same check a description built in code gets.
  BenchDescription bench = Reader(sourceName).bench(document);
  validateBenchDescription(bench, sourceName);
  return bench;
}

BenchDescription loadBenchDescription(const std::filesystem::path& path) {
  const std::string source = path.string();
  // The system's reason, where the failed call left one.
  const auto because = [] {
    return errno == 0 ? std::string() : " (" + std::generic_category().message(errno) + ")";
  };
  // errno is cleared before each call so `because` reports only what that call left. A stream need
  // not set errno, and then the message carries no reason.
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file) throw BenchDescriptionError(source + ": cannot be opened" + because());
  std::string text;
  // One byte past the limit tells an oversized file from one at the limit.
  text.resize(kMaxFileBytes + 1);
  errno = 0;
  // A single read of up to 1 MiB + 1 bytes. Reaching end of file sets failbit and eofbit but not
  // badbit, so only badbit counts as a read error.
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (file.bad()) throw BenchDescriptionError(source + ": cannot be read" + because());
  // gcount is what actually arrived: a file of exactly 1048576 bytes fits, and one of 1048577 or
  // more is refused below.
  text.resize(static_cast<std::size_t>(file.gcount()));
  if (text.size() > kMaxFileBytes) {
    throw BenchDescriptionError(source + ": larger than a bench description can be (1 MiB)");
  }
  return parseBenchDescription(text, source);
}

}  // namespace quorin::sim
