// The certificate of a run: one self-contained HTML page drawn from the
// report, to look at and to print on A4. No script, no font, image or style
// from anywhere else: the plots are SVG written here.
#pragma once

#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "record/certificate_drift.h"

namespace quorin::record {

// The page for a quorin-report/1 document. Every figure on it is the
// report's, formatted as the terminal shows it. With the board's earlier
// calibrations (oldest first, this run last) the page plots their as-found
// errors over time; without them it is the page of this run alone.
std::string certificateHtml(const nlohmann::ordered_json& report,
                            const std::vector<AsFoundRun>& asFoundOverTime = {});

// One channel's plot of error against code: as found, as left and the
// tolerance band, on a symmetric logarithmic scale (linear within 1 count,
// logarithmic beyond) so that errors of hundreds of counts before and of a
// fraction of a count after share one picture.
// A run that followed a measured curve adds the curve's residual before the
// run (its distance from the straight line through its ends), and its as-left
// points between calibration points are drawn hollow.
struct PlotPoint {
  double code = 0;
  double error = std::numeric_limits<double>::quiet_NaN();  // counts; NaN is left out of the line
  // The expanded uncertainty of the point, drawn as a band ± around it; NaN: none.
  double expanded = std::numeric_limits<double>::quiet_NaN();
  bool between = false;  // as left: a code between the run's calibration points
};
std::string errorPlotSvg(int channel, const std::vector<PlotPoint>& asFound,
                         const std::vector<PlotPoint>& asLeft, std::optional<double> tolerance,
                         const std::vector<PlotPoint>& residualBefore = {});

}  // namespace quorin::record
