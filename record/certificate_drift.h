// The certificate's plot of a board's as-found error across its
// calibrations: how far each channel had wandered each time it came back.
// The runs are handed in as plain figures by whoever keeps them; this layer
// knows no database.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace quorin::record {

// One calibration of the board as the plot needs it.
struct AsFoundRun {
  std::string started;      // UTC, "2026-12-16T09:26:53Z"
  std::string certificate;  // its number; empty: none
  // By channel: the largest as-found error, counts of the range, with its sign.
  std::map<int, double> largestErrorCounts;
};

// The section of the page: a heading, a note and the plot, for `runs` oldest
// first with this run last. Empty (the page as without it) unless at least
// two runs with a readable time measured an as-found.
std::string asFoundOverTimeHtml(const std::vector<AsFoundRun>& runs, const std::string& serial);

// The plot: one line per channel, the time of each run across, its largest
// as-found error up, a marker at each run that measured the channel.
std::string asFoundOverTimeSvg(const std::vector<AsFoundRun>& runs);

}  // namespace quorin::record
