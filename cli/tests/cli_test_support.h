// What the cli tests share: quorin-cal run as a script runs it, with its
// exit status and both output streams.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "cli/quorin_cal.h"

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

}  // namespace quorin::cli::testing
