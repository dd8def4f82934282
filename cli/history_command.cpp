/*
 * Runs the history subcommand: it parses its own options, opens the store named by --history and
 * prints one listing, a board's calibrations with their drift, the boards coming due, or the runs
 * that did not complete, as text or JSON, returning an exit status per listing. Any failure after
 * parsing, in the store or the station profile, becomes one message and the usage status. Two more
 * entry points serve a calibration run: storeRunInHistory adds a finished run's report to the
 * store, and asFoundOverTime gathers a board's stored as-found errors for the certificate's plot,
 * with the current run last.
 */
#include "cli/history_command.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "cli/cal_options.h"
#include "cli/exit_status.h"
#include "cli/history_store.h"
#include "cli/option_argument.h"
#include "record/station_profile.h"

namespace quorin::cli {

namespace {

using Json = nlohmann::ordered_json;

// What the command line asked for; after parsing, exactly one of serial, dueDays and failed is set
// unless help is, and since stays empty without --since.
struct HistoryOptions {
  std::optional<std::string> database;
  std::optional<std::string> serial;
  std::optional<int> dueDays;
  bool failed = false;
  std::string since;
  std::optional<std::string> stationFile;
  // --station given with no file: the station profile's default place.
  bool stationDefault = false;
  bool json = false;
  bool help = false;
};

// True only for exactly ten characters that scan as year-month-day with nothing after and name a
// real calendar day, so a 30th of February or a 13th month fails.
bool isDay(const std::string& text) {
  int year = 0;
  int month = 0;
  int day = 0;
  char end = 0;
  // %c matches only when something follows the day, which lifts the count to 4 and fails the
  // check.
  if (text.size() != 10 ||
      std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &end) != 3) {
    return false;
  }
  return std::chrono::year_month_day{std::chrono::year(year),
                                     std::chrono::month(static_cast<unsigned>(month)),
                                     std::chrono::day(static_cast<unsigned>(day))}
      .ok();
}

// One option of the history command; false for a name it does not know.
bool takeHistoryOption(OptionArgument& arg, HistoryOptions& options) {
  const std::string& name = arg.name();
  // Flags that take no value; the conditional picks which member the one assignment sets.
  if (name == "--help" || name == "-h" || name == "--failed" || name == "--json") {
    arg.noValue();
    (name == "--failed" ? options.failed : name == "--json" ? options.json : options.help) = true;
  } else if (name == "--history") {
    options.database = arg.value();
    if (options.database->empty()) throw UsageError("--history needs a database");
  } else if (name == "--serial") {
    options.serial = arg.value();
    if (options.serial->empty()) throw UsageError("--serial needs a text");
  } else if (name == "--due") {
    int days = -1;
    char end = 0;
    // %c catches trailing text such as "7d", which makes the count 2; days must lie in 0..36500.
    if (std::sscanf(arg.value().c_str(), "%d%c", &days, &end) != 1 || days < 0 || days > 36500) {
      arg.refuse("a number of days from 0");
    }
    options.dueDays = days;
  } else if (name == "--since") {
    options.since = arg.value();
    if (!isDay(options.since)) arg.refuse("a day such as 2026-12-01");
  } else if (name == "--station") {
    // No value means the default profile; an empty one, as in "--station=", is refused.
    const auto file = arg.optionalValue();
    if (file && file->empty()) throw UsageError("--station= needs a station profile file");
    options.stationFile = file;
    options.stationDefault = !file;
  } else {
    return false;
  }
  return true;
}

HistoryOptions parseHistoryOptions(std::span<const std::string> args) {
  HistoryOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    OptionArgument arg(args, i);
    // Any name the command does not know is refused, quoting the argument as typed.
    if (!takeHistoryOption(arg, options)) {
      throw UsageError("history: unknown argument '" + args[i] + "'");
    }
  }
  // --help skips every check below, so "history --help" needs no database.
  if (options.help) return options;
  if (!options.database) throw UsageError("history needs --history DB: the database to read");
  // Exactly one listing: giving none, or two of --serial, --due and --failed, is refused.
  const int asked = (options.serial ? 1 : 0) + (options.dueDays ? 1 : 0) + (options.failed ? 1 : 0);
  if (asked != 1) throw UsageError("history: give one of --serial S, --due N or --failed");
  // --due takes its interval from a station profile, so it needs --station, with or without a
  // file.
  if (options.dueDays && !options.stationFile && !options.stationDefault) {
    throw UsageError(
        "history --due takes the calibration interval from a station profile: add --station");
  }
  // --since only filters the runs of --failed.
  if (!options.since.empty() && !options.failed) {
    throw UsageError("--since chooses the runs of --failed");
  }
  return options;
}

// A missing value prints as "-", else fixed-point with two decimals by default: 1.234 becomes
// "1.23".
std::string fixed(std::optional<double> value, int decimals = 2) {
  if (!value) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, *value);
  return text;
}

Json jsonNumber(std::optional<double> value) {
  // Absent or non-finite values become null.
  return value && std::isfinite(*value) ? Json(*value) : Json(nullptr);
}

template <typename T>
Json jsonOr(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// The error of largest size among the channels, with its sign.
std::optional<double> largest(const HistoryEntry& entry, bool asLeft) {
  std::optional<double> worst;
  for (const auto& channel : entry.channels) {
    const auto error = asLeft ? channel.asLeftLargestCounts : channel.asFoundLargestCounts;
    // Only selected channels with a measured error count. Size decides and the sign is kept:
    // between -3.2 and 2.5 the result is -3.2; on a tie the first stays. No such channel: nothing.
    if (channel.selected && error && (!worst || std::fabs(*error) > std::fabs(*worst))) {
      worst = error;
    }
  }
  return worst;
}

std::string verdictOf(const HistoryEntry& entry) {
  // A stored decision wins over the pass flag; with neither, "-".
  if (entry.decision) return *entry.decision;
  if (entry.passed) return *entry.passed ? "pass" : "fail";
  return "-";
}

// Days from one ISO time's date to another's.
std::optional<long> daysBetween(const std::string& from, const std::string& to) {
  // Only the first ten characters count, so the time of day is ignored: late one evening to early
  // the next morning is 1 day.
  const auto dayOf = [](const std::string& time) -> std::optional<std::chrono::sys_days> {
    if (time.size() < 10 || !isDay(time.substr(0, 10))) return std::nullopt;
    int year = 0;
    unsigned month = 0;
    unsigned day = 0;
    std::sscanf(time.c_str(), "%4d-%2u-%2u", &year, &month, &day);
    return std::chrono::sys_days{std::chrono::year(year) / std::chrono::month(month) /
                                 std::chrono::day(day)};
  };
  const auto start = dayOf(from);
  const auto end = dayOf(to);
  if (!start || !end) return std::nullopt;
  // Negative when `to` falls before `from`; nothing when either time is unreadable.
  return static_cast<long>((*end - *start).count());
}

std::string dayText(std::chrono::sys_days day) {
  const std::chrono::year_month_day date{day};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

// The drift of one channel between two calibrations: at each code both
// measured, this run's as-found error less the previous run's as-left error;
// the largest in size, with its sign and code.
struct ChannelDrift {
  int channel = 0;
  double counts = 0;
  int code = 0;
};

struct Drift {
  const HistoryEntry* from = nullptr;
  const HistoryEntry* to = nullptr;
  std::vector<ChannelDrift> channels;
};

// Runs are taken in the order given. Each run's as-found errors are compared code by code with the
// as-left errors of the latest earlier run that had an as-left for that channel; only afterwards
// does this run's own as-left replace them, so a run is never compared with itself. Example: as
// left +0.4 counts at code 2048, next as found +1.1 there: drift +0.7.
std::vector<Drift> driftOf(const std::vector<HistoryEntry>& runs) {
  std::vector<Drift> drifts;
  // The last as-left error seen of each channel, by code, and whose it was.
  std::map<int, std::pair<const HistoryEntry*, std::map<int, double>>> lastLeft;
  for (const auto& run : runs) {
    std::map<int, std::map<int, double>> asFound;
    for (const auto& point : run.points) {
      if (!point.asLeft && point.errorCounts) {
        // A later point of the same channel and code overwrites an earlier one.
        asFound[point.channel][point.code] = *point.errorCounts;
      }
    }
    Drift drift{.from = nullptr, .to = &run, .channels = {}};
    for (const auto& [channel, errors] : asFound) {
      const auto previous = lastLeft.find(channel);
      // A channel with no earlier as-left has no drift.
      if (previous == lastLeft.end()) continue;
      std::optional<ChannelDrift> worst;
      for (const auto& [code, error] : errors) {
        const auto left = previous->second.second.find(code);
        // Codes measured in only one of the two runs are skipped.
        if (left == previous->second.second.end()) continue;
        const double moved = error - left->second;
        if (!worst || std::fabs(moved) > std::fabs(worst->counts)) {
          worst = ChannelDrift{channel, moved, code};
        }
      }
      if (!worst) continue;
      // Each channel's previous run is looked up on its own; from keeps that of the last channel
      // added.
      drift.from = previous->second.first;
      drift.channels.push_back(*worst);
    }
    // A run with no comparable channel adds no entry.
    if (!drift.channels.empty()) drifts.push_back(drift);
    std::map<int, std::map<int, double>> asLeft;
    for (const auto& point : run.points) {
      if (point.asLeft && point.errorCounts) asLeft[point.channel][point.code] = *point.errorCounts;
    }
    // Only channels with an as-left in this run replace their entry; the others keep the older
    // run's errors.
    for (auto& [channel, errors] : asLeft) lastLeft[channel] = {&run, std::move(errors)};
  }
  return drifts;
}

std::string runName(const HistoryEntry& run) {
  // A run without a certificate number is named by its start time.
  return run.certificate ? *run.certificate : run.started;
}

Json serialJson(const std::string& serial, const std::vector<HistoryEntry>& runs,
                const std::vector<Drift>& drifts) {
  // For an unknown serial both arrays stay empty and this document is still printed.
  Json document{{"serial", serial}, {"calibrations", Json::array()}, {"drift", Json::array()}};
  for (const auto& run : runs) {
    // verdict is null unless a decision or pass flag was stored; the text listing shows "-" there.
    document["calibrations"].push_back({
        {"started", run.started},
        {"ended", run.ended},
        {"mode", run.mode},
        {"certificate", jsonOr(run.certificate)},
        {"station", jsonOr(run.station)},
        {"operator", jsonOr(run.operatorName)},
        {"host", run.host},
        {"targetProductId", jsonOr(run.targetProductId)},
        {"outcome", run.outcome},
        {"verdict", run.decision || run.passed ? Json(verdictOf(run)) : Json(nullptr)},
        {"largestAsFoundCounts", jsonNumber(largest(run, false))},
        {"largestAsLeftCounts", jsonNumber(largest(run, true))},
        {"recordFolder", jsonOr(run.recordFolder)},
    });
  }
  for (const auto& drift : drifts) {
    Json channels = Json::array();
    for (const auto& channel : drift.channels) {
      channels.push_back(
          {{"channel", channel.channel}, {"driftCounts", channel.counts}, {"code", channel.code}});
    }
    // days runs from the earlier run's end to the later run's start, null when either time is
    // unreadable.
    document["drift"].push_back(
        {{"from", runName(*drift.from)},
         {"to", runName(*drift.to)},
         {"days", jsonOr(daysBetween(drift.from->ended, drift.to->started))},
         {"channels", channels}});
  }
  return document;
}

void printSerial(std::ostream& out, const std::string& serial,
                 const std::vector<HistoryEntry>& runs, const std::vector<Drift>& drifts) {
  char line[256];
  out << "Calibrations of " << serial << ":\n";
  // Header and rows share one format; longer values push columns out, and snprintf cuts a row at
  // 255 characters.
  std::snprintf(line, sizeof line, "%-20s  %-24s  %-10s  %-16s  %-13s  %9s  %9s\n", "started",
                "certificate", "station", "outcome", "verdict", "as found", "as left");
  out << line;
  for (const auto& run : runs) {
    std::snprintf(line, sizeof line, "%-20s  %-24s  %-10s  %-16s  %-13s  %9s  %9s\n",
                  run.started.c_str(), run.certificate.value_or("-").c_str(),
                  run.station.value_or("-").c_str(), run.outcome.c_str(), verdictOf(run).c_str(),
                  fixed(largest(run, false)).c_str(), fixed(largest(run, true)).c_str());
    out << line;
  }
  out << "(largest errors in counts, with their sign)\n";
  if (drifts.empty()) {
    out << "\nNo drift: no calibration measured as found after an earlier one's as left.\n";
  }
  for (const auto& drift : drifts) {
    const auto days = daysBetween(drift.from->ended, drift.to->started);
    out << "\nDrift from " << runName(*drift.from) << " to " << runName(*drift.to);
    // Left out when either time is unreadable; 1 takes "day", anything else "days".
    if (days) out << " (" << *days << (*days == 1 ? " day" : " days") << ")";
    out << ", as found less the previous as left, counts:\n";
    for (const auto& channel : drift.channels) {
      std::snprintf(line, sizeof line, "  channel %2d  %+9.2f  at code %d\n", channel.channel,
                    channel.counts, channel.code);
      out << line;
    }
  }
}

int listSerial(HistoryStore& store, const HistoryOptions& options, std::ostream& out,
               std::ostream& err) {
  // The runs of that serial, then their drift.
  const auto runs = store.calibrationsOf(*options.serial);
  const auto drifts = driftOf(runs);
  if (options.json) {
    out << serialJson(*options.serial, runs, drifts).dump(2) << '\n';
  } else if (!runs.empty()) {
    printSerial(out, *options.serial, runs, drifts);
  }
  // No run: a message on standard error and kExitHistoryListed, even with --json after the empty
  // document; in text nothing goes to standard output.
  if (runs.empty()) {
    err << "quorin-cal history: no run of serial " << *options.serial << " in the history\n";
    return kExitHistoryListed;
  }
  return kExitCompleted;
}

// A board of the --due listing.
struct DueBoard {
  HistoryBoard board;
  std::optional<std::string> due;
  std::optional<long> daysLeft;  // negative: overdue
  bool overdue = false;
};

// The calibration interval of the station profile --due names, in days.
int calibrationIntervalDays(const HistoryOptions& options) {
  // The profile is read through the same path a run uses. Parsing made sure stationFile or
  // stationDefault is set, so stationForRun returns a profile or throws.
  CalOptions forProfile;
  forProfile.stationFile = options.stationFile;
  forProfile.stationDefault = options.stationDefault;
  // The reference's own due date does not matter to a listing.
  forProfile.allowOverdueReference = true;
  const auto station = stationForRun(forProfile, todayUtc());
  // A profile without an interval is a usage error.
  if (!station->intervalDays) {
    throw UsageError("the station profile " + station->file +
                     " has no procedure.interval_days: the calibration interval --due needs");
  }
  return *station->intervalDays;
}

// The boards due within `withinDays` of `today`, and those never calibrated
// to completion, which are due now.
std::vector<DueBoard> dueBoards(HistoryStore& store, int interval, std::chrono::sys_days today,
                                int withinDays) {
  std::vector<DueBoard> listed;
  for (const auto& board : store.boards()) {
    DueBoard entry{.board = board, .due = std::nullopt, .daysLeft = std::nullopt};
    if (board.lastCompleted) {
      const auto sinceToday = daysBetween(*board.lastCompleted, dayText(today));
      // A last-completed time that cannot be read drops the board from the listing.
      if (!sinceToday) continue;
      // Days left are the interval less the days since the last completed calibration, and the due
      // day is today plus that. Example: interval 365, completed 50 days ago: 315 left, listed
      // only when --due is 315 or more; completed 370 days ago: -5, overdue.
      entry.daysLeft = interval - *sinceToday;
      entry.due = dayText(today + std::chrono::days(*entry.daysLeft));
      entry.overdue = *entry.daysLeft < 0;
      if (*entry.daysLeft > withinDays) continue;
    } else {
      // Never completed: listed whatever the window, as overdue, with no due day or days left.
      entry.overdue = true;
    }
    listed.push_back(entry);
  }
  return listed;
}

Json dueJson(const std::vector<DueBoard>& listed, const CalendarDate& today, int interval,
             int withinDays) {
  Json boards = Json::array();
  for (const auto& entry : listed) {
    boards.push_back({{"serial", entry.board.serial},
                      {"lastCalibrated", jsonOr(entry.board.lastCompleted)},
                      {"due", jsonOr(entry.due)},
                      {"daysLeft", jsonOr(entry.daysLeft)},
                      {"overdue", entry.overdue},
                      {"lastRun", entry.board.lastRun},
                      {"lastOutcome", entry.board.lastOutcome},
                      {"station", jsonOr(entry.board.station)}});
  }
  return {{"today", today.text()},
          {"intervalDays", interval},
          {"withinDays", withinDays},
          {"boards", boards}};
}

std::string dueStatusText(const DueBoard& entry) {
  if (!entry.daysLeft) return "never completed a calibration";
  // -5 days left prints as "overdue by 5 days".
  if (*entry.daysLeft < 0) return "overdue by " + std::to_string(-*entry.daysLeft) + " days";
  return "due in " + std::to_string(*entry.daysLeft) + (*entry.daysLeft == 1 ? " day" : " days");
}

void printDue(std::ostream& out, const std::vector<DueBoard>& listed, const CalendarDate& today,
              int interval, int withinDays) {
  char line[256];
  out << "Boards due within " << withinDays << (withinDays == 1 ? " day" : " days") << " (interval "
      << interval << " days, today " << today.text() << "):\n";
  if (listed.empty()) out << "none\n";
  // The date columns show the first ten characters of the last completed time, or "never", and
  // "now" as the due day of a board never completed.
  for (const auto& entry : listed) {
    std::snprintf(
        line, sizeof line, "%-20s  %-10s  %-10s  %-10s  %s\n", entry.board.serial.c_str(),
        entry.board.lastCompleted ? entry.board.lastCompleted->substr(0, 10).c_str() : "never",
        entry.due.value_or("now").c_str(), entry.board.station.value_or("-").c_str(),
        dueStatusText(entry).c_str());
    out << line;
  }
}

int listDue(HistoryStore& store, const HistoryOptions& options, std::ostream& out,
            std::ostream& err) {
  const int interval = calibrationIntervalDays(options);
  const CalendarDate today = todayUtc();
  // Today's UTC date as a day count, for the day arithmetic of dueBoards.
  const std::chrono::sys_days todayDay{std::chrono::year(today.year) /
                                       std::chrono::month(static_cast<unsigned>(today.month)) /
                                       std::chrono::day(static_cast<unsigned>(today.day))};
  const auto listed = dueBoards(store, interval, todayDay, *options.dueDays);
  if (options.json) {
    out << dueJson(listed, today, interval, *options.dueDays).dump(2) << '\n';
  } else {
    printDue(out, listed, today, interval, *options.dueDays);
  }
  // Boards never completed count as overdue.
  const bool anyOverdue = std::any_of(listed.begin(), listed.end(),
                                      [](const DueBoard& entry) { return entry.overdue; });
  if (anyOverdue) {
    err << "quorin-cal history: a listed board is past its due date\n";
    // Overdue outranks due: any overdue board gives kExitHistoryOverdue; otherwise
    // kExitHistoryListed when anything is listed, kExitCompleted when nothing is.
    return kExitHistoryOverdue;
  }
  return listed.empty() ? kExitCompleted : kExitHistoryListed;
}

int listFailed(HistoryStore& store, const HistoryOptions& options, std::ostream& out) {
  // since goes to the store as typed, empty without --since.
  const auto runs = store.failures(options.since);
  const auto failedChannels = [](const HistoryEntry& run) {
    std::string list;
    for (const auto& channel : run.channels) {
      // A channel counts when its verdict or its decision is "fail"; numbers are comma-joined,
      // e.g. "0,3".
      if (channel.verdict == "fail" || channel.decision == "fail") {
        list += (list.empty() ? "" : ",") + std::to_string(channel.channel);
      }
    }
    return list;
  };
  if (options.json) {
    Json list = Json::array();
    for (const auto& run : runs) {
      list.push_back({{"started", run.started},
                      {"serial", jsonOr(run.serial)},
                      {"station", jsonOr(run.station)},
                      {"certificate", jsonOr(run.certificate)},
                      {"outcome", run.outcome},
                      {"error", jsonOr(run.error)},
                      {"failedChannels", failedChannels(run)}});
    }
    // since is null when --since was not given.
    out << Json{{"since", options.since.empty() ? Json(nullptr) : Json(options.since)},
                {"runs", list}}
               .dump(2)
        << '\n';
  } else {
    out << "Runs that did not complete" << (options.since.empty() ? "" : " since " + options.since)
        << ":\n";
    if (runs.empty()) out << "none\n";
    char line[256];
    for (const auto& run : runs) {
      const std::string channels = failedChannels(run);
      std::snprintf(line, sizeof line, "%-20s  %-20s  %-10s  %-16s  %s\n", run.started.c_str(),
                    run.serial.value_or("-").c_str(), run.station.value_or("-").c_str(),
                    run.outcome.c_str(),
                    channels.empty() ? "" : ("failed channels " + channels).c_str());
      out << line;
    }
  }
  // Any failed run listed gives kExitHistoryListed, none gives kExitCompleted.
  return runs.empty() ? kExitCompleted : kExitHistoryListed;
}

}  // namespace

std::string historyHelpText() {
  return R"(Usage: quorin-cal history --history DB (--serial S | --due N --station [FILE] | --failed [--since DAY]) [--json]
Reads the calibration history that runs with --history DB wrote.

  --history DB      the SQLite file, or a PostgreSQL server as a URI
                    (postgresql://host/db) or a connection string
                    ("host=/run/postgresql dbname=cal"); its password comes
                    from PGPASSFILE (~/.pgpass) or PGPASSWORD, never from here
  --serial S        that board's runs: date, certificate, station, outcome,
                    verdict, largest as-found and as-left error; then the
                    drift of each channel between consecutive calibrations
                    (as found of one less as left of the one before)
  --due N           the boards whose next calibration is due within N days:
                    their last completed calibration plus the station
                    profile's procedure.interval_days
  --station FILE    the station profile of --due (alone: the default place)
  --failed          the runs that did not complete (with --since DAY, those
                    started on that day or later), with their failed channels
  --json            the same as JSON

Exit status:
  0    listed (--serial), or nothing due (--due) or failed (--failed)
  1    --serial: no run of that serial; --due: boards due within N days,
       none past its due date; --failed: failed runs listed
  2    a usage error, or a history that cannot be read
  5    --due: a listed board is past its due date
)";
}

int runHistoryCommand(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  HistoryOptions options;
  try {
    // A usage error prints with a pointer to --help and returns before help or the store are
    // looked at.
    options = parseHistoryOptions(args);
  } catch (const UsageError& error) {
    err << "quorin-cal: " << error.what() << "\nTry 'quorin-cal history --help'.\n";
    return kExitUsage;
  }
  if (options.help) {
    out << historyHelpText();
    return kExitCompleted;
  }
  try {
    // A build without history support is refused like an unreadable store, with the usage status.
    if (!historySupported()) {
      throw HistoryError("this quorin-cal was built without the calibration history");
    }
    const auto store = openHistoryStore(*options.database);
    // Parsing allowed exactly one listing, so the first option set decides.
    if (options.serial) return listSerial(*store, options, out, err);
    if (options.dueDays) return listDue(*store, options, out, err);
    return listFailed(*store, options, out);
  } catch (const std::exception& error) {
    err << "quorin-cal history: " << error.what() << '\n';
    return kExitUsage;
  }
}

std::string storeRunInHistory(const std::string& target, const nlohmann::ordered_json& report,
                              const std::optional<std::string>& recordFolder) {
  // Empty text when the entry is stored, else the error's text; nothing is thrown to the caller.
  try {
    openHistoryStore(target)->store(historyEntryFromReport(report, recordFolder));
    return "";
  } catch (const std::exception& error) {
    return error.what();
  }
}

namespace {

record::AsFoundRun asFoundRunOf(const HistoryEntry& entry) {
  // An empty text stands for a missing certificate number; only selected channels with an as-found
  // largest error are kept.
  record::AsFoundRun run{.started = entry.started,
                         .certificate = entry.certificate.value_or(""),
                         .largestErrorCounts = {}};
  for (const auto& channel : entry.channels) {
    if (channel.selected && channel.asFoundLargestCounts) {
      run.largestErrorCounts[channel.channel] = *channel.asFoundLargestCounts;
    }
  }
  return run;
}

}  // namespace

std::vector<record::AsFoundRun> asFoundOverTime(const std::optional<std::string>& target,
                                                const nlohmann::ordered_json& report,
                                                std::ostream& err) {
  // Without --history there is no plot data.
  if (!target) return {};
  // The current run, read from its report with no record folder, supplies the serial to look up.
  const HistoryEntry current = historyEntryFromReport(report, std::nullopt);
  if (!current.serial) return {};
  std::vector<record::AsFoundRun> runs;
  try {
    for (const auto& earlier : openHistoryStore(*target)->runsOf(*current.serial)) {
      runs.push_back(asFoundRunOf(earlier));
    }
  } catch (const std::exception& error) {
    // A store that cannot be read costs only the plot: a message, and the certificate goes on
    // without it.
    err << "quorin-cal: the certificate has no plot of the earlier calibrations: " << error.what()
        << std::endl;
    return {};
  }
  // With no stored run there is nothing to compare, so the current run alone is not returned.
  if (runs.empty()) return {};
  // The current run goes last, after every stored run.
  runs.push_back(asFoundRunOf(current));
  return runs;
}

}  // namespace quorin::cli
