// `quorin-cal history`: what the calibration history says of a board, of the
// boards due for calibration and of the runs that failed.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <span>
#include <string>

namespace quorin::cli {

// Exit statuses of `quorin-cal history`, besides 0 and kExitUsage (2).
inline constexpr int kExitHistoryListed = 1;   // --due, --failed: something listed;
                                               // --serial: no run of that serial
inline constexpr int kExitHistoryOverdue = 5;  // --due: a listed board is past its due date

// `args` follow the word "history".
int runHistoryCommand(std::span<const std::string> args, std::ostream& out, std::ostream& err);

std::string historyHelpText();

// Stores the run's final report in the history of --history. Returns why it
// was not stored, empty when it was.
std::string storeRunInHistory(const std::string& target, const nlohmann::ordered_json& report,
                              const std::optional<std::string>& recordFolder);

}  // namespace quorin::cli
