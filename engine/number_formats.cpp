#include "engine/number_formats.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

#include "engine/x87_precision.h"

namespace quorin {

static_assert(std::numeric_limits<long double>::digits >= 64,
              "FloatToStr3 needs an extended-precision long double (64-bit significand)");

namespace {

// Writes `value` in upper-case hexadecimal, padded with zeros to `minDigits`.
void appendHex(std::string& out, std::uint64_t value, int minDigits) {
  char digits[16];
  int n = 0;
  do {
    digits[n++] = kHexDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  for (int i = n; i < minDigits; ++i) out += '0';
  while (n > 0) out += digits[--n];
}

std::string nonFinite(double x) {
  if (std::isnan(x)) return "NAN";
  return x < 0 ? "-INF" : "INF";
}

}  // namespace

std::string HexStr(std::uint32_t value) {
  std::string text;
  appendHex(text, value, 1);
  return text;
}

std::string FloatToHexStr(double x) {
  if (!std::isfinite(x)) return nonFinite(x);
  // MinGW's C library rounds (nearbyint) on the x87 unit, in its rounding direction.
  const ExtendedPrecisionScope extended;
  x = extended.pin(x);
  const bool negative = x < 0;  // -0.0 is not negative
  const double m = std::fabs(x);

  std::string text;
  if (negative) text += '-';

  if (m >= 0x1p63) {
    // No fraction left at this size: the integer part is the significand
    // shifted left, so its hexadecimal text is the significand's followed by
    // zero digits.
    int exponent = 0;
    const double significand = std::frexp(m, &exponent);  // m = significand * 2^exponent
    auto bits = static_cast<std::uint64_t>(std::ldexp(significand, 53));
    int shift = exponent - 53;
    bits <<= shift % 4;
    appendHex(text, bits, 4);
    text.append(static_cast<std::size_t>(shift / 4), '0');
    text += ".0000";
    return text;
  }

  auto integer = static_cast<std::uint64_t>(m);  // floor, m is not negative
  double f = m - static_cast<double>(integer);   // exact
  unsigned fraction = 0;
  for (int i = 0; i < 3; ++i) {
    f *= 16;  // exact: a power of two
    const double digit = std::floor(f);
    f -= digit;
    fraction = (fraction << 4) | static_cast<unsigned>(digit);
  }
  // The fourth digit is rounded, ties to even. A result of 16 carries upward.
  fraction = (fraction << 4) + static_cast<unsigned>(std::nearbyint(f * 16));
  if (fraction > 0xFFFF) {
    fraction &= 0xFFFF;
    ++integer;
  }
  appendHex(text, integer, 4);
  text += '.';
  appendHex(text, fraction, 4);
  return text;
}

std::string FloatToStr3(double x) {
  if (!std::isfinite(x)) return nonFinite(x);
  const bool negative = x < 0;  // -0.0 is not negative
  const ExtendedPrecisionScope extended;
  // A double times 1000 needs at most 53 + 10 significant bits, so the product
  // is exact in extended precision and is rounded once, to the integer.
  const long double t =
      extended.pin(std::nearbyintl(static_cast<long double>(extended.pin(x)) * 1000.0L));
  const long double u = std::fabs(t);

  std::string digits;
  if (u < 0x1p63L) {
    digits = std::to_string(static_cast<std::uint64_t>(u));
  } else {
    char buffer[5000];
    std::snprintf(buffer, sizeof buffer, "%.0Lf", u);
    digits = buffer;
  }
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');

  std::string text;
  if (negative) text += '-';
  const std::size_t wholeDigits = digits.size() - 3;
  text.append(digits, 0, wholeDigits);  // nothing when below one: no leading zero
  text += '.';
  text.append(digits, wholeDigits, 3);
  return text;
}

std::string QuartersToStr(std::int32_t quarters) {
  std::string text;
  const std::int32_t whole = quarters / 4;  // truncates toward zero
  const std::int32_t rest = quarters - 4 * whole;
  if (quarters < 1 || quarters > 3) text += std::to_string(whole);
  switch (rest) {
    case 1:
      text += '\xBC';
      break;
    case 2:
      text += '\xBD';
      break;
    case 3:
      text += '\xBE';
      break;
    default:
      break;  // 0 and every negative remainder write nothing
  }
  text += " sec";
  return text;
}

std::string LogResultLine(std::string_view name, Status status) {
  std::string line(name);
  if (status == kStatusOk) {
    line += ": OK";
  } else {
    line += ": Error ";
    line += std::to_string(status);
  }
  return line;
}

std::optional<unsigned> HexDigitValue(char c, HexDigits accepted) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  if (accepted == HexDigits::EitherCase && c >= 'a' && c <= 'f') {
    return static_cast<unsigned>(c - 'a' + 10);
  }
  return std::nullopt;
}

}  // namespace quorin
