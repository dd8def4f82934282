// `quorin-cal history`: what the calibration history says of a board, of the
// boards due for calibration and of the runs that failed.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "record/certificate_drift.h"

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

// For the certificate: the as-found of every run of the report's serial that
// the history of --history holds, oldest first, and this run's last. Empty
// without a history or a serial. A history that cannot be read is said on
// `err`; the page is then written without the plot.
std::vector<record::AsFoundRun> asFoundOverTime(const std::optional<std::string>& target,
                                                const nlohmann::ordered_json& report,
                                                std::ostream& err);

}  // namespace quorin::cli
