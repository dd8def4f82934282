// The engine's text is Windows-1252; a terminal and JSON want UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace quorin::cli {

std::string Windows1252ToUtf8(std::string_view text);

// Characters that Windows-1252 lacks become "?"; bytes that are not UTF-8 are
// taken as Windows-1252 already.
std::string Utf8ToWindows1252(std::string_view text);

}  // namespace quorin::cli
