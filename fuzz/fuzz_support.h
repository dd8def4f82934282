// What the fuzz targets share. A broken promise aborts, which libFuzzer and
// the replay of the kept inputs both report with the input that broke it.
#pragma once

#include <cstdlib>

namespace quorin::fuzz {

inline void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace quorin::fuzz
