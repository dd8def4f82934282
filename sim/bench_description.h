// What a simulated bench is made of: the boards at their device indices, the
// errors of each output channel, the wiring between the boards, noise, digital
// line faults, latencies and injected faults. Its JSON form is read in
// bench_description_json.h; sim/README.md documents it with a complete example.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/device_library.h"
#include "engine/errors.h"

namespace quorin::sim {

// A bench description that cannot be used; the text names the file (or
// "bench description" for one built in code) and the offending field.
class BenchDescriptionError : public Error {
 public:
  using Error::Error;
};

// Throws BenchDescriptionError "source: field: problem", the form of every
// complaint about a description.
[[noreturn]] void failField(const std::string& source, const std::string& field,
                            const std::string& problem);
// "field[i]": how the complaints name an element of a list.
std::string indexedField(const std::string& field, std::size_t i);

// The eleven operations of the device library, for faults and call counts.
enum class Operation : std::uint8_t {
  QueryDeviceInfo,
  ADC_SetConfig,
  ADC_SetCal,
  DACSetBoardRange,
  DACSetChannelCal,
  KORVAX_FlashRead,
  DACMultiDirect,
  ADC_GetScanV,
  DIO_Configure,
  DIO_WriteAll,
  DIO_ReadAll,
};
inline constexpr std::size_t kOperationCount = 11;

// The library's own name of the operation ("DIO_WriteAll", ...).
const char* operationName(Operation operation);
std::optional<Operation> operationFromName(std::string_view name);

// What discovery makes of a product ID: references 0x8040 to 0x805F, targets
// 0x8060 to 0x807F with their channel count in bits 1 and 2 (0 = 16, 1 = 12,
// 2 = 8, 3 = 4 channels) and A/D inputs when bit 0 is clear. The engine has a
// decoding of its own (engine/calibration_run.cpp, targetChannels): kept apart
// on purpose, so that the bench checks the engine's as real boards would
// instead of agreeing with it by construction.
enum class BoardKind : std::uint8_t { Reference, Target, Other };
BoardKind boardKind(std::uint32_t productId);
std::uint32_t targetChannelCount(std::uint32_t productId);
bool targetHasAdInputs(std::uint32_t productId);

// The 16 digital lines: bit n of the data word is line n of port 0 for n < 8,
// line n - 8 of port 1 above.
inline constexpr std::size_t kDioLines = 16;
enum class LineFault : std::uint8_t {
  None,
  StuckAt0,
  StuckAt1,
  Broken,  // cut from its loopback partner; as an input it reads the pull-up's high
};

struct ChannelDescription {
  double gainError = 0.0;    // fraction of the ideal output: 0.003 is +0.3 %
  double offsetVolts = 0.0;  // added to every output
  double bowVolts = 0.0;     // height of a parabolic bow, 0 at both ends of the scale
  bool connected = true;     // wired to the reference input of the same number
  // Height of an S-shaped cubic, 0 at both ends and mid-scale: +cubicVolts at
  // u = (1 + 1/sqrt(3)) / 2 (about 0.79 of the raw scale), -cubicVolts at 0.21.
  double cubicVolts = 0.0;
  // The errors of the weights of raw-code bits 15, 14, 13 and 12, each added
  // while its bit is set: the steps at the major carries of a real converter.
  std::array<double, 4> majorBitErrorsVolts{};
};

struct BoardDescription {
  std::uint32_t index = 0;  // device index, 0 to 31
  std::uint32_t productId = 0;

  // Reference boards: the inputs' own error, removed by ADC_SetCal(":AUTO:").
  double gainError = 0.0;
  double offsetVolts = 0.0;

  // Target boards: one entry per output channel; channels beyond the list are
  // ideal and connected. At most the channel count of the product ID.
  std::vector<ChannelDescription> channels;
  // Targets with A/D inputs: what their two inputs read, in volts.
  std::array<double, 2> adInputsVolts{};
  std::array<LineFault, kDioLines> dioLines{};
  // Targets: a warm-up drift of every output, warmUpVolts x exp(-t / warmUpMs)
  // with t the milliseconds since the bench was made (the library opened);
  // warmUpMs 0 is a board that has warmed up.
  double warmUpVolts = 0.0;
  double warmUpMs = 0.0;
  // Targets: this one is wired to the reference, not the one at the highest
  // index (a station with several targets, one of them on the reference).
  bool wired = false;
};

// An operation answers `status` (and does nothing else) on the calls from
// `firstCall` to `lastCall`, counted from 1 over all boards; lastCall 0 means
// every later call too.
struct StatusFault {
  Operation operation = Operation::QueryDeviceInfo;
  Status status = 1;
  std::uint64_t firstCall = 1;
  std::uint64_t lastCall = 0;

  static StatusFault onCall(Operation operation, std::uint64_t call, Status status) {
    return {operation, status, call, call};
  }
  static StatusFault fromCall(Operation operation, std::uint64_t call, Status status) {
    return {operation, status, call, 0};
  }
  static StatusFault always(Operation operation, Status status) {
    return {operation, status, 1, 0};
  }
};

// DACSetChannelCal answers `status` for one channel and leaves its table alone.
enum class CalLoad : std::uint8_t { Any, Identity, File };
struct ChannelCalFault {
  std::uint32_t channel = 0;
  Status status = 1;
  CalLoad loads = CalLoad::Any;  // which kind of load fails
};

// The board at `device` answers its first `afterCalls` calls, then is gone:
// every later call to that index fails, QueryDeviceInfo included.
struct UnplugFault {
  std::uint32_t device = 0;
  std::uint64_t afterCalls = 0;
};

// A reference input that reads `volts` (NaN or an infinity, typically) in
// every scan, as a broken input stage would deliver it.
struct ReadingFault {
  std::uint32_t input = 0;
  double volts = 0.0;
};

struct Faults {
  std::vector<StatusFault> statuses;
  std::vector<ChannelCalFault> channelCals;
  std::vector<UnplugFault> unplugs;
  std::vector<ReadingFault> readings;
};

// Simulated time that operations take, so a window can be watched at the
// pace of a real bench. Zero leaves the calls instant.
struct Latencies {
  std::chrono::milliseconds identityLoad{0};  // DACSetChannelCal(":1TO1:")
  std::chrono::milliseconds upload{0};        // DACSetChannelCal(file name)
  std::chrono::milliseconds scan{0};          // ADC_GetScanV
};
// The longest a description may make one call take.
inline constexpr std::int64_t kMaxLatencyMs = 60'000;

struct BenchDescription {
  std::vector<BoardDescription> boards;
  // Target ground minus reference ground: adds to every wired reading.
  double groundDifferenceVolts = 0.0;
  // Standard deviation of the reading noise on wired inputs.
  double noiseVolts = 30e-6;
  std::uint64_t seed = 1;
  Latencies latencies;
  Faults faults;
};

// Reference 0x8040 at index 0 and a 16-channel target 0x8060 with A/D inputs
// at index 1, with errors of a few tenths of a percent and some tens of
// millivolts that differ per channel, no bow (linear errors only) and small
// noise.
BenchDescription defaultBenchDescription();

// Throws BenchDescriptionError, naming `sourceName` and the field, for a
// description no bench can be built from (indices out of range or twice,
// numbers out of their limits, more channels than the product ID has, ...).
void validateBenchDescription(const BenchDescription& description, const std::string& sourceName);

}  // namespace quorin::sim
