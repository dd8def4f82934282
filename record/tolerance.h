// A tolerance as the user writes it: counts of the 16-bit range ("2"),
// millivolts ("0.3mV") or a percentage of the range's span ("0.01%").
#pragma once

#include <optional>
#include <string>

namespace quorin::record {

enum class ToleranceUnit { Counts, Millivolts, PercentOfSpan };

struct Tolerance {
  double value = 0;
  ToleranceUnit unit = ToleranceUnit::Counts;
  std::string text;  // as typed

  // In counts on a range of `spanVolts`; a tolerance in counts or percent
  // needs no span.
  double counts(double spanVolts) const;
};

// A positive, finite number in the C locale's notation, followed by nothing,
// "mV" or "%". None for anything else.
std::optional<Tolerance> parseTolerance(const std::string& text);

// "counts", "mV", "%"
const char* toleranceUnitName(ToleranceUnit unit);

}  // namespace quorin::record
