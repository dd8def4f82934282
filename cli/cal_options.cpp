#include "cli/cal_options.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>
#include <sstream>

#include "cli/history_store.h"
#include "engine/calibration_run.h"
#include "record/station_profile.h"

namespace quorin::cli {

namespace {

// Enough for a reference a hundred times noisier than the simulated one; more
// scans than this only lengthen the run.
constexpr int kMaxScans = 1000;

// A whole decimal number and nothing else.
template <typename Int>
std::optional<Int> parseInteger(std::string_view text) {
  Int value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// A finite number in the C locale's notation, with an optional leading minus.
std::optional<double> parseNumber(const std::string& text) {
  if (text.empty() || text.find_first_not_of("-0123456789.") != std::string::npos ||
      text.find('-', 1) != std::string::npos) {
    return std::nullopt;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

void checkCombinations(const CalOptions& options) {
  if (options.restoreFolder && options.identity) {
    throw UsageError("--restore and --identity each load tables: choose one");
  }
  if ((options.tolerance || options.toleranceGiven) && !options.verify) {
    throw UsageError("--tolerance judges the as-left errors of --verify: add --verify");
  }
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
  if (options.list &&
      (options.reportFile || options.recordFolder || options.restoreFolder || options.identity ||
       options.verify || options.asFound || options.eventsFile || options.targetDevice ||
       options.stationFile || options.stationDefault)) {
    throw UsageError("--list only lists the boards: not with an option of a run");
  }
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
  const auto index = parseInteger<int>(text);
  if (index && *index >= -1 && *index <= 3) return index;
  return std::nullopt;
}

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
    const std::size_t dash = item.find('-');
    const auto first = parseInteger<int>(item.substr(0, dash));
    const auto last = dash == std::string::npos ? first : parseInteger<int>(item.substr(dash + 1));
    if (!first || !last || *first < 0 || *last > 15 || *first > *last) return std::nullopt;
    for (int ch = *first; ch <= *last; ++ch) channels[static_cast<std::size_t>(ch)] = true;
    ++count;
  }
  if (count == 0 || text.back() == ',') return std::nullopt;
  return channels;
}

CalOptions parseOptions(std::span<const std::string> args) {
  CalOptions options;
  bool libraryChosen = false;
  const auto chooseLibrary = [&](DeviceLibraryChoice::Kind kind, std::string path) {
    if (libraryChosen) throw UsageError("choose one device library: --simulate or --library, once");
    libraryChosen = true;
    options.library = {kind, std::move(path)};
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // "--" ends the options; quorin-cal takes no other arguments.
    if (arg == "--") {
      if (i + 1 < args.size()) throw UsageError("unexpected argument '" + args[i + 1] + "'");
      break;
    }
    // Every option but the flags takes the next argument, or "--name=value".
    std::string name = arg;
    std::optional<std::string> value;
    if (const std::size_t equals = arg.find('=');
        arg.rfind("--", 0) == 0 && equals != std::string::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
    }
    const auto takeValue = [&]() -> std::string {
      if (value) return *value;
      if (i + 1 >= args.size()) throw UsageError(name + " needs a value");
      return args[++i];
    };
    const auto noValue = [&] {
      if (value) throw UsageError(name + " takes no value");
    };

    if (name == "--help" || name == "-h") {
      noValue();
      options.help = true;
    } else if (name == "--version") {
      noValue();
      options.version = true;
    } else if (name == "--verify") {
      noValue();
      options.verify = true;
    } else if (name == "--simulate") {
      chooseLibrary(DeviceLibraryChoice::Kind::SimulatedBench, value.value_or(""));
      if (value && value->empty()) throw UsageError("--simulate= needs a bench description file");
    } else if (name == "--library") {
      chooseLibrary(DeviceLibraryChoice::Kind::File, takeValue());
      if (options.library.path.empty()) throw UsageError("--library needs a path");
    } else if (name == "--range") {
      const std::string text = takeValue();
      const auto range = parseRange(text);
      if (!range) throw UsageError("--range: '" + text + "' is not -1 to 3 or a range caption");
      options.range = *range;
      options.rangeNamed = true;
    } else if (name == "--offset") {
      options.offset = takeValue();
    } else if (name == "--channels") {
      const std::string text = takeValue();
      const auto channels = parseChannels(text);
      if (!channels) {
        throw UsageError("--channels: '" + text + "' is not all, none or a list like 0-3,7");
      }
      options.channels = *channels;
      options.channelsNamed = text != "all";
    } else if (name == "--delay") {
      const std::string text = takeValue();
      const auto delay = parseInteger<std::int32_t>(text);
      if (!delay || *delay < 0) {
        throw UsageError("--delay: '" + text + "' is not a number of milliseconds");
      }
      options.delayMs = *delay;
    } else if (name == "--report") {
      options.reportFile = takeValue();
      if (options.reportFile->empty()) throw UsageError("--report needs a file name");
    } else if (name == "--as-found") {
      noValue();
      options.asFound = true;
    } else if (name == "--tolerance") {
      const std::string text = takeValue();
      const auto tolerance = parseTolerance(text);
      if (!tolerance) {
        throw UsageError("--tolerance: '" + text +
                         "' is not a number of counts above 0, nor mV (0.3mV) or % of the "
                         "range's span (0.01%)");
      }
      options.tolerance.reset();
      options.toleranceGiven.reset();
      if (tolerance->unit == ToleranceUnit::Counts) {
        options.tolerance = tolerance->value;
      } else {
        options.toleranceGiven = *tolerance;
      }
    } else if (name == "--record") {
      options.recordFolder = takeValue();
      if (options.recordFolder->empty()) throw UsageError("--record needs a folder");
    } else if (name == "--restore") {
      options.restoreFolder = takeValue();
      if (options.restoreFolder->empty()) throw UsageError("--restore needs a record folder");
    } else if (name == "--points") {
      const std::string text = takeValue();
      const auto points = parseInteger<int>(text);
      if (!points || *points < 2 || *points > kMaxCurvePoints) {
        throw UsageError("--points: '" + text + "' is not a number of codes from 2 to 65");
      }
      options.points = *points;
    } else if (name == "--scans") {
      const std::string text = takeValue();
      const auto scans = parseInteger<int>(text);
      if (!scans || *scans < 1 || *scans > kMaxScans) {
        throw UsageError("--scans: '" + text + "' is not a number of scans from 1 to 1000");
      }
      options.scans = *scans;
    } else if (name == "--max-drift") {
      const std::string text = takeValue();
      const auto drift = parseNumber(text);
      if (!drift || *drift <= 0) {
        throw UsageError("--max-drift: '" + text + "' is not a number of counts above 0");
      }
      options.maxDrift = *drift;
    } else if (name == "--identity") {
      noValue();
      options.identity = true;
    } else if (name == "--station") {
      // --station alone takes the default place; a file follows it as the
      // next argument or after "=".
      if (!value && i + 1 < args.size() && args[i + 1].rfind('-', 0) != 0) value = args[++i];
      if (value && value->empty()) throw UsageError("--station= needs a station profile file");
      options.stationFile = value;
      options.stationDefault = !value;
    } else if (name == "--serial" || name == "--operator" || name == "--customer") {
      const std::string text = takeValue();
      if (text.find_first_not_of(" \t") == std::string::npos) {
        throw UsageError(name + " needs a text");
      }
      (name == "--serial"     ? options.serial
       : name == "--operator" ? options.operatorName
                              : options.customer) = text;
    } else if (name == "--temperature" || name == "--humidity") {
      const std::string text = takeValue();
      const auto number = parseNumber(text);
      const bool temperature = name == "--temperature";
      if (temperature && (!number || *number < kLowestTemperatureCelsius ||
                          *number > kHighestTemperatureCelsius)) {
        throw UsageError("--temperature: '" + text + "' is not -40 to 85 degrees Celsius");
      }
      if (!temperature && (!number || *number < 0 || *number > 100)) {
        throw UsageError("--humidity: '" + text + "' is not 0 to 100 % relative humidity");
      }
      (temperature ? options.temperatureCelsius : options.humidityPercent) = *number;
    } else if (name == "--decision") {
      const std::string text = takeValue();
      const auto rule = parseDecisionRule(text);
      if (!rule) throw UsageError("--decision: '" + text + "' is not simple or guarded");
      options.decision = *rule;
    } else if (name == "--allow-overdue-reference") {
      noValue();
      options.allowOverdueReference = true;
    } else if (name == "--force") {
      noValue();
      options.force = true;
    } else if (name == "--exit-codes") {
      const std::string text = takeValue();
      if (text != "design" && text != "line") {
        throw UsageError("--exit-codes: '" + text + "' is not design or line");
      }
      options.exitCodes = text == "line" ? ExitCodes::Line : ExitCodes::Design;
    } else if (name == "--events") {
      options.eventsFile = takeValue();
      if (options.eventsFile->empty()) throw UsageError("--events needs a file name or -");
    } else if (name == "--quiet") {
      noValue();
      options.quiet = true;
    } else if (name == "--target") {
      const std::string text = takeValue();
      const auto index = parseInteger<std::uint32_t>(text);
      if (!index || *index >= kMaxDevices) {
        throw UsageError("--target: '" + text + "' is not a device index from 0 to 31");
      }
      options.targetDevice = *index;
    } else if (name == "--list") {
      noValue();
      options.list = true;
    } else if (name == "--history") {
      options.history = takeValue();
      if (options.history->empty()) throw UsageError("--history needs a database");
      if (!historySupported()) {
        throw UsageError(
            "--history: this quorin-cal was built without the calibration history (no SQLite "
            "on this platform's build)");
      }
    } else {
      throw UsageError("unknown argument '" + arg + "'");
    }
  }
  checkCombinations(options);
  return options;
}

std::string helpText() {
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
