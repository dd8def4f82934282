// One correction table: 65,536 lines of "$", four upper-case hexadecimal
// digits, CR and LF, line i holding the raw code that output code i drives.
// The entry of each line, the text that holds them, and filling its digits
// quickly with every entry equal to CalEntry's extended-precision result.
// Writing the table to its file is cal_file's job.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace quorin {

inline constexpr std::size_t kCalEntries = 65536;
inline constexpr std::size_t kCalLineSize = 7;                           // "$", four digits, CR, LF
inline constexpr std::size_t kCalTextSize = kCalEntries * kCalLineSize;  // 458,752 bytes

// The raw code to drive for output code i, so that the straight line through
// (4096, low) and (61440, high), readings in counts, reaches i counts. The
// line is worked out in extended precision in a fixed order, rounded to a
// double, clamped to 0..65535 (a NaN gives 0) and rounded to the nearest
// integer, ties to even.
std::uint16_t CalEntry(std::uint32_t i, double low, double high);

// True when the line of (low, high) is finite at both ends of the table
// (i = 0 and i = 65535), and so everywhere between: it is monotonic in i.
// False also for a low or high that is not finite.
bool CalLineIsFinite(double low, double high);

// The text of one correction table. One buffer serves every channel of a run:
// the "$", CR and LF bytes are written once when it is made, the digits of
// every line each time a table is filled in. Released with the object.
class CalText {
 public:
  CalText();
  std::span<char, kCalTextSize> bytes() {
    return std::span<char, kCalTextSize>(bytes_.get(), kCalTextSize);
  }
  std::span<const char, kCalTextSize> bytes() const {
    return std::span<const char, kCalTextSize>(bytes_.get(), kCalTextSize);
  }

 private:
  std::unique_ptr<char[]> bytes_;
};

// Writes the four hexadecimal digits of CalEntry(i, low, high) into bytes 1 to
// 4 of every line i of `text`; the "$", CR and LF bytes are left alone.
//
// Requires what SaveCalFile checks first: low and high different and
// CalLineIsFinite(low, high).
void FillCalDigits(std::span<char, kCalTextSize> text, double low, double high);

// The ways FillCalDigits can go: on the SSE2 instructions of every x86-64
// processor, or on AVX2, which it takes where the processor has it. Tests and
// performance measurements name one; a path the processor lacks falls back to SSE2.
enum class CalFillPath { Sse2, Avx2 };
bool CalFillPathAvailable(CalFillPath path);
void FillCalDigitsWith(CalFillPath path, std::span<char, kCalTextSize> text, double low,
                       double high);

// One point of a channel's measured curve: the code driven and what the
// reference read, in counts.
struct CurvePoint {
  std::uint16_t code = 0;
  double counts = 0.0;
};

// True when the curve has at least two points, every reading is finite and
// the codes and the readings both rise strictly from point to point: only
// such a curve has one code for every output.
bool CurveIsIncreasing(std::span<const CurvePoint> curve);

// The raw code to drive for output code i by monotone piecewise-linear
// inverse interpolation of the curve: between the two points whose readings
// enclose i, and beyond the first or last reading along the end segment.
// Each segment is worked out as CalEntry works out its line, in extended
// precision in the same order, so a curve of the two points (4096, low) and
// (61440, high) gives exactly CalEntry(i, low, high). Rounded and clamped as
// CalEntry. Requires CurveIsIncreasing(curve).
std::uint16_t CurveEntry(std::uint32_t i, std::span<const CurvePoint> curve);

// Writes the four hexadecimal digits of CurveEntry(i, curve) into every line
// i of `text`; the "$", CR and LF bytes are left alone. Requires
// CurveIsIncreasing(curve).
void FillCurveDigits(std::span<char, kCalTextSize> text, std::span<const CurvePoint> curve);

}  // namespace quorin
