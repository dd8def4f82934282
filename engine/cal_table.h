// Filling the digits of a correction table quickly, with every entry equal to
// CalEntry's extended-precision result.
#pragma once

#include <span>

#include "engine/cal_file.h"

namespace quorin {

// Writes the four hexadecimal digits of CalEntry(i, low, high) into bytes 1 to
// 4 of every line i of `text`; the "$", CR and LF bytes are left alone.
//
// Requires what SaveCalFile checks first: low and high finite and different,
// and the line finite at both ends (i = 0 and i = 65535).
void FillCalDigits(std::span<char, kCalTextSize> text, double low, double high);

}  // namespace quorin
