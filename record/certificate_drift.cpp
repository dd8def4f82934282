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

std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// Seconds since 1970 of "2026-12-16T09:26:53Z" (a fraction of a second is
// ignored); none for anything else.
std::optional<double> secondsOf(const std::string& time) {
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
  if (!date.ok() || hour > 23 || minute > 59 || second > 60 || hour < 0 || minute < 0 ||
      second < 0) {
    return std::nullopt;
  }
  const auto days = std::chrono::sys_days(date).time_since_epoch().count();
  return static_cast<double>(days) * 86400 + hour * 3600 + minute * 60 + second;
}

// A run placed on the plot: its time, and whether it measured any channel.
struct Placed {
  const AsFoundRun* run = nullptr;
  double seconds = 0;
};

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

const char* colourOf(int channel) {
  return kChannelColours[static_cast<std::size_t>(channel) % kChannelColours.size()];
}

}  // namespace

std::string asFoundOverTimeSvg(const std::vector<AsFoundRun>& runs) {
  constexpr double kWidth = 720;
  constexpr double kHeight = 250;
  constexpr double kLeft = 52;
  constexpr double kRight = 620;
  constexpr double kTop = 30;
  constexpr double kBottom = 206;
  constexpr double kInset = 14;  // the first and last run away from the frame

  const std::vector<Placed> placed = placedRuns(runs);
  std::map<int, std::vector<std::pair<std::size_t, double>>> channels;  // run index, error
  double largest = 0;
  for (std::size_t k = 0; k < placed.size(); ++k) {
    for (const auto& [channel, error] : placed[k].run->largestErrorCounts) {
      if (!std::isfinite(error)) continue;
      channels[channel].emplace_back(k, error);
      largest = std::max(largest, std::fabs(error));
    }
  }
  double first = placed.empty() ? 0 : placed.front().seconds;
  double last = first;
  for (const auto& run : placed) {
    first = std::min(first, run.seconds);
    last = std::max(last, run.seconds);
  }
  // Runs of one instant (a clock set back) are spread evenly instead.
  const bool evenly = last <= first;
  const auto x = [&](std::size_t k) {
    const double share =
        evenly
            ? (placed.size() < 2 ? 0.5
                                 : static_cast<double>(k) / static_cast<double>(placed.size() - 1))
            : (placed[k].seconds - first) / (last - first);
    return kLeft + kInset + share * (kRight - kLeft - 2 * kInset);
  };
  const double limit = niceLimit(largest * 1.05);
  const double middle = (kTop + kBottom) / 2;
  const auto y = [&](double counts) { return middle - counts / limit * (kBottom - kTop) / 2; };

  std::string svg = "<svg viewBox=\"0 0 " + format("%.0f", kWidth) + " " + format("%.0f", kHeight) +
                    "\" font-family=\"DejaVu Sans, Liberation Sans, Arial, sans-serif\" "
                    "role=\"img\" aria-label=\"As-found error over time\">\n";
  svg += "<text x=\"" + format("%.0f", kLeft) +
         "\" y=\"16\" font-size=\"11\" font-weight=\"bold\">Largest as-found error at each "
         "calibration</text>\n";
  svg += "<rect x=\"" + format("%.0f", kLeft) + "\" y=\"" + format("%.0f", kTop) + "\" width=\"" +
         format("%.0f", kRight - kLeft) + "\" height=\"" + format("%.0f", kBottom - kTop) +
         "\" fill=\"#fff\" stroke=\"#888\" stroke-width=\"0.6\"/>\n";

  // The counts: zero, half the limit and the limit each way.
  svg += "<g font-size=\"8\" fill=\"#333\">";
  for (const double value : {limit, limit / 2, 0.0, -limit / 2, -limit}) {
    svg += "<line x1=\"" + format("%.0f", kLeft) + "\" y1=\"" + format("%.2f", y(value)) +
           "\" x2=\"" + format("%.0f", kRight) + "\" y2=\"" + format("%.2f", y(value)) +
           "\" stroke=\"" + (value == 0 ? "#666" : "#e4e4e4") + "\" stroke-width=\"" +
           (value == 0 ? "0.7" : "0.5") + "\"/><text x=\"" + format("%.0f", kLeft - 3) + "\" y=\"" +
           format("%.2f", y(value) + 2.8) + "\" text-anchor=\"end\">" + format("%g", value) +
           "</text>";
  }
  svg += "<text transform=\"translate(12 " + format("%.0f", middle) +
         ") rotate(-90)\" text-anchor=\"middle\">as found (counts)</text>";

  // The runs: a grid line at each, its date under it where there is room,
  // and this run (the last) marked.
  double labelEnd = -1e9;
  for (std::size_t k = 0; k < placed.size(); ++k) {
    const bool thisRun = placed[k].run == &runs.back();
    svg += "<line x1=\"" + format("%.2f", x(k)) + "\" y1=\"" + format("%.0f", kTop) + "\" x2=\"" +
           format("%.2f", x(k)) + "\" y2=\"" + format("%.0f", kBottom) + "\" stroke=\"" +
           (thisRun ? "#888\" stroke-dasharray=\"3 2" : "#ddd") + "\" stroke-width=\"0.5\"/>";
    if (x(k) - 26 > labelEnd) {
      svg += "<text x=\"" + format("%.2f", x(k)) + "\" y=\"" + format("%.0f", kBottom + 11) +
             "\" text-anchor=\"middle\">" + htmlEscape(placed[k].run->started.substr(0, 10)) +
             "</text>";
      labelEnd = x(k) + 26;
    }
    if (thisRun) {
      // Ending at its line: this run is mostly the last, by the legend.
      svg += "<text x=\"" + format("%.2f", x(k) + 3) + "\" y=\"" + format("%.0f", kTop - 3) +
             "\" text-anchor=\"end\">this calibration</text>";
    }
  }
  svg += "<text x=\"" + format("%.0f", kRight) + "\" y=\"" + format("%.0f", kBottom + 26) +
         "\" text-anchor=\"end\">date of calibration (UTC)</text></g>\n";

  // One line per channel, a circle at each run that measured it, and the
  // channel in the legend beside the frame.
  double legendY = kTop + 6;
  for (const auto& [channel, points] : channels) {
    const char* colour = colourOf(channel);
    svg += "<g class=\"drift-channel\" data-channel=\"" + std::to_string(channel) + "\" fill=\"" +
           colour + "\">";
    if (points.size() > 1) {
      std::string line;
      for (const auto& [k, error] : points) {
        line += (line.empty() ? "" : " ") + format("%.2f", x(k)) + "," + format("%.2f", y(error));
      }
      svg += "<polyline fill=\"none\" stroke=\"" + std::string(colour) +
             "\" stroke-width=\"1.2\" points=\"" + line + "\"/>";
    }
    for (const auto& [k, error] : points) {
      const AsFoundRun& run = *placed[k].run;
      svg += "<circle cx=\"" + format("%.2f", x(k)) + "\" cy=\"" + format("%.2f", y(error)) +
             "\" r=\"2.4\"><title>channel " + std::to_string(channel) + ", " +
             htmlEscape(run.started) +
             (run.certificate.empty() ? "" : " (" + htmlEscape(run.certificate) + ")") + ": " +
             format("%+.2f", error) + " counts</title></circle>";
    }
    svg += "<circle cx=\"" + format("%.0f", kRight + 14) + "\" cy=\"" +
           format("%.1f", legendY - 3) + "\" r=\"2.4\"/><text x=\"" + format("%.0f", kRight + 20) +
           "\" y=\"" + format("%.1f", legendY) + "\" font-size=\"8.5\" fill=\"#333\">channel " +
           std::to_string(channel) + "</text>";
    legendY += 11;
    svg += "</g>\n";
  }
  return svg + "</svg>\n";
}

std::string asFoundOverTimeHtml(const std::vector<AsFoundRun>& runs, const std::string& serial) {
  const std::vector<Placed> placed = placedRuns(runs);
  if (placed.size() < 2) return "";
  const auto [earliest, latest] =
      std::minmax_element(placed.begin(), placed.end(),
                          [](const Placed& a, const Placed& b) { return a.seconds < b.seconds; });
  const bool thisRunPlaced = placed.back().run == &runs.back();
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
