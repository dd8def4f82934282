// The number formats over arbitrary doubles and counts: never a crash, and
// always text of the documented shape.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/number_formats.h"
#include "fuzz/fuzz_support.h"

namespace {

using quorin::fuzz::require;

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

void checkHexText(double x, const std::string& text) {
  if (!std::isfinite(x)) {
    require(text == "NAN" || text == "INF" || text == "-INF");
    return;
  }
  std::size_t i = (x < 0) ? 1 : 0;
  require(x >= 0 || text[0] == '-');
  const std::size_t point = text.find('.');
  // At least four digits before the point and exactly four after it; the loop below then allows
  // only upper-case hexadecimal digits besides the point, starting after any sign.
  require(point != std::string::npos && point >= i + 4 && text.size() == point + 5);
  for (std::size_t k = i; k < text.size(); ++k) require(k == point || isHexDigit(text[k]));
}

void checkDecimalText(double x, const std::string& text) {
  if (!std::isfinite(x)) {
    require(text == "NAN" || text == "INF" || text == "-INF");
    return;
  }
  const std::size_t point = text.find('.');
  // Exactly three decimals after the point.
  require(point != std::string::npos && text.size() == point + 4);
  const std::size_t first = (x < 0) ? 1 : 0;
  // The integer part is either empty or starts with a nonzero digit, so 0.5 must come out as
  // ".500", never "0.500".
  require(point == first || text[first] != '0');  // no leading zero
  for (std::size_t k = first; k < text.size(); ++k) {
    require(k == point || (text[k] >= '0' && text[k] <= '9'));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size >= sizeof(double)) {
    double x = 0;
    // The first eight bytes are taken as raw bits, so NaNs, infinities and subnormals all reach
    // the formatters.
    std::memcpy(&x, data, sizeof x);
    checkHexText(x, quorin::FloatToHexStr(x));
    checkDecimalText(x, quorin::FloatToStr3(x));
  }
  if (size >= sizeof(std::int32_t)) {
    std::int32_t q = 0;
    // Reuses the same leading bytes as a count, so one input drives both checks.
    std::memcpy(&q, data, sizeof q);
    const std::string text = quorin::QuartersToStr(q);
    // Some text must precede the " sec" ending.
    require(text.size() > 4 && text.compare(text.size() - 4, 4, " sec") == 0);
  }
  return 0;
}
