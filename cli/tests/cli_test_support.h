// What the cli tests share: quorin-cal run as a script runs it, or one run
// on a bench of the test's, with its exit status and both output streams.
#pragma once

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cal_options.h"
#include "cli/quorin_cal.h"
#include "engine/testing/manual_clock.h"

namespace quorin::cli::testing {

struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

inline Ran quorinCal(const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  Ran ran;
  ran.status = runQuorinCal(args, out, err);
  ran.out = out.str();
  ran.err = err.str();
  return ran;
}

// How a run on a bench goes: an interrupt it asks, the locale's decimal
// separator, a log that cannot be written.
struct OnBench {
  std::function<bool()> interrupt = {};
  char separator = '.';
  bool logLost = false;
};

// One run on `bench`, its clock a second further at every reading of it, so
// that paced waits end at once.
inline Ran onBench(DeviceLibrary& bench, const std::vector<std::string>& args,
                   const OnBench& how = {}) {
  quorin::testing::ManualClock clock;
  clock.stepPerCounterRead = 1'000'000;
  std::ostringstream out;
  std::ostringstream err;
  if (how.logLost) out.setstate(std::ios::badbit);
  Ran ran;
  ran.status =
      runCalibration(parseOptions(args), bench, clock, how.separator, out, err, how.interrupt);
  ran.out = out.str();
  ran.err = err.str();
  return ran;
}

// The last line of `text`: the reason a run ended, on standard error.
inline std::string lastLine(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  std::string last;
  while (std::getline(lines, line)) last = line;
  return last;
}

}  // namespace quorin::cli::testing
