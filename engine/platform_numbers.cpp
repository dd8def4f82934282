#include "engine/platform_numbers.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "engine/errors.h"

namespace quorin {

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

[[noreturn]] void notAFloat(std::string_view text) {
  throw ConvertError("'" + std::string(text) + "' is not a valid floating point value");
}

}  // namespace

double TextToFloat(std::string_view text, char decimalSeparator) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && text[begin] == ' ') ++begin;
  while (end > begin && text[end - 1] == ' ') --end;

  // Checked by hand, then handed to from_chars in its own fixed form: the
  // standard parsers accept more than we do ("inf", hex) and some of them
  // follow the C locale, which a toolkit may have changed.
  std::string plain;
  plain.reserve(end - begin + 1);
  std::size_t pos = begin;
  if (pos < end && (text[pos] == '+' || text[pos] == '-')) {
    if (text[pos] == '-') plain += '-';
    ++pos;
  }
  int mantissaDigits = 0;
  int integerDigits = 0;
  int firstNonZero = -1;  // index among the mantissa digits
  bool separatorSeen = false;
  for (; pos < end; ++pos) {
    const char c = text[pos];
    if (isDigit(c)) {
      if (firstNonZero < 0 && c != '0') firstNonZero = mantissaDigits;
      ++mantissaDigits;
      if (!separatorSeen) ++integerDigits;
      plain += c;
    } else if (c == decimalSeparator && !separatorSeen) {
      separatorSeen = true;
      plain += '.';
    } else {
      break;
    }
  }
  if (mantissaDigits == 0) notAFloat(text);

  long exponent = 0;
  if (pos < end && (text[pos] == 'E' || text[pos] == 'e')) {
    plain += 'e';
    ++pos;
    bool negativeExponent = false;
    if (pos < end && (text[pos] == '+' || text[pos] == '-')) {
      negativeExponent = text[pos] == '-';
      plain += text[pos];
      ++pos;
    }
    int exponentDigits = 0;
    for (; pos < end && isDigit(text[pos]); ++pos, ++exponentDigits) {
      plain += text[pos];
      if (exponent < 100000) exponent = exponent * 10 + (text[pos] - '0');
    }
    if (exponentDigits == 0) notAFloat(text);
    if (negativeExponent) exponent = -exponent;
  }
  if (pos != end) notAFloat(text);

  double value = 0.0;
  const auto [last, error] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  if (error == std::errc::result_out_of_range) {
    // Out of range one way or the other: the decimal exponent of the first
    // significant digit tells which. Too small is a zero, as the runtime's
    // underflow is; too large is no number at all.
    const long leadingExponent = exponent + integerDigits - 1 - firstNonZero;
    if (firstNonZero >= 0 && leadingExponent >= 0) notAFloat(text);
    return plain.front() == '-' ? -0.0 : 0.0;
  }
  if (error != std::errc() || last != plain.data() + plain.size()) notAFloat(text);
  return value;
}

std::string FloatToText(long double value, char decimalSeparator) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (value == 0) return "0";

  // Fifteen significant digits, rounded once from the extended value.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.14Le", value);
  const std::string scientific(buffer);
  const std::size_t e = scientific.find('e');
  const int exponent = std::atoi(scientific.c_str() + e + 1);
  const bool negative = scientific.front() == '-';
  std::string digits;
  for (std::size_t i = negative ? 1 : 0; i < e; ++i) {
    if (isDigit(scientific[i])) digits += scientific[i];
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string text;
  if (negative) text += '-';
  if (exponent >= 15 || exponent < -5) {
    text += digits.front();
    if (digits.size() > 1) {
      text += decimalSeparator;
      text.append(digits, 1);
    }
    text += 'E';
    text += std::to_string(exponent);
    return text;
  }
  if (exponent < 0) {
    text += '0';
    text += decimalSeparator;
    text.append(static_cast<std::size_t>(-exponent - 1), '0');
    text += digits;
    return text;
  }
  const auto integerDigits = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= integerDigits) {
    text += digits;
    text.append(integerDigits - digits.size(), '0');
  } else {
    text.append(digits, 0, integerDigits);
    text += decimalSeparator;
    text.append(digits, integerDigits);
  }
  return text;
}

}  // namespace quorin
