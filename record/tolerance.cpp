/*
 * Parses a tolerance typed as a bare number, millivolts or percent of span, and converts it to
 * counts of a 65536-count range. parseTolerance strips a unit suffix and accepts only digits and
 * points before it. counts() then scales the value, using the span only for millivolts.
 */
#include "record/tolerance.h"

#include <charconv>
#include <cmath>

namespace quorin::record {

namespace {

// Counts in one full range, the 16-bit converter's 2^16 codes.
constexpr double kCountsPerRange = 65536.0;

}  // namespace

double Tolerance::counts(double spanVolts) const {
  switch (unit) {
    case ToleranceUnit::Counts:
      return value;
    case ToleranceUnit::Millivolts:
      // For example, 0.3 mV on a 10 V span is 0.0003 / 10 × 65536 = 1.96608 counts.
      return value / 1000.0 / spanVolts * kCountsPerRange;
    case ToleranceUnit::PercentOfSpan:
      // No span is needed: 0.01 % is 0.0001 × 65536 = 6.5536 counts on any range.
      return value / 100.0 * kCountsPerRange;
  }
  return value;
}

std::optional<Tolerance> parseTolerance(const std::string& text) {
  Tolerance tolerance;
  tolerance.text = text;
  std::string number = text;
  // The size check keeps a bare "mV" from being stripped; it then fails the digit check below.
  if (text.size() > 2 && text.ends_with("mV")) {
    tolerance.unit = ToleranceUnit::Millivolts;
    number = text.substr(0, text.size() - 2);
  } else if (text.size() > 1 && text.ends_with("%")) {
    tolerance.unit = ToleranceUnit::PercentOfSpan;
    number = text.substr(0, text.size() - 1);
  }
  // Letters, signs and spaces are refused before parsing, so "-2", "1e3", "inf" and "2 mV" fail
  // here.
  if (number.empty() || number.find_first_not_of("0123456789.") != std::string::npos) {
    return std::nullopt;
  }
  const auto [end, error] =
      std::from_chars(number.data(), number.data() + number.size(), tolerance.value);
  // The whole number must be consumed: "2.5.1" stops at its second point; "0" parses but fails
  // value <= 0.
  if (error != std::errc() || end != number.data() + number.size() ||
      !std::isfinite(tolerance.value) || tolerance.value <= 0) {
    return std::nullopt;
  }
  // A whole span or more tolerates anything: a slip, not a tolerance.
  if (tolerance.unit == ToleranceUnit::PercentOfSpan && tolerance.value >= 100) return std::nullopt;
  return tolerance;
}

const char* toleranceUnitName(ToleranceUnit unit) {
  switch (unit) {
    case ToleranceUnit::Counts:
      return "counts";
    case ToleranceUnit::Millivolts:
      return "mV";
    case ToleranceUnit::PercentOfSpan:
      return "%";
  }
  return "counts";
}

}  // namespace quorin::record
