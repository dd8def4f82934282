// The engine's text is Windows-1252, as the device library and the window's design
// have it; a terminal, JSON and Qt want Unicode. Both front ends convert here.
#pragma once

#include <string>
#include <string_view>

namespace quorin {

std::string Windows1252ToUtf8(std::string_view text);

// Characters that Windows-1252 lacks become "?"; bytes that are not UTF-8 are
// taken as Windows-1252 already.
std::string Utf8ToWindows1252(std::string_view text);

}  // namespace quorin
