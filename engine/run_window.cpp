/*
 * Builds a device call's status line with LogResultLine and appends it to the window's log.
 */
#include "engine/run_window.h"

#include "engine/number_formats.h"

namespace quorin {

void LogResult(LogWindow& window, std::string_view name, Status status) {
  window.appendLog(LogResultLine(name, status));
}

}  // namespace quorin
