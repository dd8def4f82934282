/*
 * Passes every device call through to the wrapped library and keeps a map from device index to the
 * product ID of each successful QueryDeviceInfo. productId reads that map, so it only knows boards
 * that were queried through this wrapper.
 */
#include "record/observed_library.h"

namespace quorin::record {

std::optional<std::uint32_t> ObservedLibrary::productId(std::int32_t device) const {
  // A negative index never names a board; casting it first would wrap it to a large unsigned key.
  if (device < 0) return std::nullopt;
  const auto found = productIds_.find(static_cast<std::uint32_t>(device));
  if (found == productIds_.end()) return std::nullopt;
  return found->second;
}

Status ObservedLibrary::QueryDeviceInfo(std::uint32_t device, std::uint32_t& productId,
                                        std::uint32_t reserved1, std::uint32_t reserved2,
                                        std::uint32_t reserved3, std::uint32_t reserved4) {
  const Status status =
      library_.QueryDeviceInfo(device, productId, reserved1, reserved2, reserved3, reserved4);
  if (status == kStatusOk) {
    productIds_[device] = productId;
  } else {
    // A failed query drops any earlier answer, so productId reports none for a board whose latest
    // query failed.
    productIds_.erase(device);
  }
  return status;
}

}  // namespace quorin::record
