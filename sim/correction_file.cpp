/*
 * Builds the identity table a target channel starts with and turns the fixed-size text of a
 * correction file into a table, refusing the whole file on the first malformed byte.
 */
#include "sim/correction_file.h"

#include "engine/number_formats.h"

namespace quorin::sim {

CorrectionTable identityTable() {
  CorrectionTable table{};
  // Entry c holds c, so a channel driven through this table gets exactly the code asked for.
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint16_t>(i);
  return table;
}

std::optional<CorrectionTable> parseCorrectionFile(std::span<const char> bytes) {
  if (bytes.size() != kCorrectionFileSize) return std::nullopt;
  CorrectionTable table{};
  for (std::size_t i = 0; i < kTableEntries; ++i) {
    const auto line = bytes.subspan(i * kCorrectionLineSize, kCorrectionLineSize);
    if (line[0] != '$' || line[5] != '\r' || line[6] != '\n') return std::nullopt;
    unsigned value = 0;
    for (std::size_t d = 1; d <= 4; ++d) {
      const std::optional<unsigned> digit = HexDigitValue(line[d], HexDigits::UpperCase);
      if (!digit) return std::nullopt;
      // Digits build the value most significant first: "$1A2F" gives ((1*16+10)*16+2)*16+15 =
      // 6703.
      value = value * 16 + *digit;
    }
    table[i] = static_cast<std::uint16_t>(value);
  }
  return table;
}

}  // namespace quorin::sim
