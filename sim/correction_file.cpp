#include "sim/correction_file.h"

namespace quorin::sim {

namespace {

int upperHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

CorrectionTable identityTable() {
  CorrectionTable table{};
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
      const int digit = upperHexDigit(line[d]);
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    table[i] = static_cast<std::uint16_t>(value);
  }
  return table;
}

}  // namespace quorin::sim
