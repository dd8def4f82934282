#include <iostream>
#include <string>
#include <vector>

#include "cli/quorin_cal.h"

#ifdef _WIN32
#include <windows.h>

namespace {

// quorin-cal writes UTF-8 ("±10V"); a console shows that only on the UTF-8
// code page, and goes back to its own when the program ends. Redirected
// output is left as it is: the bytes are UTF-8 already.
class Utf8Console {
 public:
  Utf8Console() {
    if (GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) != FILE_TYPE_CHAR) return;
    previous_ = GetConsoleOutputCP();
    if (previous_ != 0 && previous_ != CP_UTF8) SetConsoleOutputCP(CP_UTF8);
  }
  ~Utf8Console() {
    if (previous_ != 0 && previous_ != CP_UTF8) SetConsoleOutputCP(previous_);
  }
  Utf8Console(const Utf8Console&) = delete;
  Utf8Console& operator=(const Utf8Console&) = delete;

 private:
  UINT previous_ = 0;
};

}  // namespace
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  const Utf8Console console;
#endif
  const std::vector<std::string> args(argv + 1, argv + argc);
  return quorin::cli::runQuorinCal(args, std::cout, std::cerr);
}
