/*
 * Keeps one status line on the error stream, rebuilt from the engine's RunStep events. step and
 * phase set the label and counters and then call draw. pump redraws only during a paced wait so
 * the countdown moves, and beforeLogLine/afterLogLine erase the line around log output and draw it
 * again. text() joins the label, the wait countdown and an estimate of time left; draw writes that
 * after '\r' and remembers what is on screen. Once finish has run, each entry point does nothing.
 */
#include "cli/progress_line.h"

#include <algorithm>
#include <cstdio>

namespace quorin::cli {

namespace {

// Within the 80 columns of the narrowest terminal, so that the carriage
// return always reaches the line's start.
constexpr std::size_t kWidth = 79;

std::string ofCount(int index, int count) {
  return std::to_string(index) + " of " + std::to_string(count);
}

}  // namespace

// The first step fixes start_ for the estimate. A wait counts as done when any step that is not a
// Wait arrives, and is then added to waitsDone_.
void ProgressLine::step(const RunStep& step) {
  if (finished_) return;
  if (!started_) {
    started_ = true;
    start_ = clock_.tickCount();
  }
  if (waiting_ && step.kind != RunStep::Kind::Wait) {
    waiting_ = false;
    ++waitsDone_;
  }
  switch (step.kind) {
    case RunStep::Kind::Discovered:
      label_ = "boards found";
      break;
    case RunStep::Kind::Step:
      if (step.name == "done") {
        label_.clear();
      } else if (step.name == "configure") {
        label_ = "configuring the boards";
      } else if (step.name == "loadIdentity") {
        // The count of the loadIdentity step gives the channel total, and from then on text() can
        // estimate the time left.
        channels_ = step.count;
        label_ = "loading 1-to-1";
      } else if (step.name == "checkFlashWord") {
        label_ = "checking one word";
      } else if (step.name == "measure") {
        label_ = "measuring";
      } else if (step.name == "saveTables") {
        label_ = "writing the correction files";
      } else if (step.name == "uploadTables") {
        label_ = "uploading";
      } else {
        label_ = step.name;
      }
      break;
    case RunStep::Kind::IdentityLoad:
      // done_ grows once per identity load, reading, table written and upload, which matches the
      // total of 3 per channel plus codes_ used in text().
      ++done_;
      label_ = "loading 1-to-1, channel " + ofCount(step.index, step.count);
      break;
    case RunStep::Kind::Wait:
      delayMs_ = step.waitMs;
      waiting_ = true;
      waitStart_ = clock_.tickCount();
      break;
    case RunStep::Kind::Readings:
      ++done_;
      label_ = "measuring, code " + ofCount(step.index, step.count);
      break;
    case RunStep::Kind::TableWritten:
      ++done_;
      label_ = "writing the correction file of channel " + std::to_string(step.channel);
      break;
    case RunStep::Kind::TableUploaded:
      ++done_;
      label_ = "uploading, channel " + ofCount(step.index, step.count);
      break;
  }
  draw();
}

void ProgressLine::phase(const std::string& text) {
  if (finished_) return;
  waiting_ = false;
  label_ = text;
  draw();
}

void ProgressLine::pump() {
  if (waiting_) draw();
}

std::string ProgressLine::text() const {
  if (label_.empty()) return "";
  std::string line = label_;
  const std::uint32_t now = clock_.tickCount();
  char part[64];
  std::int64_t waitLeft = 0;
  if (waiting_) {
    // Unsigned 32-bit subtraction of tick counts stays right across a wraparound; an overrun wait
    // is clamped to 0 s left.
    waitLeft = std::max<std::int64_t>(0, delayMs_ - static_cast<std::int64_t>(now - waitStart_));
    std::snprintf(part, sizeof part, ", waiting %.1f s", static_cast<double>(waitLeft) / 1000.0);
    line += part;
  }
  // What is left: the paced waits still to come, and the other steps at the
  // pace the run has kept so far. Known once the channels are.
  const int total = channels_ > 0 ? 3 * channels_ + codes_ : 0;
  if (total > 0 && done_ > 0 && done_ < total) {
    // The wait now running is already counted in waitLeft, so it is taken off the waits still to
    // come.
    const int waitsLeft = std::max(0, channels_ - waitsDone_ - (waiting_ ? 1 : 0));
    const std::int64_t elapsed = static_cast<std::int64_t>(now - start_);
    const std::int64_t waited = static_cast<std::int64_t>(waitsDone_) * delayMs_ +
                                (waiting_ ? static_cast<std::int64_t>(now - waitStart_) : 0);
    const std::int64_t working = std::max<std::int64_t>(0, elapsed - waited);
    // Example: 4 channels and 20 codes give a total of 32. With 8 steps done, 10 s elapsed and 2
    // finished waits of 1000 ms, working time is 8000 ms, or 1000 ms a step, so left = 2·1000 +
    // 1000·24 = 26000 ms, shown as "0:26".
    const std::int64_t left = waitLeft + static_cast<std::int64_t>(waitsLeft) * delayMs_ +
                              working / done_ * (total - done_);
    // Rounds up to whole seconds, so 1 ms left shows 0:01 rather than 0:00.
    const std::int64_t seconds = (left + 999) / 1000;
    std::snprintf(part, sizeof part, " - about %lld:%02lld left",
                  static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60));
    line += part;
  }
  line = "quorin-cal: " + line;
  if (line.size() > kWidth) line.resize(kWidth);
  return line;
}

void ProgressLine::draw() {
  if (finished_) return;
  const std::string line = text();
  // An unchanged line that is already shown is not written again, which avoids rewriting the
  // terminal on every pump.
  if (line == drawn_ && shown_ > 0) return;
  if (line.empty()) {
    erase();
    return;
  }
  std::string padded = line;
  // Spaces cover the tail of a longer earlier line. Example: 50 shown and 40 new gives 40
  // characters and 10 spaces; the second write at the end puts the cursor back right after the
  // text.
  if (padded.size() < shown_) padded.append(shown_ - padded.size(), ' ');
  err_ << '\r' << padded << std::flush;
  shown_ = line.size();
  drawn_ = line;
  if (padded.size() > line.size()) err_ << '\r' << line << std::flush;
}

void ProgressLine::erase() {
  if (shown_ == 0) return;
  // Overwrites exactly what draw left, then returns the cursor to the start so the next log line
  // begins at column 0.
  err_ << '\r' << std::string(shown_, ' ') << '\r' << std::flush;
  shown_ = 0;
  drawn_.clear();
}

void ProgressLine::finish() {
  erase();
  // Set after erase, because erase does not check finished_; from here on draw, step, phase and
  // pump do nothing.
  finished_ = true;
}

}  // namespace quorin::cli
