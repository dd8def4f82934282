// The boards that answer on this station (--list), and what a run says when
// the target of --target is not among them.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "cli/cal_options.h"
#include "cli/observed_library.h"
#include "engine/device_library.h"
#include "engine/program_state.h"

namespace quorin::cli {

// What a product ID says of its board: references answer with 0x8040 to
// 0x805F, targets with 0x8060 to 0x807F, whose bits 1 and 2 tell the
// channels and whose bit 0, when clear, the target's own two A/D inputs.
struct BoardKind {
  const char* kind = "unknown";  // "reference", "target" or "unknown"
  std::optional<int> channels;   // a target's analog outputs
  std::optional<int> adInputs;   // A/D inputs: 16 on a reference, 0 or 2 on a target
};
BoardKind boardKind(std::uint32_t productId);

struct BoardListing {
  bool reference = false;  // a reference answered
  bool target = false;     // a target answered
};

// Asks every device index and prints one row per board that answers.
BoardListing listBoards(DeviceLibrary& library, std::ostream& out);

// --list: opens the options' device library, lists its boards and returns
// the exit status: 0 when a reference and a target answer, else 1 (4 with
// --exit-codes line); a library that cannot be opened as a run's would be.
int listStation(const CalOptions& options, std::ostream& out, std::ostream& err);

// Why a run of --target INDEX found no target there, naming every index that
// answered ("Aborted: no target board answered at device index 5; boards
// answered at 0 (reference 0x8040), 3 (target 0x8064).").
std::string missingTargetReason(std::uint32_t index, const BoardSelection& boards,
                                const ObservedLibrary& observed);

}  // namespace quorin::cli
