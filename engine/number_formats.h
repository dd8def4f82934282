// The texts of numbers that the operator reads: readings in counts, volts and
// seconds, and the inter-channel delay. All results are Windows-1252 text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/device_library.h"

namespace quorin {

// The digits of every hexadecimal text Quorin writes, upper case.
inline constexpr std::array<char, 16> kHexDigits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                    '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};

// A value in 16-bit output counts as hexadecimal with four hexadecimal fraction
// digits: "1000.4CCD", "-0002.C000", "186A0.4000". The first three fraction
// digits are truncated and the fourth rounded (ties to even); when that rounding
// reaches 16 it carries into the digits before it, so 1.999996 reads "0002.0000".
// Beyond the counts of a converter the text stays exact: any finite value is
// written in full ("80000000.0000" for 2^31). A not-a-number reads "NAN" and the
// infinities "INF" and "-INF".
std::string FloatToHexStr(double x);

// A value with exactly three decimals and no leading zero: ".500", "-.000",
// "12.346". Rounding is to the nearest thousandth of the exact value, ties to
// even. Any finite value is written in full; "NAN", "INF" and "-INF" otherwise.
std::string FloatToStr3(double x);

// A count of quarter seconds as whole seconds and a fraction sign: "0 sec",
// "1\xBD sec", "\xBE sec", "-1 sec". The signs are the single bytes 0xBC, 0xBD
// and 0xBE.
std::string QuartersToStr(std::int32_t quarters);

// The log line of a device call's status: "name: OK", or "name: Error " and the
// status in unsigned decimal.
std::string LogResultLine(std::string_view name, Status status);

// Upper-case hexadecimal without leading zeros ("A" for 10, "0" for 0).
std::string HexStr(std::uint32_t value);

// Which hexadecimal digits a reader takes: the correction file is written in
// upper case only, and a lower-case digit there marks a file that is not one.
enum class HexDigits : std::uint8_t { UpperCase, EitherCase };

// The value, 0 to 15, of one hexadecimal digit; nothing for any other
// character (and for 'a' to 'f' under HexDigits::UpperCase).
std::optional<unsigned> HexDigitValue(char c, HexDigits accepted);

}  // namespace quorin
