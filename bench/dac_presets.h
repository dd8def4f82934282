// The three buttons that set every output of the target to one code at once,
// so that the A/D monitor shows what the outputs deliver at 1/10, 1/2 and 9/10
// of full scale.
#pragma once

#include <cstdint>

#include "engine/device_library.h"
#include "engine/program_state.h"
#include "engine/run_window.h"

namespace quorin {

inline constexpr std::uint16_t kDacLowCode = 6554;    // 0.1 * 65536 = 6553.6, rounded
inline constexpr std::uint16_t kDacMidCode = 32768;   // 0.5 * 65536
inline constexpr std::uint16_t kDacHighCode = 58982;  // 0.9 * 65536 = 58982.4, rounded

// Each sets target channels 0 to AOChannels - 1, ticked or not, to its code
// and logs the status as one "DACMultiDirect" line; nothing else. Until a run
// has found a target they make no device call and log "Need to use Go first."
// (the buttons are out of view then, but the library must never be handed
// the -1 of "no board" as a device index).
void DACLowButtonClick(const BoardSelection& boards, DeviceLibrary& library, LogWindow& window);
void DACMidButtonClick(const BoardSelection& boards, DeviceLibrary& library, LogWindow& window);
void DACHighButtonClick(const BoardSelection& boards, DeviceLibrary& library, LogWindow& window);

}  // namespace quorin
