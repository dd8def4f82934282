// The quick table fill against CalEntry, the per-entry extended-precision
// formula, over whole tables: every one of the 65,536 entries must agree.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cal_file.h"
#include "engine/cal_table.h"
#include "engine/testing/scratch_dir.h"

namespace quorin {
namespace {

struct Line {
  double low;
  double high;
};

// What SaveCalFile accepts: two different finite readings and a line that
// stays finite at both ends. Pairs outside that never reach the fill.
bool usable(const Line& line) {
  if (!std::isfinite(line.low) || !std::isfinite(line.high) || line.low == line.high) return false;
  for (const long double i : {0.0L, 65535.0L}) {
    const long double x =
        (i - line.low) / (static_cast<long double>(line.high) - line.low) * 57344.0L + 4096.0L;
    if (!std::isfinite(static_cast<double>(x))) return false;
  }
  return true;
}

std::string describe(const Line& line) {
  std::ostringstream text;
  text << std::hexfloat << "low " << line.low << " high " << line.high;
  return text.str();
}

// Every way of filling that this processor can run.
std::vector<CalFillPath> fillPaths() {
  std::vector<CalFillPath> paths;
  for (const CalFillPath path : {CalFillPath::Sse2, CalFillPath::Avx2}) {
    if (CalFillPathAvailable(path)) paths.push_back(path);
  }
  return paths;
}

// Fills `text` (which still holds the digits of the previous table) on every
// path and compares it line for line with CalEntry.
void expectExact(CalText& text, const Line& line) {
  const std::string expected =
      testing::calFileText([&](unsigned i) { return CalEntry(i, line.low, line.high); });
  for (const CalFillPath path : fillPaths()) {
    FillCalDigitsWith(path, text.bytes(), line.low, line.high);
    if (std::memcmp(text.bytes().data(), expected.data(), kCalTextSize) == 0) continue;
    for (std::size_t i = 0; i < kCalEntries; ++i) {
      const std::string actual(text.bytes().data() + i * kCalLineSize, kCalLineSize);
      const std::string wanted = expected.substr(i * kCalLineSize, kCalLineSize);
      if (actual != wanted) {
        ADD_FAILURE() << describe(line) << ", path " << static_cast<int>(path) << ": line " << i
                      << " is " << actual.substr(0, 5) << ", CalEntry gives "
                      << wanted.substr(0, 5);
        return;
      }
    }
  }
}

TEST(QuickCalTable, AgreesWithCalEntryOnTheNamedLines) {
  const double max = DBL_MAX;
  const Line lines[] = {
      {4096, 61440},         // already exact: the identity
      {4100, 61430},         // slightly short, clamped at both ends
      {0, 131072},           // x = i * 7/16 + 4096: exact ties, to even
      {0, 114688},           // x = i / 2 + 4096: a tie on every other code
      {4096.5, 61440.5},     // x = i - 0.5: a tie on every code, 65534.5 at the top
      {4095.5, 61439.5},     // x = 0.5 at i = 0
      {4096.3, 61440.3},     // x = 65534.7 at the top
      {-369, 56975},         // x = 70000 at the top
      {-4096, 8192},         // steep: most entries clamped
      {61440, 8192},         // falling
      {61440, 4096},         // falling through the whole scale
      {1e15, 1e15 + 0.125},  // far outside and steep: every entry 0
      {-1e300, 1e300},       // flat: every entry 32768
      // The top end of the line within a few units of the largest double.
      {0, 65535.0 * 57344.0 / max},
      {0, 65535.0 * 57344.0 / max * (1 + 0x1p-50)},
      {0, -65535.0 * 57344.0 / max * (1 + 0x1p-51)},
  };
  CalText text;
  for (const Line& line : lines) {
    SCOPED_TRACE(describe(line));
    if (!usable(line)) continue;
    expectExact(text, line);
  }
}

// Lines the readings of real boards give, and the kinds of line that stress
// the quick path: falling, steep, flat, far outside the scale, on exact ties
// and within a hair of them.
TEST(QuickCalTable, AgreesWithCalEntryOnRandomLines) {
  std::mt19937_64 random(0x5EED'CA1B'0001);
  const auto uniform = [&](double from, double to) {
    return std::uniform_real_distribution<double>(from, to)(random);
  };
  const auto logUniform = [&](double from, double to) {
    return std::exp(uniform(std::log(from), std::log(to)));
  };
  const auto sign = [&] { return uniform(0, 1) < 0.5 ? -1.0 : 1.0; };
  const auto integer = [&](int from, int to) {
    return std::uniform_int_distribution<int>(from, to)(random);
  };
  // A line through the scale at code `through` with `slope` counts of entry
  // per code; its readings may lie anywhere.
  const auto crossing = [&](double through, double slope) {
    const double low = through - (32768.0 - 4096.0) / slope;
    return Line{low, low + 57344.0 / slope};
  };

  struct Family {
    const char* name;
    std::function<Line()> make;
  };
  const Family families[] = {
      {"readings of a real channel",
       [&] {
         return Line{4096 + uniform(-600, 600), 61440 + uniform(-3000, 3000)};
       }},
      {"falling",
       [&] {
         return Line{61440 + uniform(-3000, 3000), 4096 + uniform(-600, 600)};
       }},
      {"anywhere",
       [&] {
         return Line{uniform(-70000, 140000), uniform(-70000, 140000)};
       }},
      {"far outside the scale",
       [&] {
         return Line{sign() * logUniform(1e5, 1e15), sign() * logUniform(1e5, 1e15)};
       }},
      {"through the scale from far away",
       [&] { return crossing(uniform(0, 65535), sign() * logUniform(1e-4, 1e4)); }},
      {"steep: clamped almost everywhere",
       [&] {
         const double low = uniform(-1000, 66000);
         return Line{low, low + sign() * logUniform(1e-9, 1e-2)};
       }},
      {"flat: nearly one entry",
       [&] {
         const double low = uniform(-1e9, 1e9);
         return Line{low, low + sign() * logUniform(1e8, 1e15)};
       }},
      {"exact ties: readings in quarters, spans of 57344 x 2^k",
       [&] {
         const double low = integer(-8192, 16384) / 4.0;
         return Line{low, low + sign() * std::ldexp(57344.0, integer(-3, 3))};
       }},
      {"exact ties: spans of powers of two",
       [&] {
         const double low = integer(-4096, 8192) / 8.0;
         return Line{low, low + sign() * std::ldexp(1.0, integer(12, 20))};
       }},
      {"within a hair of ties: readings a few units in the last place off",
       [&] {
         double low = integer(-8192, 16384) / 4.0;
         const double toward = sign() * INFINITY;
         for (int steps = integer(1, 64); steps > 0; --steps) low = std::nextafter(low, toward);
         return Line{low, low + std::ldexp(57344.0, integer(-2, 2))};
       }},
      {"within a hair of ties: up to 1e-7 off",
       [&] {
         const double low = integer(-8192, 16384) / 4.0 + sign() * logUniform(1e-13, 1e-7);
         return Line{low, low + std::ldexp(57344.0, integer(-2, 2))};
       }},
  };

  CalText text;
  for (const Family& family : families) {
    SCOPED_TRACE(family.name);
    int checked = 0;
    for (int attempt = 0; attempt < 200 && checked < 100; ++attempt) {
      const Line line = family.make();
      if (!usable(line)) continue;
      expectExact(text, line);
      if (::testing::Test::HasFailure()) return;
      ++checked;
    }
    EXPECT_EQ(checked, 100) << "too few usable lines";
  }
}

TEST(QuickCalTable, RewritesEveryDigitAndLeavesTheRestOfEachLine) {
  for (const CalFillPath path : fillPaths()) {
    SCOPED_TRACE(static_cast<int>(path));
    CalText text;
    std::memset(text.bytes().data(), '?', kCalTextSize);
    FillCalDigitsWith(path, text.bytes(), 4096, 61440);
    for (std::size_t i = 0; i < kCalEntries; ++i) {
      const char* line = text.bytes().data() + i * kCalLineSize;
      char digits[5];
      std::snprintf(digits, sizeof digits, "%04zX", i);
      ASSERT_EQ(std::string(line, kCalLineSize), std::string("?") + digits + "??") << "line " << i;
    }
  }
}

}  // namespace
}  // namespace quorin
