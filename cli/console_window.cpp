#include "cli/console_window.h"

#include "engine/text_encoding.h"

namespace quorin::cli {

void ConsoleWindow::appendLog(const std::string& line) {
  log_.push_back(line);
  if (beforeLine) beforeLine();
  // Flushed line by line, so that a watching script sees the run as it goes.
  out_ << Windows1252ToUtf8(line) << std::endl;
  if (afterLine) afterLine();
}

}  // namespace quorin::cli
