/*
 * Converts between Windows-1252 bytes and UTF-8 through code points. Each byte decodes to one code
 * point, via the table for 0x80 to 0x9F or as itself, which is then written as one to three UTF-8
 * bytes. The reverse direction decodes UTF-8 sequences by hand and maps each code point back to a
 * byte, or to '?' where none exists. A byte that does not begin a complete sequence is copied as
 * it is.
 */
#include "engine/text_encoding.h"

#include <array>
#include <cstdint>

namespace quorin {

namespace {

// Bytes 0x80 to 0x9F; the five that Windows-1252 leaves unassigned keep their
// C1 code points, as the usual decoders do.
constexpr std::array<char32_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Three bytes are enough here, since every code point decode1252 yields is below 0x10000: 0x20AC
// becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

char32_t decode1252(unsigned char byte) {
  // Byte 0x80 reads table index 0, giving 0x20AC.
  if (byte >= 0x80 && byte < 0xA0) return kHighControls[byte - 0x80u];
  return byte;
}

// The Windows-1252 byte of a code point, or '?'.
char encode1252(char32_t cp) {
  // Byte 0x80 as a code point is in no range and not in the table, so it becomes '?'; C1 points
  // kept in the table, such as 0x81, map back to themselves.
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<char>(cp);
  for (std::size_t i = 0; i < kHighControls.size(); ++i) {
    if (kHighControls[i] == cp) return static_cast<char>(0x80 + i);
  }
  return '?';
}

}  // namespace

std::string Windows1252ToUtf8(std::string_view text) {
  std::string out;
  // The output is at least as long as the input, since each byte yields one to three bytes.
  out.reserve(text.size());
  for (const char c : text) appendUtf8(out, decode1252(static_cast<unsigned char>(c)));
  return out;
}

std::string Utf8ToWindows1252(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
      length = 1;
      cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      cp = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      cp = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      cp = lead & 0x07u;
    }
    // A sequence that would run past the end of the text is not valid.
    bool valid = length > 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      // Six bits are added per continuation byte: E2 82 AC accumulates 0x2, then 0x82, then
      // 0x20AC.
      cp = (cp << 6) | (next & 0x3Fu);
    }
    // Two-byte forms of ASCII, which UTF-8 does not allow, are taken as raw bytes too.
    if (!valid || (length == 2 && cp < 0x80)) {
      out += text[i];  // not UTF-8: already a Windows-1252 byte
      ++i;
      continue;
    }
    // A whole valid sequence yields one byte, so the three bytes of the euro sign become 0x80.
    out += encode1252(cp);
    i += length;
  }
  return out;
}

}  // namespace quorin
