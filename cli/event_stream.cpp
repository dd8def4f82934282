/*
 * Turns the engine's run steps into JSON lines of the --events stream, each numbered, stamped with
 * UTC time to the millisecond and flushed at once. EventStream::step sends a board discovery to
 * discovered, with product IDs the caller looks up, and every other step to engineStep; both end
 * in write, which alone advances the sequence counter. checkEventsPath vets the path, and toFile
 * truncates whatever file is there, so the check has to come first to keep a report or correction
 * file from being emptied.
 */
#include "cli/event_stream.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "engine/errors.h"

namespace quorin::cli {

namespace {

// At least four upper-case hex digits: 0x1A2 becomes "0x01A2"; a wider ID prints all its digits,
// which fit the 16 bytes.
std::string productIdText(std::uint32_t id) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", id);
  return text;
}

// A reading that is no number is null, as in the report.
nlohmann::ordered_json number(double value) {
  // NaN and infinite counts become null, as the report writes them.
  return std::isfinite(value) ? nlohmann::ordered_json(value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

void checkEventsPath(const CalOptions& options) {
  // No --events, or "-" for standard output: there is no file to check.
  if (!options.eventsFile || *options.eventsFile == "-") return;
  const std::filesystem::path path(*options.eventsFile);
  const std::string where = "--events " + *options.eventsFile + ": ";
  std::error_code error;
  // symlink_status does not follow a link, so a symbolic link counts as not a regular file and is
  // refused; a path that does not exist yet, or cannot be examined, passes.
  const auto status = std::filesystem::symlink_status(path, error);
  if (!error && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    throw UsageError(where + "not a regular file; the stream goes into a file or to -");
  }
  const std::string name = path.filename().string();
  // Eight characters: "Cal", any one character, ".txt"; so "Cal3.txt" is refused and "Cal12.txt"
  // is not.
  if (name.size() == 8 && name.rfind("Cal", 0) == 0 && name.substr(4) == ".txt") {
    throw UsageError(where + "the name of a correction file");
  }
  // weakly_canonical resolves "." and ".." even for files not yet created, so "./out/r.json" and
  // "out/r.json" count as the same file.
  if (options.reportFile && std::filesystem::weakly_canonical(path, error) ==
                                std::filesystem::weakly_canonical(*options.reportFile, error)) {
    throw UsageError(where + "the file of --report");
  }
}

std::string utcMillisecondsNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The milliseconds within the second, taken from the same clock reading as the seconds so that
  // the two agree.
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &seconds);
#else
  gmtime_r(&seconds, &utc);
#endif
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(millis));
  return text;
}

std::shared_ptr<EventStream> EventStream::toFile(const std::string& path) {
  // The default constructor is private, hence new rather than make_shared; file_ owns the stream
  // and out_ points into it.
  std::shared_ptr<EventStream> stream(new EventStream());
  // Opening truncates: an existing file is emptied before the first line.
  stream->file_ = std::make_unique<std::ofstream>(path, std::ios::binary | std::ios::trunc);
  if (!*stream->file_) throw FileError("--events " + path + ": the file cannot be written");
  stream->out_ = stream->file_.get();
  return stream;
}

void EventStream::write(const std::string& type, const nlohmann::ordered_json& fields) {
  nlohmann::ordered_json line;
  // Pre-increment: the first line has seq 1 and each later line one more.
  line["seq"] = ++sequence_;
  line["time"] = utcMillisecondsNow();
  line["type"] = type;
  // Fields that are not an object are dropped. A field named seq, time or type overwrites that key
  // in place. The dump below replaces invalid UTF-8 instead of throwing.
  if (fields.is_object()) {
    for (const auto& [key, value] : fields.items()) line[key] = value;
  }
  // Flushed line by line: a run killed halfway leaves whole lines behind.
  *out_ << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n'
        << std::flush;
}

void EventStream::discovered(const BoardSelection& boards, std::optional<std::uint32_t> reference,
                             std::optional<std::uint32_t> target) {
  nlohmann::ordered_json fields;
  fields["reference"] = nullptr;
  fields["target"] = nullptr;
  // A side stays null unless the engine chose a device for it and its product ID is known.
  if (boards.AIDevice >= 0 && reference) {
    fields["reference"] = {{"deviceIndex", boards.AIDevice},
                           {"productId", productIdText(*reference)}};
  }
  // adInputs is true when the lowest bit of the target's product ID is 0.
  if (boards.AODevice >= 0 && target) {
    fields["target"] = {{"deviceIndex", boards.AODevice},
                        {"productId", productIdText(*target)},
                        {"channels", boards.AOChannels},
                        {"adInputs", (*target & 1) == 0}};
  }
  write("boards", fields);
}

void EventStream::engineStep(const RunStep& step) {
  switch (step.kind) {
    case RunStep::Kind::Discovered:
    // step() sends Discovered to discovered instead; Wait steps write no line.
    case RunStep::Kind::Wait:
      return;
    case RunStep::Kind::Step: {
      nlohmann::ordered_json fields = {{"step", step.name}};
      // A count of 0 or less is left out of the line.
      if (step.count > 0) fields["count"] = step.count;
      write("step", fields);
      return;
    }
    case RunStep::Kind::IdentityLoad:
      write("identityLoad", {{"channel", step.channel},
                             {"index", step.index},
                             {"count", step.count},
                             {"status", step.status}});
      return;
    case RunStep::Kind::Readings: {
      nlohmann::ordered_json counts = nlohmann::ordered_json::array();
      // Each reading keeps its place in the array, so positions line up with the readings.
      for (const double value : step.counts) counts.push_back(number(value));
      write(
          "readings",
          {{"code", step.code}, {"index", step.index}, {"count", step.count}, {"counts", counts}});
      return;
    }
    case RunStep::Kind::TableWritten:
      write("tableWritten", {{"channel", step.channel}, {"file", step.file}});
      return;
    case RunStep::Kind::TableUploaded:
      write("tableUploaded", {{"channel", step.channel},
                              {"file", step.file},
                              {"index", step.index},
                              {"count", step.count},
                              {"status", step.status}});
      return;
  }
}

}  // namespace quorin::cli
