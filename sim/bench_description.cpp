#include "sim/bench_description.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

namespace quorin::sim {

namespace {

constexpr std::array<const char*, kOperationCount> kOperationNames{
    "QueryDeviceInfo",  "ADC_SetConfig",    "ADC_SetCal",     "DACSetBoardRange",
    "DACSetChannelCal", "KORVAX_FlashRead", "DACMultiDirect", "ADC_GetScanV",
    "DIO_Configure",    "DIO_WriteAll",     "DIO_ReadAll"};

// Limits that keep a bench physical; past them a description is a typo.
constexpr double kMaxGainError = 0.5;
constexpr double kMaxVolts = 20.0;
constexpr double kMaxAdInputVolts = 1000.0;
constexpr double kMaxNoiseVolts = 1.0;
constexpr std::int64_t kMaxLatencyMs = 60'000;

// Bench descriptions are a few kilobytes; anything much larger was not meant.
constexpr std::uintmax_t kMaxFileBytes = 1 << 20;

[[noreturn]] void fail(const std::string& source, const std::string& field,
                       const std::string& problem) {
  throw BenchDescriptionError(source + ": " + field + ": " + problem);
}

std::string indexed(const std::string& field, std::size_t i) {
  return field + "[" + std::to_string(i) + "]";
}

std::string formatNumber(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

void checkNumber(double value, double low, double high, const std::string& source,
                 const std::string& field) {
  if (!(value >= low && value <= high)) {  // also refuses NaN
    fail(source, field, "must be a number from " + formatNumber(low) + " to " + formatNumber(high));
  }
}

void checkLatency(std::chrono::milliseconds value, const std::string& source,
                  const std::string& field) {
  if (value.count() < 0 || value.count() > kMaxLatencyMs) {
    fail(source, field, "must be from 0 to " + std::to_string(kMaxLatencyMs) + " ms");
  }
}

}  // namespace

const char* operationName(Operation operation) {
  return kOperationNames.at(static_cast<std::size_t>(operation));
}

std::optional<Operation> operationFromName(std::string_view name) {
  for (std::size_t i = 0; i < kOperationNames.size(); ++i) {
    if (name == kOperationNames[i]) return static_cast<Operation>(i);
  }
  return std::nullopt;
}

BoardKind boardKind(std::uint32_t productId) {
  if (productId >= 0x8040 && productId <= 0x805F) return BoardKind::Reference;
  if (productId >= 0x8060 && productId <= 0x807F) return BoardKind::Target;
  return BoardKind::Other;
}

std::uint32_t targetChannelCount(std::uint32_t productId) {
  constexpr std::array<std::uint32_t, 4> kCounts{16, 12, 8, 4};
  return kCounts[(productId >> 1) & 3u];
}

bool targetHasAdInputs(std::uint32_t productId) {
  return (productId & 1u) == 0;
}

BenchDescription defaultBenchDescription() {
  BenchDescription bench;

  BoardDescription reference;
  reference.index = 0;
  reference.productId = 0x8040;
  reference.gainError = 0.0008;
  reference.offsetVolts = -0.003;
  bench.boards.push_back(reference);

  // Errors as a batch of real boards shows them: each channel its own.
  constexpr std::array<double, 16> kGainPercent{0.25, -0.18, 0.32, -0.41, 0.12, -0.27, 0.36, -0.09,
                                                0.21, -0.33, 0.15, -0.22, 0.38, -0.14, 0.29, -0.35};
  constexpr std::array<double, 16> kOffsetMillivolts{23, -17, 41, -32, 12, -45, 28, -8,
                                                     36, -21, 15, -38, 19, -26, 33, -11};
  BoardDescription target;
  target.index = 1;
  target.productId = 0x8060;
  for (std::size_t k = 0; k < kGainPercent.size(); ++k) {
    target.channels.push_back({kGainPercent[k] / 100.0, kOffsetMillivolts[k] / 1000.0, 0.0, true});
  }
  // No bow: a two-point line can take out gain and offset errors but not a
  // bow, and the default bench is the one on which a new user sees the
  // calibration work. Bows are for bench files (see benches/example.json).
  target.adInputsVolts = {2.5, -1.25};
  bench.boards.push_back(target);

  return bench;
}

void validateBenchDescription(const BenchDescription& description, const std::string& source) {
  std::set<std::uint32_t> indices;
  for (std::size_t b = 0; b < description.boards.size(); ++b) {
    const BoardDescription& board = description.boards[b];
    const std::string field = indexed("boards", b);
    if (board.index >= kMaxDevices) fail(source, field + ".index", "must be from 0 to 31");
    if (!indices.insert(board.index).second) {
      fail(source, field + ".index",
           "another board already sits at index " + std::to_string(board.index));
    }
    checkNumber(board.gainError, -kMaxGainError, kMaxGainError, source, field + ".gainError");
    checkNumber(board.offsetVolts, -kMaxVolts, kMaxVolts, source, field + ".offsetVolts");
    const std::size_t channels =
        boardKind(board.productId) == BoardKind::Target ? targetChannelCount(board.productId) : 0;
    if (board.channels.size() > channels) {
      fail(source, field + ".channels",
           std::to_string(board.channels.size()) + " channels given, but the product ID has " +
               std::to_string(channels));
    }
    for (std::size_t c = 0; c < board.channels.size(); ++c) {
      const ChannelDescription& channel = board.channels[c];
      const std::string at = indexed(field + ".channels", c);
      checkNumber(channel.gainError, -kMaxGainError, kMaxGainError, source, at + ".gainError");
      checkNumber(channel.offsetVolts, -kMaxVolts, kMaxVolts, source, at + ".offsetVolts");
      checkNumber(channel.bowVolts, -kMaxVolts, kMaxVolts, source, at + ".bowVolts");
    }
    for (std::size_t i = 0; i < board.adInputsVolts.size(); ++i) {
      checkNumber(board.adInputsVolts[i], -kMaxAdInputVolts, kMaxAdInputVolts, source,
                  indexed(field + ".adInputsVolts", i));
    }
  }
  checkNumber(description.groundDifferenceVolts, -kMaxVolts, kMaxVolts, source,
              "groundDifferenceVolts");
  checkNumber(description.noiseVolts, 0.0, kMaxNoiseVolts, source, "noiseVolts");
  checkLatency(description.latencies.identityLoad, source, "latencyMs.identityLoad");
  checkLatency(description.latencies.upload, source, "latencyMs.upload");
  checkLatency(description.latencies.scan, source, "latencyMs.scan");

  const Faults& faults = description.faults;
  for (std::size_t i = 0; i < faults.statuses.size(); ++i) {
    const StatusFault& fault = faults.statuses[i];
    const std::string field = indexed("faults.statuses", i);
    if (static_cast<std::size_t>(fault.operation) >= kOperationCount) {
      fail(source, field + ".operation", "is not an operation of the device library");
    }
    if (fault.firstCall == 0) fail(source, field + ".firstCall", "calls count from 1");
    if (fault.lastCall != 0 && fault.lastCall < fault.firstCall) {
      fail(source, field + ".lastCall", "must be 0 (no end) or at least firstCall");
    }
  }
  for (std::size_t i = 0; i < faults.channelCals.size(); ++i) {
    if (faults.channelCals[i].channel >= 16) {
      fail(source, indexed("faults.channelCals", i) + ".channel", "must be from 0 to 15");
    }
  }
  for (std::size_t i = 0; i < faults.unplugs.size(); ++i) {
    if (faults.unplugs[i].device >= kMaxDevices) {
      fail(source, indexed("faults.unplugs", i) + ".device", "must be from 0 to 31");
    }
  }
  for (std::size_t i = 0; i < faults.readings.size(); ++i) {
    if (faults.readings[i].input >= kScanInputs) {
      fail(source, indexed("faults.readings", i) + ".input", "must be from 0 to 15");
    }
  }
}

namespace {

using Json = nlohmann::json;

constexpr std::uint64_t kAnyCount = std::numeric_limits<std::uint64_t>::max();

// Reads one JSON document into a description, field by field, so that every
// complaint can name the field it is about.
class Reader {
 public:
  explicit Reader(const std::string& source) : source_(source) {}

  BenchDescription bench(const Json& json) const {
    const Object top = object(
        json, "", {"boards", "groundDifferenceVolts", "noiseVolts", "seed", "latencyMs", "faults"});
    BenchDescription bench = defaultBenchDescription();
    if (top.has("boards")) {
      bench.boards.clear();
      eachItem(top, "boards",
               {"index", "productId", "gainError", "offsetVolts", "channels", "adInputsVolts",
                "dioLines"},
               [&](const Object& item) { bench.boards.push_back(board(item)); });
    }
    if (top.has("groundDifferenceVolts")) {
      bench.groundDifferenceVolts = number(top, "groundDifferenceVolts");
    }
    if (top.has("noiseVolts")) bench.noiseVolts = number(top, "noiseVolts");
    if (top.has("seed")) bench.seed = whole(top, "seed", kAnyCount);
    if (top.has("latencyMs")) {
      const Object latencies =
          object(top.json["latencyMs"], "latencyMs", {"identityLoad", "upload", "scan"});
      readLatency(latencies, "identityLoad", bench.latencies.identityLoad);
      readLatency(latencies, "upload", bench.latencies.upload);
      readLatency(latencies, "scan", bench.latencies.scan);
    }
    if (top.has("faults")) {
      const Object faults =
          object(top.json["faults"], "faults", {"statuses", "channelCals", "unplugs", "readings"});
      bench.faults = readFaults(faults);
    }
    return bench;
  }

 private:
  // A JSON object together with the path that names it in messages.
  struct Object {
    const Json& json;
    std::string path;

    bool has(const char* key) const { return json.contains(key); }
    std::string at(const std::string& key) const { return path.empty() ? key : path + "." + key; }
  };

  [[noreturn]] void fail(const std::string& field, const std::string& problem) const {
    sim::fail(source_, field, problem);
  }

  // Each object may hold only the keys its reader knows: a misspelt key
  // would otherwise be silently left at its default.
  Object object(const Json& json, const std::string& path,
                std::initializer_list<const char*> known) const {
    Object result{json, path};
    if (!json.is_object()) fail(path, "must be an object");
    for (const auto& item : json.items()) {
      bool found = false;
      for (const char* key : known) found = found || item.key() == key;
      if (!found) fail(result.at(item.key()), "is not a known field");
    }
    return result;
  }

  const Json& required(const Object& parent, const char* key) const {
    if (!parent.has(key)) fail(parent.at(key), "is required");
    return parent.json[key];
  }

  const Json& list(const Object& parent, const char* key) const {
    const Json& value = parent.json[key];
    if (!value.is_array()) fail(parent.at(key), "must be a list");
    return value;
  }

  // Calls `read` with each object of the list `key`, when there is one.
  template <typename Read>
  void eachItem(const Object& parent, const char* key, std::initializer_list<const char*> known,
                Read read) const {
    if (!parent.has(key)) return;
    const Json& items = list(parent, key);
    for (std::size_t i = 0; i < items.size(); ++i) {
      read(object(items[i], indexed(parent.at(key), i), known));
    }
  }

  double number(const Object& parent, const char* key) const {
    const Json& value = required(parent, key);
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
    if (value.is_number_unsigned()) {
      result = value.get<std::uint64_t>();
    } else if (value.is_number_float()) {
      const double d = value.get<double>();
      // 2^64 itself is the first double past the largest whole number.
      if (!(d >= 0.0 && d < 18446744073709551616.0 && d == std::floor(d))) fail(field, expected);
      result = static_cast<std::uint64_t>(d);
    } else if (value.is_string()) {
      const std::string text = value.get<std::string>();
      const std::string hex = expected + " (hexadecimal as \"0x...\")";
      if (text.size() < 3 || text.size() > 18 || text[0] != '0' ||
          (text[1] != 'x' && text[1] != 'X')) {
        fail(field, hex);
      }
      for (std::size_t i = 2; i < text.size(); ++i) {
        const char c = text[i];
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
          digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
          digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
          digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
          fail(field, hex);
        }
        result = result * 16 + digit;
      }
    } else {
      fail(field, expected);  // negative numbers, text, lists, ...
    }
    if (result > max) fail(field, expected);
    return result;
  }

  std::uint32_t whole32(const Object& parent, const char* key, std::uint32_t max) const {
    return static_cast<std::uint32_t>(whole(parent, key, max));
  }

  Status status(const Object& parent) const {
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
      if (value == names[i]) return values[i];
    }
    std::string expected = "must be one of";
    for (const char* name : names) expected += std::string(" \"") + name + "\"";
    fail(parent.at(key), expected);
  }

  void readLatency(const Object& parent, const char* key, std::chrono::milliseconds& out) const {
    if (!parent.has(key)) return;
    out = std::chrono::milliseconds(
        static_cast<std::int64_t>(whole(parent, key, static_cast<std::uint64_t>(kMaxLatencyMs))));
  }

  BoardDescription board(const Object& json) const {
    BoardDescription board;
    board.index = whole32(json, "index", kMaxDevices - 1);
    board.productId = whole32(json, "productId", std::numeric_limits<std::uint32_t>::max());
    readNumber(json, "gainError", board.gainError);
    readNumber(json, "offsetVolts", board.offsetVolts);
    eachItem(json, "channels", {"gainError", "offsetVolts", "bowVolts", "connected"},
             [&](const Object& item) {
               ChannelDescription channel;
               readNumber(item, "gainError", channel.gainError);
               readNumber(item, "offsetVolts", channel.offsetVolts);
               readNumber(item, "bowVolts", channel.bowVolts);
               if (item.has("connected")) {
                 const Json& connected = item.json["connected"];
                 if (!connected.is_boolean()) fail(item.at("connected"), "must be true or false");
                 channel.connected = connected.get<bool>();
               }
               board.channels.push_back(channel);
             });
    if (json.has("adInputsVolts")) {
      const Json& volts = list(json, "adInputsVolts");
      if (volts.size() != 2) fail(json.at("adInputsVolts"), "must list exactly two voltages");
      for (std::size_t i = 0; i < 2; ++i) {
        const std::string field = indexed(json.at("adInputsVolts"), i);
        if (!volts[i].is_number()) fail(field, "must be a number");
        board.adInputsVolts[i] = volts[i].get<double>();
      }
    }
    eachItem(json, "dioLines", {"line", "fault"}, [&](const Object& item) {
      const auto line = whole(item, "line", kDioLines - 1);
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
               const auto operation =
                   name.is_string() ? operationFromName(name.get<std::string>()) : std::nullopt;
               if (!operation) {
                 fail(item.at("operation"), "is not an operation of the device library");
               }
               fault.operation = *operation;
               fault.status = status(item);
               if (item.has("firstCall")) fault.firstCall = whole(item, "firstCall", kAnyCount);
               if (item.has("lastCall")) fault.lastCall = whole(item, "lastCall", kAnyCount);
               faults.statuses.push_back(fault);
             });
    eachItem(json, "channelCals", {"channel", "status", "loads"}, [&](const Object& item) {
      ChannelCalFault fault;
      fault.channel = whole32(item, "channel", 15);
      fault.status = status(item);
      if (item.has("loads")) {
        fault.loads = choice<CalLoad, 3>(item, "loads", {"any", "identity", "file"},
                                         {CalLoad::Any, CalLoad::Identity, CalLoad::File});
      }
      faults.channelCals.push_back(fault);
    });
    eachItem(json, "unplugs", {"device", "afterCalls"}, [&](const Object& item) {
      UnplugFault fault;
      fault.device = whole32(item, "device", kMaxDevices - 1);
      if (item.has("afterCalls")) fault.afterCalls = whole(item, "afterCalls", kAnyCount);
      faults.unplugs.push_back(fault);
    });
    eachItem(json, "readings", {"input", "volts"}, [&](const Object& item) {
      ReadingFault fault;
      fault.input = whole32(item, "input", kScanInputs - 1);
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

}  // namespace

BenchDescription parseBenchDescription(std::string_view json, const std::string& sourceName) {
  Json document;
  try {
    document = Json::parse(json.begin(), json.end());
  } catch (const Json::exception& e) {
    throw BenchDescriptionError(sourceName + ": not valid JSON: " + e.what());
  }
  if (!document.is_object()) {
    throw BenchDescriptionError(sourceName + ": must hold one JSON object");
  }
  BenchDescription bench = Reader(sourceName).bench(document);
  validateBenchDescription(bench, sourceName);
  return bench;
}

BenchDescription loadBenchDescription(const std::filesystem::path& path) {
  const std::string source = path.string();
  std::ifstream file(path, std::ios::binary);
  if (!file) throw BenchDescriptionError(source + ": cannot be opened");
  std::string text;
  // One byte past the limit tells an oversized file from one at the limit.
  text.resize(kMaxFileBytes + 1);
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (file.bad()) throw BenchDescriptionError(source + ": cannot be read");
  text.resize(static_cast<std::size_t>(file.gcount()));
  if (text.size() > kMaxFileBytes) {
    throw BenchDescriptionError(source + ": larger than a bench description can be (1 MiB)");
  }
  return parseBenchDescription(text, source);
}

}  // namespace quorin::sim
