// The calibration run behind the Go button, and the operations it shares with
// the bench checks.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/board_lock.h"
#include "engine/cal_file.h"
#include "engine/clock.h"
#include "engine/device_library.h"
#include "engine/program_state.h"
#include "engine/run_window.h"

namespace quorin {

// The measurement codes: the two points every correction line goes through.
inline constexpr std::uint16_t kLowCode = 4096;
inline constexpr std::uint16_t kHighCode = 61440;

// How far a channel's measured span (high - low) may lie from the 57,344
// counts between the two codes before its readings are taken for a fault and
// not for a channel to correct: a tenth. Real gain errors are a fraction of a
// percent; an output that does not move, runs backwards, or is read through
// a wrong range or a wrong ground offset misses by far more.
inline constexpr double kSpanTolerance = 0.10;

// The most points a measured curve may have: 64 segments of 896 codes.
inline constexpr int kMaxCurvePoints = 65;

// How a run measures what its tables are made from. The default is the
// design's run: two codes, one scan each, the straight line of CalEntry.
struct CurveMeasurement {
  // Codes spread evenly from kLowCode to kHighCode, both included. With more
  // than two, each table follows the measured curve (SaveCurveCalFile) and
  // the ground offset enters every reading, not the low one alone.
  int points = 2;
  int scans = 1;  // scans of the reference averaged at each code
  // Measure the first code again after the last; a selected channel whose
  // reading moved more than this many counts stops the run before writing.
  std::optional<double> maxDriftCounts;

  bool designRun() const { return points == 2 && scans == 1 && !maxDriftCounts; }
  bool followsCurve() const { return points > 2; }
  // The codes of the measurement, in the order they are driven (without the repeat).
  std::vector<std::uint16_t> codes() const;
};

// How a run ended.
enum class RunOutcome {
  Completed,      // "Done.": every selected channel measured, written and uploaded
  Aborted,        // a board was missing: "Aborted."
  NoRange,        // no range was chosen: the run ended without a word after discovery
  Stopped,        // an error ended it before anything was uploaded; `message` says why
  UploadsFailed,  // every table was written, but some did not load; `message` names them
  Interrupted,    // stopped on request at a step boundary: "Aborted."
  // An interrupt came once the tables were being written: the uploads were
  // finished first, and the run ended after them without "Done."
  InterruptedAfterUpload,
};

// What a run did, channel by channel (index = target channel). The run fills
// in what it reaches.
struct RunResult {
  RunOutcome outcome = RunOutcome::Stopped;
  std::string message;       // why a Stopped, UploadsFailed or Interrupted run ended
  std::exception_ptr error;  // the error that ended it, as raised (Stopped, UploadsFailed)
  std::array<bool, 16> ChannelSelected{};  // the channel boxes as the run copied them
  std::array<bool, 16> identityLoaded{};   // this run's ":1TO1:" load of the channel succeeded
  bool readingsTaken = false;              // LowCounts and HighCounts hold this run's readings
  std::array<double, 16> LowCounts{};      // readings at code 4096, counts, with the ground offset
  std::array<double, 16> HighCounts{};     // readings at code 61440, counts
  // Beyond the design's run (CurveMeasurement): the codes measured and every
  // selected and unselected channel's readings at them, counts, ground offset
  // as the tables take it; with a drift guard, the first code's second reading.
  std::vector<std::uint16_t> curveCodes;
  std::array<std::vector<double>, 16> curveCounts;
  std::array<std::optional<double>, 16> repeatedFirstCounts;
  std::array<std::optional<std::string>, 16> files;      // correction file written
  std::array<std::optional<Status>, 16> uploadStatuses;  // status of its upload
  // An interrupt was asked for while the tables were written and uploaded; it
  // was answered at once and taken after the last upload (also when an upload
  // failed).
  bool interruptedAfterUpload = false;
  // The ground offset as the run converted it from the window's text, in
  // volts; none when it did not convert.
  std::optional<double> groundOffsetVolts;
  // The first device call of the run that failed, of those its tables depend
  // on, or the first upload that failed ("ADC_GetScanV", "DACSetChannelCal(6)");
  // empty when none did. A failed scan's zeros read as equal readings, so the
  // call, not the check that stopped the run, says which board failed.
  std::string failedCall;

  bool completed() const { return outcome == RunOutcome::Completed; }
};

// One step of a run as it happens, for whoever follows it from outside the
// log (a machine-readable stream, a progress line). Each kind fills in the
// fields it names.
struct RunStep {
  enum class Kind {
    Discovered,     // discovery ended: `boards` as found (-1: none)
    Step,           // a step began: `name`; `count` the channels or codes it goes through
    IdentityLoad,   // the 1-to-1 load of `channel`, `index` of `count`, with `status`
    Wait,           // a paced wait of `waitMs` ms begins
    Readings,       // the readings at `code`, `index` of `count`: `counts`, one per channel
    TableWritten,   // the correction file of `channel` was written: `file`
    TableUploaded,  // the upload of `channel`'s `file`, `index` of `count`, with `status`
  };
  Kind kind = Kind::Step;
  std::string name;  // Step: "configure", "loadIdentity", "checkFlashWord", "measure",
                     // "saveTables", "uploadTables", "done"
  BoardSelection boards{};
  int channel = -1;
  int index = 0;  // 1-based
  int count = 0;
  std::uint16_t code = 0;
  Status status = kStatusOk;
  std::int32_t waitMs = 0;
  std::string file;
  std::vector<double> counts;  // counts, with the ground offset as the tables take it

  static RunStep named(std::string name, int count = 0) {
    RunStep step;
    step.name = std::move(name);
    step.count = count;
    return step;
  }
  // An identity load or an upload of `channel`, `index` of `count`.
  static RunStep ofChannel(Kind kind, int channel, int index, int count, Status status,
                           std::string file = {}) {
    RunStep step;
    step.kind = kind;
    step.channel = channel;
    step.index = index;
    step.count = count;
    step.status = status;
    step.file = std::move(file);
    return step;
  }
};

// What a run works with besides the program's state.
struct RunServices {
  DeviceLibrary& library;
  RunWindow& window;
  Clock& clock;
  RawWrite calFileWrite = {};  // the write of each correction file; empty: the system's
  // Asked at every step boundary before the tables are written (and on every
  // turn of a paced wait); true ends the run there with "Aborted.". Once the
  // first table is written the run goes on to its uploads, so no file on disk
  // is left without its upload. Empty: never.
  std::function<bool()> interruptRequested = {};
  // Called once, at the first interrupt seen while the tables are written and
  // uploaded, right after the run has logged that it will end after the
  // uploads: the moment to say so wherever else the operator looks.
  std::function<void()> interruptDeferred = {};
  // Called once discovery has found both boards and the range is chosen,
  // before any board is configured: the moment to refuse boards from what
  // discovery said alone. An error it throws ends the run like any other.
  std::function<void(const ProgramState&)> afterDiscovery = {};
  // Called after each correction file is written with the very bytes that
  // went into it, before any upload: what a record keeps of the run.
  std::function<void(int channel, std::string_view bytes)> calFileWritten = {};
  // Called once the boards are configured and before the first identity
  // load, while the target still holds the tables it came with: the moment to
  // measure it as found. It may log through the window; an error it throws
  // ends the run like any other. Empty: nothing happens there.
  std::function<void(const ProgramState&)> beforeIdentityLoads = {};
  // Called once the boards are found, before the first call that changes
  // them; what it returns is held until the run ends. It throws
  // BoardInUseError when another process holds a board, which ends the run
  // there. Empty: nothing is held (a simulated bench, which no other process
  // shares).
  std::function<BoardHold(const BoardSelection&)> holdBoards = {};
  // How the tables are measured; the window keeps the design's run.
  CurveMeasurement measurement = {};
  // Told of every step of the run as it happens; empty: nobody is.
  std::function<void(const RunStep&)> stepReached = {};
  // The target at this device index, and no other; none: the design's rule,
  // the target that answers at the highest index.
  std::optional<std::uint32_t> targetDevice = {};
};

// The whole calibration run, from disabling Go to "Done.". The operator's
// choices are read once from the window, and the result says how the run
// ended; an error that ended it is in the result, not thrown (the window
// shows it in a message box). Go is enabled again however the run ends.
RunResult GoButtonClick(ProgramState& state, const RunServices& services);

// Tables a run loads instead of calibrating, per channel the text passed to
// DACSetChannelCal: a correction file's path or ":1TO1:".
struct TableLoads {
  std::array<std::optional<std::string>, 16> tables;
  std::string heading;  // the log line before the loads
  bool identity = false;
  // Every table must have its channel on the target (a restore, channels
  // named one by one); otherwise channels the target lacks are passed over.
  bool everyChannelRequired = true;
  // A restore loads only into the kind of target its tables were made for.
  std::optional<std::uint32_t> targetProductId;
  std::string preface;  // a log line before the heading; "" for none
};

// The channels `loads` loads into, for the run's channel boxes.
std::array<bool, 16> LoadedChannels(const TableLoads& loads);

// Finds and configures the boards as GoButtonClick does (the same steps, the
// same log, the same hooks), refuses a target of another kind or with too few
// channels from what discovery said, calls services.beforeIdentityLoads (the
// as-found measurement), then loads the tables, each identity load followed
// by the run's paced wait; the run ends there with "Done.". The result is a
// run's: Completed when every table loaded, UploadsFailed naming the channels
// that did not, Interrupted, Aborted, NoRange or Stopped.
RunResult LoadTables(ProgramState& state, const RunServices& services, const TableLoads& loads);

// Sets target channels 0 to AOChannels - 1 to `code` with one DACMultiDirect
// call and returns its status, unlogged.
Status SetAllDACs(const BoardSelection& boards, DeviceLibrary& library, std::uint16_t code);

// A reading in volts as counts on the run's range scale, worked out in
// extended precision: (volts / RangeSpan + RangeOffset) x 65536 +
// groundOffsetCounts. A run passes its GroundOffsetCounts for the low point
// and 0 for the high point.
double ReadingToCounts(double volts, const RangeSettings& range, double groundOffsetCounts);

// Spins on the high-resolution counter for `ms` milliseconds, pumping window
// messages on every turn; returns at the first reading strictly past the target.
void PacedWait(std::int32_t ms, std::int64_t ticksPerMs, Clock& clock, LogWindow& window);

// "3", "0-15", "0-3, 7": channel numbers in ascending order, runs joined.
std::string ChannelListText(const std::array<bool, 16>& channels);

}  // namespace quorin
