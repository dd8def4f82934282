#include "engine/calibration_run.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/cal_file.h"
#include "engine/errors.h"
#include "engine/number_formats.h"
#include "engine/platform_numbers.h"
#include "engine/x87_precision.h"

namespace quorin {

namespace {

// Product IDs: references answer with 0x8040..0x805F, targets with
// 0x8060..0x807F, whose low three bits tell the channel count and the A/D inputs.
// The simulated bench decodes the same IDs with code of its own (sim/
// boardKind, targetChannelCount, targetHasAdInputs) on purpose: like real
// boards it checks this decoding from outside, and a shared table would let a
// mistake here pass unnoticed.
constexpr std::uint32_t kReferenceFirstId = 0x8040;
constexpr std::uint32_t kReferenceLastId = 0x805F;
constexpr std::uint32_t kTargetFirstId = 0x8060;
constexpr std::uint32_t kTargetLastId = 0x807F;

// Bits 1 and 2 of a target's ID: 0 is 16 channels, 2 is 12, 4 is 8, 6 is 4.
std::int32_t targetChannels(std::uint32_t productId) {
  return 16 - 2 * static_cast<std::int32_t>(productId & 6);
}

struct RangeRow {
  std::uint8_t DACRangeCode;
  std::uint8_t ADCRangeCode;
  std::int32_t RangeSpan;
  double RangeOffset;
};

// "0-5V", "±5V", "0-10V", "±10V": the two boards number their ranges differently.
constexpr std::array<RangeRow, 4> kRanges = {{
    {0, 2, 5, 0.0},
    {1, 3, 10, 0.5},
    {2, 0, 10, 0.0},
    {3, 1, 20, 0.5},
}};

// Bytes 17 to 20 of the reference's configuration block set up its scans:
// the trigger, the inputs scanned (first input 0 in the low nibble, last input
// 15 in the high one), the oversampling and the high bits of the input
// numbers. Every run writes the same four values; the simulated bench keeps
// the block but models only the input ranges of bytes 0 to 15.
constexpr std::uint8_t kScanTrigger = 0x15;
constexpr std::uint8_t kScanFirstAndLastInput = 0xF0;
constexpr std::uint8_t kScanOversampling = 0xFF;
constexpr std::uint8_t kScanInputHighBits = 0x00;

// The identity table's word 0xAAAA, at byte address 2 x 0xAAAA in the flash.
constexpr std::uint32_t kCheckWordAddress = 0x15554;
constexpr std::uint16_t kCheckWord = 0xAAAA;

const char* const kIdentityTable = ":1TO1:";
const char* const kSelfCalibration = ":AUTO:";

std::string channelCallName(std::int32_t channel) {
  return "DACSetChannelCal(" + std::to_string(channel) + ")";
}

// "(4.016sec)": milliseconds since `start`, correct across a wrap of the tick count.
std::string elapsedLine(std::uint32_t start, std::uint32_t now) {
  const std::uint32_t elapsed = now - start;
  return "(" + FloatToStr3(static_cast<double>(elapsed) / 1000.0) + "sec)";
}

std::string hex4(std::uint16_t value) {
  std::string text = HexStr(value);
  text.insert(0, 4 - text.size(), '0');
  return text;
}

std::string readingsLine(const std::array<double, kScanInputs>& counts, std::int32_t channels) {
  std::string line;
  for (std::int32_t k = 0; k < channels; ++k) {
    if (k > 0) line += '\t';
    line += FloatToHexStr(counts[static_cast<std::size_t>(k)]);
  }
  return line;
}

// The loop of a paced wait: pumps, then reads the counter, until a reading
// lies strictly past start + ticksPerMs x ms(), or stop() says so. ms() is
// asked on every turn. Signed 64-bit arithmetic that wraps like the
// processor's keeps the difference right across a wrap of the counter.
template <typename Milliseconds, typename Stop>
void pacedWaitLoop(Milliseconds ms, std::int64_t ticksPerMs, Clock& clock, LogWindow& window,
                   Stop stop) {
  const auto wrapping = [](std::int64_t value) { return static_cast<std::uint64_t>(value); };
  const std::uint64_t start = wrapping(clock.performanceCounter());
  for (;;) {
    window.pumpMessages();
    const std::uint64_t now = wrapping(clock.performanceCounter());
    const std::uint64_t target = start + wrapping(ticksPerMs) * wrapping(ms());
    if (static_cast<std::int64_t>(now - target) > 0 || stop()) return;
  }
}

// The exception that ends a run at a step boundary when an interrupt was
// asked for; GoButtonClick turns it into its outcome.
struct RunInterrupted {};

// The first failed device call of a run whose result the tables depend on.
struct FailedCall {
  std::string name;
  Status status = kStatusOk;
};

// What belongs to one run and ends with it.
struct Run {
  ProgramState& state;
  const RunServices& services;
  DeviceLibrary& library;
  RunWindow& window;
  RunResult& result;
  RunInputs inputs;
  std::array<bool, 16>& ChannelSelected;
  bool AOHasAD = false;
  std::uint8_t DACRangeCode = 0;
  std::uint8_t ADCRangeCode = 0;
  std::array<double, kScanInputs> LowCounts{};
  std::array<double, kScanInputs> HighCounts{};
  const CurveMeasurement& measurement;
  std::vector<std::array<double, kScanInputs>> curve;  // beyond two points: each code's readings
  std::array<double, kScanInputs> repeatedFirst{};     // the drift guard's second reading
  // The low readings as the reference gave them, before the ground offset is
  // added: what its scale clips is judged on these.
  std::array<double, kScanInputs> LowRawCounts{};
  std::optional<FailedCall> firstFailure;
  bool readingsFailed = false;  // a call of either reading failed: they are no readings
  bool interruptDeferred = false;
  BoardHold boardHold;
  std::uint32_t targetProductId = 0;  // what the target answered at discovery
  // The ground offset text as converted once at the start, or why it did not
  // convert: the run says so only where it needs the offset.
  std::exception_ptr offsetError;
  // Beyond the calibration run: the tables it loads instead (LoadTables).
  const TableLoads* loads = nullptr;
  bool loadsStarted = false;  // the first table load was asked for

  Run(ProgramState& s, const RunServices& sv, RunResult& r)
      : state(s),
        services(sv),
        library(sv.library),
        window(sv.window),
        result(r),
        ChannelSelected(r.ChannelSelected),
        measurement(sv.measurement) {}

  std::uint32_t aiDevice() const { return static_cast<std::uint32_t>(state.boards.AIDevice); }
  std::uint32_t aoDevice() const { return static_cast<std::uint32_t>(state.boards.AODevice); }

  // Channels of the target whose box was ticked, in ascending order.
  template <typename Action>
  void forEachSelected(Action action) {
    for (std::int32_t ch = 0; ch < state.boards.AOChannels; ++ch) {
      if (ChannelSelected[static_cast<std::size_t>(ch)]) action(ch);
    }
  }

  // Logs the status of a call the readings depend on and keeps the first one
  // that failed; the run measures on, so that the log shows every step, and
  // stops before anything is written.
  Status checked(const std::string& name, Status status) {
    LogResult(window, name, status);
    if (status != kStatusOk && !firstFailure) {
      firstFailure = FailedCall{name, status};
      result.failedCall = name;
    }
    return status;
  }

  // Tells whoever follows the run of a step; nothing when nobody does.
  void tell(const RunStep& step) const {
    if (services.stepReached) services.stepReached(step);
  }
  void tellStep(const char* name, int count = 0) const { tell(RunStep::named(name, count)); }
  int selectedCount() const {
    int count = 0;
    for (std::int32_t ch = 0; ch < state.boards.AOChannels; ++ch) {
      count += ChannelSelected[static_cast<std::size_t>(ch)] ? 1 : 0;
    }
    return count;
  }

  // A step boundary: the run ends here when an interrupt was asked for.
  void checkpoint() const {
    if (services.interruptRequested && services.interruptRequested()) throw RunInterrupted{};
  }

  void tellReadings(std::uint16_t code, int index, int count,
                    const std::array<double, kScanInputs>& counts) const {
    if (!services.stepReached) return;
    const auto channels = static_cast<std::size_t>(std::max(state.boards.AOChannels, 0));
    RunStep step;
    step.kind = RunStep::Kind::Readings;
    step.index = index;
    step.count = count;
    step.code = code;
    step.counts.assign(counts.begin(), counts.begin() + static_cast<std::ptrdiff_t>(channels));
    tell(step);
  }
  void deferInterrupt();
  void run();
  void runLoads();
  void convertOffset();
  bool findAndConfigure();
  void refuseTarget();
  void measureAsFound();
  void loadTables();
  bool discover();
  bool chooseRange();
  void configure();
  void stopOnFailedSetUp();
  void loadIdentityTables();
  void waitAfterIdentityLoad();
  void checkFlashWord();
  void takeReadings(std::uint16_t code, std::array<double, kScanInputs>& counts,
                    double groundOffsetCounts,
                    std::array<double, kScanInputs>* rawCounts = nullptr);
  void measureCurve();
  void measureFirstCodeAgain();
  void keepCurve();
  void stopOnUnusableReadings();
  void stopOnFailedCalls();
  void stopOnImplausibleReadings();
  void stopOnImplausibleCurve();
  void stopOnDrift();
  void saveAndUpload();
  void finish();
};

// What the operator needs to know after a stop once identity tables were
// loaded: which channels no longer hold the table they held before the run.
std::string identityClause(const std::array<bool, 16>& identityLoaded) {
  bool any = false;
  int count = 0;
  for (const bool loaded : identityLoaded) {
    any = any || loaded;
    count += loaded ? 1 : 0;
  }
  if (!any) return "";
  return count == 1
             ? "; channel " + ChannelListText(identityLoaded) + " now holds the 1-to-1 table"
             : "; channels " + ChannelListText(identityLoaded) + " now hold the 1-to-1 table";
}

std::string noTableWritten(const RunResult& result) {
  return ": no correction table was written" + identityClause(result.identityLoaded) + ".";
}

// Why loads (LoadTables) interrupted once the first load was asked for
// ended: which channels took their table.
std::string interruptedLoads(const RunResult& result) {
  std::array<bool, 16> done{};
  for (std::size_t ch = 0; ch < done.size(); ++ch) {
    done[ch] = result.uploadStatuses[ch] == kStatusOk;
  }
  const auto count = std::count(done.begin(), done.end(), true);
  if (count == 0) return "Interrupted: no table was loaded.";
  return count == 1 ? "Interrupted: only channel " + ChannelListText(done) + " was loaded."
                    : "Interrupted: only channels " + ChannelListText(done) + " were loaded.";
}

void Run::run() {
  if (!findAndConfigure()) return;
  measureAsFound();
  loadIdentityTables();
  checkpoint();
  checkFlashWord();

  checkpoint();
  tellStep("measure",
           static_cast<int>(measurement.codes().size()) + (measurement.maxDriftCounts ? 1 : 0));
  window.appendLog("Taking data...");
  if (!measurement.designRun()) {
    window.appendLog("Measuring " + std::to_string(measurement.points) + " codes from 4096 to " +
                     "61440, " + std::to_string(measurement.scans) + " scans averaged at each...");
  }
  if (measurement.followsCurve()) {
    measureCurve();
  } else {
    takeReadings(kLowCode, LowCounts, state.range.GroundOffsetCounts, &LowRawCounts);
    tellReadings(kLowCode, 1, 2 + (measurement.maxDriftCounts ? 1 : 0), LowCounts);
    window.appendLog("Low reference values:");
    window.appendLog(readingsLine(LowCounts, state.boards.AOChannels));
    checkpoint();
    // The ground offset corrects the low point only; the stored tables were
    // made this way, so it stays so.
    takeReadings(kHighCode, HighCounts, 0.0);
    tellReadings(kHighCode, 2, 2 + (measurement.maxDriftCounts ? 1 : 0), HighCounts);
    window.appendLog("High reference values:");
    window.appendLog(readingsLine(HighCounts, state.boards.AOChannels));
  }
  if (measurement.maxDriftCounts) measureFirstCodeAgain();
  result.readingsTaken = !readingsFailed;
  std::copy_n(LowCounts.begin(), result.LowCounts.size(), result.LowCounts.begin());
  std::copy_n(HighCounts.begin(), result.HighCounts.size(), result.HighCounts.begin());
  if (!measurement.designRun()) keepCurve();

  // Nothing goes into a file, let alone a board, that was not truly measured.
  // A curve's first and last points are the codes 4096 and 61440: the checks
  // of the two-point run judge them, and the inner points only add theirs.
  stopOnUnusableReadings();
  stopOnFailedCalls();
  stopOnImplausibleReadings();
  stopOnImplausibleCurve();
  stopOnDrift();
  checkpoint();
  saveAndUpload();
  if (interruptDeferred) {
    window.appendLog("Interrupted after upload.");
    result.outcome = RunOutcome::InterruptedAfterUpload;
    std::array<bool, 16> uploaded{};
    forEachSelected([&](std::int32_t ch) { uploaded[static_cast<std::size_t>(ch)] = true; });
    const bool one = std::count(uploaded.begin(), uploaded.end(), true) == 1;
    result.message = std::string("Interrupted after upload: ") + (one ? "channel " : "channels ") +
                     ChannelListText(uploaded) +
                     (one ? " holds its new table" : " hold their new tables") +
                     "; the run ended there.";
    return;
  }
  finish();
}

// The loads that stand in for a calibration (LoadTables): the same discovery
// and set-up, then the tables, then "Done." without the window's end of a run.
void Run::runLoads() {
  if (!findAndConfigure()) return;
  checkpoint();
  if (services.beforeIdentityLoads) services.beforeIdentityLoads(state);
  loadTables();
  window.appendLog("Done.");
  tellStep("done");
  result.outcome = RunOutcome::Completed;
}

// The window's offset text in volts, converted once; a text that does not
// convert ends the run only once the boards are found and the range chosen.
void Run::convertOffset() {
  try {
    result.groundOffsetVolts = TextToFloat(inputs.offsetText, inputs.decimalSeparator);
  } catch (...) {
    offsetError = std::current_exception();
  }
}

// Finding and configuring the boards, the first part of every run: false
// when it ended there (a board missing, no range chosen).
bool Run::findAndConfigure() {
  inputs = window.runInputs();
  ChannelSelected = inputs.channelChecked;
  convertOffset();

  const bool found = discover();
  RunStep discovered;
  discovered.kind = RunStep::Kind::Discovered;
  discovered.boards = state.boards;
  tell(discovered);
  if (!found) {
    result.outcome = RunOutcome::Aborted;
    return false;
  }
  if (services.holdBoards) boardHold = services.holdBoards(state.boards);
  if (!chooseRange()) {
    result.outcome = RunOutcome::NoRange;
    return false;
  }
  if (services.afterDiscovery) services.afterDiscovery(state);
  if (loads) refuseTarget();

  if (offsetError) std::rethrow_exception(offsetError);
  const double offset = *result.groundOffsetVolts;
  const double offsetCounts = [&] {
    const ExtendedPrecisionScope extended;
    return extended.pin(static_cast<double>(static_cast<long double>(extended.pin(offset)) /
                                            state.range.RangeSpan * 65536.0L));
  }();
  if (!std::isfinite(offsetCounts)) {
    throw ArithmeticError("Floating point overflow in the ground offset");
  }
  state.range.GroundOffsetCounts = offsetCounts;

  checkpoint();
  tellStep("configure");
  window.appendLog("Configuring, " + std::to_string(state.boards.AOChannels) + "ch...");
  configure();
  stopOnFailedSetUp();
  return true;
}

// What discovery said is enough to refuse the target of loads, before any
// board is configured.
void Run::refuseTarget() {
  if (loads->targetProductId && targetProductId != *loads->targetProductId) {
    throw DeviceError("The record's tables were made for a target 0x" +
                      HexStr(*loads->targetProductId) + ", this one is 0x" +
                      HexStr(targetProductId) + ": no table was loaded.");
  }
  if (!loads->everyChannelRequired) return;
  std::array<bool, 16> missing{};
  for (std::size_t ch = static_cast<std::size_t>(state.boards.AOChannels); ch < 16; ++ch) {
    missing[ch] = loads->tables[ch].has_value();
  }
  const auto count = std::count(missing.begin(), missing.end(), true);
  if (count == 0) return;
  throw DeviceError((count == 1 ? "Channel " : "Channels ") + ChannelListText(missing) +
                    (count == 1 ? " is" : " are") + " not on this " +
                    std::to_string(state.boards.AOChannels) +
                    "-channel target: no table was loaded.");
}

// The moment before the first identity load, while the target still holds
// the tables it came with.
void Run::measureAsFound() {
  if (!services.beforeIdentityLoads) return;
  checkpoint();
  services.beforeIdentityLoads(state);
}

// The tables of LoadTables, each load logged; an identity load is followed
// by the run's paced wait. A load that failed does not stop the others.
void Run::loadTables() {
  auto tables = loads->tables;
  if (!loads->everyChannelRequired) {
    for (std::size_t ch = static_cast<std::size_t>(state.boards.AOChannels); ch < 16; ++ch) {
      tables[ch].reset();
    }
  }
  if (!loads->preface.empty()) window.appendLog(loads->preface);
  window.appendLog(loads->heading);
  loadsStarted = true;
  const int count = static_cast<int>(
      std::count_if(tables.begin(), tables.end(), [](const auto& t) { return t.has_value(); }));
  tellStep("loadTables", count);
  int index = 0;
  const std::uint32_t start = services.clock.tickCount();
  std::array<bool, 16> failed{};
  std::optional<FailedCall> firstFailedLoad;
  for (std::size_t k = 0; k < tables.size(); ++k) {
    if (!tables[k]) continue;
    const auto ch = static_cast<std::int32_t>(k);
    checkpoint();
    const Status status =
        library.DACSetChannelCal(aoDevice(), static_cast<std::uint32_t>(ch), tables[k]->c_str());
    LogResult(window, channelCallName(ch), status);
    tell(RunStep::ofChannel(
        RunStep::Kind::TableUploaded, ch, ++index, count, status,
        loads->identity ? *tables[k] : std::filesystem::path(*tables[k]).filename().string()));
    result.uploadStatuses[k] = status;
    result.identityLoaded[k] = loads->identity && status == kStatusOk;
    if (status != kStatusOk) {
      failed[k] = true;
      if (!firstFailedLoad) firstFailedLoad = FailedCall{channelCallName(ch), status};
    }
    if (loads->identity) waitAfterIdentityLoad();
  }
  window.appendLog(elapsedLine(start, services.clock.tickCount()));
  if (!firstFailedLoad) return;
  const bool one = std::count(failed.begin(), failed.end(), true) == 1;
  result.outcome = RunOutcome::UploadsFailed;
  throw DeviceError(
      (one ? "The table did not load into channel " : "The tables did not load into channels ") +
      ChannelListText(failed) + " (" +
      LogResultLine(firstFailedLoad->name, firstFailedLoad->status) + ").");
}

// Once the first table is written an interrupt no longer ends the run at
// once: a file on disk is never left without its upload. It is answered at
// once, though, and taken after the last upload.
void Run::deferInterrupt() {
  if (interruptDeferred || !services.interruptRequested || !services.interruptRequested()) return;
  interruptDeferred = true;
  result.interruptedAfterUpload = true;
  window.appendLog("Interrupt: the uploads finish first; the run then ends.");
  if (services.interruptDeferred) services.interruptDeferred();
}

bool Run::discover() {
  BoardSelection& boards = state.boards;
  AOHasAD = false;
  boards.AOChannels = -1;
  boards.AIDevice = -1;
  boards.AODevice = -1;
  // Every index is asked; when two boards of a kind answer, the higher index wins.
  for (std::uint32_t device = 0; device < kMaxDevices; ++device) {
    std::uint32_t productId = 0;
    if (library.QueryDeviceInfo(device, productId, 0, 0, 0, 0) != kStatusOk) continue;
    if (productId >= kReferenceFirstId && productId <= kReferenceLastId) {
      boards.AIDevice = static_cast<std::int32_t>(device);
    } else if (productId >= kTargetFirstId && productId <= kTargetLastId &&
               (!services.targetDevice || device == *services.targetDevice)) {
      boards.AOChannels = targetChannels(productId);
      boards.AODevice = static_cast<std::int32_t>(device);
      targetProductId = productId;
      AOHasAD = (productId & 1) == 0;
    }
  }

  bool missing = false;
  if (boards.AIDevice == -1) {
    window.appendLog("Failed to find a Tarvel board.");
    missing = true;
  }
  if (boards.AODevice == -1) {
    window.appendLog("Failed to find a Drevon board.");
    missing = true;
  }
  if (boards.AOChannels < 0) {
    window.appendLog("Internal error: Unknown Drevon channels.");
    missing = true;
  }
  if (missing) window.appendLog("Aborted.");
  return !missing;
}

bool Run::chooseRange() {
  const int index = inputs.rangeIndex;
  if (index < 0 || index >= static_cast<int>(kRanges.size())) return false;  // ends silently
  const RangeRow& row = kRanges[static_cast<std::size_t>(index)];
  DACRangeCode = row.DACRangeCode;
  ADCRangeCode = row.ADCRangeCode;
  state.range.RangeSpan = row.RangeSpan;
  state.range.RangeOffset = row.RangeOffset;
  return true;
}

void Run::configure() {
  auto& config = state.ADCConfig;
  for (std::size_t input = 0; input < 16; ++input) config[input] = ADCRangeCode;
  // Byte 16 is left as it is.
  config[17] = kScanTrigger;
  config[18] = kScanFirstAndLastInput;
  config[19] = kScanOversampling;
  config[20] = kScanInputHighBits;
  std::uint32_t size = kAdcConfigSize;
  checked("ADC_SetConfig", library.ADC_SetConfig(aiDevice(), config.data(), size));
  services.clock.sleepMs(1);
  checked("ADC_SetCal", library.ADC_SetCal(aiDevice(), kSelfCalibration));
  checked("DACSetBoardRange", library.DACSetBoardRange(aoDevice(), DACRangeCode));
  services.clock.sleepMs(1);
}

// A set-up call that failed is known before any table changes: the board
// keeps every table it holds, rather than losing them to 1-to-1 loads for a
// run that cannot end well.
void Run::stopOnFailedSetUp() {
  if (!firstFailure) return;
  throw DeviceError(firstFailure->name + " failed (Error " + std::to_string(firstFailure->status) +
                    "): no table was changed.");
}

void Run::loadIdentityTables() {
  const int count = selectedCount();
  tellStep("loadIdentity", count);
  window.appendLog("Loading 1-to-1...");
  const std::uint32_t start = services.clock.tickCount();
  int index = 0;
  forEachSelected([&](std::int32_t ch) {
    checkpoint();
    const Status status = checked(
        channelCallName(ch),
        library.DACSetChannelCal(aoDevice(), static_cast<std::uint32_t>(ch), kIdentityTable));
    result.identityLoaded[static_cast<std::size_t>(ch)] = status == kStatusOk;
    tell(RunStep::ofChannel(RunStep::Kind::IdentityLoad, ch, ++index, count, status));
    if (state.InterChannelDelay > 0) {
      RunStep wait;
      wait.kind = RunStep::Kind::Wait;
      wait.waitMs = state.InterChannelDelay;
      tell(wait);
    }
    waitAfterIdentityLoad();
  });
  window.appendLog(elapsedLine(start, services.clock.tickCount()));
}

// The paced wait after an identity load. The delay is read on every turn, so
// a delay the operator changes during the wait (in the dialog, opened from a
// pump) applies to the wait under way; an interrupt ends the wait at once.
void Run::waitAfterIdentityLoad() {
  bool interrupted = false;
  pacedWaitLoop(
      [&] { return state.InterChannelDelay; }, state.TicksPerMs, services.clock, window,
      [&] { return interrupted = services.interruptRequested && services.interruptRequested(); });
  if (interrupted) throw RunInterrupted{};
}

void Run::checkFlashWord() {
  tellStep("checkFlashWord");
  window.appendLog("Checking one word...");
  std::uint16_t word = 0;
  std::uint32_t size = sizeof word;
  LogResult(window, "KORVAX_FlashRead",
            library.KORVAX_FlashRead(aoDevice(), kCheckWordAddress, size, &word));
  if (size != sizeof word) {
    window.appendLog("Readback size error, " + HexStr(size) + " vs " +
                     HexStr(static_cast<std::uint32_t>(sizeof word)));
  } else if (word != kCheckWord) {
    window.appendLog("Mismatch on cal readback, " + hex4(kCheckWord) + "<>" + hex4(word) + ".");
  }
}

void Run::takeReadings(std::uint16_t code, std::array<double, kScanInputs>& counts,
                       double groundOffsetCounts, std::array<double, kScanInputs>* rawCounts) {
  const Status driven = checked("DACMultiDirect", SetAllDACs(state.boards, library, code));
  services.clock.sleepMs(1);
  counts.fill(0.0);  // a failed scan leaves zeros, read like 0 V
  Status scanned = checked("ADC_GetScanV", library.ADC_GetScanV(aiDevice(), counts));
  if (measurement.scans > 1) {
    // The mean of the volts, summed in extended precision, then converted once.
    std::array<long double, kScanInputs> sums{};
    for (std::size_t k = 0; k < kScanInputs; ++k) sums[k] = counts[k];
    std::array<double, kScanInputs> scan{};
    for (int n = 1; n < measurement.scans; ++n) {
      scan.fill(0.0);
      const Status again = checked("ADC_GetScanV", library.ADC_GetScanV(aiDevice(), scan));
      if (scanned == kStatusOk) scanned = again;
      for (std::size_t k = 0; k < kScanInputs; ++k) sums[k] += scan[k];
    }
    for (std::size_t k = 0; k < kScanInputs; ++k) {
      counts[k] = static_cast<double>(sums[k] / measurement.scans);
    }
  }
  if (driven != kStatusOk || scanned != kStatusOk) readingsFailed = true;
  if (rawCounts) rawCounts->fill(0.0);
  for (std::int32_t k = 0; k < state.boards.AOChannels; ++k) {
    const auto at = static_cast<std::size_t>(k);
    if (rawCounts) (*rawCounts)[at] = ReadingToCounts(counts[at], state.range, 0.0);
    counts[at] = ReadingToCounts(counts[at], state.range, groundOffsetCounts);
  }
}

// Every code of the curve, the ground offset in every reading: the curve is
// the channel's output as the reference sees it, shifted as a whole.
void Run::measureCurve() {
  const std::vector<std::uint16_t> codes = measurement.codes();
  curve.resize(codes.size());
  for (std::size_t p = 0; p < codes.size(); ++p) {
    checkpoint();
    takeReadings(codes[p], curve[p], state.range.GroundOffsetCounts,
                 p == 0 ? &LowRawCounts : nullptr);
    tellReadings(codes[p], static_cast<int>(p) + 1,
                 static_cast<int>(codes.size()) + (measurement.maxDriftCounts ? 1 : 0), curve[p]);
    window.appendLog("Reference values at code " + std::to_string(codes[p]) + " (" +
                     std::to_string(p + 1) + " of " + std::to_string(codes.size()) + "):");
    window.appendLog(readingsLine(curve[p], state.boards.AOChannels));
  }
  LowCounts = curve.front();
  HighCounts = curve.back();
}

// The drift guard's second reading of code 4096, converted as the first was.
void Run::measureFirstCodeAgain() {
  checkpoint();
  takeReadings(kLowCode, repeatedFirst, state.range.GroundOffsetCounts);
  const int count = static_cast<int>(measurement.codes().size()) + 1;
  tellReadings(kLowCode, count, count, repeatedFirst);
  window.appendLog("Reference values at code 4096 again:");
  window.appendLog(readingsLine(repeatedFirst, state.boards.AOChannels));
}

void Run::keepCurve() {
  result.curveCodes = measurement.codes();
  for (std::int32_t ch = 0; ch < state.boards.AOChannels; ++ch) {
    const auto k = static_cast<std::size_t>(ch);
    auto& counts = result.curveCounts[k];
    if (measurement.followsCurve()) {
      counts.reserve(curve.size());
      for (const auto& readings : curve) counts.push_back(readings[k]);
    } else {
      counts = {LowCounts[k], HighCounts[k]};
    }
    if (measurement.maxDriftCounts) result.repeatedFirstCounts[k] = repeatedFirst[k];
  }
}

// A device can report a not-a-number or a reading too large for a double. Such
// values are logged as they are (both reference lines above show them) and
// stop the run here, before anything is written, but only on selected
// channels: an unselected channel's reading feeds no table. Equal readings
// are tested first and over every selected channel, so a not-a-number, which
// equals nothing, ends the run with the equal-readings message; what is left
// after that is an infinity.
void Run::stopOnUnusableReadings() {
  forEachSelected([&](std::int32_t ch) {
    const auto k = static_cast<std::size_t>(ch);
    if (!(HighCounts[k] > LowCounts[k] || HighCounts[k] < LowCounts[k])) {
      throw DivideByZeroError("High and low readings were both " + FloatToHexStr(HighCounts[k]) +
                              " for channel " + HexStr(static_cast<std::uint32_t>(ch)) + ".");
    }
  });
  forEachSelected([&](std::int32_t ch) {
    const auto k = static_cast<std::size_t>(ch);
    if (!std::isfinite(LowCounts[k]) || !std::isfinite(HighCounts[k])) {
      throw ArithmeticError("Floating point overflow in the readings of channel " +
                            std::to_string(ch));
    }
  });
}

// Any failed call of the set-up or the measurement means the readings were
// not taken as the tables need them: an output that never moved, a scan that
// returned nothing, a range or an identity table that was not set.
void Run::stopOnFailedCalls() {
  if (!firstFailure) return;
  throw DeviceError(firstFailure->name + " failed (Error " + std::to_string(firstFailure->status) +
                    ")" + noTableWritten(result));
}

// Within one count of either end of the reference's scale, a reading may be clipped.
bool atScaleEnd(double counts) {
  constexpr double kScaleEnd = 65536.0;
  return counts <= 1.0 || counts >= kScaleEnd - 1.0;
}

// Readings at the ends of the reference's scale were clipped, so the line
// through them is not the channel's; a span far from the codes' distance is
// no output that a table can correct (an unconnected channel with a ground
// offset, a backwards or stuck output, the wrong range). The reference clips
// what it reads, so the ends are judged on its readings as they came, before
// the typed ground offset moves the low one. The messages say that their
// counts are the log's hexadecimal ones: "1000.0000" reads as a decimal too.
void Run::stopOnImplausibleReadings() {
  constexpr double kNominalSpan = kHighCode - kLowCode;
  forEachSelected([&](std::int32_t ch) {
    const auto k = static_cast<std::size_t>(ch);
    // Beyond two points the high reading carries the ground offset too.
    const double highRaw =
        measurement.followsCurve() ? HighCounts[k] - state.range.GroundOffsetCounts : HighCounts[k];
    if (atScaleEnd(LowRawCounts[k]) || atScaleEnd(highRaw)) {
      throw ReadingsError("Channel " + std::to_string(ch) +
                          " read at the end of the reference's scale (hexadecimal counts: low " +
                          FloatToHexStr(LowRawCounts[k]) + ", high " + FloatToHexStr(highRaw) +
                          ")" + noTableWritten(result));
    }
    const std::string readings = " (hexadecimal counts: low " + FloatToHexStr(LowCounts[k]) +
                                 ", high " + FloatToHexStr(HighCounts[k]) + ")";
    const double span = HighCounts[k] - LowCounts[k];
    if (std::fabs(span - kNominalSpan) > kSpanTolerance * kNominalSpan) {
      throw ReadingsError("Channel " + std::to_string(ch) + " moved " + FloatToStr3(span) +
                          " counts between codes 4096 and 61440" + readings +
                          ", not 57344 within 10 %" + noTableWritten(result));
    }
  });
}

// The inner points of a curve, judged as the ends are: a reading that is no
// number or lies at the end of the reference's scale (before the ground
// offset, which the reference never saw) stops the run, and so does a curve
// that does not rise from every point to the next, which no table can invert.
void Run::stopOnImplausibleCurve() {
  if (!measurement.followsCurve()) return;
  const std::vector<std::uint16_t> codes = measurement.codes();
  forEachSelected([&](std::int32_t ch) {
    const auto k = static_cast<std::size_t>(ch);
    for (std::size_t p = 1; p + 1 < curve.size(); ++p) {
      const double counts = curve[p][k];
      if (!std::isfinite(counts)) {
        throw ArithmeticError("Floating point overflow in the readings of channel " +
                              std::to_string(ch) + " at code " + std::to_string(codes[p]));
      }
      if (atScaleEnd(counts - state.range.GroundOffsetCounts)) {
        throw ReadingsError(
            "Channel " + std::to_string(ch) + " read at the end of the reference's scale at code " +
            std::to_string(codes[p]) + " (hexadecimal count: " + FloatToHexStr(counts) + ")" +
            noTableWritten(result));
      }
    }
    for (std::size_t p = 1; p < curve.size(); ++p) {
      if (!(curve[p][k] > curve[p - 1][k])) {
        throw ReadingsError("Channel " + std::to_string(ch) + " does not rise from code " +
                            std::to_string(codes[p - 1]) + " to code " + std::to_string(codes[p]) +
                            " (hexadecimal counts: " + FloatToHexStr(curve[p - 1][k]) + ", " +
                            FloatToHexStr(curve[p][k]) +
                            "): its measured curve is not strictly monotone" +
                            noTableWritten(result));
      }
    }
  });
}

// A board still warming up drifts while it is measured: its curve is no
// curve of the board as it will be used. The channel that moved most is named.
void Run::stopOnDrift() {
  if (!measurement.maxDriftCounts) return;
  std::optional<std::int32_t> worst;
  double worstMove = 0.0;
  forEachSelected([&](std::int32_t ch) {
    const auto k = static_cast<std::size_t>(ch);
    if (!std::isfinite(repeatedFirst[k])) {
      throw ArithmeticError("Floating point overflow in the readings of channel " +
                            std::to_string(ch) + " at code 4096 measured again");
    }
    const double move = std::fabs(repeatedFirst[k] - LowCounts[k]);
    if (move > *measurement.maxDriftCounts && (!worst || move > worstMove)) {
      worst = ch;
      worstMove = move;
    }
  });
  if (!worst) return;
  char moved[64];
  std::snprintf(moved, sizeof moved, "%.1f", worstMove);
  throw ReadingsError("Still settling: channel " + std::to_string(*worst) + " moved " + moved +
                      " counts during the measurement" + noTableWritten(result));
}

void Run::saveAndUpload() {
  const int count = selectedCount();
  tellStep("saveTables", count);
  window.appendLog("Saving cal files...");
  {
    // The text of every file of the run, released as soon as the files are
    // written, and on the way out of an error.
    CalText text;
    forEachSelected([&](std::int32_t ch) {
      const auto k = static_cast<std::size_t>(ch);
      deferInterrupt();
      if (measurement.followsCurve()) {
        std::vector<CurvePoint> points;
        const std::vector<std::uint16_t> codes = measurement.codes();
        points.reserve(codes.size());
        for (std::size_t p = 0; p < codes.size(); ++p) points.push_back({codes[p], curve[p][k]});
        SaveCurveCalFile(ch, points, text, services.calFileWrite);
      } else {
        SaveCalFile(ch, LowCounts[k], HighCounts[k], text, services.calFileWrite);
      }
      result.files[k] = CalFileName(ch);
      if (services.calFileWritten) {
        services.calFileWritten(ch, std::string_view(text.bytes().data(), text.bytes().size()));
      }
      tell(RunStep::ofChannel(RunStep::Kind::TableWritten, ch, 0, 0, kStatusOk, CalFileName(ch)));
    });
  }

  tellStep("uploadTables", count);
  window.appendLog("Uploading cal files...");
  const std::uint32_t start = services.clock.tickCount();
  std::array<bool, 16> failed{};
  std::optional<FailedCall> firstFailedUpload;
  int index = 0;
  forEachSelected([&](std::int32_t ch) {
    deferInterrupt();
    const Status status = library.DACSetChannelCal(aoDevice(), static_cast<std::uint32_t>(ch),
                                                   CalFileName(ch).c_str());
    LogResult(window, channelCallName(ch), status);
    tell(RunStep::ofChannel(RunStep::Kind::TableUploaded, ch, ++index, count, status,
                            CalFileName(ch)));
    result.uploadStatuses[static_cast<std::size_t>(ch)] = status;
    if (status != kStatusOk) {
      failed[static_cast<std::size_t>(ch)] = true;
      if (!firstFailedUpload) firstFailedUpload = FailedCall{channelCallName(ch), status};
    }
  });
  window.appendLog(elapsedLine(start, services.clock.tickCount()));
  deferInterrupt();

  // A channel whose upload failed still holds the 1-to-1 table of this run:
  // the run is no success, though the other channels got their tables.
  if (firstFailedUpload) {
    const bool one = std::count(failed.begin(), failed.end(), true) == 1;
    result.outcome = RunOutcome::UploadsFailed;
    result.failedCall = firstFailedUpload->name;
    throw DeviceError((one ? "The correction table did not load into channel "
                           : "The correction tables did not load into channels ") +
                      ChannelListText(failed) + " (" +
                      LogResultLine(firstFailedUpload->name, firstFailedUpload->status) +
                      "): " + (one ? "it holds" : "they hold") +
                      " the 1-to-1 table; the other channels hold their new tables.");
  }
}

void Run::finish() {
  window.setAdDisplayOn(true);
  window.clearTargetAdLabel();
  window.setTargetAdPanelVisible(AOHasAD);
  window.restoreBottomStrip();
  // 1/10, 1/2 and 9/10 of full scale in volts.
  const auto volts = [&](long double fraction) {
    return FloatToText((fraction - state.range.RangeOffset) * state.range.RangeSpan,
                       inputs.decimalSeparator) +
           "V";
  };
  window.setDacButtonCaptions(volts(0.1L), volts(0.5L), volts(0.9L));
  window.appendLog("Done.");
  tellStep("done");
  window.beep();
  result.outcome = RunOutcome::Completed;
}

}  // namespace

std::vector<std::uint16_t> CurveMeasurement::codes() const {
  std::vector<std::uint16_t> codes;
  const int segments = std::max(points, 2) - 1;
  codes.reserve(static_cast<std::size_t>(segments) + 1);
  for (int k = 0; k <= segments; ++k) {
    codes.push_back(static_cast<std::uint16_t>(kLowCode + k * (kHighCode - kLowCode) / segments));
  }
  return codes;
}

double ReadingToCounts(double volts, const RangeSettings& range, double groundOffsetCounts) {
  const ExtendedPrecisionScope extended;
  const long double counts =
      (static_cast<long double>(extended.pin(volts)) / range.RangeSpan + range.RangeOffset) *
          65536.0L +
      extended.pin(groundOffsetCounts);
  return extended.pin(static_cast<double>(counts));
}

namespace {

// The frame of every run: Go disabled and the log cleared first, the outcome
// of an error or an interrupt set, Go enabled again however it ends.
template <typename Body>
RunResult runInFrame(ProgramState& state, const RunServices& services, Body body) {
  RunWindow& window = services.window;
  if (window.adDisplayOn()) window.setAdDisplayOn(false);
  window.setGoEnabled(false);
  window.collapseBottomStrip();
  window.clearLog();
  window.pumpMessages();

  // From here on Go comes back however the run ends.
  RunResult result;
  bool loadsStarted = false;
  try {
    Run run(state, services, result);
    try {
      body(run);
    } catch (const RunInterrupted&) {
      loadsStarted = run.loadsStarted;
      throw;
    }
  } catch (const RunInterrupted&) {
    window.appendLog("Aborted.");
    result.outcome = RunOutcome::Interrupted;
    // Interrupts are taken only before the first table is written.
    result.message =
        loadsStarted ? interruptedLoads(result) : "Interrupted" + noTableWritten(result);
  } catch (const std::exception& error) {
    if (result.outcome != RunOutcome::UploadsFailed) result.outcome = RunOutcome::Stopped;
    result.message = error.what();
    result.error = std::current_exception();
  } catch (...) {
    result.outcome = RunOutcome::Stopped;
    result.message = "Unknown error";
    result.error = std::current_exception();
  }
  window.setGoEnabled(true);
  return result;
}

}  // namespace

RunResult GoButtonClick(ProgramState& state, const RunServices& services) {
  return runInFrame(state, services, [](Run& run) { run.run(); });
}

std::array<bool, 16> LoadedChannels(const TableLoads& loads) {
  std::array<bool, 16> channels{};
  for (std::size_t ch = 0; ch < channels.size(); ++ch) channels[ch] = loads.tables[ch].has_value();
  return channels;
}

RunResult LoadTables(ProgramState& state, const RunServices& services, const TableLoads& loads) {
  return runInFrame(state, services, [&](Run& run) {
    run.loads = &loads;
    run.runLoads();
  });
}

void PacedWait(std::int32_t ms, std::int64_t ticksPerMs, Clock& clock, LogWindow& window) {
  pacedWaitLoop([ms] { return ms; }, ticksPerMs, clock, window, [] { return false; });
}

Status SetAllDACs(const BoardSelection& boards, DeviceLibrary& library, std::uint16_t code) {
  // All 16 records are filled; the count tells the library how many to act on.
  std::array<DacEntry, 16> entries{};
  for (std::size_t channel = 0; channel < entries.size(); ++channel) {
    entries[channel] = DacEntry{static_cast<std::uint16_t>(channel), code};
  }
  return library.DACMultiDirect(static_cast<std::uint32_t>(boards.AODevice), entries.data(),
                                static_cast<std::uint32_t>(boards.AOChannels));
}

std::string ChannelListText(const std::array<bool, 16>& channels) {
  std::string text;
  for (std::size_t first = 0; first < channels.size(); ++first) {
    if (!channels[first]) continue;
    std::size_t last = first;
    while (last + 1 < channels.size() && channels[last + 1]) ++last;
    if (!text.empty()) text += ", ";
    text += std::to_string(first);
    if (last > first) text += "-" + std::to_string(last);
    first = last;
  }
  return text;
}

}  // namespace quorin
