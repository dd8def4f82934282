/*
 * Turns quorin-cal's argument list into a CalOptions. parseOptions hands each argument to a chain
 * of takers, one per group of options; the first that recognises the name claims it and stores its
 * value, and an argument no taker claims is a usage error. Values are checked as they are read,
 * through OptionArgument's refuse and range helpers or a UsageError thrown here, while rules that
 * tie options together run once after the whole list, so for them the order of options does not
 * matter. parseRange and parseChannels are also exported, and helpText returns the --help text.
 */
#include "cli/cal_options.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>
#include <sstream>
#include <tuple>
#include <utility>

#include "cli/history_store.h"
#include "cli/option_argument.h"
#include "engine/calibration_run.h"
#include "record/station_profile.h"

namespace quorin::cli {

namespace {

// Enough for a reference a hundred times noisier than the simulated one; more
// scans than this only lengthen the run.
constexpr int kMaxScans = 1000;

// A finite number in the C locale's notation, with an optional leading minus.
std::optional<double> parseNumber(const std::string& text) {
  // Filters before from_chars, which would take an exponent or stop early: only digits, '-' and
  // '.' may appear, and '-' only as the first character, so "1e3" and "2-1" fail here.
  if (text.empty() || text.find_first_not_of("-0123456789.") != std::string::npos ||
      text.find('-', 1) != std::string::npos) {
    return std::nullopt;
  }
  double value = 0;
  // from_chars must use up every character, so "1.2.3" stops at the second point and is refused;
  // "-" or "." alone fails with an error. from_chars reads the same whatever the process locale
  // is.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// Each rule throws at the first conflict, so when several conflict the message is the one checked
// first here.
void checkCombinations(const CalOptions& options) {
  if (options.restoreFolder && options.identity) {
    throw UsageError("--restore and --identity each load tables: choose one");
  }
  // Either field counts as a tolerance given.
  if ((options.tolerance || options.toleranceGiven) && !options.verify) {
    throw UsageError("--tolerance judges the as-left errors of --verify: add --verify");
  }
  // points and scans are compared with their defaults 2 and 1, so only values that differ from
  // those count here as measurement options.
  if ((options.restoreFolder || options.identity) &&
      (options.points != 2 || options.scans != 1 || options.maxDrift)) {
    throw UsageError(
        "--points, --scans and --max-drift measure a calibration: not with --restore or "
        "--identity");
  }
  if (options.force && !options.restoreFolder) {
    throw UsageError("--force restores a record that did not complete: add --restore");
  }
  if (options.restoreFolder && (options.rangeNamed || options.offset)) {
    throw UsageError("--restore uses the range and the ground offset of the record");
  }
  // --list runs no calibration, so any option that shapes a run, picks a target or names a station
  // is refused with it.
  if (options.list &&
      (options.reportFile || options.recordFolder || options.restoreFolder || options.identity ||
       options.verify || options.asFound || options.eventsFile || options.targetDevice ||
       options.stationFile || options.stationDefault)) {
    throw UsageError("--list only lists the boards: not with an option of a run");
  }
  // A decision rule needs some tolerance; the guarded rule further needs a station profile, given
  // as a file or by --station alone.
  if (options.decision && !options.tolerance && !options.toleranceGiven) {
    throw UsageError("--decision judges against --tolerance: add --tolerance");
  }
  if (options.history && !options.serial) {
    throw UsageError("--history keeps each board's calibrations by its serial: add --serial");
  }
  if (options.decision == DecisionRule::Guarded && !options.stationFile &&
      !options.stationDefault) {
    throw UsageError(
        "--decision guarded needs the uncertainty, which the reference's accuracy in a station "
        "profile gives: add --station");
  }
}

}  // namespace

// Accepts a caption exactly as listed or a whole number from -1 to 3, -1 choosing no range. Each
// signed range has three spellings in the table, all mapped to one index, so "+-5V" and "1" both
// return 1.
std::optional<int> parseRange(const std::string& text) {
  static const std::pair<const char*, int> captions[] = {
      {"0-5V", 0},
      {"\xC2\xB1"
       "5V",
       1},
      {"\xB1"
       "5V",
       1},
      {"+-5V", 1},
      {"0-10V", 2},
      {"\xC2\xB1"
       "10V",
       3},
      {"\xB1"
       "10V",
       3},
      {"+-10V", 3},
  };
  for (const auto& [caption, index] : captions) {
    if (text == caption) return index;
  }
  // wholeNumber decides which texts are numbers; the bounds are checked here, so "4" parses but is
  // refused.
  const auto index = wholeNumber<int>(text);
  if (index && *index >= -1 && *index <= 3) return index;
  return std::nullopt;
}

// One flag per channel 0 to 15. "all" sets all 16, and "none" returns every flag cleared, an empty
// but valid selection. Otherwise the text is comma-separated items, each a channel or an inclusive
// range: "0-3,7" sets 0, 1, 2, 3 and 7. Overlapping items are allowed and just set a flag again.
std::optional<std::array<bool, 16>> parseChannels(const std::string& text) {
  std::array<bool, 16> channels{};
  if (text == "all") {
    channels.fill(true);
    return channels;
  }
  if (text == "none") return channels;
  std::stringstream items(text);
  std::string item;
  int count = 0;
  while (std::getline(items, item, ',')) {
    // An item with no dash has last equal to first, so "7" is the range 7 to 7.
    const std::size_t dash = item.find('-');
    const auto first = wholeNumber<int>(item.substr(0, dash));
    const auto last = dash == std::string::npos ? first : wholeNumber<int>(item.substr(dash + 1));
    // The bounds are 0 to 15; a reversed range such as "5-2" is refused.
    if (!first || !last || *first < 0 || *last > 15 || *first > *last) return std::nullopt;
    for (int ch = *first; ch <= *last; ++ch) channels[static_cast<std::size_t>(ch)] = true;
    ++count;
  }
  // getline yields no empty last item, so a trailing comma must be caught here. count is tested
  // first, so back() is never reached for an empty text, which yields no item.
  if (count == 0 || text.back() == ',') return std::nullopt;
  return channels;
}

namespace {

// Claims a name in the table and sets its member through the pointer to member, after noValue has
// dealt with any value attached to it. A flag given twice is simply set again.
bool takeFlag(OptionArgument& arg, CalOptions& options) {
  static const std::pair<const char*, bool CalOptions::*> kFlags[] = {
      {"--help", &CalOptions::help},
      {"-h", &CalOptions::help},
      {"--version", &CalOptions::version},
      {"--verify", &CalOptions::verify},
      {"--as-found", &CalOptions::asFound},
      {"--identity", &CalOptions::identity},
      {"--allow-overdue-reference", &CalOptions::allowOverdueReference},
      {"--force", &CalOptions::force},
      {"--quiet", &CalOptions::quiet},
      {"--list", &CalOptions::list},
  };
  for (const auto& [name, flag] : kFlags) {
    if (arg.name() != name) continue;
    arg.noValue();
    options.*flag = true;
    return true;
  }
  return false;
}

// The options that name a file or a folder, and what an empty one is told.
bool takePath(OptionArgument& arg, CalOptions& options) {
  // Each path option is paired with the message for an empty value. A later occurrence replaces an
  // earlier one and is held to the same rule.
  static const std::tuple<const char*, std::optional<std::string> CalOptions::*, const char*>
      kPaths[] = {
          {"--report", &CalOptions::reportFile, "--report needs a file name"},
          {"--record", &CalOptions::recordFolder, "--record needs a folder"},
          {"--restore", &CalOptions::restoreFolder, "--restore needs a record folder"},
          {"--events", &CalOptions::eventsFile, "--events needs a file name or -"},
          {"--history", &CalOptions::history, "--history needs a database"},
      };
  for (const auto& [name, path, whenEmpty] : kPaths) {
    if (arg.name() != name) continue;
    options.*path = arg.value();
    if ((options.*path)->empty()) throw UsageError(whenEmpty);
    return true;
  }
  return false;
}

// --simulate[=FILE] or --library PATH, one of them once.
bool takeLibrary(OptionArgument& arg, CalOptions& options, bool& libraryChosen) {
  using Kind = DeviceLibraryChoice::Kind;
  // Only these two names are claimed; any other returns false for the next taker.
  const bool simulate = arg.name() == "--simulate";
  if (!simulate && arg.name() != "--library") return false;
  // --simulate takes a bench only after "=": a file of its own is optional.
  std::string path = simulate ? arg.inlineValue().value_or("") : arg.value();
  // A second library option of either kind is refused, so --simulate and --library exclude each
  // other as well as themselves.
  if (libraryChosen) throw UsageError("choose one device library: --simulate or --library, once");
  libraryChosen = true;
  // Bare --simulate leaves path empty, which selects the built-in bench; only an explicit "=" with
  // nothing after it is an error.
  if (simulate && arg.hasInlineValue() && path.empty()) {
    throw UsageError("--simulate= needs a bench description file");
  }
  if (!simulate && path.empty()) throw UsageError("--library needs a path");
  options.library = {simulate ? Kind::SimulatedBench : Kind::File, std::move(path)};
  return true;
}

// What the run measures and how: range, offset, channels, delay, points,
// scans, drift.
bool takeRunOption(OptionArgument& arg, CalOptions& options) {
  const std::string& name = arg.name();
  if (name == "--range") {
    const auto range = parseRange(arg.value());
    // The dereference below relies on refuse leaving the function for an unknown range. rangeNamed
    // lets checkCombinations refuse --range with --restore even when the value equals the default.
    if (!range) arg.refuse("-1 to 3 or a range caption");
    options.range = *range;
    options.rangeNamed = true;
  } else if (name == "--offset") {
    // The offset is kept as text and not checked here.
    options.offset = arg.value();
  } else if (name == "--channels") {
    const std::string text = arg.value();
    const auto channels = parseChannels(text);
    if (!channels) arg.refuse("all, none or a list like 0-3,7");
    options.channels = *channels;
    // Only "all" leaves channelsNamed false: "none" or a list marks the selection as named, even a
    // list of every channel.
    options.channelsNamed = text != "all";
  } else if (name == "--delay") {
    // From 0 up to the largest int32; points are bounded by kMaxCurvePoints and scans by
    // kMaxScans.
    options.delayMs = arg.integerFrom<std::int32_t>(0, std::numeric_limits<std::int32_t>::max(),
                                                    "a number of milliseconds");
  } else if (name == "--points") {
    options.points = arg.integerFrom(2, kMaxCurvePoints, "a number of codes from 2 to 65");
  } else if (name == "--scans") {
    options.scans = arg.integerFrom(1, kMaxScans, "a number of scans from 1 to 1000");
  } else if (name == "--max-drift") {
    const auto drift = parseNumber(arg.value());
    // Zero and negative drift are refused; parseNumber has already refused malformed and
    // non-finite text.
    if (!drift || *drift <= 0) arg.refuse("a number of counts above 0");
    options.maxDrift = *drift;
  } else {
    return false;
  }
  return true;
}

// How the run is judged: tolerance and decision rule.
bool takeJudgement(OptionArgument& arg, CalOptions& options) {
  if (arg.name() == "--tolerance") {
    // Counts, millivolts or a percentage of the span all pass through parseTolerance, and
    // setTolerance stores the result.
    const auto tolerance = parseTolerance(arg.value());
    if (!tolerance) {
      arg.refuse(
          "a number of counts above 0, nor mV (0.3mV) or % of the range's span "
          "(0.01%)");
    }
    setTolerance(options, *tolerance);
  } else if (arg.name() == "--decision") {
    const auto rule = parseDecisionRule(arg.value());
    if (!rule) arg.refuse("simple or guarded");
    options.decision = *rule;
  } else {
    return false;
  }
  return true;
}

// What the certificate says of the station, the item and the conditions.
bool takeCertificateOption(OptionArgument& arg, CalOptions& options) {
  const std::string& name = arg.name();
  if (name == "--station") {
    // optionalValue tells bare --station, which selects the default profile, from --station=FILE.
    // Both fields are set each time, so exactly one holds after this option and a later one
    // replaces it.
    const auto file = arg.optionalValue();
    if (file && file->empty()) throw UsageError("--station= needs a station profile file");
    options.stationFile = file;
    options.stationDefault = !file;
  } else if (name == "--serial" || name == "--operator" || name == "--customer") {
    const std::string text = arg.value();
    // A text of only spaces and tabs is refused; any other text is stored as given, blanks
    // included.
    if (text.find_first_not_of(" \t") == std::string::npos) {
      throw UsageError(name + " needs a text");
    }
    (name == "--serial"     ? options.serial
     : name == "--operator" ? options.operatorName
                            : options.customer) = text;
  } else if (name == "--temperature") {
    const auto number = parseNumber(arg.value());
    // Both limits are inclusive; a malformed number is refused like one out of range.
    if (!number || *number < kLowestTemperatureCelsius || *number > kHighestTemperatureCelsius) {
      arg.refuse("-40 to 85 degrees Celsius");
    }
    options.temperatureCelsius = *number;
  } else if (name == "--humidity") {
    const auto number = parseNumber(arg.value());
    // 0 and 100 both pass.
    if (!number || *number < 0 || *number > 100) arg.refuse("0 to 100 % relative humidity");
    options.humidityPercent = *number;
  } else {
    return false;
  }
  return true;
}

// A production line's: its exit statuses and the target it picks.
bool takeLineOption(OptionArgument& arg, CalOptions& options) {
  if (arg.name() == "--exit-codes") {
    const std::string text = arg.value();
    // Only the exact words are accepted; any other value is refused before the assignment.
    if (text != "design" && text != "line") arg.refuse("design or line");
    options.exitCodes = text == "line" ? ExitCodes::Line : ExitCodes::Design;
  } else if (arg.name() == "--target") {
    // An index from 0 to kMaxDevices - 1, which the refusal text gives as 0 to 31.
    options.targetDevice =
        arg.integerFrom<std::uint32_t>(0, kMaxDevices - 1, "a device index from 0 to 31");
  } else {
    return false;
  }
  return true;
}

}  // namespace

// Returns the options only once every argument is claimed and checkCombinations passes; any error
// leaves by an exception, so no partial result is returned.
CalOptions parseOptions(std::span<const std::string> args) {
  CalOptions options;
  bool libraryChosen = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // "--" ends the options; quorin-cal takes no other arguments.
    if (args[i] == "--") {
      // Anything after "--" is refused, since quorin-cal takes no other arguments; a final "--"
      // simply ends parsing.
      if (i + 1 < args.size()) throw UsageError("unexpected argument '" + args[i + 1] + "'");
      break;
    }
    OptionArgument arg(args, i);
    // The takers are tried in order and || stops at the first that claims. Their names do not
    // overlap, so the order only decides how soon a match is found.
    const bool known = takeFlag(arg, options) || takePath(arg, options) ||
                       takeLibrary(arg, options, libraryChosen) || takeRunOption(arg, options) ||
                       takeJudgement(arg, options) || takeCertificateOption(arg, options) ||
                       takeLineOption(arg, options);
    if (!known) throw UsageError("unknown argument '" + args[i] + "'");
    // Checked where --history is read, so a build without history support refuses it at once,
    // before any later argument is parsed.
    if (options.history && arg.name() == "--history" && !historySupported()) {
      throw UsageError(
          "--history: this quorin-cal was built without the calibration history (no SQLite "
          "on this platform's build)");
    }
  }
  // Rules across options run only after every argument is read, so "--verify --tolerance 2" and
  // "--tolerance 2 --verify" are treated alike.
  checkCombinations(options);
  return options;
}

// One text, line for line as --help prints it: kept whole, so that it reads here
// as the operator reads it, and a line too long for a terminal shows at once.
std::string helpText() {
  // The raw string begins right after its opening delimiter and ends with a newline, so it prints
  // with no leading blank line and is returned unchanged.
  return R"(Usage: quorin-cal [OPTION]...
       quorin-cal history --history DB ... (see quorin-cal history --help)
Runs one calibration of the target board's analog outputs against the reference
board, as the Go button of the Quorin window does, in the current directory:
the correction files Cal0.txt to CalF.txt are written there and uploaded.
With --restore or --identity it finds and configures the boards the same way
and loads tables instead of calibrating.

Every log line goes to standard output as it is written; an error that ends
the run goes to standard error.

Options:
  --library PATH    use the device library at PATH instead of the board
                    maker's library found by its name
  --simulate        use the built-in simulated bench: no boards needed
  --simulate=FILE   use the simulated bench described by FILE (JSON)
  --range R         the target's output range: an index 0 to 3 or a caption,
                    0-5V, ±5V (or +-5V), 0-10V, ±10V (or +-10V); -1 chooses
                    none, which ends the run after discovery (default: 1, ±5V)
  --offset TEXT     ground offset in volts, target ground minus reference
                    ground, with the locale's decimal separator or "."
                    (default .000)
  --channels LIST   channels to calibrate: all (every channel the target
                    has), none, or numbers and ranges such as 0-3,7, each of
                    which must be on the target (default: all)
  --delay MS        pause after each identity-table load, in ms (default 0)
  --verify          after a completed run, drive every channel of the target
                    through nine codes from 4096 to 61440, average 8 scans of
                    the reference at each, and print per channel the largest
                    error in counts and millivolts and the code it was at.
                    Readings are converted as the run converts its low
                    readings, ground offset included; the as-found error is
                    the run's own readings against 4096 and 61440, or with
                    --as-found that measurement's largest error. With
                    --points, also its codes and the codes halfway between.
  --report FILE     write a JSON report: the options, every log line, the
                    outcome, per channel its selection, its low and high
                    counts, its file and upload status, and with --verify
                    every verification point (format quorin-report/1, each
                    field described in the README)
  --as-found        before any table changes, drive the selected channels
                    through the nine codes of --verify on the tables the
                    target holds, average 8 scans at each and log the errors
                    as one table; --verify then takes its as-found column
                    from this measurement
  --tolerance N     with --verify: a channel passes when its largest as-left
                    error is at most N counts; any channel that fails is
                    named and makes the exit status 1. N may also be given
                    in millivolts (0.3mV) or in % of the range's span (0.01%)
  --record DIR      keep everything of the run in DIR, which must not exist:
                    report.json, log.txt, each correction file as uploaded,
                    and certificate.html, a page to print and file
  --restore DIR     no calibration: load the correction files kept in the
                    record DIR into the channels they were made for, once
                    each file matches the record's report; the record's
                    range and ground offset apply. A record whose run did
                    not complete, failed its tolerance or was an interrupted
                    restore is refused
  --force           with --restore: restore such a record all the same; the
                    log and the new record say so
  --identity        no calibration: load the 1-to-1 table into the channels
                    of --channels
  --points N        measure N codes (2 to 65) spread evenly from 4096 to 61440
                    and make each table follow the measured curve instead of
                    the straight line through two; the ground offset enters
                    every reading (default 2: the straight line)
  --scans M         average M scans of the reference at each code (default 1)
  --max-drift C     measure code 4096 again after the last code; a channel
                    whose reading moved more than C counts stops the run
                    before any table is written

For a certificate (each in the report and on the record's page):
  --station FILE    the station profile (TOML): the lab, the station's ID,
                    the procedure and the reference standard with its
                    certificate, due date and accuracy; with it every point
                    measured gets its uncertainty and a record its
                    certificate number. --station alone reads
                    $QUORIN_STATION, else station.toml in the user's
                    configuration folder (~/.config/quorin)
  --serial TEXT     the target's serial or asset number
  --operator TEXT   who ran the calibration (default: the profile's)
  --customer TEXT   for whom
  --temperature C   ambient temperature in degrees Celsius, --humidity %RH
  --humidity H      relative humidity (defaults: the profile's)
  --decision RULE   simple (the default: pass when the error is within the
                    tolerance) or guarded (needs --station: pass only when
                    error + U is within, fail when error - U is outside,
                    otherwise indeterminate)
  --allow-overdue-reference
                    calibrate although the reference is past its due date;
                    the page says so in red. Without it such a run is
                    refused with exit status 2 before anything is touched

  --history DB      keep the run in the calibration history DB: a SQLite
                    file, or a PostgreSQL server as postgresql://host/db or
                    a connection string, its password from PGPASSFILE or
                    PGPASSWORD (needs --serial). Stored in one transaction
                    after the record; 'quorin-cal history --help' tells how
                    to read it

For a production line:
  --exit-codes line route on whose fault the end was (see below); design,
                    the default, keeps the statuses of the design
  --events FILE     the run as it goes, one JSON object per line (format
                    quorin-events/1, each field described in the README);
                    -: on standard output, the log then on standard error
  --target INDEX    calibrate the target at device index INDEX (0 to 31)
                    when several answer (default: the highest index)
  --list            list the boards that answer and exit: 0 when a
                    reference and a target answer
  --quiet           no progress line on a terminal (standard error)

  -h, --help        show this text
  --version         show the version
  --                end of the options

The first Ctrl-C (or SIGTERM) stops the run at the next step before the
tables are written, logs "Aborted." and still writes the report. Once the
tables are being written it is answered at once ("the uploads finish first;
the run then ends"), and the run ends after the uploads, without the
verification, with exit status 130 and the report and record written. A
second one ends the program at once.

Exit status:
  0    every selected channel was measured, written and uploaded ("Done."),
       or with --restore or --identity every table was loaded; and with
       --tolerance every one of them is within it
  1    any other end: a board missing, no range, an error, a failed upload,
       a channel named in --channels that the target does not have, a
       verification or as-found measurement with a failed call (not
       verified), a channel outside --tolerance, a report, record or log
       that could not be written; the reason goes to standard error
  2    a usage error, a device library or bench file that cannot be opened,
       a report file that cannot be created, a --record folder that exists
       already, a --restore record that cannot be used, whose files do not
       match its report, or whose run did not complete (without --force),
       a station profile that cannot be used or whose reference is past
       its due date (without --allow-overdue-reference), or another
       calibration running in the current folder (nothing is touched then)
  3    with --decision guarded: no channel failed, but at least one is
       indeterminate (its error within the tolerance by less than U)
  4    with --history: the run completed and its report and record are
       written, but the history could not store it (why: standard error)
  130  interrupted

With --exit-codes line:
  0    every judged channel passed
  1    the target failed: outside --tolerance, a failed call of the target
       (DACSetBoardRange, DACMultiDirect, a 1-to-1 load), implausible
       readings of its outputs, a table it would not take, a channel named
       in --channels that it does not have
  2    usage, nothing touched; also no range and a ground offset that is no
       number
  3    indeterminate (--decision guarded)
  4    the station failed: no reference or no target answers (or none at
       --target), a failed call of the reference (ADC_...), a file that
       cannot be written (a correction file, the log, the event stream, the
       report, the record), the boards' device library cannot be loaded,
       the reference past its due date, no certificate number
  130  interrupted
)";
}

}  // namespace quorin::cli
