/*
 * Simulates a bench of numbered boards behind the device library's calls. Each public call takes
 * one mutex, passes State::enter for call counting and injected faults, then reads or changes the
 * board at that index. Reference boards keep per-input ranges and self-calibration; target boards
 * keep per-channel correction tables, the last requested codes, a board range and sixteen digital
 * lines. A scan on the wired reference reads the wired target's outputs, computed from the table
 * entry, the range and the described errors, plus ground difference and seeded noise, then
 * quantised. The query methods at the end read the same state under the lock and throw
 * std::out_of_range for an absent board or channel.
 */
#include "sim/simulated_bench.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quorin::sim {

namespace {

// Span in volts and offset as a fraction of the span: a range runs from
// -offset * span to (1 - offset) * span.
struct Range {
  double span;
  double offset;
};

// The target's range codes are the item indices of the range choice.
constexpr std::array<Range, 4> kTargetRanges{{{5, 0.0}, {10, 0.5}, {10, 0.0}, {20, 0.5}}};
// The reference's own codes: 0 = 0..10 V, 1 = ±10 V, 2 = 0..5 V, 3 = ±5 V.
constexpr std::array<Range, 4> kReferenceRanges{{{10, 0.0}, {20, 0.5}, {5, 0.0}, {10, 0.5}}};

// Code 3 selects {20, 0.5}, that is -10 V to +10 V; the reference's code 1 is also ±10 V, so both
// boards power up on the same span.
constexpr std::uint32_t kPowerUpTargetRange = 3;
constexpr std::uint8_t kPowerUpReferenceRange = 1;

// Each channel's table fills 0x20000 bytes of flash, channel k from k * 0x20000.
constexpr std::uint64_t kFlashWordsPerChannel = kTableEntries;

// Names that the calibration calls treat as commands rather than paths: the identity keyword
// reloads the identity table without opening any file, and the self-cal keyword is the only name
// ADC_SetCal accepts.
constexpr char kIdentityKeyword[] = ":1TO1:";
constexpr char kSelfCalKeyword[] = ":AUTO:";

// For ±10 V ({20, 0.5}) the limits are -10 and +10; for 0..5 V ({5, 0}) they are 0 and 5.
double clampToRange(double volts, Range range) {
  return std::clamp(volts, -range.offset * range.span, (1.0 - range.offset) * range.span);
}

// What a 16-bit converter makes of `volts`: the nearest of its 65,536 codes,
// 1 LSB = span / 65536, pinned at both ends.
double quantise(double volts, Range range) {
  // Example on ±10 V: 1.0 V gives (0.05 + 0.5) * 65536 = 36044.8, rounded to 36045, which reads
  // back as 1.000061 V; 10 V gives 65536, pinned to 65535, reading 9.99969 V.
  const double counts = std::nearbyint((volts / range.span + range.offset) * 65536.0);
  const double code = std::clamp(counts, 0.0, 65535.0);
  return (code / 65536.0 - range.offset) * range.span;
}

// Gain and offset errors distort an input only while it is uncalibrated; config stays empty until
// ADC_SetConfig first succeeds.
struct ReferenceState {
  double gainError = 0.0;
  double offsetVolts = 0.0;
  std::array<std::uint8_t, kScanInputs> rangeCodes{};
  std::array<bool, kScanInputs> calibrated{};
  std::optional<std::array<std::uint8_t, kAdcConfigSize>> config;
};

// channels, tables and codes are indexed by channel and sized alike by the constructor. rangeCode
// drives the outputs from power-up, while rangeSet stays empty until DACSetBoardRange succeeds.
struct TargetState {
  std::vector<ChannelDescription> channels;
  std::vector<CorrectionTable> tables;
  std::vector<std::optional<std::uint16_t>> codes;
  std::optional<std::uint32_t> rangeSet;
  std::uint32_t rangeCode = kPowerUpTargetRange;
  bool hasAdInputs = false;
  std::array<double, 2> adInputsVolts{};
  std::array<LineFault, kDioLines> lines{};
  std::uint8_t outputMask = 0;
  // All sixteen output bits start high.
  std::uint16_t outputWord = 0xFFFF;
  double warmUpVolts = 0.0;
  double warmUpMs = 0.0;
  // Set when the bench constructor builds this state, so the warm-up drift decays from the bench's
  // creation, not from the first output.
  std::chrono::steady_clock::time_point opened = std::chrono::steady_clock::now();

  // The requested code indexes the correction table, so uploaded tables change the output here.
  // With the identity table on range 3 (±10 V), code 49152 gives raw 49152 and ideal (0.75 - 0.5)
  // * 20 = 5 V; gain, offset, bow and shape are added, and the sum is clamped to the range.
  double outputVolts(std::size_t channel) const {
    if (!codes[channel]) return 0.0;  // outputs power up at 0 V
    const std::uint16_t raw = tables[channel][*codes[channel]];
    const Range range = kTargetRanges[rangeCode];
    const ChannelDescription& errors = channels[channel];
    const double ideal = (raw / 65536.0 - range.offset) * range.span;
    const double u = raw / 65535.0;
    // 4u(1 - u) is 0 at both ends of the code scale and 1 at mid-scale, so bowVolts is the error
    // at the middle code.
    const double bow = errors.bowVolts * 4.0 * u * (1.0 - u);
    return clampToRange(
        ideal * (1.0 + errors.gainError) + errors.offsetVolts + bow + shape(errors, raw, u), range);
  }

  // What the output has beyond gain, offset and bow: the cubic, the major
  // bits' weight errors and the warm-up drift; exactly 0 where none is given.
  double shape(const ChannelDescription& errors, std::uint16_t raw, double u) const {
    // s - s^3 peaks at s = 1/sqrt(3) with 2 / (3 sqrt(3)); this makes the peak 1.
    constexpr double kCubicPeak = 2.598076211353316;  // 3 sqrt(3) / 2
    // s runs from -1 at raw 0 to +1 at raw 65535, so the cubic term is 0 at both ends and at
    // mid-scale.
    const double s = 2.0 * u - 1.0;
    double volts = errors.cubicVolts * kCubicPeak * (s - s * s * s);
    for (std::size_t bit = 0; bit < errors.majorBitErrorsVolts.size(); ++bit) {
      // Entry 0 weighs raw bit 15 (the MSB), entry 1 bit 14, and so on; raw 0xC000 adds the first
      // two entries.
      if (((static_cast<unsigned>(raw) >> (15U - bit)) & 1U) != 0) {
        volts += errors.majorBitErrorsVolts[bit];
      }
    }
    if (warmUpMs > 0.0) {
      const std::chrono::duration<double, std::milli> since =
          std::chrono::steady_clock::now() - opened;
      // After warmUpMs the drift has fallen to warmUpVolts / e, about 37% of its start.
      volts += warmUpVolts * std::exp(-since.count() / warmUpMs);
    }
    return volts;
  }

  bool drives(std::size_t line) const { return (outputMask >> (line / 8) & 1u) != 0; }

  // A stuck line is held at its level whatever drives it; a broken one is cut
  // from its partner; an input that nothing drives reads the pull-up's high.
  bool level(std::size_t line) const {
    const LineFault fault = lines[line];
    if (fault == LineFault::StuckAt0) return false;
    if (fault == LineFault::StuckAt1) return true;
    if (drives(line)) return (outputWord >> line & 1u) != 0;
    const std::size_t partner = (line + 8) % kDioLines;
    // A break on either line of the pair cuts the link, leaving the pull-up high.
    if (fault == LineFault::Broken || lines[partner] == LineFault::Broken) return true;
    if (lines[partner] == LineFault::StuckAt0) return false;
    if (lines[partner] == LineFault::StuckAt1) return true;
    if (drives(partner)) return (outputWord >> partner & 1u) != 0;
    return true;
  }

  // Bit n of the word is level(n), so faults and partner wiring are applied to every line.
  std::uint16_t lineLevels() const {
    std::uint16_t word = 0;
    for (std::size_t line = 0; line < kDioLines; ++line) {
      if (level(line)) word = static_cast<std::uint16_t>(word | 1u << line);
    }
    return word;
  }
};

// calls counts every call addressed to this index, failed ones included, for unplug faults.
// Reference and target state are each set only for a board of that kind; other kinds have neither
// and answer NotSupported.
struct Board {
  std::uint32_t productId = 0;
  BoardKind kind = BoardKind::Other;
  std::uint64_t calls = 0;
  std::optional<ReferenceState> reference;
  std::optional<TargetState> target;
};

}  // namespace

// Every field is guarded by mutex, which is mutable so that the const query methods can lock it
// too.
struct SimulatedBench::State {
  mutable std::mutex mutex;
  std::array<std::optional<Board>, kMaxDevices> boards;
  // The one reference/target pair whose scan reads target outputs; the constructor chooses both.
  std::optional<std::uint32_t> wiredReference;
  std::optional<std::uint32_t> wiredTarget;
  double groundDifferenceVolts = 0.0;
  double noiseVolts = 0.0;
  std::mt19937_64 random;
  // Built only when noiseVolts > 0, because std::normal_distribution needs a positive standard
  // deviation.
  std::normal_distribution<double> noise;
  Latencies latencies;
  Faults faults;
  // Indexed by Operation; counts every call, including calls answered by a fault.
  std::array<std::uint64_t, kOperationCount> callCounts{};

  // Counts the call and answers for the faults that pre-empt it: an unplugged
  // board, an injected status, an empty index. nullopt lets the call go on.
  std::optional<Status> enter(Operation operation, std::uint32_t device) {
    // Counting comes first so that the number used by the status-fault windows includes calls that
    // fail.
    const std::uint64_t call = ++callCounts[static_cast<std::size_t>(operation)];
    Board* board = device < kMaxDevices && boards[device] ? &*boards[device] : nullptr;
    if (board != nullptr) {
      ++board->calls;
      // An unplug with afterCalls 3 lets the board answer its first three calls and reports it
      // missing from the fourth on.
      for (const UnplugFault& unplug : faults.unplugs) {
        if (unplug.device == device && board->calls > unplug.afterCalls) return kStatusNoBoard;
      }
    }
    // A window with firstCall 2 and lastCall 4 fails the 2nd to 4th calls; lastCall 0 leaves it
    // open. The first matching fault in the list wins, and windows apply even at an empty index.
    for (const StatusFault& fault : faults.statuses) {
      if (fault.operation == operation && call >= fault.firstCall &&
          (fault.lastCall == 0 || call <= fault.lastCall)) {
        return fault.status;
      }
    }
    // A nullopt answer guarantees boards[device] exists, which reference() and target() below rely
    // on.
    if (board == nullptr) return kStatusNoBoard;
    return std::nullopt;
  }

  ReferenceState* reference(std::uint32_t device) {
    return boards[device]->reference ? &*boards[device]->reference : nullptr;
  }
  TargetState* target(std::uint32_t device) {
    return boards[device]->target ? &*boards[device]->target : nullptr;
  }

  // Only the wired reference sees voltages, input n reading target channel n; an unconnected
  // channel or an input beyond the channels reads 0 V. Ground difference and noise are added
  // before the reference's own errors and quantisation.
  double wiredInputVolts(std::uint32_t referenceDevice, std::size_t input) {
    if (wiredReference != referenceDevice || !wiredTarget) return 0.0;
    const TargetState& wired = *boards[*wiredTarget]->target;
    if (input >= wired.channels.size() || !wired.channels[input].connected) return 0.0;
    double volts = wired.outputVolts(input) + groundDifferenceVolts;
    if (noiseVolts > 0.0) volts += noise(random);
    return volts;
  }

  // Used by the query methods only; these throw instead of answering a status.
  const Board& boardAt(std::uint32_t device) const {
    if (device >= kMaxDevices || !boards[device]) {
      throw std::out_of_range("no simulated board at index " + std::to_string(device));
    }
    return *boards[device];
  }
  const TargetState& targetAt(std::uint32_t device) const {
    const Board& board = boardAt(device);
    if (!board.target) throw std::out_of_range("not a target board: " + std::to_string(device));
    return *board.target;
  }
  // Returns the board, not the channel; callers index its vectors by the channel they checked.
  const TargetState& targetChannel(std::uint32_t device, std::uint32_t channel) const {
    const TargetState& board = targetAt(device);
    if (channel >= board.channels.size()) {
      throw std::out_of_range("no channel " + std::to_string(channel) + " on the target");
    }
    return board;
  }
  const ReferenceState& referenceAt(std::uint32_t device) const {
    const Board& board = boardAt(device);
    if (!board.reference) {
      throw std::out_of_range("not a reference board: " + std::to_string(device));
    }
    return *board.reference;
  }
};

// The description is validated before any board is built.
SimulatedBench::SimulatedBench(const BenchDescription& description)
    : state_(std::make_unique<State>()) {
  validateBenchDescription(description, "bench description");
  State& s = *state_;
  for (const BoardDescription& described : description.boards) {
    Board board;
    board.productId = described.productId;
    board.kind = boardKind(described.productId);
    if (board.kind == BoardKind::Reference) {
      ReferenceState reference;
      reference.gainError = described.gainError;
      reference.offsetVolts = described.offsetVolts;
      reference.rangeCodes.fill(kPowerUpReferenceRange);
      board.reference = reference;
      // Without a wired flag, the highest-index reference and target are paired.
      if (!s.wiredReference || *s.wiredReference < described.index) {
        s.wiredReference = described.index;
      }
    } else if (board.kind == BoardKind::Target) {
      TargetState target;
      const std::uint32_t count = targetChannelCount(described.productId);
      target.channels = described.channels;
      // The product fixes the channel count: surplus described channels are dropped and missing
      // ones take ChannelDescription defaults.
      target.channels.resize(count);
      // Every channel starts with the identity table, so code c drives raw c until a file is
      // uploaded.
      target.tables.assign(count, identityTable());
      target.codes.resize(count);
      target.hasAdInputs = targetHasAdInputs(described.productId);
      target.adInputsVolts = described.adInputsVolts;
      target.lines = described.dioLines;
      target.warmUpVolts = described.warmUpVolts;
      target.warmUpMs = described.warmUpMs;
      board.target = std::move(target);
      if (!s.wiredTarget || *s.wiredTarget < described.index) s.wiredTarget = described.index;
    }
    s.boards[described.index] = std::move(board);
  }
  // A second pass so that a wired flag overrides the highest-index default whatever the board
  // order; with several flagged targets the last one listed wins.
  for (const BoardDescription& described : description.boards) {
    if (described.wired && boardKind(described.productId) == BoardKind::Target) {
      s.wiredTarget = described.index;
    }
  }
  s.groundDifferenceVolts = description.groundDifferenceVolts;
  s.noiseVolts = description.noiseVolts;
  s.random.seed(description.seed);
  if (s.noiseVolts > 0.0) s.noise = std::normal_distribution<double>(0.0, s.noiseVolts);
  s.latencies = description.latencies;
  s.faults = description.faults;
}

SimulatedBench::~SimulatedBench() = default;

Status SimulatedBench::QueryDeviceInfo(std::uint32_t device, std::uint32_t& productId,
                                       std::uint32_t /*reserved1*/, std::uint32_t /*reserved2*/,
                                       std::uint32_t /*reserved3*/, std::uint32_t /*reserved4*/) {
  // Every public call holds the one lock for its whole run, sleeps included, so calls from several
  // threads are served one at a time.
  const std::lock_guard lock(state_->mutex);
  if (auto status = state_->enter(Operation::QueryDeviceInfo, device)) return *status;
  productId = state_->boards[device]->productId;
  return kStatusOk;
}

Status SimulatedBench::ADC_SetConfig(std::uint32_t device, std::uint8_t* config,
                                     std::uint32_t& size) {
  const std::lock_guard lock(state_->mutex);
  if (auto status = state_->enter(Operation::ADC_SetConfig, device)) return *status;
  ReferenceState* reference = state_->reference(device);
  // A board of the wrong kind answers NotSupported before its arguments are checked.
  if (reference == nullptr) return kStatusNotSupported;
  if (config == nullptr || size < kAdcConfigSize) return kStatusBadArgument;
  for (std::size_t input = 0; input < kScanInputs; ++input) {
    // All range codes are checked before any changes, so a block with config[2] = 4 leaves every
    // input as it was.
    if (config[input] >= kReferenceRanges.size()) return kStatusBadArgument;
  }
  std::array<std::uint8_t, kAdcConfigSize> block{};
  // The whole block is kept for adcConfig, though only its first kScanInputs bytes are used as
  // range codes.
  std::memcpy(block.data(), config, block.size());
  for (std::size_t input = 0; input < kScanInputs; ++input) {
    // Self-calibration holds for the range it was made in.
    if (reference->rangeCodes[input] != block[input]) reference->calibrated[input] = false;
    reference->rangeCodes[input] = block[input];
  }
  reference->config = block;
  return kStatusOk;
}

Status SimulatedBench::ADC_SetCal(std::uint32_t device, const char* calFileName) {
  const std::lock_guard lock(state_->mutex);
  if (auto status = state_->enter(Operation::ADC_SetCal, device)) return *status;
  ReferenceState* reference = state_->reference(device);
  if (reference == nullptr) return kStatusNotSupported;
  // Any other name, including a real file, is refused; success calibrates every input in its
  // current range.
  if (calFileName == nullptr || std::strcmp(calFileName, kSelfCalKeyword) != 0) {
    return kStatusBadArgument;
  }
  reference->calibrated.fill(true);
  return kStatusOk;
}

Status SimulatedBench::DACSetBoardRange(std::uint32_t device, std::uint32_t rangeCode) {
  const std::lock_guard lock(state_->mutex);
  if (auto status = state_->enter(Operation::DACSetBoardRange, device)) return *status;
  TargetState* target = state_->target(device);
  if (target == nullptr) return kStatusNotSupported;
  if (rangeCode >= kTargetRanges.size()) return kStatusBadArgument;
  target->rangeCode = rangeCode;
  // rangeCode alone sets the outputs; rangeSet lets boardRange tell a chosen range from the
  // power-up one.
  target->rangeSet = rangeCode;
  return kStatusOk;
}

namespace {

// At most one byte more than a correction file is read: enough to tell a
// long file from a good one without reading whatever huge file was named.
std::optional<CorrectionTable> readCorrectionFile(const char* fileName) {
  std::ifstream file(fileName, std::ios::binary);
  if (!file) return std::nullopt;
  std::vector<char> bytes(kCorrectionFileSize + 1);
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A short file stops at end of file without being bad(); only an I/O error refuses here, and
  // gcount then trims the buffer to the bytes read.
  if (file.bad()) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(file.gcount()));
  return parseCorrectionFile(bytes);
}

}  // namespace

Status SimulatedBench::DACSetChannelCal(std::uint32_t device, std::uint32_t channel,
                                        const char* calFileName) {
  const std::lock_guard lock(state_->mutex);
  if (auto status = state_->enter(Operation::DACSetChannelCal, device)) return *status;
  TargetState* target = state_->target(device);
  if (target == nullptr) return kStatusNotSupported;
  if (channel >= target->channels.size() || calFileName == nullptr) return kStatusBadArgument;
  const bool identity = std::strcmp(calFileName, kIdentityKeyword) == 0;
  // The upload time passes before faults are looked up, so a faulted call still costs its latency.
  std::this_thread::sleep_for(identity ? state_->latencies.identityLoad : state_->latencies.upload);
  // The first matching fault wins; a load kind other than Any or Identity matches file uploads
  // only.
  for (const ChannelCalFault& fault : state_->faults.channelCals) {
    const bool kindMatches =
        fault.loads == CalLoad::Any || (fault.loads == CalLoad::Identity) == identity;
    if (fault.channel == channel && kindMatches) return fault.status;
  }
  if (identity) {
    target->tables[channel] = identityTable();
    return kStatusOk;
  }
  auto table = readCorrectionFile(calFileName);
  // A refused file leaves the channel's previous table in place.
  if (!table) return kStatusCalFileRejected;
  target->tables[channel] = *table;
  return kStatusOk;
}

Status SimulatedBench::KORVAX_FlashRead(std::uint32_t device, std::uint32_t byteAddress,
                                        std::uint32_t& byteCount, std::uint16_t* buffer) {
  const std::lock_guard lock(state_->mutex);
  if (auto status = state_->enter(Operation::KORVAX_FlashRead, device)) return *status;
  TargetState* target = state_->target(device);
  if (target == nullptr) return kStatusNotSupported;
  // Whole 16-bit words only, from a word boundary.
  const std::uint64_t wanted = byteCount / 2;
  if (byteAddress % 2 != 0 || (buffer == nullptr && wanted > 0)) {
    byteCount = 0;
    return kStatusBadArgument;
  }
  // Byte 0x20002 is word 0x10001: channel 1, entry 1.
  const std::uint64_t first = byteAddress / 2;
  const std::uint64_t flashWords = target->tables.size() * kFlashWordsPerChannel;
  // A start beyond the flash leaves 0 words available, so any non-zero request fails.
  const std::uint64_t available = first < flashWords ? flashWords - first : 0;
  const std::uint64_t count = std::min(wanted, available);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t word = first + i;
    // Below the flash size, so within a 32-bit size_t too.
    buffer[i] = target->tables[static_cast<std::size_t>(word / kFlashWordsPerChannel)]
                              [static_cast<std::size_t>(word % kFlashWordsPerChannel)];
  }
  // byteCount reports what was copied. On a two-channel target (131072 words), 10 words from word
  // 131070 copy 2, set byteCount to 4 and answer BadArgument.
  byteCount = static_cast<std::uint32_t>(count * 2);
  return count < wanted ? kStatusBadArgument : kStatusOk;
}

Status SimulatedBench::DACMultiDirect(std::uint32_t device, const DacEntry* entries,
                                      std::uint32_t entryCount) {
  const std::lock_guard lock(state_->mutex);
  if (auto status = state_->enter(Operation::DACMultiDirect, device)) return *status;
  TargetState* target = state_->target(device);
  if (target == nullptr) return kStatusNotSupported;
  if (entries == nullptr && entryCount > 0) return kStatusBadArgument;
  const std::span<const DacEntry> records(entries, entryCount);
  // All or nothing: one bad record leaves every output as it was.
  for (const DacEntry& entry : records) {
    if (entry.channel >= target->channels.size()) return kStatusBadArgument;
  }
  // A later entry for the same channel overrides an earlier one; an empty list succeeds and
  // changes nothing.
  for (const DacEntry& entry : records) target->codes[entry.channel] = entry.code;
  return kStatusOk;
}

Status SimulatedBench::ADC_GetScanV(std::uint32_t device, std::span<double, kScanInputs> volts) {
  const std::lock_guard lock(state_->mutex);
  if (auto status = state_->enter(Operation::ADC_GetScanV, device)) return *status;
  // The scan time passes before the board kind is checked.
  std::this_thread::sleep_for(state_->latencies.scan);
  // A target answers only its two described AD input values, and only if its product has them.
  if (TargetState* target = state_->target(device)) {
    if (!target->hasAdInputs) return kStatusNotSupported;
    volts[0] = target->adInputsVolts[0];
    volts[1] = target->adInputsVolts[1];
    return kStatusOk;
  }
  ReferenceState* reference = state_->reference(device);
  if (reference == nullptr) return kStatusNotSupported;
  for (std::size_t input = 0; input < kScanInputs; ++input) {
    // Errors apply until the input is self-calibrated in its current range.
    double v = state_->wiredInputVolts(device, input);
    if (!reference->calibrated[input]) {
      v = v * (1.0 + reference->gainError) + reference->offsetVolts;
    }
    // Each input is quantised in its own range: 6 V on 0..5 V pins at 65535 and reads 4.99992 V.
    volts[input] = quantise(v, kReferenceRanges[reference->rangeCodes[input]]);
  }
  // Reading faults overwrite after quantisation, so the injected value comes back exactly; a later
  // fault for the same input wins, and inputs beyond the scan are ignored.
  for (const ReadingFault& fault : state_->faults.readings) {
    if (fault.input < kScanInputs) volts[fault.input] = fault.volts;
  }
  return kStatusOk;
}

Status SimulatedBench::DIO_Configure(std::uint32_t device, std::uint32_t /*reserved*/,
                                     std::uint8_t& outputMask, std::uint16_t& data) {
  const std::lock_guard lock(state_->mutex);
  if (auto status = state_->enter(Operation::DIO_Configure, device)) return *status;
  TargetState* target = state_->target(device);
  if (target == nullptr) return kStatusNotSupported;
  // Two ports: mask bits above bit 1 have nothing to select.
  target->outputMask = static_cast<std::uint8_t>(outputMask & 3u);
  target->outputWord = data;
  return kStatusOk;
}

Status SimulatedBench::DIO_WriteAll(std::uint32_t device, std::uint16_t& data) {
  const std::lock_guard lock(state_->mutex);
  if (auto status = state_->enter(Operation::DIO_WriteAll, device)) return *status;
  TargetState* target = state_->target(device);
  if (target == nullptr) return kStatusNotSupported;
  // Only the word changes; which ports drive it stays as DIO_Configure set it.
  target->outputWord = data;
  return kStatusOk;
}

Status SimulatedBench::DIO_ReadAll(std::uint32_t device, std::uint16_t& data) {
  const std::lock_guard lock(state_->mutex);
  if (auto status = state_->enter(Operation::DIO_ReadAll, device)) return *status;
  TargetState* target = state_->target(device);
  if (target == nullptr) return kStatusNotSupported;
  // These are the line levels after faults and partner wiring, not the word last written.
  data = target->lineLevels();
  return kStatusOk;
}

// Appends to the lists the description's faults went into, taking effect from the next call.
void SimulatedBench::injectFault(const StatusFault& fault) {
  const std::lock_guard lock(state_->mutex);
  state_->faults.statuses.push_back(fault);
}

void SimulatedBench::injectFault(const ChannelCalFault& fault) {
  const std::lock_guard lock(state_->mutex);
  state_->faults.channelCals.push_back(fault);
}

void SimulatedBench::injectFault(const UnplugFault& fault) {
  const std::lock_guard lock(state_->mutex);
  state_->faults.unplugs.push_back(fault);
}

void SimulatedBench::injectFault(const ReadingFault& fault) {
  const std::lock_guard lock(state_->mutex);
  state_->faults.readings.push_back(fault);
}

void SimulatedBench::clearFaults() {
  const std::lock_guard lock(state_->mutex);
  // Removes every fault, the described ones included.
  state_->faults = Faults{};
}

std::uint64_t SimulatedBench::callCount(Operation operation) const {
  const std::lock_guard lock(state_->mutex);
  // at() throws std::out_of_range for an Operation beyond the counted ones.
  return state_->callCounts.at(static_cast<std::size_t>(operation));
}

const CorrectionTable& SimulatedBench::channelTable(std::uint32_t device,
                                                    std::uint32_t channel) const {
  const std::lock_guard lock(state_->mutex);
  // Throws for an empty index, a non-target board or a channel beyond its count.
  return state_->targetChannel(device, channel).tables[channel];
}

std::optional<std::uint16_t> SimulatedBench::lastOutputCode(std::uint32_t device,
                                                            std::uint32_t channel) const {
  const std::lock_guard lock(state_->mutex);
  // Empty until DACMultiDirect has written the channel.
  return state_->targetChannel(device, channel).codes[channel];
}

double SimulatedBench::outputVolts(std::uint32_t device, std::uint32_t channel) const {
  const std::lock_guard lock(state_->mutex);
  return state_->targetChannel(device, channel).outputVolts(channel);
}

std::optional<std::uint32_t> SimulatedBench::boardRange(std::uint32_t device) const {
  const std::lock_guard lock(state_->mutex);
  // Empty until DACSetBoardRange has succeeded.
  return state_->targetAt(device).rangeSet;
}

std::optional<std::array<std::uint8_t, kAdcConfigSize>> SimulatedBench::adcConfig(
    std::uint32_t device) const {
  const std::lock_guard lock(state_->mutex);
  return state_->referenceAt(device).config;
}

bool SimulatedBench::selfCalibrated(std::uint32_t device) const {
  const std::lock_guard lock(state_->mutex);
  const auto& calibrated = state_->referenceAt(device).calibrated;
  // True only when every input is calibrated; a range change on any input makes it false.
  return std::all_of(calibrated.begin(), calibrated.end(), [](bool c) { return c; });
}

DioState SimulatedBench::dioState(std::uint32_t device) const {
  const std::lock_guard lock(state_->mutex);
  const TargetState& target = state_->targetAt(device);
  // Mask and written word as last set, with the actual line levels beside them.
  return {target.outputMask, target.outputWord, target.lineLevels()};
}

}  // namespace quorin::sim
