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

// The ways FillCalDigits can go: on the SSE2 instructions of every x86-64
// processor, or on AVX2, which it takes where the processor has it. Tests and
// benchmarks name one; a path the processor lacks falls back to SSE2.
enum class CalFillPath { Sse2, Avx2 };
bool CalFillPathAvailable(CalFillPath path);
void FillCalDigitsWith(CalFillPath path, std::span<char, kCalTextSize> text, double low,
                       double high);

}  // namespace quorin
