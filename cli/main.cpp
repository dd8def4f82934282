#include <iostream>
#include <string>
#include <vector>

#include "cli/quorin_cal.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return quorin::cli::runQuorinCal(args, std::cout, std::cerr);
}
