/*
 * Draws the certificate's section on a board's as-found error across its calibrations, as an HTML
 * heading and note around an inline SVG plot. placedRuns keeps only the runs with a readable start
 * time and at least one finite error. DriftScale maps those runs across by time and errors up
 * against a limit rounded by niceLimit. asFoundOverTimeSvg builds the frame, then the count axis,
 * the run axis and one group per channel in that order, because the run axis closes the text group
 * the count axis opens. asFoundOverTimeHtml returns nothing unless two runs are placed.
 */
#include "record/certificate_drift.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>

#include "record/certificate_sections.h"

namespace quorin::record {

namespace {

// The pattern must format a single double; the 64-byte buffer truncates longer output rather than
// overrunning.
std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// Seconds since 1970 of "2026-12-16T09:26:53Z" (a fraction of a second is
// ignored); none for anything else.
std::optional<double> secondsOf(const std::string& time) {
  // sscanf stops after the seconds, so a fraction or the trailing "Z" is never read, and text
  // after them does not reject the time.
  int year = 0;
  unsigned month = 0;
  unsigned day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  if (std::sscanf(time.c_str(), "%4d-%2u-%2uT%2d:%2d:%2d", &year, &month, &day, &hour, &minute,
                  &second) != 6) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month),
                                         std::chrono::day(day)};
  // date.ok() rejects months over 12 and days past the month's end; a second of 60 is let through.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60 || hour < 0 || minute < 0 ||
      second < 0) {
    return std::nullopt;
  }
  // Days since the epoch, then the time of day: day 2 at 00:01:05 gives 2*86400 + 65 = 172865.
  const auto days = std::chrono::sys_days(date).time_since_epoch().count();
  return static_cast<double>(days) * 86400 + hour * 3600 + minute * 60 + second;
}

// A run placed on the plot: its time, and whether it measured any channel.
struct Placed {
  const AsFoundRun* run = nullptr;
  double seconds = 0;
};

// A run without a readable time, or whose every channel error is NaN or infinite, is dropped.
// Indices into the result are used as `k` everywhere below, not indices into `runs`.
std::vector<Placed> placedRuns(const std::vector<AsFoundRun>& runs) {
  std::vector<Placed> placed;
  for (const auto& run : runs) {
    const auto seconds = secondsOf(run.started);
    const bool measured =
        std::any_of(run.largestErrorCounts.begin(), run.largestErrorCounts.end(),
                    [](const auto& channel) { return std::isfinite(channel.second); });
    if (seconds && measured) placed.push_back({&run, *seconds});
  }
  return placed;
}

// The smallest of 1, 2, 5 times a power of ten not below `value`; at least 1.
double niceLimit(double value) {
  // Examples: 0 gives 1, 37 climbs to decade 10 and returns 50, and 105 climbs to decade 100 and
  // returns 200. The 1e12 cap stops the climb for huge or infinite values.
  double decade = 1;
  while (decade * 10 < value && decade < 1e12) decade *= 10;
  for (const double step : {1.0, 2.0, 5.0, 10.0}) {
    if (decade * step >= value) return decade * step;
  }
  return decade * 10;
}

// Sixteen colours told apart on screen and in print, one per channel.
constexpr std::array<const char*, 16> kChannelColours = {
    "#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b", "#e377c2", "#7f7f7f",
    "#bcbd22", "#17becf", "#393b79", "#ad494a", "#637939", "#8c6d31", "#7b4173", "#3182bd"};

// Channels past 15 wrap around, so channel 17 shares channel 1's colour.
const char* colourOf(int channel) {
  return kChannelColours[static_cast<std::size_t>(channel) % kChannelColours.size()];
}

}  // namespace

namespace {

// The drawing, in units of the view box.
constexpr double kDriftWidth = 720;
constexpr double kDriftHeight = 250;
constexpr double kDriftLeft = 52;
constexpr double kDriftRight = 620;
constexpr double kDriftTop = 30;
constexpr double kDriftBottom = 206;
constexpr double kDriftMiddle = (kDriftTop + kDriftBottom) / 2;
// Keeps the first and last runs' markers and lines off the frame's left and right edges.
constexpr double kDriftInset = 14;  // the first and last run away from the frame

// Where the k-th placed run and an error land: the runs across by their
// time, the errors up to `limit` counts either way.
class DriftScale {
 public:
  // `placed` is held by reference and must outlive the scale; first_ and last_ are the earliest
  // and latest times, whatever the order of the runs.
  DriftScale(const std::vector<Placed>& placed, double limit) : placed_(placed), limit_(limit) {
    first_ = placed.empty() ? 0 : placed.front().seconds;
    last_ = first_;
    for (const auto& run : placed) {
      first_ = std::min(first_, run.seconds);
      last_ = std::max(last_, run.seconds);
    }
  }

  double limit() const { return limit_; }
  double x(std::size_t k) const {
    // Runs of one instant (a clock set back) are spread evenly instead.
    const bool evenly = last_ <= first_;
    // With times 0 s to 100 s, a run at 25 s gets share 0.25 and x = 52 + 14 + 0.25 * 540 = 201. A
    // lone run sits in the middle.
    const double share = evenly ? (placed_.size() < 2 ? 0.5
                                                      : static_cast<double>(k) /
                                                            static_cast<double>(placed_.size() - 1))
                                : (placed_[k].seconds - first_) / (last_ - first_);
    return kDriftLeft + kDriftInset + share * (kDriftRight - kDriftLeft - 2 * kDriftInset);
  }
  double y(double counts) const {
    // The limit reaches the frame's top and its negative the bottom: with a limit of 50, +25
    // counts lands at 118 - 25/50 * 88 = 74.
    return kDriftMiddle - counts / limit_ * (kDriftBottom - kDriftTop) / 2;
  }

 private:
  const std::vector<Placed>& placed_;
  double limit_;
  double first_ = 0;
  double last_ = 0;
};

// The counts: zero, half the limit and the limit each way, and the axis' name.
std::string driftCountAxisSvg(const DriftScale& scale) {
  const double limit = scale.limit();
  std::string svg;
  // Five grid lines; only the zero line is drawn darker and thicker.
  for (const double value : {limit, limit / 2, 0.0, -limit / 2, -limit}) {
    svg += "<line x1=\"" + format("%.0f", kDriftLeft) + "\" y1=\"" +
           format("%.2f", scale.y(value)) + "\" x2=\"" + format("%.0f", kDriftRight) + "\" y2=\"" +
           format("%.2f", scale.y(value)) + "\" stroke=\"" + (value == 0 ? "#666" : "#e4e4e4") +
           "\" stroke-width=\"" + (value == 0 ? "0.7" : "0.5") + "\"/><text x=\"" +
           format("%.0f", kDriftLeft - 3) + "\" y=\"" + format("%.2f", scale.y(value) + 2.8) +
           "\" text-anchor=\"end\">" + format("%g", value) + "</text>";
  }
  return svg + "<text transform=\"translate(12 " + format("%.0f", kDriftMiddle) +
         ") rotate(-90)\" text-anchor=\"middle\">as found (counts)</text>";
}

// The runs: a grid line at each, its date under it where there is room,
// and this run (the last) marked.
std::string driftRunAxisSvg(const DriftScale& scale, const std::vector<Placed>& placed,
                            const AsFoundRun* thisRun) {
  std::string svg;
  // The right edge of the last date drawn. Each label is taken as 52 units wide, centred on its
  // run.
  double labelEnd = -1e9;
  for (std::size_t k = 0; k < placed.size(); ++k) {
    const bool isThis = placed[k].run == thisRun;
    const double x = scale.x(k);
    svg += "<line x1=\"" + format("%.2f", x) + "\" y1=\"" + format("%.0f", kDriftTop) + "\" x2=\"" +
           format("%.2f", x) + "\" y2=\"" + format("%.0f", kDriftBottom) + "\" stroke=\"" +
           (isThis ? "#888\" stroke-dasharray=\"3 2" : "#ddd") + "\" stroke-width=\"0.5\"/>";
    // A label is drawn only if its left edge clears the previous one: runs at x = 100 and x = 140
    // give the second a left edge of 114, inside 126, so its date is skipped.
    if (x - 26 > labelEnd) {
      svg += "<text x=\"" + format("%.2f", x) + "\" y=\"" + format("%.0f", kDriftBottom + 11) +
             "\" text-anchor=\"middle\">" + htmlEscape(placed[k].run->started.substr(0, 10)) +
             "</text>";
      labelEnd = x + 26;
    }
    if (isThis) {
      // Ending at its line: this run is mostly the last, by the legend.
      svg += "<text x=\"" + format("%.2f", x + 3) + "\" y=\"" + format("%.0f", kDriftTop - 3) +
             "\" text-anchor=\"end\">this calibration</text>";
    }
  }
  // The closing </g> ends the group asFoundOverTimeSvg opens before the count axis, so this must
  // be the last axis drawn into it.
  return svg + "<text x=\"" + format("%.0f", kDriftRight) + "\" y=\"" +
         format("%.0f", kDriftBottom + 26) +
         "\" text-anchor=\"end\">date of calibration (UTC)</text></g>\n";
}

// One channel: a line through its runs, a circle at each run that measured
// it, and the channel in the legend beside the frame at `legendY`.
std::string driftChannelSvg(const DriftScale& scale, const std::vector<Placed>& placed, int channel,
                            const std::vector<std::pair<std::size_t, double>>& points,
                            double legendY) {
  const char* colour = colourOf(channel);
  std::string svg = "<g class=\"drift-channel\" data-channel=\"" + std::to_string(channel) +
                    "\" fill=\"" + colour + "\">";
  // A single point gets no line, only its circle.
  if (points.size() > 1) {
    std::string line;
    for (const auto& [k, error] : points) {
      line += (line.empty() ? "" : " ") + format("%.2f", scale.x(k)) + "," +
              format("%.2f", scale.y(error));
    }
    svg += "<polyline fill=\"none\" stroke=\"" + std::string(colour) +
           "\" stroke-width=\"1.2\" points=\"" + line + "\"/>";
  }
  // Each circle inherits the group's fill colour. Its title gives the exact time, the certificate
  // number if any, and the signed error as a hover tip.
  for (const auto& [k, error] : points) {
    const AsFoundRun& run = *placed[k].run;
    svg += "<circle cx=\"" + format("%.2f", scale.x(k)) + "\" cy=\"" +
           format("%.2f", scale.y(error)) + "\" r=\"2.4\"><title>channel " +
           std::to_string(channel) + ", " + htmlEscape(run.started) +
           (run.certificate.empty() ? "" : " (" + htmlEscape(run.certificate) + ")") + ": " +
           format("%+.2f", error) + " counts</title></circle>";
  }
  // A legend marker and name, right of the frame at `legendY`.
  svg += "<circle cx=\"" + format("%.0f", kDriftRight + 14) + "\" cy=\"" +
         format("%.1f", legendY - 3) + "\" r=\"2.4\"/><text x=\"" +
         format("%.0f", kDriftRight + 20) + "\" y=\"" + format("%.1f", legendY) +
         "\" font-size=\"8.5\" fill=\"#333\">channel " + std::to_string(channel) + "</text>";
  return svg + "</g>\n";
}

}  // namespace

// Points keep the order of `runs`, not of time, so a line joins the runs in the order given even
// when their times go back.
std::string asFoundOverTimeSvg(const std::vector<AsFoundRun>& runs) {
  const std::vector<Placed> placed = placedRuns(runs);
  // A std::map, so channels, and with them the legend, come in ascending channel order.
  std::map<int, std::vector<std::pair<std::size_t, double>>> channels;  // run index, error
  double largest = 0;
  for (std::size_t k = 0; k < placed.size(); ++k) {
    for (const auto& [channel, error] : placed[k].run->largestErrorCounts) {
      if (!std::isfinite(error)) continue;
      channels[channel].emplace_back(k, error);
      largest = std::max(largest, std::fabs(error));
    }
  }
  // The 5 % margin keeps the largest point inside the frame: 40 counts becomes 42 and a limit of
  // 50. With no finite error, largest stays 0 and the limit is 1, so y() never divides by zero.
  const DriftScale scale(placed, niceLimit(largest * 1.05));

  std::string svg = "<svg viewBox=\"0 0 " + format("%.0f", kDriftWidth) + " " +
                    format("%.0f", kDriftHeight) +
                    "\" font-family=\"DejaVu Sans, Liberation Sans, Arial, sans-serif\" "
                    "role=\"img\" aria-label=\"As-found error over time\">\n";
  svg += "<text x=\"" + format("%.0f", kDriftLeft) +
         "\" y=\"16\" font-size=\"11\" font-weight=\"bold\">Largest as-found error at each "
         "calibration</text>\n";
  svg += "<rect x=\"" + format("%.0f", kDriftLeft) + "\" y=\"" + format("%.0f", kDriftTop) +
         "\" width=\"" + format("%.0f", kDriftRight - kDriftLeft) + "\" height=\"" +
         format("%.0f", kDriftBottom - kDriftTop) +
         "\" fill=\"#fff\" stroke=\"#888\" stroke-width=\"0.6\"/>\n";
  svg += "<g font-size=\"8\" fill=\"#333\">" + driftCountAxisSvg(scale);
  // The last run given is taken as this run. If it was not placed, no line is dashed.
  svg += driftRunAxisSvg(scale, placed, runs.empty() ? nullptr : &runs.back());
  double legendY = kDriftTop + 6;
  for (const auto& [channel, points] : channels) {
    svg += driftChannelSvg(scale, placed, channel, points, legendY);
    // One legend line per channel, 11 units apart down from the top of the frame.
    legendY += 11;
  }
  return svg + "</svg>\n";
}

std::string asFoundOverTimeHtml(const std::vector<AsFoundRun>& runs, const std::string& serial) {
  const std::vector<Placed> placed = placedRuns(runs);
  // At least two placed runs are needed for a line; otherwise the page has no section.
  if (placed.size() < 2) return "";
  const auto [earliest, latest] =
      std::minmax_element(placed.begin(), placed.end(),
                          [](const Placed& a, const Placed& b) { return a.seconds < b.seconds; });
  // Safe to take runs.back(): a placed run implies `runs` is not empty.
  const bool thisRunPlaced = placed.back().run == &runs.back();
  // Four placed runs including this one give "3 earlier ones"; if this run is not placed, all four
  // count as earlier.
  const std::size_t earlier = placed.size() - (thisRunPlaced ? 1 : 0);
  return "<h2>As-found error over time</h2>\n<p class=\"note\">The largest as-found error of each "
         "channel of item " +
         htmlEscape(serial) + ", with its sign, in counts of the range: " +
         (thisRunPlaced ? std::string("at this calibration (the dashed line) and ") : "") +
         "at the " + std::to_string(earlier) + " earlier " + (earlier == 1 ? "one" : "ones") +
         " with an as-found measurement that the calibration history holds, from " +
         htmlEscape(earliest->run->started.substr(0, 10)) + " to " +
         htmlEscape(latest->run->started.substr(0, 10)) +
         (thisRunPlaced ? "" : "; this calibration measured no as-found") +
         ". A line that rises or falls from one calibration to the next is that channel's drift "
         "between them.</p>\n<figure class=\"plot\" style=\"width: 100%\">" +
         asFoundOverTimeSvg(runs) + "</figure>\n";
}

}  // namespace quorin::record
