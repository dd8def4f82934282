/*
 * Reads a record folder back into memory and loads correction tables into a target by borrowing a
 * calibration run. readRecord checks a record's report.json and every correction file it names,
 * and only then returns the files' bytes, sorted by channel. loadTables lets GoButtonClick
 * discover and configure the boards. It then takes over in the beforeIdentityLoads hook: it checks
 * the target, uploads each table through DACSetChannelCal, and ends the run by throwing. The
 * thrown value is translated back into the run's outcome afterwards, so the engine's own discovery
 * and set-up code runs unchanged.
 */
#include "cli/restore.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <nlohmann/json.hpp>

#include "cli/cal_options.h"
#include "cli/record.h"
#include "cli/sha256.h"
#include "engine/cal_file.h"
#include "engine/cal_table.h"
#include "engine/errors.h"
#include "engine/number_formats.h"
#include "engine/run_window.h"

namespace quorin::cli {

namespace {

using nlohmann::json;

// A report is a few hundred kilobytes at most, a bench description included.
constexpr std::uintmax_t kLargestReport = 16u << 20;

// Formats a product ID for loadTables' refusal messages, with a "0x" prefix before HexStr's
// digits.
std::string productIdText(std::uint32_t id) {
  return "0x" + HexStr(id);
}

// Ends the table loads from inside the run: the run's discovery and set-up
// are the engine's own, and it offers no other way out of the moment it
// hands over before its identity loads than an exception.
struct TablesLoaded : std::exception {
  // Carries no outcome: loadTables turns it into Completed and clears the result's message and
  // error.
  const char* what() const noexcept override { return "tables loaded"; }
};
// Ends the loads early with a given outcome; for Interrupted, loadTables writes its own message
// listing the channels that did load.
struct LoadsEnded : std::runtime_error {
  LoadsEnded(RunOutcome ended, const std::string& message)
      : std::runtime_error(message), outcome(ended) {}
  RunOutcome outcome;
};

// The call name logged for each upload and used in the first-failure text of an UploadsFailed
// message.
std::string channelCallName(int channel) {
  return "DACSetChannelCal(" + std::to_string(channel) + ")";
}

// The pause after an identity load, as the run makes it: window messages
// pumped on every turn of the counter, an interrupt taken at once.
void waitAfterIdentityLoad(const ProgramState& state, const RunServices& services) {
  // Busy-waits for state.InterChannelDelay milliseconds on the performance counter, pumping window
  // messages each turn so the window stays responsive.
  Clock& clock = services.clock;
  const auto start = static_cast<std::uint64_t>(clock.performanceCounter());
  // For example, TicksPerMs 10000 and InterChannelDelay 5 give a target 50000 counter ticks after
  // start.
  const std::uint64_t target = start + static_cast<std::uint64_t>(state.TicksPerMs) *
                                           static_cast<std::uint64_t>(state.InterChannelDelay);
  for (;;) {
    services.window.pumpMessages();
    const auto now = static_cast<std::uint64_t>(clock.performanceCounter());
    // The signed view of the unsigned difference keeps the comparison right even if the counter
    // passes the target by wrapping.
    if (static_cast<std::int64_t>(now - target) > 0) return;
    // Checked after the time test, so an interruption that arrives once the delay is over is left
    // to the next channel's check.
    if (services.interruptRequested && services.interruptRequested()) {
      throw LoadsEnded(RunOutcome::Interrupted, "");
    }
  }
}

}  // namespace

bool isCorrectionFileText(std::string_view bytes) {
  // The whole text must be exactly the size of a correction file; a short or padded file fails
  // here before any line is inspected.
  if (bytes.size() != kCalTextSize) return false;
  for (std::size_t at = 0; at < bytes.size(); at += kCalLineSize) {
    // Each line starts at a multiple of kCalLineSize and must hold '$', four digits, then CR at
    // offset 5 and LF at offset 6.
    if (bytes[at] != '$' || bytes[at + 5] != '\r' || bytes[at + 6] != '\n') return false;
    for (std::size_t k = 1; k <= 4; ++k) {
      const char c = bytes[at + k];
      // Only upper-case hexadecimal is accepted, so "$00ff" fails while "$00FF" passes.
      if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
  }
  return true;
}

// Throws at the first structural fault, but collects per-file problems so a single UsageError can
// name them all; no table is returned unless every named file passes.
RecordSource readRecord(const std::filesystem::path& folder) {
  const std::string where = "--restore " + folder.string() + ": ";
  // The read is capped at kLargestReport, so an oversized report.json is refused as unreadable
  // rather than parsed.
  const auto reportBytes = readFileBytes(folder / "report.json", kLargestReport);
  if (!reportBytes) throw UsageError(where + "no report.json that can be read");
  json report;
  try {
    report = json::parse(*reportBytes);
  } catch (const json::exception&) {
    throw UsageError(where + "report.json is not JSON");
  }
  if (!report.is_object() || report.value("format", json()) != "quorin-report/1") {
    throw UsageError(where + "report.json is not a quorin-report/1 report");
  }

  RecordSource source;
  source.folder = folder;
  // Each channel whose file fails a check adds one line here and is skipped, so the checks
  // continue over the remaining channels.
  std::vector<std::string> problems;
  try {
    source.range = report.at("range").at("index").get<int>();
    // The offset as a number, not as it was typed: that text followed the
    // locale of the machine it was typed on.
    const json& volts = report.at("groundOffset").at("volts");
    // std::to_chars writes the shortest round-trip form with '.' regardless of locale, so 0.01
    // becomes "0.01"; a non-numeric volts value leaves offset empty.
    if (volts.is_number()) {
      char text[64];
      const auto end = std::to_chars(text, text + sizeof text, volts.get<double>()).ptr;
      source.offset = std::string(text, end);
    }
    const json& target = report.at("boards").at("target");
    if (target.is_object()) {
      // Base 16 lets stoul accept the report's "0x"-prefixed text; a bad string throws and is
      // caught below as a missing-fields error.
      source.targetProductId = static_cast<std::uint32_t>(
          std::stoul(target.at("productId").get<std::string>(), nullptr, 16));
    }
    source.started = report.at("started").get<std::string>();
    for (const json& channel : report.at("channels")) {
      // A channel with a null file had no table in that run and is passed over without any problem
      // recorded.
      if (channel.at("file").is_null()) continue;
      RecordedTable table;
      table.channel = channel.at("channel").get<int>();
      table.name = channel.at("file").get<std::string>();
      // Rejects channels outside 0 to 15 and any file name that differs from CalFileName for that
      // channel, so a report cannot point outside the folder's expected names.
      if (table.channel < 0 || table.channel > 15 || table.name != CalFileName(table.channel)) {
        problems.push_back(table.name + ": not the correction file of channel " +
                           std::to_string(table.channel));
        continue;
      }
      const json& sha = channel.at("sha256");
      if (!sha.is_string()) {
        problems.push_back(table.name + ": the report gives no SHA-256");
        continue;
      }
      table.sha256 = sha.get<std::string>();
      std::error_code error;
      if (!std::filesystem::exists(folder / table.name, error)) {
        problems.push_back(table.name + ": missing");
        continue;
      }
      // A file longer than a correction file is not read at all.
      const auto bytes = readFileBytes(folder / table.name, kCalTextSize);
      if (!bytes) {
        problems.push_back(table.name + ": unreadable, or longer than a correction file");
        continue;
      }
      if (!isCorrectionFileText(*bytes)) {
        problems.push_back(table.name + ": not a correction file");
        continue;
      }
      // Hashes the exact bytes that will be kept, so the stored table is the one that matched the
      // report's digest.
      const std::string actual = sha256Hex(*bytes);
      if (actual != table.sha256) {
        problems.push_back(table.name + ": SHA-256 " + actual + ", the report says " +
                           table.sha256);
        continue;
      }
      table.bytes = *bytes;
      source.tables.push_back(std::move(table));
    }
  } catch (const std::exception&) {
    throw UsageError(where + "report.json lacks the fields of a quorin-report/1 report");
  }
  if (!problems.empty()) {
    std::string message = where + "the record's files do not match its report; nothing was loaded";
    for (const auto& problem : problems) message += "\n  " + problem;
    throw UsageError(message);
  }
  // A report whose channels all have null files passes every check but still leaves nothing to
  // restore.
  if (source.tables.empty()) throw UsageError(where + "the record holds no correction file");
  // Sorted by channel, matching RecordSource's ascending-order rule whatever order the report
  // listed them in.
  std::sort(source.tables.begin(), source.tables.end(),
            [](const RecordedTable& a, const RecordedTable& b) { return a.channel < b.channel; });
  return source;
}

// True exactly where loads has a table, whether a file path or the 1-to-1 text.
std::array<bool, 16> loadedChannels(const TableLoads& loads) {
  std::array<bool, 16> channels{};
  for (std::size_t ch = 0; ch < channels.size(); ++ch) channels[ch] = loads.tables[ch].has_value();
  return channels;
}

// The hook below always ends in a throw, so GoButtonClick never reaches the identity loads or
// anything after them. The statuses gathered in `loaded` are copied onto whatever result the run
// returns.
RunResult loadTables(ProgramState& state, const RunServices& services,
                     const ObservedLibrary& observed, const TableLoads& loads) {
  RunResult loaded;
  RunServices wrapped = services;
  // Captures `loaded` and `loads` by reference; both outlive the call to GoButtonClick, which is
  // the only place this hook runs.
  wrapped.beforeIdentityLoads = [&](const ProgramState& configured) {
    auto tables = loads.tables;
    // When not every channel is required, tables for channels at or above AOChannels are dropped
    // silently; an 8-channel target ignores tables 8 to 15.
    if (!loads.everyChannelRequired) {
      for (std::size_t ch = static_cast<std::size_t>(configured.boards.AOChannels); ch < 16; ++ch) {
        tables[ch].reset();
      }
    }
    // The caller's hook (the as-found measurement) runs before any check, so it sees the
    // configured boards even when a check below then refuses the load.
    if (services.beforeIdentityLoads) services.beforeIdentityLoads(configured);
    if (const auto& failed = observed.firstFailedSetUp()) {
      throw DeviceError(failed->name + " failed (Error " + std::to_string(failed->status) +
                        "): no table was loaded.");
    }
    const auto productId = observed.productId(configured.boards.AODevice);
    // Only a record carries a product ID; with none, any target kind is accepted. An absent
    // observed ID is shown as 0x followed by HexStr's digits of 0.
    if (loads.targetProductId && productId != loads.targetProductId) {
      throw DeviceError("The record's tables were made for a target " +
                        productIdText(*loads.targetProductId) + ", this one is " +
                        productIdText(productId.value_or(0)) + ": no table was loaded.");
    }
    std::array<bool, 16> missing{};
    bool anyMissing = false;
    // After the reset above this can only find tables when every channel is required; for example,
    // tables for 3 and 12 on an 8-channel target give "Channel 12 is not on this 8-channel
    // target".
    for (std::size_t ch = static_cast<std::size_t>(configured.boards.AOChannels); ch < 16; ++ch) {
      missing[ch] = tables[ch].has_value();
      anyMissing = anyMissing || missing[ch];
    }
    if (anyMissing) {
      const bool one = std::count(missing.begin(), missing.end(), true) == 1;
      throw DeviceError((one ? "Channel " : "Channels ") + ChannelListText(missing) +
                        (one ? " is" : " are") + " not on this " +
                        std::to_string(configured.boards.AOChannels) +
                        "-channel target: no table was loaded.");
    }

    RunWindow& window = services.window;
    window.appendLog(loads.heading);
    // tickCount is read as unsigned 32-bit, so the difference below stays correct across one wrap;
    // dividing by 1000 prints it as seconds.
    const std::uint32_t start = services.clock.tickCount();
    std::array<bool, 16> failed{};
    std::optional<std::string> firstFailure;
    for (std::size_t k = 0; k < tables.size(); ++k) {
      if (!tables[k]) continue;
      const int ch = static_cast<int>(k);
      // Checked before each upload, so an interruption stops the loads with the earlier channels
      // already loaded.
      if (services.interruptRequested && services.interruptRequested()) {
        throw LoadsEnded(RunOutcome::Interrupted, "");
      }
      const Status status =
          services.library.DACSetChannelCal(static_cast<std::uint32_t>(configured.boards.AODevice),
                                            static_cast<std::uint32_t>(ch), tables[k]->c_str());
      LogResult(window, channelCallName(ch), status);
      loaded.uploadStatuses[k] = status;
      // identityLoaded marks a channel only for an identity load that returned kStatusOk.
      loaded.identityLoaded[k] = loads.identity && status == kStatusOk;
      if (status != kStatusOk) {
        failed[k] = true;
        if (!firstFailure) firstFailure = LogResultLine(channelCallName(ch), status);
      }
      // The pause follows every identity upload, failed ones too, and may itself throw
      // Interrupted.
      if (loads.identity) waitAfterIdentityLoad(configured, services);
    }
    // The timing line is logged even when some uploads failed, before the failure is thrown.
    window.appendLog("(" +
                     FloatToStr3(static_cast<double>(services.clock.tickCount() - start) / 1000.0) +
                     "sec)");
    if (firstFailure) {
      const bool one = std::count(failed.begin(), failed.end(), true) == 1;
      throw LoadsEnded(RunOutcome::UploadsFailed, (one ? "The table did not load into channel "
                                                       : "The tables did not load into channels ") +
                                                      ChannelListText(failed) + " (" +
                                                      *firstFailure + ").");
    }
    window.appendLog("Done.");
    // Success is reported by throwing too, since the engine offers no other way out of this point
    // of the run.
    throw TablesLoaded{};
  };

  RunResult result = GoButtonClick(state, wrapped);
  // Copied even when the run failed before the hook, in which case every status keeps its default.
  result.uploadStatuses = loaded.uploadStatuses;
  result.identityLoaded = loaded.identityLoaded;
  if (!result.error) return result;
  // Rethrowing the stored exception is the way to learn its type; only the two types of this file
  // are rewritten.
  try {
    std::rethrow_exception(result.error);
  } catch (const TablesLoaded&) {
    result.outcome = RunOutcome::Completed;
    result.message.clear();
    result.error = nullptr;
  } catch (const LoadsEnded& ended) {
    result.outcome = ended.outcome;
    // For UploadsFailed the outcome is set and the run's error is left in place; only an
    // interruption clears the error and writes its own message.
    if (ended.outcome == RunOutcome::Interrupted) {
      services.window.appendLog("Aborted.");
      std::array<bool, 16> done{};
      for (std::size_t ch = 0; ch < done.size(); ++ch) {
        done[ch] = loaded.uploadStatuses[ch] == kStatusOk;
      }
      const auto count = std::count(done.begin(), done.end(), true);
      result.message =
          count == 0   ? "Interrupted: no table was loaded."
          : count == 1 ? "Interrupted: only channel " + ChannelListText(done) + " was loaded."
                       : "Interrupted: only channels " + ChannelListText(done) + " were loaded.";
      result.error = nullptr;
    }
  } catch (...) {
    // Another error of the run or of the as-found measurement: the result says it.
  }
  return result;
}

}  // namespace quorin::cli
