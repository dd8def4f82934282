// Two texts compared as whole files are: a failure shows where they part.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorin::testing {

// Two whole files' texts compared line by line. A failure names the first
// line that differs and shows it with its neighbours on both sides: printing
// two 65,536-line texts whole, as a plain comparison does, takes gigabytes.
inline ::testing::AssertionResult SameText(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  const auto linesOf = [](const std::string& text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      const std::size_t stop = end == std::string::npos ? text.size() : end + 1;
      lines.emplace_back(text.data() + start, stop - start);
      start = stop;
    }
    return lines;
  };
  const auto a = linesOf(actual);
  const auto b = linesOf(expected);
  std::size_t first = 0;
  while (first < a.size() && first < b.size() && a[first] == b[first]) ++first;
  const auto shown = [](std::string_view line) {
    std::string text;
    for (const char c : line) {
      if (c == '\r') {
        text += "\\r";
      } else if (c == '\n') {
        text += "\\n";
      } else {
        text += c;
      }
    }
    return text;
  };
  auto failure = ::testing::AssertionFailure();
  failure << actual.size() << " bytes in " << a.size() << " lines against " << expected.size()
          << " bytes in " << b.size() << " lines; first difference at line " << first << ":";
  const std::size_t from = first >= 2 ? first - 2 : 0;
  for (std::size_t i = from; i <= first + 2; ++i) {
    failure << "\n  line " << i << (i == first ? " >" : "  ") << " actual "
            << (i < a.size() ? shown(a[i]) : "(none)") << " | expected "
            << (i < b.size() ? shown(b[i]) : "(none)");
  }
  return failure;
}

}  // namespace quorin::testing
