#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cli/quorin_cal.h"
#include "engine/process_start.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <utility>

namespace {

// quorin-cal writes UTF-8 ("±10V"); a console shows that only on the UTF-8
// code page, and goes back to its own when the program ends. A C runtime may
// also pass text-mode console output through the ANSI code page, or hand an
// unbuffered stream to the console a byte at a time, which splits a
// character's bytes: so a stream on a console goes in binary mode, buffered,
// and reaches the console a flushed line at a time. Redirected output is left
// as it is: UTF-8 with the system's line ends.
class Utf8Console {
 public:
  Utf8Console() {
    bool console = false;
    for (const auto& [handle, stream] :
         {std::pair{STD_OUTPUT_HANDLE, stdout}, std::pair{STD_ERROR_HANDLE, stderr}}) {
      if (GetFileType(GetStdHandle(handle)) != FILE_TYPE_CHAR) continue;
      console = true;
      _setmode(_fileno(stream), _O_BINARY);
      std::setvbuf(stream, nullptr, _IOFBF, 1 << 14);
    }
    if (!console) return;
    previous_ = GetConsoleOutputCP();
    if (previous_ != 0 && previous_ != CP_UTF8) SetConsoleOutputCP(CP_UTF8);
  }
  ~Utf8Console() {
    // What is still buffered is shown on the UTF-8 code page too.
    std::cout.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    if (previous_ != 0 && previous_ != CP_UTF8) SetConsoleOutputCP(previous_);
  }
  Utf8Console(const Utf8Console&) = delete;
  Utf8Console& operator=(const Utf8Console&) = delete;

 private:
  UINT previous_ = 0;
};

}  // namespace
#endif

namespace {

volatile std::sig_atomic_t interrupts = 0;

// The first Ctrl-C, SIGTERM or SIGHUP asks the run to stop at its next step; a
// second one ends the program at once, as the operator plainly wants. A
// closing terminal or SSH session (SIGHUP) is an operator who has gone away,
// not a reason to end mid-upload without a report.
extern "C" void onInterrupt(int) {
  if (interrupts > 0) std::_Exit(quorin::cli::kExitInterrupted);
  interrupts = 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything else: a signal that arrives while the program starts is
  // answered as one that arrives during the run.
  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);
#ifndef _WIN32
  std::signal(SIGHUP, onInterrupt);
  // A reader that goes away (a pipe closed early) makes the log's writes
  // fail, which the run reports, instead of killing the program mid-run.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  quorin::ignoreFileSizeLimitSignal();
  quorin::openClosedStandardDescriptors();
#ifdef _WIN32
  const Utf8Console console;
#endif
  const std::vector<std::string> args(argv + 1, argv + argc);
#ifdef _WIN32
  const bool errIsTerminal = _isatty(_fileno(stderr)) != 0;
#else
  const bool errIsTerminal = isatty(STDERR_FILENO) != 0;
#endif
  return quorin::cli::runQuorinCal(
      args, std::cout, std::cerr, [] { return interrupts != 0; }, errIsTerminal);
}
