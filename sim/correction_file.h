// The correction tables that a target channel holds, and the text file they
// are uploaded from.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace quorin::sim {

inline constexpr std::size_t kTableEntries = 65536;

// Entry c is the raw code a channel is driven with when code c is asked for.
using CorrectionTable = std::array<std::uint16_t, kTableEntries>;

// "$", four upper-case hex digits, CR, LF: 7 bytes for each of the 65,536 entries.
inline constexpr std::size_t kCorrectionLineSize = 7;
inline constexpr std::size_t kCorrectionFileSize = kTableEntries * kCorrectionLineSize;

CorrectionTable identityTable();

// The table held in `bytes`, or nothing unless `bytes` is exactly a correction
// file: 458,752 bytes of lines "$XXXX" CR LF with upper-case digits. Anything
// else (short, long, lower case, a missing CR, a stray blank) is refused
// whole, so a damaged upload can never half-load a channel.
std::optional<CorrectionTable> parseCorrectionFile(std::span<const char> bytes);

}  // namespace quorin::sim
