/*
 * Names boards by their product ID and reports them. listBoards asks each device index below
 * kMaxDevices and prints one row per board that answers; listStation opens the chosen library,
 * lists it and turns what answered into an exit status; missingTargetReason builds an abort
 * message from the product IDs an observed library recorded. boardKind serves both the listing and
 * the message, so both name a board the same way.
 */
#include "cli/board_list.h"

#include <cstdio>

#include "cli/exit_status.h"
#include "sim/library_choice.h"

namespace quorin::cli {

namespace {

std::string productIdText(std::uint32_t id) {
  char text[16];
  // At least four uppercase hex digits: 0x8064 prints as 0x8064, 5 as 0x0005.
  std::snprintf(text, sizeof text, "0x%04X", id);
  return text;
}

}  // namespace

BoardKind boardKind(std::uint32_t productId) {
  if (productId >= 0x8040 && productId <= 0x805F) return {"reference", std::nullopt, 16};
  if (productId >= 0x8060 && productId <= 0x807F) {
    // id & 6 of 0, 2, 4 or 6 gives 16, 12, 8 or 4 channels. For 0x8064, id & 6 is 4, so 8
    // channels, and bit 0 is clear, so 2 A/D inputs.
    return {"target", 16 - 2 * static_cast<int>(productId & 6), (productId & 1) == 0 ? 2 : 0};
  }
  return {};
}

BoardListing listBoards(DeviceLibrary& library, std::ostream& out) {
  BoardListing listing;
  out << "index  product ID  kind       channels  A/D inputs\n";
  for (std::uint32_t device = 0; device < kMaxDevices; ++device) {
    std::uint32_t productId = 0;
    // An index whose query fails prints nothing and counts for nothing.
    if (library.QueryDeviceInfo(device, productId, 0, 0, 0, 0) != kStatusOk) continue;
    const BoardKind kind = boardKind(productId);
    // The flags accumulate over all indices; kind is compared by content, not by pointer.
    listing.reference = listing.reference || std::string(kind.kind) == "reference";
    listing.target = listing.target || std::string(kind.kind) == "target";
    char row[96];
    std::snprintf(row, sizeof row, "%5u  %-10s  %-9s  %8s  %10s\n", device,
                  productIdText(productId).c_str(), kind.kind,
                  kind.channels ? std::to_string(*kind.channels).c_str() : "-",
                  kind.adInputs ? std::to_string(*kind.adInputs).c_str() : "-");
    out << row;
  }
  return listing;
}

int listStation(const CalOptions& options, std::ostream& out, std::ostream& err) {
  OpenedLibrary opened;
  try {
    opened = openDeviceLibrary(options.library);
  } catch (const std::exception& error) {
    err << "quorin-cal: " << error.what() << '\n';
    // An unopenable library gets the status a run would get for it, so --list and a run agree.
    return statusBeforeRun(options, std::current_exception());
  }
  if (!opened.notice.empty()) out << opened.notice << '\n';
  const BoardListing listing = listBoards(*opened.library, out);
  out << std::flush;
  if (listing.reference && listing.target) return kExitCompleted;
  err << "quorin-cal: "
      << (!listing.reference && !listing.target ? "no reference board and no target board answer"
          : !listing.reference                  ? "no reference board answers"
                                                : "no target board answers")
      << '\n';
  // A missing board ends with kExitEndedEarly, or with kExitStationFailed under --exit-codes line.
  return options.exitCodes == ExitCodes::Line ? kExitStationFailed : kExitEndedEarly;
}

std::string missingTargetReason(std::uint32_t index, const BoardSelection& boards,
                                const ObservedLibrary& observed) {
  std::string answered;
  for (std::int32_t device = 0; device < static_cast<std::int32_t>(kMaxDevices); ++device) {
    const auto productId = observed.productId(device);
    if (!productId) continue;
    answered += (answered.empty() ? "" : ", ") + std::to_string(device) + " (" +
                boardKind(*productId).kind + " " + productIdText(*productId) + ")";
  }
  // The reference prefix is added only when the selection has no AIDevice; answered lists indices
  // in ascending order.
  return std::string("Aborted: ") +
         (boards.AIDevice == -1 ? "no reference board was found, and " : "") +
         "no target board answered at device index " + std::to_string(index) + "; " +
         (answered.empty() ? "no board answered at any index."
                           : "boards answered at " + answered + ".");
}

}  // namespace quorin::cli
