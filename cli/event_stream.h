// The event stream of --events: one JSON object per line, each written and
// flushed as the run goes, so that a test executive follows the run without
// reading the log. A stream whose last line is not "end" was cut short.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "cli/cal_options.h"
#include "engine/calibration_run.h"

namespace quorin::cli {

inline constexpr const char* kEventsFormat = "quorin-events/1";

class EventStream {
 public:
  // Lines go to `out`, which outlives the stream (standard output).
  explicit EventStream(std::ostream& out) : out_(&out) {}
  // Lines go to a new file at `path`, or one emptied; throws FileError.
  static std::shared_ptr<EventStream> toFile(const std::string& path);

  // Writes one line: `seq` and `time` first, then `type`, then `fields`.
  void write(const std::string& type, const nlohmann::ordered_json& fields = {});
  // A step of the engine's run, in the stream's terms. `productId` gives a
  // board's product ID by its device index.
  template <typename ProductId>
  void step(const RunStep& step, ProductId productId);

  // Every line so far reached the file or standard output.
  bool good() const { return out_->good(); }

 private:
  EventStream() = default;
  void discovered(const BoardSelection& boards, std::optional<std::uint32_t> reference,
                  std::optional<std::uint32_t> target);
  void engineStep(const RunStep& step);

  std::unique_ptr<std::ofstream> file_;
  std::ostream* out_ = nullptr;
  std::uint64_t sequence_ = 0;
};

template <typename ProductId>
void EventStream::step(const RunStep& step, ProductId productId) {
  if (step.kind == RunStep::Kind::Discovered) {
    discovered(step.boards, productId(step.boards.AIDevice), productId(step.boards.AODevice));
  } else {
    engineStep(step);
  }
}

// Refuses (UsageError) an --events FILE that is not a regular file or nothing
// yet, a correction file's name, or the --report file.
void checkEventsPath(const CalOptions& options);

// "2025-03-14T09:26:53.120Z": UTC, to the millisecond.
std::string utcMillisecondsNow();

}  // namespace quorin::cli
