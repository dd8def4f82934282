/*
 * Builds the ordered JSON report of one run from ReportInputs. reportDocument lays out the
 * top-level fields and hands each section to a helper in the anonymous namespace. These helpers
 * write non-finite numbers and empty optionals as null and pass free text through jsonText, so the
 * output stays valid UTF-8. Each channel entry combines the run's own readings, an as-found
 * measurement, the as-left measurement with its tolerance verdict, and the curve the table was
 * built from. rangeCaption, outcomeName and productIdText give the strings a restore later checks
 * when it reads the report back.
 */
#include "record/report.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "engine/cal_file.h"
#include "engine/errors.h"
#include "engine/number_formats.h"
#include "engine/pending_file.h"
#include "engine/shared_device_library.h"
#include "engine/system_queries.h"
#include "engine/working_folder.h"

namespace quorin::record {

namespace {

using Json = nlohmann::ordered_json;

// JSON has no NaN or infinity, so such values are written as null explicitly and a reader sees an
// unmeasured value as null.
Json number(double value) {
  return std::isfinite(value) ? Json(value) : Json(nullptr);
}

template <typename T>
Json optional(const std::optional<T>& value) {
  // An empty optional becomes null rather than a missing key, so the key is present in each
  // report.
  return value ? Json(*value) : Json(nullptr);
}

Json optionalText(const std::optional<std::string>& value) {
  // Like optional, but the text goes through jsonText first, so stray bytes in a path or name
  // cannot break the document's UTF-8.
  return value ? Json(jsonText(*value)) : Json(nullptr);
}

const char* libraryKindName(DeviceLibraryChoice::Kind kind) {
  switch (kind) {
    case DeviceLibraryChoice::Kind::Boards:
      return "boards";
    case DeviceLibraryChoice::Kind::File:
      return "file";
    case DeviceLibraryChoice::Kind::SimulatedBench:
      return "simulated";
  }
  // Reached only for a value outside the three enumerators; it falls back to the boards name.
  return "boards";
}

// The options as given, as the first reports wrote them.
Json optionsJson(const CalOptions& options, const std::string& offset) {
  // Lists the indices whose flag is set, in ascending order: flags set for channels 0 and 3 give
  // [0, 3].
  Json channels = Json::array();
  for (std::size_t ch = 0; ch < options.channels.size(); ++ch) {
    if (options.channels[ch]) channels.push_back(ch);
  }
  const bool simulated = options.library.kind == DeviceLibraryChoice::Kind::SimulatedBench;
  // bench is set only for a simulated run given a bench file, and library only for a File library;
  // a Boards run leaves both null.
  return {
      {"simulate", simulated},
      {"bench", simulated && !options.library.path.empty() ? Json(jsonText(options.library.path))
                                                           : Json(nullptr)},
      {"library", options.library.kind == DeviceLibraryChoice::Kind::File
                      ? Json(jsonText(options.library.path))
                      : Json(nullptr)},
      {"range", options.range},
      {"offset", jsonText(offset)},
      {"channels", channels},
      {"delay", options.delayMs},
      {"verify", options.verify},
  };
}

Json deviceJson(const DeviceDescription& device) {
  Json description = nullptr;
  if (device.benchText) {
    try {
      // A bench description that parses as JSON is embedded as structure; anything else is kept as
      // an escaped string, so the report still parses.
      description = Json::parse(*device.benchText);
    } catch (const Json::exception&) {
      description = Json(jsonText(*device.benchText));
    }
  }
  return {
      {"kind", libraryKindName(device.kind)},
      {"path", device.kind == DeviceLibraryChoice::Kind::SimulatedBench
                   ? Json(nullptr)
                   : Json(jsonText(device.libraryPath))},
      {"benchFile", optionalText(device.benchFile)},
      {"benchDescription", description},
      {"notice", device.notice.empty() ? Json(nullptr) : Json(jsonText(device.notice))},
  };
}

Json boardsJson(const BoardSelection& boards, const BoardIdentities& ids) {
  Json reference = nullptr;
  // A board is written only when it was selected (index 0 or above) and answered with a product
  // ID; otherwise its entry is null.
  if (boards.AIDevice >= 0 && ids.reference) {
    reference = {{"deviceIndex", boards.AIDevice},
                 {"productId", productIdText(*ids.reference)},
                 {"inputs", kScanInputs}};
  }
  Json target = nullptr;
  // adInputs is taken from the lowest bit of the target's product ID: true when that bit is clear.
  if (boards.AODevice >= 0 && ids.target) {
    target = {{"deviceIndex", boards.AODevice},
              {"productId", productIdText(*ids.target)},
              {"channels", boards.AOChannels},
              {"adInputs", (*ids.target & 1) == 0}};
  }
  return {{"reference", reference}, {"target", target}};
}

// The range item's volts: low end, high end and span.
struct RangeVolts {
  int low;
  int high;
};
// Indexed by range item 0 to 3; the span is high minus low, so item 3, -10 to 10 V, has a 20 V
// span.
constexpr RangeVolts kRangeVolts[] = {{0, 5}, {-5, 5}, {0, 10}, {-10, 10}};

Json rangeJson(int index) {
  // An index outside the table still records the index given, with every derived field null, so
  // the report shows what was asked.
  if (index < 0 || index > 3) {
    return {{"index", index},
            {"caption", nullptr},
            {"lowVolts", nullptr},
            {"highVolts", nullptr},
            {"spanVolts", nullptr}};
  }
  const RangeVolts volts = kRangeVolts[index];
  return {{"index", index},
          {"caption", rangeCaption(index)},
          {"lowVolts", volts.low},
          {"highVolts", volts.high},
          {"spanVolts", volts.high - volts.low}};
}

Json measurementJson(const ChannelMeasurement& channel, const char* source, int scans,
                     const RangeSettings& range, bool markCalibrationPoints = false) {
  Json points = Json::array();
  for (const auto& point : channel.points) {
    // Each point keeps its mean, scatter and error in counts and the error again in millivolts of
    // the range.
    points.push_back({{"code", point.code},
                      {"meanCounts", number(point.counts)},
                      {"stdDevCounts", number(point.stdDev)},
                      {"errorCounts", number(point.error)},
                      {"errorMillivolts", number(countsToMillivolts(point.error, range))}});
    // The calibrationPoint flag is added only when asked, so other measurements carry no such key.
    if (markCalibrationPoints) points.back()["calibrationPoint"] = point.calibrationPoint;
  }
  // With a code unmeasured the largest error is not known.
  const VerifyPoint& worst = channel.worstPoint();
  const bool complete = channel.complete();
  return {
      {"source", source},
      {"scans", scans},
      {"points", points},
      {"largestErrorCounts", complete ? number(worst.error) : Json(nullptr)},
      {"largestErrorMillivolts",
       complete ? number(countsToMillivolts(worst.error, range)) : Json(nullptr)},
      {"largestErrorCode", complete ? Json(worst.code) : Json(nullptr)},
  };
}

// The run's own two readings, as the as-found record of a run that did not
// measure before its identity loads.
ChannelMeasurement runReadings(const RunResult& result, std::size_t ch) {
  // Builds a two-point measurement from the run's own low and high readings, each error being
  // reading minus code: a reading of kLowCode + 1.5 gives an error of 1.5.
  ChannelMeasurement channel;
  channel.channel = static_cast<int>(ch);
  channel.selected = result.ChannelSelected[ch];
  channel.points = {
      {kLowCode, result.LowCounts[ch], result.LowCounts[ch] - kLowCode},
      {kHighCode, result.HighCounts[ch], result.HighCounts[ch] - kHighCode},
  };
  // worst picks whichever point has the larger absolute error; a tie picks the low point.
  channel.worst = std::fabs(channel.points[1].error) > std::fabs(channel.points[0].error) ? 1 : 0;
  return channel;
}

// The readings a run made its table from, each with its distance from the
// straight line through the first and the last: what a two-point table
// would leave of the curve, the residual before.
Json curveJson(const RunResult& result, std::size_t ch) {
  const std::vector<double>& counts = result.curveCounts[ch];
  const std::vector<std::uint16_t>& codes = result.curveCodes;
  // The chord's slope in counts per code: 100.4 at code 100 and 60000.0 at code 60000 give 59899.6
  // / 59900, about 0.999993.
  const double slope = (counts.back() - counts.front()) / (codes.back() - codes.front());
  Json points = Json::array();
  // The loop stops at the shorter of the two vectors.
  for (std::size_t p = 0; p < codes.size() && p < counts.size(); ++p) {
    // residualCounts is the reading minus this chord, so the first and last points come out at 0
    // and the others show the curvature a two-point table would leave.
    const double line = counts.front() + slope * (codes[p] - codes.front());
    points.push_back({{"code", codes[p]},
                      {"meanCounts", number(counts[p])},
                      {"errorCounts", number(counts[p] - codes[p])},
                      {"residualCounts", number(counts[p] - line)}});
  }
  // When the first code was read again at the end, driftCounts is that reading minus the first;
  // without it both fields are null.
  const std::optional<double>& again = result.repeatedFirstCounts[ch];
  return {
      {"points", points},
      {"firstCodeAgainCounts", again ? number(*again) : Json(nullptr)},
      {"driftCounts", again ? number(*again - counts.front()) : Json(nullptr)},
  };
}

// A channel's as-found measurement: measured before the 1-to-1 load, or the
// run's own readings on it; null for a channel neither measured.
Json asFoundJson(const ReportInputs& in, std::size_t k) {
  const RunResult& result = in.result;
  // A measured as-found is used only for a selected channel that lies inside the measured vector.
  if (in.asFound && k < in.asFound->size() && (*in.asFound)[k].selected) {
    return measurementJson((*in.asFound)[k], "measured before the 1-to-1 load", kVerifyScans,
                           in.state.range);
  }
  // The run's readings stand in only when no as-found measurement exists at all, and count as one
  // scan; a run that measured but left this channel out gets null.
  if (!in.asFound && result.readingsTaken && result.ChannelSelected[k]) {
    return measurementJson(runReadings(result, k), "the run's readings on the 1-to-1 table", 1,
                           in.state.range);
  }
  return nullptr;
}

// The verification's summary of a channel: its points and its largest
// as-left error, none when a point went unmeasured.
Json verificationJson(const ChannelVerification& checked, const RangeSettings& range) {
  Json points = Json::array();
  for (const auto& point : checked.points) {
    points.push_back(
        {{"code", point.code}, {"counts", number(point.counts)}, {"error", number(point.error)}});
  }
  // asFoundError is written in every case, but the as-left fields need every point measured.
  const VerifyPoint& worst = checked.worstPoint();
  const bool complete = checked.complete();
  return {
      {"asFoundError", number(checked.asFoundError)},
      {"asLeftError", complete ? number(worst.error) : Json(nullptr)},
      {"asLeftErrorMillivolts",
       complete ? number(countsToMillivolts(worst.error, range)) : Json(nullptr)},
      {"asLeftErrorCode", complete ? Json(worst.code) : Json(nullptr)},
      {"points", points},
  };
}

Json channelsJson(const ReportInputs& in) {
  const RunResult& result = in.result;
  const RangeSettings& range = in.state.range;
  Json channels = Json::array();
  // One entry per output channel of the target, 0 to AOChannels - 1, whether selected or not; the
  // readings are null when the run took none.
  for (std::int32_t ch = 0; ch < in.state.boards.AOChannels; ++ch) {
    const auto k = static_cast<std::size_t>(ch);
    Json channel = {
        {"channel", ch},
        {"selected", result.ChannelSelected[k]},
        {"lowCounts", result.readingsTaken ? number(result.LowCounts[k]) : Json(nullptr)},
        {"highCounts", result.readingsTaken ? number(result.HighCounts[k]) : Json(nullptr)},
        {"file", optional(result.files[k])},
        {"uploadStatus", optional(result.uploadStatuses[k])},
        {"sha256", optional(in.sha256[k])},
    };

    // Set after the initializer so that a null as-found still appears as a key.
    channel["asFound"] = asFoundJson(in, k);

    const ChannelVerification* checked =
        in.asLeft && k < in.asLeft->size() ? &(*in.asLeft)[k] : nullptr;
    // A non-empty curveCodes means the table was built from a measured curve; only then are the
    // as-left points marked as calibration points or not.
    const bool measuredCurve = !result.curveCodes.empty();
    channel["asLeft"] = checked ? measurementJson(*checked, "measured after the run", kVerifyScans,
                                                  range, measuredCurve)
                                : Json(nullptr);
    // A verdict needs an as-left measurement, a tolerance and a selected channel; otherwise it is
    // null.
    channel["verdict"] = checked && in.options.tolerance && checked->selected
                             ? Json(toleranceVerdict(*checked, *in.options.tolerance))
                             : Json(nullptr);

    // Unlike asLeft, verification is added only with an as-left measurement, so otherwise the key
    // is absent rather than null.
    if (checked) channel["verification"] = verificationJson(*checked, range);
    // A channel whose curve was not read gets no curve key, even when other channels have one.
    if (measuredCurve && result.readingsTaken && !result.curveCounts[k].empty()) {
      channel["curve"] = curveJson(result, k);
    }
    channels.push_back(channel);
  }
  return channels;
}

Json verdictJson(const ReportInputs& in) {
  // Without both a tolerance and an as-left measurement there is no verdict, and a restore treats
  // the null as not judged.
  if (!in.options.tolerance || !in.asLeft) return nullptr;
  Json failed = Json::array();
  Json notVerified = Json::array();
  for (const auto& channel : *in.asLeft) {
    if (!channel.selected) continue;
    const std::string verdict = toleranceVerdict(channel, *in.options.tolerance);
    // Unselected channels were skipped above, so only selected ones land in either list.
    if (verdict == "fail") failed.push_back(channel.channel);
    if (verdict == "not verified") notVerified.push_back(channel.channel);
  }
  // passed needs both lists empty, so an unverified channel fails the run as surely as one out of
  // tolerance.
  return {{"toleranceCounts", *in.options.tolerance},
          {"passed", failed.empty() && notVerified.empty()},
          {"failedChannels", failed},
          {"notVerifiedChannels", notVerified}};
}

}  // namespace

// Uses the same table as rangeJson: item 1, -5 to 5 V, gives 10; an index outside 0 to 3 gives
// none.
std::optional<double> rangeSpanVolts(int index) {
  if (index < 0 || index > 3) return std::nullopt;
  return kRangeVolts[index].high - kRangeVolts[index].low;
}

// Each string here is among the outcomes a restore accepts when it reads a report back; a new name
// would make its records unreadable.
const char* outcomeName(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::Completed:
      return "completed";
    case RunOutcome::Aborted:
      return "aborted";
    case RunOutcome::NoRange:
      return "no range";
    case RunOutcome::Stopped:
      return "error";
    case RunOutcome::UploadsFailed:
      return "uploads failed";
    case RunOutcome::Interrupted:
      return "interrupted";
    case RunOutcome::InterruptedAfterUpload:
      return "interrupted after upload";
  }
  return "error";
}

DeviceDescription describeDevice(const DeviceLibraryChoice& choice, std::string notice) {
  DeviceDescription device;
  device.kind = choice.kind;
  device.notice = std::move(notice);
  // Boards records the default library name, File keeps the path given, and a simulated bench
  // records its file and text; a simulation without a file records neither.
  switch (choice.kind) {
    case DeviceLibraryChoice::Kind::Boards:
      device.libraryPath = defaultDeviceLibraryName();
      break;
    case DeviceLibraryChoice::Kind::File:
      device.libraryPath = choice.path;
      break;
    case DeviceLibraryChoice::Kind::SimulatedBench:
      if (!choice.path.empty()) {
        device.benchFile = choice.path;
        // The bench loader refuses larger descriptions unread.
        device.benchText = readFileBytes(choice.path, 1u << 20);
      }
      break;
  }
  return device;
}

nlohmann::ordered_json reportDocument(const ReportInputs& in) {
  const RangeSettings& range = in.state.range;
  // counts is given only with an offset in volts and a nonzero range span; otherwise it is null.
  Json offset = {
      {"typed", optionalText(in.options.offset)},
      {"text", jsonText(in.offsetUsed)},
      {"volts", in.offsetVolts ? number(*in.offsetVolts) : Json(nullptr)},
      {"counts",
       in.offsetVolts && range.RangeSpan != 0 ? number(range.GroundOffsetCounts) : Json(nullptr)},
  };
  Json restored = nullptr;
  if (in.restoredFrom) {
    // forced holds the reason the restore needed --force, and is null for a record that earned it.
    restored = {
        {"folder", jsonText(*in.restoredFrom)},
        {"started", optionalText(in.restoredRunStarted)},
        {"outcome", jsonText(in.restoredRunOutcome)},
        {"forced", in.restoreForcedBecause.empty() ? Json(nullptr)
                                                   : Json(jsonText(in.restoreForcedBecause))}};
  }
  Json log = Json::array();
  for (const auto& line : in.log) log.push_back(jsonText(line));

  // ordered_json keeps insertion order, so keys appear in the file as listed; a non-empty
  // in.outcome overrides the name derived from the result.
  Json document = {
      {"format", kReportFormat},
      {"tool", in.tool},
      {"version", quorinVersion()},
      {"mode", in.mode},
      {"started", utcTimestamp(in.started)},
      {"ended", utcTimestamp(in.ended)},
      {"host", jsonText(in.host)},
      {"simulated", in.device.simulated()},
      {"deviceLibrary", deviceJson(in.device)},
      {"boards", boardsJson(in.state.boards, in.boards)},
      {"range", rangeJson(in.options.range)},
      {"groundOffset", offset},
      {"delayMs", in.options.delayMs},
      {"scans", kVerifyScans},
      {"tolerance", optional(in.options.tolerance)},
      {"restoredFrom", restored},
      {"outcome", in.outcome.empty() ? outcomeName(in.result.outcome) : in.outcome},
      {"error", in.error.empty() ? Json(nullptr) : Json(jsonText(in.error))},
      {"verdict", verdictJson(in)},
      {"options", optionsJson(in.options, in.offsetUsed)},
      {"log", log},
      {"channels", channelsJson(in)},
  };
  // method is written only for a run that is not the design run: how many points and scans, the
  // drift limit, and whether the table follows the curve or the two-point line.
  if (!in.measurement.designRun()) {
    document["method"] = {
        {"points", in.measurement.points},
        {"scans", in.measurement.scans},
        {"maxDriftCounts", optional(in.measurement.maxDriftCounts)},
        {"table", in.measurement.followsCurve() ? "the measured curve"
                                                : "the straight line through two points"},
    };
  }
  // Each problem list is added only when non-empty, so a run without problems carries neither key.
  if (!in.asFoundProblems.empty()) document["asFoundProblems"] = in.asFoundProblems;
  if (!in.verificationProblems.empty()) {
    document["verificationProblems"] = in.verificationProblems;
  }
  return document;
}

// Copies well-formed UTF-8 sequences unchanged and replaces each byte that starts no valid
// sequence with four characters, a backslash, x and two upper-case hex digits, then goes on at the
// next byte, so any input becomes valid UTF-8.
std::string jsonText(std::string_view bytes) {
  std::string out;
  std::size_t i = 0;
  const auto continuation = [&](std::size_t at) {
    return at < bytes.size() && (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80;
  };
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    // Stray continuation bytes 0x80 to 0xBF, and the leads 0xC0, 0xC1 and above 0xF4, keep length
    // 0, so they are escaped.
    std::size_t length = 0;
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
    }
    bool valid = length > 0;
    // continuation is false past the end of the input, so a sequence cut short at the end is
    // escaped byte by byte.
    for (std::size_t k = 1; valid && k < length; ++k) valid = continuation(i + k);
    if (valid && length == 3) {
      const auto second = static_cast<unsigned char>(bytes[i + 1]);
      // Rejects overlong three-byte forms (E0 followed by less than A0) and UTF-16 surrogates (ED
      // followed by A0 or more).
      valid = !(lead == 0xE0 && second < 0xA0) && !(lead == 0xED && second >= 0xA0);
    } else if (valid && length == 4) {
      const auto second = static_cast<unsigned char>(bytes[i + 1]);
      // Rejects overlong four-byte forms (F0 followed by less than 90) and code points above
      // U+10FFFF (F4 followed by 90 or more).
      valid = !(lead == 0xF0 && second < 0x90) && !(lead == 0xF4 && second >= 0x90);
    }
    if (valid) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      static const char digits[] = "0123456789ABCDEF";
      out += "\\x";
      out += digits[lead >> 4];
      out += digits[lead & 0xF];
      // Only the lead is escaped; the bytes after it are judged again on their own, so an invalid
      // lead followed by an ASCII byte gives the escape and then that byte unchanged.
      ++i;
    }
  }
  return out;
}

std::string rangeCaption(int index) {
  static const char* const captions[] = {"0-5V",
                                         "\xC2\xB1"
                                         "5V",
                                         "0-10V",
                                         "\xC2\xB1"
                                         "10V"};
  // An index outside 0 to 3 gives an empty caption.
  return index >= 0 && index <= 3 ? captions[index] : "";
}

std::string productIdText(std::uint32_t id) {
  // A restore reads this back and accepts only "0x" with upper-case hex digits and no leading
  // zero.
  return "0x" + HexStr(id);
}

}  // namespace quorin::record
