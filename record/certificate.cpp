/*
 * Turns a JSON run report into a printable HTML record, with an inline SVG plot of error against
 * code for each selected channel; the record is a certificate only when the run earned one.
 * certificateHtml reads the mode and tolerance once, then appends sections in a fixed order: page
 * top, certificate issue, identity and conditions, results per channel, uncertainty, problems,
 * correction files, plots, as-found history, and a signature row unless the report has certificate
 * items. Most reads go through field, text, numberOr and fixed, which give a shared null or a
 * placeholder such as "-" when a key is missing or holds another type. Each plot picks its own
 * power-of-ten error range and draws it on a symmetric logarithmic scale.
 */
#include "record/certificate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <utility>

#include "engine/calibration_run.h"

#include "record/certificate_sections.h"

namespace quorin::record {

namespace {

using Json = nlohmann::ordered_json;

// A text field of the report, escaped; `absent` when it is null or missing.
std::string text(const Json& object, const char* key, const char* absent = "-") {
  const auto found = object.find(key);
  // A value of another type, such as a number, also gives `absent`. Callers that test for
  // emptiness pass "" so that a missing field compares equal to the empty string.
  if (found == object.end() || !found->is_string()) return absent;
  return htmlEscape(found->get<std::string>());
}

// Falls back to `absent` for a missing key or a non-number. plotPoints passes NaN, so a missing
// figure later fails std::isfinite and is skipped.
double numberOr(const Json& object, const char* key, double absent) {
  const auto found = object.find(key);
  return found != object.end() && found->is_number() ? found->get<double>() : absent;
}

// A figure as the terminal prints it: fixed decimals; "-" for none.
std::string fixed(const Json& value, int decimals) {
  // A null or missing value prints as "-"; otherwise printf rounding applies, e.g. 0.4567 at 3
  // decimals gives "0.457".
  if (!value.is_number()) return "-";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value.get<double>());
  return text;
}

std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

std::string codeText(const Json& code) {
  // Non-numbers print as "-". A number prints in decimal and hex, with the hex padded to at least
  // four digits, e.g. 4096 gives "4096 (0x1000)".
  if (!code.is_number()) return "-";
  const auto value = code.get<unsigned>();
  char text[32];
  std::snprintf(text, sizeof text, "%u (0x%04X)", value, value);
  return text;
}

std::string toleranceText(double tolerance) {
  return format("%g", tolerance);
}

const Json& field(const Json& object, const char* key) {
  // A missing key returns this shared null by reference, so lookups can be chained. find on a null
  // or other non-object also returns end(), so the next level is null again.
  static const Json none;
  const auto found = object.find(key);
  return found == object.end() ? none : *found;
}

std::vector<PlotPoint> plotPoints(const Json& measurement, const char* key = "errorCounts") {
  std::vector<PlotPoint> points;
  if (!measurement.is_object()) return points;
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  for (const auto& point : field(measurement, "points")) {
    const Json& uncertainty = field(point, "uncertainty");
    const Json& calibrationPoint = field(point, "calibrationPoint");
    // Each point takes the code (0 if absent), the value under `key`, and the expanded uncertainty
    // (NaN if absent). It is marked as between calibration points only when calibrationPoint is
    // explicitly false, not when it is missing.
    points.push_back(
        {numberOr(point, "code", 0), numberOr(point, key, kNan),
         uncertainty.is_object() ? numberOr(uncertainty, "expandedCounts", kNan) : kNan,
         calibrationPoint.is_boolean() && !calibrationPoint.get<bool>()});
  }
  return points;
}

// "17 codes from 4096 to 61440, 8 scans averaged at each; ..." for a run
// measured beyond the design's two points.
std::string methodText(const Json& method) {
  // Defaults of two points and one scan describe the plain two-point method. The code range 4096
  // to 61440 is fixed text, not read from the report.
  const int points = method.value("points", 2);
  const int scans = method.value("scans", 1);
  std::string out = std::to_string(points) + " codes from 4096 to 61440, " + std::to_string(scans) +
                    (scans == 1 ? " scan" : " scans averaged") + " at each; " +
                    (points > 2 ? "each table follows the measured curve"
                                : "each table is the straight line through the two");
  const Json& drift = field(method, "maxDriftCounts");
  if (drift.is_number()) {
    out += "; code 4096 measured again at the end, at most " + format("%g", drift.get<double>()) +
           " counts of drift allowed";
  }
  return out;
}

std::string boardText(const Json& board, bool target) {
  if (!board.is_object()) return "not found";
  std::string out = text(board, "productId") + " at device index " +
                    std::to_string(board.value("deviceIndex", -1));
  // The target lists its channel count and A/D inputs; the reference lists only its input count. A
  // board without deviceIndex shows index -1.
  if (target) {
    out += ", " + std::to_string(board.value("channels", 0)) + " channels, " +
           (board.value("adInputs", false) ? "with" : "without") + " A/D inputs";
  } else {
    out += ", " + std::to_string(board.value("inputs", 0)) + " inputs";
  }
  return out;
}

std::string deviceText(const Json& report) {
  const Json& device = field(report, "deviceLibrary");
  // A simulated run names its bench file instead of a library path, or reads just "simulated
  // bench" when no file string is given.
  if (report.value("simulated", false)) {
    const Json& file = field(device, "benchFile");
    return file.is_string() ? "simulated bench described in " + htmlEscape(file.get<std::string>())
                            : "simulated bench";
  }
  return "device library " + text(device, "path");
}

// Whether the channel's table went in: its upload (or load) answered OK.
bool uploaded(const Json& channel) {
  const Json& status = field(channel, "uploadStatus");
  // Only an unsigned integer 0 counts as uploaded. A missing status, any other number, or a zero
  // held as a signed or floating value reads as not uploaded.
  return status.is_number_unsigned() && status.get<std::uint64_t>() == 0;
}

// "channel 3", "channels 0-3, 7".
std::string channelsText(const std::array<bool, 16>& channels) {
  const auto count = std::count(channels.begin(), channels.end(), true);
  // The singular applies only when exactly one flag is set; zero or several flags give "channels".
  return (count == 1 ? "channel " : "channels ") + ChannelListText(channels);
}

// What was judged, and how each group of channels came out: "channels 0-3
// within ±2 counts; channels 4-15 not calibrated".
std::string verdictText(const Json& report, const std::string& notDone) {
  const Json& verdict = field(report, "verdict");
  std::array<bool, 16> passed{};
  std::array<bool, 16> failed{};
  std::array<bool, 16> unverified{};
  std::array<bool, 16> untouched{};
  // A channel number that is missing or outside 0 to 15 is skipped.
  for (const auto& channel : field(report, "channels")) {
    const int number = channel.value("channel", -1);
    if (number < 0 || number > 15) continue;
    const auto k = static_cast<std::size_t>(number);
    const std::string judged = text(channel, "verdict", "");
    // Upload is tested first, so a channel whose table never went in counts as untouched whatever
    // its verdict says.
    if (!uploaded(channel)) {
      untouched[k] = true;
    } else if (judged == "pass") {
      passed[k] = true;
    } else if (judged == "fail") {
      failed[k] = true;
    } else {
      // Any verdict other than pass or fail, a missing one included, counts as not verified.
      unverified[k] = true;
    }
  }
  const auto any = [](const std::array<bool, 16>& channels) {
    return std::find(channels.begin(), channels.end(), true) != channels.end();
  };
  std::vector<std::string> parts;
  if (verdict.is_object()) {
    const std::string tolerance = toleranceText(numberOr(verdict, "toleranceCounts", 0));
    if (any(passed)) {
      parts.push_back(channelsText(passed) + " within &plusmn;" + tolerance + " counts");
    }
    if (any(failed)) {
      parts.push_back("<span class=\"fail\">" + channelsText(failed) + " outside &plusmn;" +
                      tolerance + " counts</span>");
    }
    if (any(unverified)) {
      parts.push_back("<span class=\"fail\">" + channelsText(unverified) + " not verified</span>");
    }
  } else {
    // With no verdict object, the pass and fail groups are not reported. The reason given depends
    // only on whether the report has a numeric tolerance.
    parts.push_back(field(report, "tolerance").is_number() ? "not judged: no as-left measurement"
                                                           : "no tolerance given");
  }
  // Untouched channels are reported in both branches, with the mode's word such as "not restored".
  // The parts are joined with "; ".
  if (any(untouched)) parts.push_back(channelsText(untouched) + " " + notDone);
  std::string joined;
  for (const auto& part : parts) joined += (joined.empty() ? "" : "; ") + part;
  return joined;
}

// A certificate is earned only by a run that completed and passed all it was
// asked to judge; any other record says in its title how its run ended.
bool earned(const Json& report) {
  const Json& verdict = field(report, "verdict");
  // A completed run with no verdict object still earns a certificate. A verdict object without
  // passed counts as failed.
  return text(report, "outcome", "") == "completed" &&
         !(verdict.is_object() && !verdict.value("passed", false));
}

std::string titleText(const Json& report) {
  const std::string mode = report.value("mode", "calibration");
  if (!earned(report)) {
    const std::string outcome = text(report, "outcome", "");
    // These four outcomes are titled stopped. Any other unearned outcome, including a completed
    // run whose verdict failed, is titled failed, e.g. "Record of a failed calibration".
    const bool stopped = outcome == "interrupted" || outcome == "interrupted after upload" ||
                         outcome == "aborted" || outcome == "no range";
    const char* run = mode == "restore"    ? "restore"
                      : mode == "identity" ? "1-to-1 load"
                                           : "calibration";
    return std::string("Record of a ") + (stopped ? "stopped " : "failed ") + run;
  }
  if (mode == "restore") return "Calibration record: tables restored";
  if (mode == "identity") return "Calibration record: 1-to-1 tables loaded";
  return "Calibration certificate";
}

// Every failed call of the measurements and a flash word that did not read
// back: what a reader of the page must see before any figure.
std::vector<std::string> problemLines(const Json& report) {
  std::vector<std::string> lines;
  const auto calls = [&](const char* key, const char* what) {
    // The same failure, scan after scan, is one line with its count.
    std::vector<std::pair<std::string, int>> counted;
    for (const auto& problem : field(report, key)) {
      if (!problem.is_string()) continue;
      const std::string line = problem.get<std::string>();
      // Counting keeps each problem at the place it first appeared; non-string entries are
      // skipped.
      const auto found = std::find_if(counted.begin(), counted.end(),
                                      [&](const auto& entry) { return entry.first == line; });
      if (found == counted.end()) {
        counted.emplace_back(line, 1);
      } else {
        ++found->second;
      }
    }
    for (const auto& [line, count] : counted) {
      // A problem seen more than once gets its count, e.g. three identical failures give "As
      // found: <text> (3 calls)".
      lines.push_back(std::string(what) + ": " + htmlEscape(line) +
                      (count > 1 ? " (" + std::to_string(count) + " calls)" : ""));
    }
  };
  calls("asFoundProblems", "As found");
  calls("verificationProblems", "Verification");
  for (const auto& line : field(report, "log")) {
    if (!line.is_string()) continue;
    const std::string entry = line.get<std::string>();
    // rfind at position 0 tests for a prefix. A flash-read line is listed unless it is exactly the
    // OK line, so any other status after that prefix appears.
    if (entry.rfind("Mismatch on cal readback", 0) == 0 ||
        entry.rfind("Readback size error", 0) == 0 ||
        (entry.rfind("KORVAX_FlashRead: ", 0) == 0 && entry != "KORVAX_FlashRead: OK")) {
      lines.push_back("Flash word check: " + htmlEscape(entry));
    }
  }
  return lines;
}

std::string selectedWord(const std::string& mode) {
  if (mode == "restore") return "Restored";
  if (mode == "identity") return "1-to-1 loaded";
  return "Calibrated";
}

// The A4 print stylesheet. .fail, .reason and .simulated are the red markings the sections use,
// and break-inside: avoid keeps each plot and the signature row whole on one page.
constexpr const char* kStyle = R"(
@page { size: A4; margin: 12mm 12mm 14mm; }
* { box-sizing: border-box; }
body { font-family: "DejaVu Sans", "Liberation Sans", Arial, sans-serif; font-size: 8.5pt;
       color: #111; margin: 0; }
h1 { font-size: 16pt; margin: 0 0 1mm; }
h2 { font-size: 11pt; margin: 5mm 0 1.5mm; break-after: avoid; }
p { margin: 1mm 0; }
.subtitle { color: #444; margin-bottom: 3mm; }
.reason { border: 1.2pt solid #b00020; background: #fdecee; color: #b00020; font-weight: bold;
          padding: 2mm 3mm; margin: 2mm 0; }
ul.problems { margin: 1mm 0; padding-left: 5mm; color: #b00020; }
.simulated { border: 1.2pt solid #b00020; color: #b00020; font-weight: bold; padding: 2mm 3mm;
             margin: 2mm 0; }
table { border-collapse: collapse; width: 100%; }
th, td { border: 0.4pt solid #999; padding: 0.5mm 1.5mm; text-align: left; vertical-align: top; }
th { background: #eee; font-weight: bold; }
td.n, th.n { text-align: right; font-variant-numeric: tabular-nums; }
td.n { white-space: nowrap; }
table.conditions th { width: 17%; }
table.conditions td { width: 33%; }
.mono { font-family: "DejaVu Sans Mono", "Liberation Mono", monospace; font-size: 7.6pt; }
.fail { color: #b00020; font-weight: bold; }
.command { white-space: nowrap; }
.note { color: #444; font-size: 7.8pt; }
.plots { display: flex; flex-wrap: wrap; justify-content: space-between; }
figure.plot { width: 49%; margin: 0 0 2mm; break-inside: avoid; }
figure.plot svg { width: 100%; height: auto; display: block; }
.signature { margin-top: 6mm; display: flex; gap: 10mm; break-inside: avoid; }
.signature div { flex: 1; border-top: 0.6pt solid #333; padding-top: 1mm; color: #444; }
)";

}  // namespace

namespace {

// The error plot's drawing, in units of the view box; the page scales it to
// its column.
constexpr double kPlotWidth = 360, kPlotHeight = 214;
// The frame spans x 44 to 352 and y 34 to 180 inside the 360 by 214 view box. The margins hold the
// title at y 13, the legend at y 27 and the axis labels.
constexpr double kPlotLeft = 44, kPlotRight = 352, kPlotTop = 34, kPlotBottom = 180;
// The zero line sits at y 107; positive errors plot above it.
constexpr double kPlotMiddle = (kPlotTop + kPlotBottom) / 2;

// Symmetric logarithmic: 0 -> 0, 1 count -> 0.30, 10 -> 1.04, 100 -> 2.0.
double warp(double counts) {
  // Adding 1 before the log keeps 0 at 0 and makes small errors nearly linear. copysign mirrors
  // negative errors below the zero line.
  return std::copysign(std::log10(1 + std::fabs(counts)), counts);
}

// Where a code and an error land on one plot, whose error axis reaches
// `decade` counts either way.
class ErrorScale {
 public:
  // scale_ maps warp(decade) onto half the frame's height, so ±decade lands exactly on the frame's
  // top and bottom. For decade 10, warp is 1.041 and scale_ is about 70.1, so y(10) = 107 - 73 =
  // 34.
  explicit ErrorScale(double decade)
      : decade_(decade), scale_((kPlotBottom - kPlotTop) / 2 / warp(decade)) {}

  double decade() const { return decade_; }
  // The full 16-bit code range spans the frame's width, e.g. code 4096 lands at 44 + 4096/65536 ×
  // 308 = 63.25.
  double x(double code) const { return kPlotLeft + code / 65536 * (kPlotRight - kPlotLeft); }
  double y(double counts) const { return kPlotMiddle - warp(counts) * scale_; }
  std::string xy(double code, double counts) const {
    return format("%.2f", x(code)) + "," + format("%.2f", y(counts));
  }

 private:
  double decade_;
  double scale_;
};

// The largest error the plot must show, a band included, against the
// tolerance; and whether any point has a band.
struct PlotExtent {
  // largest starts at the tolerance, so the tolerance band always fits inside the frame even when
  // every error is smaller.
  double largest = 0;
  bool anyBand = false;
};

PlotExtent plotExtent(std::optional<double> tolerance,
                      std::initializer_list<const std::vector<PlotPoint>*> lines) {
  PlotExtent extent{.largest = tolerance.value_or(0)};
  for (const auto* line : lines) {
    for (const auto& point : *line) {
      // Points with a non-finite error, which are the gaps in a series, neither widen the range
      // nor count as having a band.
      if (!std::isfinite(point.error)) continue;
      const bool band = std::isfinite(point.expanded);
      extent.anyBand = extent.anyBand || band;
      // A band adds its half-width, e.g. an error of -3 with U 1.5 needs 4.5 counts of room.
      extent.largest =
          std::max(extent.largest, std::fabs(point.error) + (band ? point.expanded : 0));
    }
  }
  return extent;
}

std::string plotLegendSvg(std::optional<double> tolerance, bool residual, bool anyBand) {
  // As found and as left always have legend entries, even when empty; the other entries appear
  // only when drawn.
  std::string svg =
      "<g font-size=\"8.5\">"
      "<circle cx=\"50\" cy=\"24\" r=\"2.4\" fill=\"#d9822b\"/>"
      "<text x=\"56\" y=\"27\">as found</text>"
      "<rect x=\"108\" y=\"21.5\" width=\"5\" height=\"5\" fill=\"#1f5fbf\"/>"
      "<text x=\"117\" y=\"27\">as left</text>";
  if (tolerance) {
    svg +=
        "<rect x=\"160\" y=\"20.5\" width=\"12\" height=\"7\" fill=\"#dcefd6\" "
        "stroke=\"#4f8f3f\" stroke-width=\"0.6\" stroke-dasharray=\"2 1.5\"/>"
        "<text x=\"176\" y=\"27\">tolerance &#177;" +
        toleranceText(*tolerance) + " counts</text>";
  }
  if (residual) {
    svg +=
        "<path d=\"M286 21 L289 24 L286 27 L283 24 Z\" fill=\"#7b3fa0\"/>"
        "<text x=\"293\" y=\"27\">curve - line</text>";
  }
  if (anyBand) {
    // On the title's row when the legend's row is full.
    const bool titleRow = residual;
    // The residual entry starts at x 283, so a U entry at x 296 on the same row would overlap it.
    svg +=
        "<rect x=\"296\" y=\"" + std::string(titleRow ? "6.5" : "20.5") +
        "\" width=\"7\" height=\"7\" fill=\"#1f5fbf\" fill-opacity=\"0.22\"/><text x=\"306\" y=\"" +
        (titleRow ? "13" : "27") + "\">U (k = 2)</text>";
  }
  return svg + "</g>\n";
}

// The frame and the tolerance band.
std::string plotFrameSvg(const ErrorScale& scale, std::optional<double> tolerance) {
  // The frame is drawn first, so the grid, bands and series painted later sit on its white fill.
  std::string svg = "<rect x=\"" + format("%.0f", kPlotLeft) + "\" y=\"" +
                    format("%.0f", kPlotTop) + "\" width=\"" +
                    format("%.0f", kPlotRight - kPlotLeft) + "\" height=\"" +
                    format("%.0f", kPlotBottom - kPlotTop) +
                    "\" fill=\"#fff\" stroke=\"#888\" stroke-width=\"0.6\"/>\n";
  if (tolerance) {
    // The band runs from y(+tolerance) to y(-tolerance), so its height is positive. For tolerance
    // 2 and decade 10, y(2) is about 73.6 and y(-2) about 140.4.
    svg += "<rect x=\"" + format("%.2f", kPlotLeft) + "\" y=\"" +
           format("%.2f", scale.y(*tolerance)) + "\" width=\"" +
           format("%.2f", kPlotRight - kPlotLeft) + "\" height=\"" +
           format("%.2f", scale.y(-*tolerance) - scale.y(*tolerance)) +
           "\" fill=\"#dcefd6\" stroke=\"#4f8f3f\" stroke-width=\"0.6\" "
           "stroke-dasharray=\"3 2\"/>\n";
  }
  return svg;
}

// The grid at the nine verification codes, every other one labelled, and
// the axes' names.
std::string codeAxisSvg(const ErrorScale& scale) {
  std::string svg = "<g stroke=\"#ddd\" stroke-width=\"0.5\">";
  for (int k = 0; k <= 8; ++k) {
    // k from 0 to 8 gives the codes 4096, 11264, … 61440, spaced 7168 apart.
    const double code = 4096 + k * 7168;
    svg += "<line x1=\"" + format("%.2f", scale.x(code)) + "\" y1=\"" + format("%.0f", kPlotTop) +
           "\" x2=\"" + format("%.2f", scale.x(code)) + "\" y2=\"" + format("%.0f", kPlotBottom) +
           "\"/>";
  }
  // This text-styling group is left open here and closed by errorAxisSvg, whose labels inherit its
  // font size and colour. The two must therefore be appended in that order.
  svg += "</g>\n<g font-size=\"8\" fill=\"#333\">";
  // Only even k are labelled: 4096, 18432, 32768, 47104 and 61440.
  for (int k = 0; k <= 8; k += 2) {
    const double code = 4096 + k * 7168;
    svg += "<text x=\"" + format("%.2f", scale.x(code)) + "\" y=\"191\" text-anchor=\"middle\">" +
           format("%.0f", code) + "</text>";
  }
  return svg + "<text x=\"" + format("%.0f", kPlotRight) +
         "\" y=\"206\" text-anchor=\"end\">code</text>"
         "<text transform=\"translate(10 " +
         format("%.0f", kPlotMiddle) +
         ") rotate(-90)\" text-anchor=\"middle\">error (counts)</text>";
}

// A grid line at every decade either way, labelled, and the zero line.
std::string errorAxisSvg(const ErrorScale& scale) {
  std::string svg;
  // Labels closer than a line of text to the zero's are left out; the grid
  // line stays.
  const bool labelOnes = scale.y(-1) - kPlotMiddle >= 9;
  // Ticks step down by decades from the range's end to 1, each drawn above and below zero; decade
  // 1 gives only the ±1 lines.
  for (double tick = scale.decade(); tick >= 1; tick /= 10) {
    for (const double value : {tick, -tick}) {
      const bool label = tick > 1 || labelOnes;
      svg += "<line x1=\"" + format("%.0f", kPlotLeft) + "\" y1=\"" +
             format("%.2f", scale.y(value)) + "\" x2=\"" + format("%.0f", kPlotRight) + "\" y2=\"" +
             format("%.2f", scale.y(value)) + "\" stroke=\"#e4e4e4\" stroke-width=\"0.5\"/>";
      if (!label) continue;
      svg += "<text x=\"" + format("%.0f", kPlotLeft - 3) + "\" y=\"" +
             format("%.2f", scale.y(value) + 2.8) + "\" text-anchor=\"end\">" +
             format("%.0f", value) + "</text>";
    }
  }
  // Draws the zero label, then the </g> that closes the group codeAxisSvg opened.
  svg += "<text x=\"" + format("%.0f", kPlotLeft - 3) + "\" y=\"" +
         format("%.2f", kPlotMiddle + 2.8) + "\" text-anchor=\"end\">0</text></g>\n";
  return svg + "<line x1=\"" + format("%.0f", kPlotLeft) + "\" y1=\"" +
         format("%.2f", kPlotMiddle) + "\" x2=\"" + format("%.0f", kPlotRight) + "\" y2=\"" +
         format("%.2f", kPlotMiddle) + "\" stroke=\"#666\" stroke-width=\"0.7\"/>\n";
}

enum class Marker { Circle, Square, Diamond };

// Markers carry no fill of their own, except the hollow square; they take their colour from the
// group seriesSvg opens.
std::string markerSvg(const ErrorScale& scale, const PlotPoint& point, const char* colour,
                      Marker marker) {
  if (marker == Marker::Square) {
    // Hollow where the code lay between calibration points.
    return "<rect x=\"" + format("%.2f", scale.x(point.code) - 2.2) + "\" y=\"" +
           format("%.2f", scale.y(point.error) - 2.2) + "\" width=\"4.4\" height=\"4.4\"" +
           (point.between
                ? " fill=\"#fff\" stroke=\"" + std::string(colour) + "\" stroke-width=\"1\"/>"
                : "/>");
  }
  if (marker == Marker::Diamond) {
    const double cx = scale.x(point.code), cy = scale.y(point.error);
    return "<path d=\"M" + format("%.2f", cx) + " " + format("%.2f", cy - 2.8) + " L" +
           format("%.2f", cx + 2.8) + " " + format("%.2f", cy) + " L" + format("%.2f", cx) + " " +
           format("%.2f", cy + 2.8) + " L" + format("%.2f", cx - 2.8) + " " + format("%.2f", cy) +
           " Z\"/>";
  }
  return "<circle cx=\"" + format("%.2f", scale.x(point.code)) + "\" cy=\"" +
         format("%.2f", scale.y(point.error)) + "\" r=\"2.4\"/>";
}

// The measurements: a line through the points, broken where a reading was
// not a number, and a marker at each.
std::string seriesSvg(const ErrorScale& scale, const std::vector<PlotPoint>& points,
                      const char* colour, Marker marker) {
  std::string out = "<g fill=\"" + std::string(colour) + "\">";
  std::string line;
  const auto flush = [&] {
    // A polyline needs at least two points, which the space between coordinate pairs shows. A lone
    // point between gaps keeps only its marker.
    if (line.find(' ') != std::string::npos) {
      out += "<polyline fill=\"none\" stroke=\"" + std::string(colour) +
             "\" stroke-width=\"1.2\" points=\"" + line + "\"/>";
    }
    line.clear();
  };
  for (const auto& point : points) {
    // A non-finite error ends the current stretch of line, so no segment bridges a missing
    // reading.
    if (!std::isfinite(point.error)) {
      flush();
      continue;
    }
    line += (line.empty() ? "" : " ") + scale.xy(point.code, point.error);
  }
  flush();
  // Markers come after all the lines, so they are painted on top of them.
  for (const auto& point : points) {
    if (std::isfinite(point.error)) out += markerSvg(scale, point, colour, marker);
  }
  return out + "</g>\n";
}

// The uncertainty of each point: a band from error - U to error + U.
std::string bandsSvg(const ErrorScale& scale, const std::vector<PlotPoint>& points,
                     const char* colour) {
  std::string out;
  for (const auto& point : points) {
    // A point needs both a finite error and a finite U to get a band.
    if (!std::isfinite(point.error) || !std::isfinite(point.expanded)) continue;
    const double top = scale.y(point.error + point.expanded);
    const double bottom = scale.y(point.error - point.expanded);
    // Each band is 7 units wide and centred on the code, wider than the 4.4-unit square marker.
    // With no bands at all, nothing is emitted.
    out += "<rect x=\"" + format("%.2f", scale.x(point.code) - 3.5) + "\" y=\"" +
           format("%.2f", top) + "\" width=\"7\" height=\"" + format("%.2f", bottom - top) +
           "\" fill=\"" + colour + "\" fill-opacity=\"0.22\"/>";
  }
  return out.empty() ? out : "<g>" + out + "</g>\n";
}

}  // namespace

std::string errorPlotSvg(int channel, const std::vector<PlotPoint>& asFound,
                         const std::vector<PlotPoint>& asLeft, std::optional<double> tolerance,
                         const std::vector<PlotPoint>& residualBefore) {
  const PlotExtent extent = plotExtent(tolerance, {&asFound, &asLeft, &residualBefore});
  double decade = 1;
  while (decade < extent.largest * 1.05 && decade < 1e12) decade *= 10;
  const ErrorScale scale(decade);

  const std::string title = "Channel " + std::to_string(channel) + ": error against code";
  std::string svg = "<svg viewBox=\"0 0 " + format("%.0f", kPlotWidth) + " " +
                    format("%.0f", kPlotHeight) +
                    "\" font-family=\"DejaVu Sans, Liberation Sans, Arial, sans-serif\" "
                    "role=\"img\" aria-label=\"" +
                    title + "\">\n";
  svg += "<text x=\"" + format("%.0f", kPlotLeft) +
         "\" y=\"13\" font-size=\"11\" font-weight=\"bold\">" + title + "</text>\n";
  // Drawing order sets what covers what: after the legend come the frame and grids, then the
  // bands, as found, the residual, and as left on top.
  svg += plotLegendSvg(tolerance, !residualBefore.empty(), extent.anyBand);
  svg += plotFrameSvg(scale, tolerance);
  svg += codeAxisSvg(scale);
  svg += errorAxisSvg(scale);
  svg += bandsSvg(scale, asFound, "#d9822b");
  svg += bandsSvg(scale, asLeft, "#1f5fbf");
  svg += seriesSvg(scale, asFound, "#d9822b", Marker::Circle);
  if (!residualBefore.empty()) svg += seriesSvg(scale, residualBefore, "#7b3fa0", Marker::Diamond);
  svg += seriesSvg(scale, asLeft, "#1f5fbf", Marker::Square);
  // A channel with neither measurement still gets its frame and axes, plus a "not measured" note.
  if (asFound.empty() && asLeft.empty()) {
    svg += "<text x=\"" + format("%.0f", (kPlotLeft + kPlotRight) / 2) + "\" y=\"" +
           format("%.0f", kPlotMiddle - 6) +
           "\" font-size=\"9\" text-anchor=\"middle\" fill=\"#666\">not measured</text>\n";
  }
  return svg + "</svg>\n";
}

namespace {

// The page's head and its title, with what a reader must see first: that
// this is no certificate, or that the boards were simulated.
std::string pageTopHtml(const Json& report, const std::string& title) {
  // A missing target reads "not found" in both the page title and the subtitle.
  const Json& target = field(field(report, "boards"), "target");
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + title +
      ", target " + (target.is_object() ? text(target, "productId") : std::string("not found")) +
      ", " + text(report, "started") + "</title>\n<style>" + kStyle + certificatePageStyle(report) +
      "</style>\n</head>\n<body>\n";
  html += "<h1>" + title + "</h1>\n";
  html += "<p class=\"subtitle\">Target " +
          (target.is_object() ? text(target, "productId") : std::string("not found")) +
          " &middot; " + text(report, "tool") + " " + text(report, "version") + " &middot; " +
          text(report, "started") + "</p>\n";
  // An unearned run opens with a red box naming its outcome and, when the report holds an error
  // text, that reason.
  if (!earned(report)) {
    const std::string reason = text(report, "error", "");
    html += "<div class=\"reason\">This is no certificate: the run ended &quot;" +
            text(report, "outcome") + "&quot;" + (reason.empty() ? "" : ". " + reason) + "</div>\n";
  }
  // The simulated warning does not depend on the outcome, so an earned certificate from a
  // simulated bench still carries it.
  if (report.value("simulated", false)) {
    html +=
        "<div class=\"simulated\">Simulated bench: no real boards were connected. The figures "
        "below describe a simulation, not an instrument.</div>\n";
  }
  return html;
}

// Identity and conditions.
std::string identityHtml(const Json& report, const std::string& mode,
                         const std::optional<double>& band) {
  const Json& boards = field(report, "boards");
  const Json& target = field(boards, "target");
  const Json& range = field(report, "range");
  const Json& offset = field(report, "groundOffset");
  std::string html;
  std::string offsetText = "-";
  // The offset reads like "0.012 V, typed "0.012""; when no typed string was recorded, it ends ",
  // not given".
  if (offset.is_object()) {
    offsetText = fixed(field(offset, "volts"), 3) + " V";
    const Json& typed = field(offset, "typed");
    offsetText += typed.is_string()
                      ? ", typed &quot;" + htmlEscape(typed.get<std::string>()) + "&quot;"
                      : ", not given";
  }
  std::string rangeText = "none chosen";
  // A range is shown only when it has a caption. Its volts print with no decimals, e.g. -10 and 10
  // give "(-10 V to 10 V)" after the caption.
  if (range.is_object() && field(range, "caption").is_string()) {
    rangeText = text(range, "caption") + " (" + fixed(field(range, "lowVolts"), 0) + " V to " +
                fixed(field(range, "highVolts"), 0) + " V)";
  }
  const std::string error = text(report, "error", "");
  // Each row holds two label and value pairs side by side, matching the stylesheet's 17% and 33%
  // column widths.
  const auto row = [](const std::string& k1, const std::string& v1, const std::string& k2,
                      const std::string& v2) {
    return "<tr><th>" + k1 + "</th><td>" + v1 + "</td><th>" + k2 + "</th><td>" + v2 +
           "</td></tr>\n";
  };
  html += "<h2>Identity and conditions</h2>\n<table class=\"conditions\">\n";
  // The same word closes the verdict's untouched group, e.g. "channels 4-15 not loaded" in
  // identity mode.
  const char* notDone = mode == "restore"    ? "not restored"
                        : mode == "identity" ? "not loaded"
                                             : "not calibrated";
  html += row("Outcome", text(report, "outcome") + (error.empty() ? "" : ": " + error), "Verdict",
              verdictText(report, notDone));
  html += row("Started (UTC)", text(report, "started"), "Ended (UTC)", text(report, "ended"));
  html += row("Host", text(report, "host"), "Tool",
              text(report, "tool") + " " + text(report, "version"));
  html += row("Device library", deviceText(report), "Reference board",
              boardText(field(boards, "reference"), false));
  html += row("Target board", boardText(target, true), "Range", rangeText);
  html += row("Ground offset", offsetText, "Delay after each 1-to-1 load",
              std::to_string(report.value("delayMs", 0)) + " ms");
  html += row("Scans per point", std::to_string(report.value("scans", 0)), "Tolerance",
              band ? "&plusmn;" + toleranceText(*band) + " counts (largest as-left error)"
                   : std::string("none given"));
  const Json& method = field(report, "method");
  // The method row and the restored-from row appear only when the report holds those objects.
  if (method.is_object()) {
    html += "<tr><th>Method</th><td colspan=\"3\">" + methodText(method) + "</td></tr>\n";
  }
  const Json& restored = field(report, "restoredFrom");
  if (restored.is_object()) {
    html += row("Restored from", text(restored, "folder"), "That run began (UTC)",
                text(restored, "started"));
  }
  html += "</table>\n";
  return html;
}

// The result per channel: calibrated or not, the largest errors as found and
// as left, the verdict.
std::string resultPerChannelHtml(const Json& report, const std::string& mode, bool certified) {
  const Json& method = field(report, "method");
  const Json& channels = field(report, "channels");
  std::string html;
  // Header rows repeat on every page a table runs onto.
  html += "<h2>Result per channel</h2>\n<table>\n" + std::string(certified ? "<thead>" : "") +
          "<tr><th class=\"n\">Channel</th><th>" + selectedWord(mode) +
          "</th><th class=\"n\">As found (counts)</th><th class=\"n\">(mV)</th>"
          "<th class=\"n\">at code</th><th class=\"n\">As left (counts)</th>"
          "<th class=\"n\">(mV)</th><th class=\"n\">at code</th><th>Verdict</th></tr>" +
          (certified ? "</thead>" : "") + "\n";
  // The as-found note below describes the first channel that has an as-found object, e.g.
  // "<source>, mean of 8 scans"; later channels are not read for it.
  std::string asFoundSource;
  for (const auto& channel : channels) {
    const Json& found = field(channel, "asFound");
    const Json& left = field(channel, "asLeft");
    if (asFoundSource.empty() && found.is_object()) {
      asFoundSource = text(found, "source") + ", mean of " +
                      std::to_string(found.value("scans", 0)) + " scan" +
                      (found.value("scans", 0) == 1 ? "" : "s");
    }
    const std::string verdict = text(channel, "verdict");
    const Json& status = field(channel, "uploadStatus");
    // The upload cell reads yes, or a red "no (Error N)" for any other numeric status, or plain no
    // when no status was recorded.
    const std::string done = uploaded(channel) ? "yes"
                             : status.is_number()
                                 ? "<span class=\"fail\">no (Error " +
                                       std::to_string(status.get<std::uint64_t>()) + ")</span>"
                                 : "no";
    // A measurement with a code left unmeasured has no largest error: "----".
    const auto figure = [](const Json& measurement, const char* key, int decimals) {
      const Json& value = field(measurement, key);
      // No measurement at all gives "-", from fixed on the shared null; a measurement whose figure
      // is null or missing gives "----".
      return measurement.is_object() && value.is_null() ? std::string("----")
                                                        : fixed(value, decimals);
    };
    const auto code = [](const Json& measurement) {
      const Json& value = field(measurement, "largestErrorCode");
      return measurement.is_object() && value.is_null() ? std::string("----") : codeText(value);
    };
    html += "<tr><td class=\"n\">" + std::to_string(channel.value("channel", 0)) + "</td><td>" +
            done + "</td><td class=\"n\">" + figure(found, "largestErrorCounts", 2) +
            "</td><td class=\"n\">" + figure(found, "largestErrorMillivolts", 3) +
            "</td><td class=\"n\">" + code(found) + "</td><td class=\"n\">" +
            figure(left, "largestErrorCounts", 2) + "</td><td class=\"n\">" +
            figure(left, "largestErrorMillivolts", 3) + "</td><td class=\"n\">" + code(left);
    html +=
        verdict == "fail" || verdict == "not verified" ? "</td><td class=\"fail\">" : "</td><td>";
    html += verdict + "</td></tr>\n";
  }
  // The note's extra clause about calibration points and halfway codes appears only when the
  // method used more than two points.
  html +=
      "</table>\n<p class=\"note\">Largest error over the codes measured, in counts of the "
      "range (1 count = span / 65536) and in millivolts. As found: " +
      (asFoundSource.empty() ? std::string("not measured") : asFoundSource) +
      ". As left: measured after the run at nine codes from 4096 to 61440" +
      (field(method, "points").is_number() && method.value("points", 2) > 2
           ? std::string(", at every calibration point and at every code halfway between two")
           : std::string()) +
      ", mean of " + std::to_string(report.value("scans", 0)) + " scans.</p>\n";
  return html;
}

std::string problemsHtml(const Json& report) {
  std::string html;
  const auto problems = problemLines(report);
  if (!problems.empty()) {
    html += "<h2>Problems</h2>\n<ul class=\"problems\">\n";
    for (const auto& line : problems) html += "<li>" + line + "</li>\n";
    html += "</ul>\n";
  }
  return html;
}

// The files, by their fingerprints.
std::string filesHtml(const Json& report, const std::string& mode, bool certified) {
  const Json& channels = field(report, "channels");
  std::string html;
  html += "<h2>Correction files as uploaded</h2>\n<table>\n" +
          std::string(certified ? "<thead>" : "") +
          "<tr><th class=\"n\">Channel</th><th>File</th><th>Upload</th><th>SHA-256</th></tr>" +
          (certified ? "</thead>" : "") + "\n";
  bool anyFile = false;
  for (const auto& channel : channels) {
    const Json& status = field(channel, "uploadStatus");
    // A channel is listed when it has a file name or a numeric upload status, so a failed upload
    // without a file still shows.
    if (!field(channel, "file").is_string() && !status.is_number()) continue;
    anyFile = true;
    // The upload cell reads "-" with no status, OK for 0, and otherwise "Error" followed by the
    // status.
    const std::string upload = !status.is_number() ? "-"
                               : status.get<unsigned>() == 0
                                   ? "OK"
                                   : "Error " + std::to_string(status.get<unsigned>());
    html += "<tr><td class=\"n\">" + std::to_string(channel.value("channel", 0)) + "</td><td>" +
            text(channel, "file", mode == "identity" ? "1-to-1" : "-") + "</td><td>" + upload +
            "</td><td class=\"mono\">" + text(channel, "sha256") + "</td></tr>\n";
  }
  if (!anyFile) html += "<tr><td colspan=\"4\">none</td></tr>\n";
  html += "</table>\n";
  return html;
}

// The plots of error against code, one per channel selected.
std::string errorPlotsHtml(const Json& report, const std::optional<double>& band) {
  const Json& method = field(report, "method");
  const Json& channels = field(report, "channels");
  std::string html;
  // The legend text mentions the tolerance band only when a tolerance exists, and the residual
  // diamonds and hollow squares only when a method object exists.
  html +=
      "<h2>Error against code</h2>\n<p class=\"note\">Output error in counts at each code "
      "measured: as found (orange circles), as left (blue squares)" +
      std::string(band ? " and the tolerance band (green)" : "") +
      (method.is_object()
           ? std::string(". The purple diamonds are the residual before: the measured curve "
                         "less the straight line through its ends, what a two-point table "
                         "would leave. Hollow squares are codes between calibration points")
           : std::string()) +
      ". The vertical scale is linear within &plusmn;1 count and logarithmic beyond, so "
      "that errors before and after share one picture.</p>\n<div class=\"plots\">\n";
  for (const auto& channel : channels) {
    // Only selected channels get a plot. A channel without a curve passes an empty residual, so
    // neither the diamonds nor their legend entry are drawn.
    if (!channel.value("selected", false)) continue;
    html += "<figure class=\"plot\">" +
            errorPlotSvg(channel.value("channel", 0), plotPoints(field(channel, "asFound")),
                         plotPoints(field(channel, "asLeft")), band,
                         plotPoints(field(channel, "curve"), "residualCounts")) +
            "</figure>\n";
  }
  html += "</div>\n";
  return html;
}

}  // namespace

std::string certificateHtml(const nlohmann::ordered_json& report,
                            const std::vector<AsFoundRun>& asFoundOverTime) {
  const std::string mode = report.value("mode", "calibration");
  const Json& tolerance = field(report, "tolerance");
  // band holds the tolerance only when it is a number. It feeds both the conditions table and the
  // tolerance band of every plot.
  const std::optional<double> band =
      tolerance.is_number() ? std::optional<double>(tolerance.get<double>()) : std::nullopt;
  // certified decides whether tables repeat their headers across pages and whether the signature
  // row is printed.
  const bool certified = hasCertificateItems(report);

  std::string html = pageTopHtml(report, titleText(report));
  html += certificateIssueHtml(report);
  html += identityHtml(report, mode, band);
  html += resultPerChannelHtml(report, mode, certified);
  html += certificateUncertaintyHtml(report);
  html += problemsHtml(report);
  html += filesHtml(report, mode, certified);
  html += errorPlotsHtml(report, band);
  // The serial for the as-found history comes from certificate.item.serial, or "-" when it is
  // absent.
  const Json& serial = field(field(field(report, "certificate"), "item"), "serial");
  html += asFoundOverTimeHtml(asFoundOverTime,
                              serial.is_string() ? serial.get<std::string>() : std::string("-"));

  // The signature row is printed only when the report has no certificate items.
  if (!certified) {
    html +=
        "<div class=\"signature\"><div>Calibrated by</div><div>Checked by</div><div>Date</div>"
        "</div>\n";
  }
  html +=
      "<p class=\"note\">Written by " + text(report, "tool") + " " + text(report, "version") +
      " from report.json in the same folder; each correction file is identified by its "
      "SHA-256, which <span class=\"command\">quorin-cal --restore</span> checks before loading "
      "it.</p>\n" +
      certificateClosingHtml(report) + "</body>\n</html>\n";
  return html;
}

}  // namespace quorin::record
