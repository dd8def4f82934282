// The state that lives as long as the program: what the last discovery found,
// the range settings of the last run, the reference configuration block and
// the stored inter-channel delay.
#pragma once

#include <array>
#include <cstdint>

#include "engine/device_library.h"

namespace quorin {

// Written only by a run's discovery; read by everything else.
struct BoardSelection {
  std::int32_t AIDevice = -1;   // reference board, -1 when none was found
  std::int32_t AODevice = -1;   // target board, -1 when none was found
  std::int32_t AOChannels = 0;  // 4, 8, 12 or 16; 0 before the first run, -1 with no target
};

// Counts: a voltage V is (V / RangeSpan + RangeOffset) * 65536 counts.
struct RangeSettings {
  std::int32_t RangeSpan = 0;       // volts: 5, 10 or 20
  double RangeOffset = 0.0;         // 0.5 on the bipolar ranges, 0.0 otherwise
  double GroundOffsetCounts = 0.0;  // the ground offset in counts, no RangeOffset term
};

struct ProgramState {
  BoardSelection boards;
  RangeSettings range;
  std::array<std::uint8_t, kAdcConfigSize> ADCConfig{};
  std::int32_t InterChannelDelay = 0;  // ms after each identity load
  std::int64_t TicksPerMs = 0;         // performance-counter ticks per millisecond
};

}  // namespace quorin
