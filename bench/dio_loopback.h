// The loopback test of the target's 16 digital lines. The bench wires line n
// of port 0 to line n of port 1; each port drives all 256 byte values in turn
// while the other listens.
#pragma once

#include <cstdint>
#include <string>

#include "engine/device_library.h"
#include "engine/program_state.h"
#include "engine/run_window.h"

namespace quorin {

// "DIO Test": clears the log, pumps once, then tests the target of the
// selection as it stands after that pump. Everything it reports goes to the
// log; it keeps nothing between presses and leaves the ports as the last call
// left them.
void Button1Click(const BoardSelection& boards, DeviceLibrary& library, LogWindow& window);

// The verdict on a failing-bit byte (bit n set when line n of either port
// misread): "DIO loopback: PASS.", "DIO loopback: Error in bit 3(08)" or
// "DIO loopback: Errors in bits 0(01), 7(80)".
std::string DioLoopbackVerdict(std::uint8_t failingBits);

}  // namespace quorin
