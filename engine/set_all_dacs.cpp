#include <array>

#include "engine/calibration_run.h"

namespace quorin {

Status SetAllDACs(const BoardSelection& boards, DeviceLibrary& library, std::uint16_t code) {
  // All 16 records are filled; the count tells the library how many to act on.
  std::array<DacEntry, 16> entries{};
  for (std::size_t channel = 0; channel < entries.size(); ++channel) {
    entries[channel] = DacEntry{static_cast<std::uint16_t>(channel), code};
  }
  return library.DACMultiDirect(static_cast<std::uint32_t>(boards.AODevice), entries.data(),
                                static_cast<std::uint32_t>(boards.AOChannels));
}

}  // namespace quorin
