#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cli/quorin_cal.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

volatile std::sig_atomic_t interrupts = 0;

// The first Ctrl-C or SIGTERM asks the run to stop at its next step; a
// second one ends the program at once, as the operator plainly wants.
extern "C" void onInterrupt(int) {
  if (interrupts > 0) std::_Exit(quorin::cli::kExitInterrupted);
  interrupts = 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);
#ifndef _WIN32
  // A reader that goes away (a pipe closed early) makes the log's writes
  // fail, which the run reports, instead of killing the program mid-run.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  const std::vector<std::string> args(argv + 1, argv + argc);
  return quorin::cli::runQuorinCal(args, std::cout, std::cerr, [] { return interrupts != 0; });
}
