#include "engine/cal_table.h"

#include <array>
#include <cstdint>
#include <cstring>

#if !(defined(__SSE2__) || defined(_M_X64))
#error "the correction table fill needs SSE2 (every x86-64 processor has it)"
#endif
#include <emmintrin.h>

namespace quorin {

namespace {

constexpr std::array<char, 16> kHexDigits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                             '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};

// The two digits of every byte value, taken from the digit table, so that an
// entry's four digits are two look-ups.
using DigitPair = std::array<char, 2>;
constexpr std::array<DigitPair, 256> kHexPairs = [] {
  std::array<DigitPair, 256> pairs{};
  for (std::size_t byte = 0; byte < pairs.size(); ++byte) {
    pairs[byte] = {kHexDigits[byte >> 4], kHexDigits[byte & 0xF]};
  }
  return pairs;
}();

void writeDigits(char* line, std::uint32_t entry) {
  std::memcpy(line + 1, kHexPairs[(entry >> 8) & 0xFF].data(), 2);
  std::memcpy(line + 3, kHexPairs[entry & 0xFF].data(), 2);
}

// Added to a double in 0..65535, 1.5 x 2^52 leaves exactly the nearest integer,
// ties to even, in the low bits of the sum (its unit in the last place is 1);
// subtracting it again gives that integer as a double.
constexpr double kRoundingBias = 6755399441055744.0;

// The largest distance between the quick value and the exact one that the
// argument below allows for, with room to spare.
constexpr double kMargin = 0x1p-30;  // about 9.3e-10

// Why the quick value decides the entry.
//
// The exact entry comes from x = double((i - low) / (high - low) * 57344 + 4096),
// each step in extended precision. Its value depends on x only through the
// nearest integer, ties to even, clamped to 0..65535: x <= 0 and 0 < x <= 0.5
// both give 0, x >= 65535 and 65534.5 < x < 65535 both give 65535. So the entry
// changes only where x crosses a half integer k + 0.5 (k = 0..65534), and the
// entry of any value that lies strictly between the same two half integers as x
// is the entry of x.
//
// The quick value is x' = ((i - low) * c) + 4096 in double arithmetic, with
// c = double(57344 / (high - low)) worked out once in extended precision.
// Write X = (i - low) / (high - low) * 57344 + 4096 for the true line and
// P = X - 4096, v = 2^-53, u = 2^-64 (the unit roundoffs of double and
// extended precision). Every operation rounds with a relative error of at most
// its unit roundoff (an underflow adds at most 2^-1074, which changes nothing
// below), so
//   exact: x  = (X + P t)(1 + e)  with |t| <= 4.0001 u, |e| <= v + 1.0001 u;
//   quick: x' = (X + P t')(1 + e') with |t'| <= 3.0006 v (c's own error
//          included), |e'| <= v.
// Both stay on X's side of 0 and within 5 v |X| of it whenever |X| > 2^17, as
// |P| <= 1.04 |X| there. Hence:
// - 0 <= x' <= 65535 forces |X| <= 2^17, |P| <= 2^17 + 4096, and then
//   |x - X| < 1.5e-11 and |x' - X| < 6e-11: x is within 1e-10 of x'. When x'
//   lies more than kMargin from every half integer, x lies between the same
//   two half integers and has the same entry.
// - x' < 0: either |X| <= 2^17 and x < 1e-10, or X < -2^17 and x < 0: the
//   entry is 0, as for x' clamped to 0.
// - x' > 65535: likewise x > 65535 - 1e-10 or x > 2^17: the entry is 65535.
// An overflow of the quick value to an infinity keeps the sign of the line
// and lands in the last two cases. Entries whose x' lies within kMargin of a
// half integer (or a not-a-number, which the clamps pass on) are worked out
// with the exact formula; with real readings that is about one in 10^9.
//
// The double operations are SSE2 instructions on every platform, so the x87
// precision setting that CalEntry relies on has no say in them.
struct QuickLine {
  __m128d low;
  __m128d slope;

  QuickLine(double lowCounts, double highCounts)
      : low(_mm_set1_pd(lowCounts)),
        slope(_mm_set1_pd(static_cast<double>(57344.0L / (static_cast<long double>(highCounts) -
                                                          static_cast<long double>(lowCounts))))) {}

  // Rounds the line at the two codes in `codes` into the low 16 bits of each
  // half of `rounded`; returns the lanes whose rounding is in doubt.
  __m128d round(__m128d codes, __m128i& rounded) const {
    const __m128d zero = _mm_setzero_pd();
    const __m128d top = _mm_set1_pd(65535.0);
    const __m128d bias = _mm_set1_pd(kRoundingBias);
    const __m128d withinMargin = _mm_set1_pd(0.5 - kMargin);
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFF'FFFF'FFFF'FFFF));

    __m128d x = _mm_add_pd(_mm_mul_pd(_mm_sub_pd(codes, low), slope), _mm_set1_pd(4096.0));
    // Clamped to 0..65535; the operand order lets a not-a-number through.
    x = _mm_min_pd(top, _mm_max_pd(zero, x));
    const __m128d biased = _mm_add_pd(x, bias);
    const __m128d distance = _mm_and_pd(_mm_sub_pd(x, _mm_sub_pd(biased, bias)), magnitude);
    rounded = _mm_castpd_si128(biased);
    return _mm_cmpnlt_pd(distance, withinMargin);
  }
};

}  // namespace

void FillCalDigits(std::span<char, kCalTextSize> text, double low, double high) {
  static_assert(kCalEntries % 4 == 0);
  const QuickLine line(low, high);
  __m128d codesA = _mm_set_pd(1.0, 0.0);
  __m128d codesB = _mm_set_pd(3.0, 2.0);
  const __m128d four = _mm_set1_pd(4.0);
  char* out = text.data();
  for (std::uint32_t i = 0; i < kCalEntries; i += 4, out += 4 * kCalLineSize) {
    __m128i roundedA;
    __m128i roundedB;
    const __m128d doubtA = line.round(codesA, roundedA);
    const __m128d doubtB = line.round(codesB, roundedB);
    codesA = _mm_add_pd(codesA, four);
    codesB = _mm_add_pd(codesB, four);

    std::array<std::uint32_t, 4> entries = {
        static_cast<std::uint32_t>(_mm_extract_epi16(roundedA, 0)),
        static_cast<std::uint32_t>(_mm_extract_epi16(roundedA, 4)),
        static_cast<std::uint32_t>(_mm_extract_epi16(roundedB, 0)),
        static_cast<std::uint32_t>(_mm_extract_epi16(roundedB, 4)),
    };
    if (_mm_movemask_pd(_mm_or_pd(doubtA, doubtB)) != 0) {
      for (std::uint32_t k = 0; k < 4; ++k) entries[k] = CalEntry(i + k, low, high);
    }
    for (std::size_t k = 0; k < 4; ++k) writeDigits(out + k * kCalLineSize, entries[k]);
  }
}

}  // namespace quorin
