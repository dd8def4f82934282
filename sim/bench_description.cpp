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
  target.channels[2].bowVolts = 0.004;
  target.channels[7].bowVolts = -0.003;
  target.channels[12].bowVolts = 0.006;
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

// Reads one JSON document into a description, field by field, so that every
// complaint can name the field it is about.
class Reader {
 public:
  explicit Reader(const std::string& source) : source_(source) {}

  [[noreturn]] void fail(const std::string& field, const std::string& problem) const {
    sim::fail(source_, field, problem);
  }

  // Each object may hold only the keys its reader knows: a misspelt key
  // would otherwise be silently left at its default.
  void onlyKeys(const Json& object, const std::string& field,
                std::initializer_list<const char*> known) const {
    if (!object.is_object()) fail(field, "must be an object");
    for (const auto& item : object.items()) {
      bool found = false;
      for (const char* key : known) found = found || item.key() == key;
      if (!found) fail(join(field, item.key()), "is not a known field");
    }
  }

  static std::string join(const std::string& field, const std::string& key) {
    return field.empty() ? key : field + "." + key;
  }

  const Json& array(const Json& value, const std::string& field) const {
    if (!value.is_array()) fail(field, "must be a list");
    return value;
  }

  double number(const Json& value, const std::string& field) const {
    if (!value.is_number()) fail(field, "must be a number");
    return value.get<double>();
  }

  bool boolean(const Json& value, const std::string& field) const {
    if (!value.is_boolean()) fail(field, "must be true or false");
    return value.get<bool>();
  }

  // A whole number from 0 to `max`, written as a number or as a "0x..." string.
  std::uint64_t whole(const Json& value, const std::string& field, std::uint64_t max) const {
    const std::string expected = "must be a whole number from 0 to " + std::to_string(max);
    std::uint64_t result = 0;
    if (value.is_number_unsigned()) {
      result = value.get<std::uint64_t>();
    } else if (value.is_number_integer()) {
      fail(field, expected);  // negative
    } else if (value.is_number_float()) {
      const double d = value.get<double>();
      if (!(d >= 0.0 && d <= static_cast<double>(max) && d == std::floor(d))) fail(field, expected);
      result = static_cast<std::uint64_t>(d);
    } else if (value.is_string()) {
      const std::string text = value.get<std::string>();
      if (text.size() < 3 || text.size() > 18 || text[0] != '0' ||
          (text[1] != 'x' && text[1] != 'X')) {
        fail(field, expected + " (hexadecimal as \"0x...\")");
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
          fail(field, expected + " (hexadecimal as \"0x...\")");
        }
        result = result * 16 + digit;
      }
    } else {
      fail(field, expected);
    }
    if (result > max) fail(field, expected);
    return result;
  }

  std::uint32_t whole32(const Json& value, const std::string& field) const {
    return static_cast<std::uint32_t>(
        whole(value, field, std::numeric_limits<std::uint32_t>::max()));
  }

  // JSON has no NaN or infinity, so they are written as strings.
  double reading(const Json& value, const std::string& field) const {
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
      const std::string text = value.get<std::string>();
      if (text == "nan") return std::numeric_limits<double>::quiet_NaN();
      if (text == "inf" || text == "+inf") return std::numeric_limits<double>::infinity();
      if (text == "-inf") return -std::numeric_limits<double>::infinity();
    }
    fail(field, "must be a number, \"nan\", \"inf\" or \"-inf\"");
  }

  ChannelDescription channel(const Json& json, const std::string& field) const {
    onlyKeys(json, field, {"gainError", "offsetVolts", "bowVolts", "connected"});
    ChannelDescription channel;
    if (json.contains("gainError"))
      channel.gainError = number(json["gainError"], field + ".gainError");
    if (json.contains("offsetVolts")) {
      channel.offsetVolts = number(json["offsetVolts"], field + ".offsetVolts");
    }
    if (json.contains("bowVolts")) channel.bowVolts = number(json["bowVolts"], field + ".bowVolts");
    if (json.contains("connected")) {
      channel.connected = boolean(json["connected"], field + ".connected");
    }
    return channel;
  }

  LineFault lineFault(const Json& value, const std::string& field) const {
    if (value == "stuckAt0") return LineFault::StuckAt0;
    if (value == "stuckAt1") return LineFault::StuckAt1;
    if (value == "broken") return LineFault::Broken;
    if (value == "none") return LineFault::None;
    fail(field, "must be \"stuckAt0\", \"stuckAt1\", \"broken\" or \"none\"");
  }

  BoardDescription board(const Json& json, const std::string& field) const {
    onlyKeys(json, field,
             {"index", "productId", "gainError", "offsetVolts", "channels", "adInputsVolts",
              "dioLines"});
    BoardDescription board;
    if (!json.contains("index")) fail(field + ".index", "is required");
    if (!json.contains("productId")) fail(field + ".productId", "is required");
    board.index = static_cast<std::uint32_t>(whole(json["index"], field + ".index", 31));
    board.productId = whole32(json["productId"], field + ".productId");
    if (json.contains("gainError"))
      board.gainError = number(json["gainError"], field + ".gainError");
    if (json.contains("offsetVolts")) {
      board.offsetVolts = number(json["offsetVolts"], field + ".offsetVolts");
    }
    if (json.contains("channels")) {
      const Json& list = array(json["channels"], field + ".channels");
      for (std::size_t c = 0; c < list.size(); ++c) {
        board.channels.push_back(channel(list[c], indexed(field + ".channels", c)));
      }
    }
    if (json.contains("adInputsVolts")) {
      const Json& list = array(json["adInputsVolts"], field + ".adInputsVolts");
      if (list.size() != 2) fail(field + ".adInputsVolts", "must list exactly two voltages");
      for (std::size_t i = 0; i < 2; ++i) {
        board.adInputsVolts[i] = number(list[i], indexed(field + ".adInputsVolts", i));
      }
    }
    if (json.contains("dioLines")) {
      const Json& list = array(json["dioLines"], field + ".dioLines");
      for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string at = indexed(field + ".dioLines", i);
        onlyKeys(list[i], at, {"line", "fault"});
        if (!list[i].contains("line")) fail(at + ".line", "is required");
        if (!list[i].contains("fault")) fail(at + ".fault", "is required");
        const auto line = whole(list[i]["line"], at + ".line", kDioLines - 1);
        board.dioLines[line] = lineFault(list[i]["fault"], at + ".fault");
      }
    }
    return board;
  }

  Faults faults(const Json& json, const std::string& field) const {
    onlyKeys(json, field, {"statuses", "channelCals", "unplugs", "readings"});
    Faults faults;
    if (json.contains("statuses")) {
      const Json& list = array(json["statuses"], field + ".statuses");
      for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string at = indexed(field + ".statuses", i);
        onlyKeys(list[i], at, {"operation", "status", "firstCall", "lastCall"});
        StatusFault fault;
        if (!list[i].contains("operation")) fail(at + ".operation", "is required");
        const Json& name = list[i]["operation"];
        const auto operation =
            name.is_string() ? operationFromName(name.get<std::string>()) : std::nullopt;
        if (!operation) fail(at + ".operation", "is not an operation of the device library");
        fault.operation = *operation;
        if (list[i].contains("status")) fault.status = whole32(list[i]["status"], at + ".status");
        if (list[i].contains("firstCall")) {
          fault.firstCall = whole(list[i]["firstCall"], at + ".firstCall",
                                  std::numeric_limits<std::uint64_t>::max());
        }
        if (list[i].contains("lastCall")) {
          fault.lastCall = whole(list[i]["lastCall"], at + ".lastCall",
                                 std::numeric_limits<std::uint64_t>::max());
        }
        faults.statuses.push_back(fault);
      }
    }
    if (json.contains("channelCals")) {
      const Json& list = array(json["channelCals"], field + ".channelCals");
      for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string at = indexed(field + ".channelCals", i);
        onlyKeys(list[i], at, {"channel", "status", "loads"});
        ChannelCalFault fault;
        if (!list[i].contains("channel")) fail(at + ".channel", "is required");
        fault.channel = static_cast<std::uint32_t>(whole(list[i]["channel"], at + ".channel", 15));
        if (list[i].contains("status")) fault.status = whole32(list[i]["status"], at + ".status");
        if (list[i].contains("loads")) {
          const Json& loads = list[i]["loads"];
          if (loads == "any") {
            fault.loads = CalLoad::Any;
          } else if (loads == "identity") {
            fault.loads = CalLoad::Identity;
          } else if (loads == "file") {
            fault.loads = CalLoad::File;
          } else {
            fail(at + ".loads", "must be \"any\", \"identity\" or \"file\"");
          }
        }
        faults.channelCals.push_back(fault);
      }
    }
    if (json.contains("unplugs")) {
      const Json& list = array(json["unplugs"], field + ".unplugs");
      for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string at = indexed(field + ".unplugs", i);
        onlyKeys(list[i], at, {"device", "afterCalls"});
        UnplugFault fault;
        if (!list[i].contains("device")) fail(at + ".device", "is required");
        fault.device = static_cast<std::uint32_t>(whole(list[i]["device"], at + ".device", 31));
        if (list[i].contains("afterCalls")) {
          fault.afterCalls = whole(list[i]["afterCalls"], at + ".afterCalls",
                                   std::numeric_limits<std::uint64_t>::max());
        }
        faults.unplugs.push_back(fault);
      }
    }
    if (json.contains("readings")) {
      const Json& list = array(json["readings"], field + ".readings");
      for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string at = indexed(field + ".readings", i);
        onlyKeys(list[i], at, {"input", "volts"});
        ReadingFault fault;
        if (!list[i].contains("input")) fail(at + ".input", "is required");
        if (!list[i].contains("volts")) fail(at + ".volts", "is required");
        fault.input = static_cast<std::uint32_t>(whole(list[i]["input"], at + ".input", 15));
        fault.volts = reading(list[i]["volts"], at + ".volts");
        faults.readings.push_back(fault);
      }
    }
    return faults;
  }

  std::chrono::milliseconds latency(const Json& value, const std::string& field) const {
    return std::chrono::milliseconds(
        static_cast<std::int64_t>(whole(value, field, static_cast<std::uint64_t>(kMaxLatencyMs))));
  }

  BenchDescription bench(const Json& json) const {
    onlyKeys(json, "",
             {"boards", "groundDifferenceVolts", "noiseVolts", "seed", "latencyMs", "faults"});
    BenchDescription bench = defaultBenchDescription();
    if (json.contains("boards")) {
      const Json& list = array(json["boards"], "boards");
      bench.boards.clear();
      for (std::size_t b = 0; b < list.size(); ++b) {
        bench.boards.push_back(board(list[b], indexed("boards", b)));
      }
    }
    if (json.contains("groundDifferenceVolts")) {
      bench.groundDifferenceVolts = number(json["groundDifferenceVolts"], "groundDifferenceVolts");
    }
    if (json.contains("noiseVolts")) bench.noiseVolts = number(json["noiseVolts"], "noiseVolts");
    if (json.contains("seed")) {
      bench.seed = whole(json["seed"], "seed", std::numeric_limits<std::uint64_t>::max());
    }
    if (json.contains("latencyMs")) {
      const Json& latencies = json["latencyMs"];
      onlyKeys(latencies, "latencyMs", {"identityLoad", "upload", "scan"});
      if (latencies.contains("identityLoad")) {
        bench.latencies.identityLoad = latency(latencies["identityLoad"], "latencyMs.identityLoad");
      }
      if (latencies.contains("upload")) {
        bench.latencies.upload = latency(latencies["upload"], "latencyMs.upload");
      }
      if (latencies.contains("scan")) {
        bench.latencies.scan = latency(latencies["scan"], "latencyMs.scan");
      }
    }
    if (json.contains("faults")) bench.faults = faults(json["faults"], "faults");
    return bench;
  }

 private:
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
