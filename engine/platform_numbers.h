// The number conversions that follow the operator's locale: the ground offset
// typed into the window, and the volts on the DAC buttons. Unlike the formats
// of the log (number_formats.h), these use the locale's decimal separator.
#pragma once

#include <string>
#include <string_view>

namespace quorin {

// Reads a decimal number: blanks around it are ignored, then an optional sign,
// digits with at most one `decimalSeparator` (".5", "5." and ".000" are fine),
// and an optional exponent "E" or "e" with an optional sign and at least one
// digit. Nothing else is accepted: no other separator, no thousands grouping,
// no "inf", "nan" or hexadecimal, no empty text. A value too small for a
// double reads as zero. Throws ConvertError "'<text>' is not a valid floating
// point value" when the text does not convert or the value exceeds a double.
double TextToFloat(std::string_view text, char decimalSeparator);

// The general number text: at most 15 significant digits, no trailing zeros,
// no exponent for values from 1E-5 up to 15 integer digits ("0.5", "-4",
// "1234.5"), otherwise "1.5E-7" or "1E20"; the point is `decimalSeparator`.
std::string FloatToText(long double value, char decimalSeparator);

}  // namespace quorin
