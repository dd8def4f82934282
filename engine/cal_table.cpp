#include "engine/cal_table.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if !(defined(__SSE2__) || defined(_M_X64))
#error "the correction table fill needs SSE2 (every x86-64 processor has it)"
#endif
#include <immintrin.h>

#include "engine/number_formats.h"
#include "engine/x87_precision.h"

namespace quorin {

static_assert(std::numeric_limits<long double>::digits >= 64,
              "CalEntry needs an extended-precision long double (64-bit significand)");

namespace {

// The code at which the line through (4096, low) and (61440, high) reaches i
// counts. Every step is an extended-precision operation in this order; the
// tables on the boards were made this way, so the order is part of the result.
double calLine(std::uint32_t i, double low, double high) {
  const long double fromLow = static_cast<long double>(i) - static_cast<long double>(low);
  const long double span = static_cast<long double>(high) - static_cast<long double>(low);
  const long double quotient = fromLow / span;
  const long double scaled = quotient * 57344.0L;  // 61440 - 4096
  const long double x = scaled + 4096.0L;
  return static_cast<double>(x);
}

}  // namespace

std::uint16_t CalEntry(std::uint32_t i, double low, double high) {
  const ExtendedPrecisionScope extended;
  const double x = extended.pin(calLine(extended.pin(i), extended.pin(low), extended.pin(high)));
  if (!(x > 0)) return 0;  // also a NaN
  if (x >= 65535) return 0xFFFF;
  return static_cast<std::uint16_t>(std::nearbyint(x));  // ties to even
}

bool CalLineIsFinite(double low, double high) {
  return std::isfinite(low) && std::isfinite(high) && std::isfinite(calLine(0, low, high)) &&
         std::isfinite(calLine(kCalEntries - 1, low, high));
}

CalText::CalText() : bytes_(std::make_unique<char[]>(kCalTextSize)) {
  char* line = bytes_.get();
  for (std::size_t i = 0; i < kCalEntries; ++i, line += kCalLineSize) {
    line[0] = '$';
    line[5] = '\r';
    line[6] = '\n';
  }
}

namespace {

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

// Lines first .. first + count - 1, which start at `line`, from the exact formula.
void writeExact(char* line, std::uint32_t first, std::uint32_t count, double low, double high) {
  for (std::uint32_t k = 0; k < count; ++k, line += kCalLineSize) {
    writeDigits(line, CalEntry(first + k, low, high));
  }
}

// Added to a double in 0..65535, 1.5 x 2^52 leaves exactly the nearest integer,
// ties to even, in the low bits of the sum (its unit in the last place is 1);
// subtracting it again gives that integer as a double.
constexpr double kRoundingBias = 6755399441055744.0;

// The largest distance between the quick value and the exact one that the
// argument below allows for, with room to spare.
constexpr double kMargin = 0x1p-30;  // about 9.3e-10

double quickSlope(double low, double high) {
  return static_cast<double>(57344.0L /
                             (static_cast<long double>(high) - static_cast<long double>(low)));
}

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
// The double operations are SSE2 or AVX2 instructions on every platform, so
// the x87 precision setting that CalEntry relies on has no say in them. A
// compiler that fuses the multiply and the add only takes one rounding away.

// Two codes at a time, on the SSE2 instructions every x86-64 processor has.
struct QuickLine {
  __m128d low;
  __m128d slope;

  QuickLine(double lowCounts, double highCounts)
      : low(_mm_set1_pd(lowCounts)), slope(_mm_set1_pd(quickSlope(lowCounts, highCounts))) {}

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

std::uint32_t lane16(__m128i rounded, int lane) {
  return lane == 0 ? static_cast<std::uint32_t>(_mm_extract_epi16(rounded, 0))
                   : static_cast<std::uint32_t>(_mm_extract_epi16(rounded, 4));
}

void fillSse2(char* text, double low, double high) {
  const QuickLine line(low, high);
  __m128d codesA = _mm_set_pd(1.0, 0.0);
  __m128d codesB = _mm_set_pd(3.0, 2.0);
  const __m128d four = _mm_set1_pd(4.0);
  char* out = text;
  for (std::uint32_t i = 0; i < kCalEntries; i += 4, out += 4 * kCalLineSize) {
    __m128i roundedA;
    __m128i roundedB;
    const __m128d doubt = _mm_or_pd(line.round(codesA, roundedA), line.round(codesB, roundedB));
    codesA = _mm_add_pd(codesA, four);
    codesB = _mm_add_pd(codesB, four);
    writeDigits(out, lane16(roundedA, 0));
    writeDigits(out + kCalLineSize, lane16(roundedA, 1));
    writeDigits(out + 2 * kCalLineSize, lane16(roundedB, 0));
    writeDigits(out + 3 * kCalLineSize, lane16(roundedB, 1));
    if (_mm_movemask_pd(doubt) != 0) writeExact(out, i, 4, low, high);
  }
}

// Eight codes at a time on AVX2, with the digits looked up eight entries at
// once: the digit table sits in a register and a byte shuffle indexes it.
// No fused multiply-add is enabled, so the line rounds as in the SSE2 fill.
#define QUORIN_AVX2 __attribute__((target("avx2"), always_inline)) inline

struct QuickLine8 {
  __m256d low;
  __m256d slope;

  QUORIN_AVX2 QuickLine8(double lowCounts, double highCounts)
      : low(_mm256_set1_pd(lowCounts)), slope(_mm256_set1_pd(quickSlope(lowCounts, highCounts))) {}

  // The four codes in `codes` rounded, as 32-bit integers; adds the lanes
  // whose rounding is in doubt to `doubt`.
  QUORIN_AVX2 __m128i round(__m256d codes, __m256d& doubt) const {
    const __m256d zero = _mm256_setzero_pd();
    const __m256d top = _mm256_set1_pd(65535.0);
    const __m256d bias = _mm256_set1_pd(kRoundingBias);
    const __m256d withinMargin = _mm256_set1_pd(0.5 - kMargin);
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFF'FFFF'FFFF'FFFF));
    const __m256i lowWords = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);

    __m256d x =
        _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(codes, low), slope), _mm256_set1_pd(4096.0));
    x = _mm256_min_pd(top, _mm256_max_pd(zero, x));  // a not-a-number passes, as above
    const __m256d biased = _mm256_add_pd(x, bias);
    const __m256d distance =
        _mm256_and_pd(_mm256_sub_pd(x, _mm256_sub_pd(biased, bias)), magnitude);
    doubt = _mm256_or_pd(doubt, _mm256_cmp_pd(distance, withinMargin, _CMP_NLT_UQ));
    // The low 32 bits of each 64-bit lane, into the low half.
    return _mm256_castsi256_si128(
        _mm256_permutevar8x32_epi32(_mm256_castpd_si256(biased), lowWords));
  }
};

__attribute__((target("avx2"))) void fillAvx2(char* text, double low, double high) {
  const QuickLine8 line(low, high);
  const __m256d eight = _mm256_set1_pd(8.0);
  // Entry k of a half as its bytes high, high, low, low.
  const __m256i spread =
      _mm256_setr_epi8(1, 1, 0, 0, 3, 3, 2, 2, 5, 5, 4, 4, 7, 7, 6, 6,  //
                       9, 9, 8, 8, 11, 11, 10, 10, 13, 13, 12, 12, 15, 15, 14, 14);
  const __m256i upperNibbleBytes = _mm256_set1_epi32(0x000F'000F);
  const __m256i lowerNibbleBytes = _mm256_set1_epi32(0x0F00'0F00);
  const __m256i digits = _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(kHexDigits.data())));

  __m256d codesA = _mm256_setr_pd(0.0, 1.0, 2.0, 3.0);
  __m256d codesB = _mm256_setr_pd(4.0, 5.0, 6.0, 7.0);
  char* out = text;
  for (std::uint32_t i = 0; i < kCalEntries; i += 8, out += 8 * kCalLineSize) {
    __m256d doubt = _mm256_setzero_pd();
    const __m128i entries = _mm_packus_epi32(line.round(codesA, doubt), line.round(codesB, doubt));
    codesA = _mm256_add_pd(codesA, eight);
    codesB = _mm256_add_pd(codesB, eight);

    const __m256i bytes = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(entries), spread);
    const __m256i nibbles =
        _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(bytes, 4), upperNibbleBytes),
                        _mm256_and_si256(bytes, lowerNibbleBytes));
    const __m256i text4 = _mm256_shuffle_epi8(digits, nibbles);
    const __m128i first = _mm256_castsi256_si128(text4);
    const __m128i second = _mm256_extracti128_si256(text4, 1);
    const auto put = [out](std::size_t k, std::int32_t digits4) {
      std::memcpy(out + k * kCalLineSize + 1, &digits4, 4);
    };
    put(0, _mm_cvtsi128_si32(first));
    put(1, _mm_extract_epi32(first, 1));
    put(2, _mm_extract_epi32(first, 2));
    put(3, _mm_extract_epi32(first, 3));
    put(4, _mm_cvtsi128_si32(second));
    put(5, _mm_extract_epi32(second, 1));
    put(6, _mm_extract_epi32(second, 2));
    put(7, _mm_extract_epi32(second, 3));
    if (_mm256_movemask_pd(doubt) != 0) writeExact(out, i, 8, low, high);
  }
}
#undef QUORIN_AVX2

bool hasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2") != 0;
  return has;
}

}  // namespace

bool CalFillPathAvailable(CalFillPath path) {
  return path == CalFillPath::Sse2 || hasAvx2();
}

void FillCalDigitsWith(CalFillPath path, std::span<char, kCalTextSize> text, double low,
                       double high) {
  static_assert(kCalEntries % 8 == 0);
  // The slope and the entries in doubt are worked out in extended precision;
  // the table is written to memory before the guard ends.
  const ExtendedPrecisionScope extended;
  low = extended.pin(low);
  high = extended.pin(high);
  if (path == CalFillPath::Avx2 && hasAvx2()) {
    fillAvx2(text.data(), low, high);
  } else {
    fillSse2(text.data(), low, high);
  }
}

void FillCalDigits(std::span<char, kCalTextSize> text, double low, double high) {
  FillCalDigitsWith(hasAvx2() ? CalFillPath::Avx2 : CalFillPath::Sse2, text, low, high);
}

namespace {

// The code at which the segment from point a to point b reaches i counts, in
// calLine's order of operations.
long double segmentCode(long double i, const CurvePoint& a, const CurvePoint& b) {
  const long double fromA = i - static_cast<long double>(a.counts);
  const long double rise = static_cast<long double>(b.counts) - static_cast<long double>(a.counts);
  const long double run = static_cast<long double>(b.code) - static_cast<long double>(a.code);
  return fromA / rise * run + static_cast<long double>(a.code);
}

std::uint16_t roundedEntry(double x) {
  if (!(x > 0)) return 0;  // also a NaN
  if (x >= 65535) return 0xFFFF;
  return static_cast<std::uint16_t>(std::nearbyint(x));  // ties to even
}

// Entry by entry over rising i, the segment moving up with it, all under one
// extended-precision scope.
template <typename Write>
void forEachCurveEntry(std::span<const CurvePoint> curve, Write write) {
  const ExtendedPrecisionScope extended;
  const std::size_t lastSegment = curve.size() - 2;
  std::size_t segment = 0;
  for (std::uint32_t i = 0; i < kCalEntries; ++i) {
    // Segment j serves the outputs from point j's reading up to point j + 1's;
    // the first and last segments also serve everything beyond them.
    while (segment < lastSegment && static_cast<double>(i) >= curve[segment + 1].counts) ++segment;
    const long double x =
        segmentCode(extended.pin(static_cast<long double>(i)), curve[segment], curve[segment + 1]);
    write(i, roundedEntry(extended.pin(static_cast<double>(x))));
  }
}

}  // namespace

bool CurveIsIncreasing(std::span<const CurvePoint> curve) {
  if (curve.size() < 2) return false;
  for (std::size_t k = 0; k < curve.size(); ++k) {
    if (!std::isfinite(curve[k].counts)) return false;
    if (k > 0 && !(curve[k].code > curve[k - 1].code && curve[k].counts > curve[k - 1].counts)) {
      return false;
    }
  }
  return true;
}

std::uint16_t CurveEntry(std::uint32_t i, std::span<const CurvePoint> curve) {
  // One entry: the fill's walk, stopped at i, so that both give the same value.
  const ExtendedPrecisionScope extended;
  std::size_t segment = 0;
  while (segment + 2 < curve.size() && static_cast<double>(i) >= curve[segment + 1].counts) {
    ++segment;
  }
  const long double x =
      segmentCode(extended.pin(static_cast<long double>(i)), curve[segment], curve[segment + 1]);
  return roundedEntry(extended.pin(static_cast<double>(x)));
}

void FillCurveDigits(std::span<char, kCalTextSize> text, std::span<const CurvePoint> curve) {
  char* lines = text.data();
  forEachCurveEntry(curve, [&](std::uint32_t i, std::uint16_t entry) {
    writeDigits(lines + static_cast<std::size_t>(i) * kCalLineSize, entry);
  });
}

}  // namespace quorin
