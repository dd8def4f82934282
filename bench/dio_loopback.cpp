#include "bench/dio_loopback.h"

#include "engine/number_formats.h"

namespace quorin {

namespace {

constexpr std::uint8_t kPort0Drives = 1;
constexpr std::uint8_t kPort1Drives = 2;

// Writes every byte to both ports and reads the lines back straight away.
// Returns false when a transfer failed and the test has been aborted.
bool RunPass(std::uint32_t device, std::uint8_t outputMask, DeviceLibrary& library,
             LogWindow& window, std::uint8_t& failingBits) {
  std::uint16_t data = 0xFFFF;
  LogResult(window, "DIO_Configure", library.DIO_Configure(device, 0, outputMask, data));
  for (unsigned i = 0; i < 256; ++i) {
    const auto pattern = static_cast<std::uint16_t>(i * 257);
    data = pattern;
    if (const Status status = library.DIO_WriteAll(device, data); status != kStatusOk) {
      LogResult(window, "DIO_WriteAll", status);
      return false;
    }
    data = 0;
    if (const Status status = library.DIO_ReadAll(device, data); status != kStatusOk) {
      LogResult(window, "DIO_ReadAll", status);
      return false;
    }
    // Which port misread does not matter: line n of either port is bit n.
    const auto wrong = static_cast<std::uint16_t>(data ^ pattern);
    failingBits = static_cast<std::uint8_t>(failingBits | (wrong & 0xFF) | (wrong >> 8));
  }
  return true;
}

}  // namespace

std::string DioLoopbackVerdict(std::uint8_t failingBits) {
  if (failingBits == 0) return "DIO loopback: PASS.";
  std::string list;
  int items = 0;
  for (unsigned bit = 0; bit < 8; ++bit) {
    const unsigned value = 1u << bit;
    if ((failingBits & value) == 0) continue;
    if (items++ > 0) list += ", ";
    list += std::to_string(bit);
    list += value < 0x10 ? "(0" : "(";
    list += HexStr(value);
    list += ")";
  }
  return (items == 1 ? "DIO loopback: Error in bit " : "DIO loopback: Errors in bits ") + list;
}

void Button1Click(const BoardSelection& boards, DeviceLibrary& library, LogWindow& window) {
  window.clearLog();
  // Other handlers may run here, a calibration run's discovery among them:
  // the selection is read only afterwards.
  window.pumpMessages();
  if (boards.AODevice == -1) {
    window.appendLog("Need to use Go first.");
    return;
  }
  const auto device = static_cast<std::uint32_t>(boards.AODevice);
  std::uint8_t failingBits = 0;
  window.appendLog("Testing DIO loopback...");
  for (const std::uint8_t outputMask : {kPort0Drives, kPort1Drives}) {
    if (!RunPass(device, outputMask, library, window, failingBits)) {
      window.appendLog("Aborting DIO loopback test.");
      return;
    }
  }
  window.appendLog(DioLoopbackVerdict(failingBits));
}

}  // namespace quorin
