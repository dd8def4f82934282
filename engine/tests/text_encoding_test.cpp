/*
 * Checks both directions of the Windows-1252 and UTF-8 conversion. Bytes above 0x7F become two- or
 * three-byte UTF-8, and ASCII passes through unchanged. Characters that Windows-1252 lacks become
 * '?', stray bytes that are not UTF-8 are kept, and every byte from 1 to 255 survives a round
 * trip.
 */
#include "engine/text_encoding.h"

#include <gtest/gtest.h>

namespace quorin {
namespace {

TEST(TextEncoding, WindowsTextBecomesUtf8) {
  // 0xBD lies in 0xA0 to 0xFF, where the byte is its own code point, so it becomes the two bytes
  // C2 BD.
  EXPECT_EQ(Windows1252ToUtf8("1\xBD sec"), "1\xC2\xBD sec");
  EXPECT_EQ(Windows1252ToUtf8("\xBC\xBE\xB1"), "\xC2\xBC\xC2\xBE\xC2\xB1");
  EXPECT_EQ(Windows1252ToUtf8("\x80\x96"), "\xE2\x82\xAC\xE2\x80\x93");  // euro sign, en dash
  EXPECT_EQ(Windows1252ToUtf8("plain\tASCII"), "plain\tASCII");
}

TEST(TextEncoding, Utf8BecomesWindowsTextWhereItCan) {
  EXPECT_EQ(Utf8ToWindows1252("\xC2\xB1"
                              "5V"),
            "\xB1"
            "5V");
  EXPECT_EQ(Utf8ToWindows1252("\xE2\x82\xAC"), "\x80");
  EXPECT_EQ(Utf8ToWindows1252("\xE2\x88\x9A"), "?");  // no such character
  // A lone 0xB1 starts no UTF-8 sequence, so it is copied through unchanged.
  EXPECT_EQ(Utf8ToWindows1252("\xB1"
                              "5V"),
            "\xB1"
            "5V");  // already Windows-1252
  const std::string all = [] {
    std::string text;
    for (int c = 1; c < 256; ++c) text += static_cast<char>(c);
    return text;
  }();
  EXPECT_EQ(Utf8ToWindows1252(Windows1252ToUtf8(all)), all);
}

}  // namespace
}  // namespace quorin
