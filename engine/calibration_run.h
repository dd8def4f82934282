// The calibration run behind the Go button, and the operations it shares with
// the bench checks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/cal_file.h"
#include "engine/clock.h"
#include "engine/device_library.h"
#include "engine/program_state.h"
#include "engine/run_window.h"

namespace quorin {

// The measurement codes: the two points every correction line goes through.
inline constexpr std::uint16_t kLowCode = 4096;
inline constexpr std::uint16_t kHighCode = 61440;

// What a run did, channel by channel, for a front end that reports it. The run
// fills in what it reaches; a run that ended early leaves the rest as it was.
struct RunRecord {
  std::array<bool, 16> ChannelSelected{};  // the channel boxes as the run copied them
  bool readingsTaken = false;              // LowCounts and HighCounts hold this run's readings
  std::array<double, 16> LowCounts{};      // readings at code 4096, counts, with the ground offset
  std::array<double, 16> HighCounts{};     // readings at code 61440, counts
  std::array<std::optional<std::string>, 16> files;      // correction file written
  std::array<std::optional<Status>, 16> uploadStatuses;  // status of its upload
  bool completed = false;                                // the run reached "Done."
};

// What a run works with besides the program's state.
struct RunServices {
  DeviceLibrary& library;
  RunWindow& window;
  Clock& clock;
  RunRecord* record = nullptr;  // filled in when given
  RawWrite calFileWrite = {};   // the write of each correction file; empty: the system's
};

// The whole calibration run, from disabling Go to "Done.". Errors that end the
// run propagate to the caller (the window shows them in a message box); Go is
// enabled again however the run ends.
void GoButtonClick(ProgramState& state, const RunServices& services);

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

}  // namespace quorin
