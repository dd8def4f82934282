// The ground offset conversion over arbitrary text and separators: never a
// crash, a number exactly when the text spells one that a double holds, and
// then the correctly rounded one; otherwise the conversion error naming the text.
#include <array>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <string>

#include "engine/errors.h"
#include "engine/platform_numbers.h"
#include "fuzz/fuzz_support.h"

namespace {

using quorin::fuzz::require;

// The accepted forms, written independently of the converter: blanks, a
// sign, digits with at most one separator, an exponent. One expression per
// separator, made once.
bool spellsANumber(const std::string& text, char separator) {
  static std::array<std::unique_ptr<std::regex>, 256> forms;
  auto& form = forms[static_cast<unsigned char>(separator)];
  if (!form) {
    const std::string s = std::string("\\x") + "0123456789abcdef"[(separator >> 4) & 0xF] +
                          "0123456789abcdef"[separator & 0xF];
    form = std::make_unique<std::regex>("^ *[+-]?([0-9]+" + s + "?[0-9]*|" + s +
                                        "[0-9]+)([eE][+-]?[0-9]+)? *$");
  }
  return std::regex_match(text, *form);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // A locale's separator is no digit, sign, blank or exponent letter.
  char separator = static_cast<char>(data[0]);
  if (std::strchr("0123456789+- eE", separator) != nullptr || separator == '\0') separator = ',';
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  double value = 0;
  bool converted = false;
  try {
    value = quorin::TextToFloat(text, separator);
    converted = true;
  } catch (const quorin::ConvertError& error) {
    const std::string message = "'" + text + "' is not a valid floating point value";
    require(std::strcmp(error.what(), message.c_str()) == 0);
  }
  require(!converted || std::isfinite(value));

  // The regular expression recurses per character; long texts get the checks above only.
  if (text.size() > 512) return 0;
  const bool spells = text.find('\0') == std::string::npos && spellsANumber(text, separator);
  if (!spells) {
    require(!converted);
    return 0;
  }
  std::string plain;
  for (const char c : text) {
    if (c != ' ') plain += c == separator ? '.' : c;
  }
  errno = 0;
  const double expected = std::strtod(plain.c_str(), nullptr);
  const bool overflows = errno == ERANGE && std::isinf(expected);
  require(converted == !overflows);
  if (converted) require(std::memcmp(&value, &expected, sizeof value) == 0);
  return 0;
}
