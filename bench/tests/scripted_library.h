// A device library whose answers a test scripts: scans per board, the
// DACMultiDirect calls it received, and 16 looped-back digital lines.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "engine/device_library.h"

namespace quorin::testing {

class ScriptedLibrary : public DeviceLibrary {
 public:
  // Scans: `scan(device, call)` fills the buffer (call counts that board's scans
  // from 0) and returns the status; by default every board reads `volts`.
  std::map<std::uint32_t, std::array<double, kScanInputs>> volts;
  std::function<Status(std::uint32_t, int, std::span<double, kScanInputs>)> scan;
  std::map<std::uint32_t, int> scans;

  struct DacCall {
    std::uint32_t device;
    std::vector<DacEntry> entries;  // the first `count` records, as the library acts on them
    std::uint32_t count;
  };
  std::vector<DacCall> dacCalls;
  Status dacStatus = kStatusOk;

  // Digital lines, bit n of the word is line n of port 0, bit n + 8 line n of
  // port 1, wired to each other. Stuck lines read `stuckLevels` whatever drives them.
  std::uint16_t stuckLines = 0;
  std::uint16_t stuckLevels = 0;
  Status configureStatus = kStatusOk;
  int failWriteOnCall = -1;  // 0 is the first write
  int failReadOnCall = -1;
  Status transferStatus = 1;
  int dioCalls = 0;
  std::vector<std::uint8_t> masks;
  int writes = 0;
  int reads = 0;
  std::uint32_t dioDevice = 0xFFFFFFFF;

  Status QueryDeviceInfo(std::uint32_t, std::uint32_t&, std::uint32_t, std::uint32_t, std::uint32_t,
                         std::uint32_t) override {
    return 1;
  }
  Status ADC_SetConfig(std::uint32_t, std::uint8_t*, std::uint32_t&) override { return 1; }
  Status ADC_SetCal(std::uint32_t, const char*) override { return 1; }
  Status DACSetBoardRange(std::uint32_t, std::uint32_t) override { return 1; }
  Status DACSetChannelCal(std::uint32_t, std::uint32_t, const char*) override { return 1; }
  Status KORVAX_FlashRead(std::uint32_t, std::uint32_t, std::uint32_t&, std::uint16_t*) override {
    return 1;
  }

  Status DACMultiDirect(std::uint32_t device, const DacEntry* entries,
                        std::uint32_t count) override {
    dacCalls.push_back({device, std::vector<DacEntry>(entries, entries + count), count});
    return dacStatus;
  }

  Status ADC_GetScanV(std::uint32_t device, std::span<double, kScanInputs> buffer) override {
    const int call = scans[device]++;
    if (scan) return scan(device, call, buffer);
    const auto board = volts.find(device);
    if (board == volts.end()) return 1;
    std::copy(board->second.begin(), board->second.end(), buffer.begin());
    return kStatusOk;
  }

  Status DIO_Configure(std::uint32_t device, std::uint32_t, std::uint8_t& mask,
                       std::uint16_t& data) override {
    ++dioCalls;
    dioDevice = device;
    masks.push_back(mask);
    if (configureStatus != kStatusOk) return configureStatus;
    outputMask_ = mask;
    latch_ = data;
    return kStatusOk;
  }
  Status DIO_WriteAll(std::uint32_t device, std::uint16_t& data) override {
    if (transferFails(device, writes, failWriteOnCall)) return transferStatus;
    latch_ = data;
    return kStatusOk;
  }
  Status DIO_ReadAll(std::uint32_t device, std::uint16_t& data) override {
    if (transferFails(device, reads, failReadOnCall)) return transferStatus;
    // A driving port reads its own byte, a listening one its partner's.
    std::uint16_t levels = 0;
    for (int port = 0; port < 2; ++port) {
      const int driver = (outputMask_ & (1 << port)) != 0 ? port : 1 - port;
      const bool driven = (outputMask_ & (1 << driver)) != 0;
      const unsigned byte = driven ? (latch_ >> (8 * driver)) & 0xFFu : 0xFFu;
      levels = static_cast<std::uint16_t>(levels | (byte << (8 * port)));
    }
    data = static_cast<std::uint16_t>((levels & ~stuckLines) | (stuckLevels & stuckLines));
    return kStatusOk;
  }

 private:
  bool transferFails(std::uint32_t device, int& calls, int failOnCall) {
    ++dioCalls;
    dioDevice = device;
    return calls++ == failOnCall;
  }

  std::uint8_t outputMask_ = 0;
  std::uint16_t latch_ = 0xFFFF;
};

}  // namespace quorin::testing
