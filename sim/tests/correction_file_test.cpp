/*
 * Checks the text format of a channel correction table and what the bench does with one.
 * parseCorrectionFile must read back every entry of a file built by testing::correctionFileText
 * and must refuse a file spoiled in any one of many ways. DACSetChannelCal on the simulated target
 * must load a good file or the :1TO1: keyword into the channel, and must keep the channel's
 * previous table after a refused, missing or misnamed file. Loads are checked through channelTable
 * and through KORVAX_FlashRead, which exposes a channel's entries as words in flash. Files are
 * written in a temporary directory and named relative to the current directory.
 */
#include "sim/correction_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sim/simulated_bench.h"
#include "sim/tests/bench_test_support.h"

namespace quorin::sim {
namespace {

constexpr std::uint32_t kTarget = 1;

// Entry i holds 65535 - i, so it differs from the identity at every index; entry 0xAAAA, for
// example, holds 0x5555.
CorrectionTable fallingTable() {
  CorrectionTable table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint16_t>(65535 - i);
  return table;
}

TEST(CorrectionFile, ReadsEveryEntryOfAWellFormedFile) {
  CorrectionTable table{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    // Entry 1 is 40503, which is 0x9E37; the check of the first 14 bytes below relies on that
    // value.
    table[i] = static_cast<std::uint16_t>(i * 40503u);  // every digit value turns up
  }
  // Each entry is one 7-byte line: a dollar sign, four upper-case hex digits, CR and LF. The
  // damage offsets below are multiples of 7 plus a position within a line: 0 is the dollar sign, 1
  // to 4 are the digits, 5 is CR and 6 is LF.
  const std::string text = testing::correctionFileText(table);
  ASSERT_EQ(text.size(), kCorrectionFileSize);
  EXPECT_EQ(parseCorrectionFile(text), table);
  EXPECT_EQ(parseCorrectionFile(testing::correctionFileText(identityTable())), identityTable());
  EXPECT_EQ(text.substr(0, 14), "$0000\r\n$9E37\r\n");
}

// A damage step and the label printed when its file is not refused.
struct Malformed {
  const char* what;
  std::function<void(std::string&)> damage;
};

// Each starts from a good identity file and spoils it in one way.
const Malformed kMalformed[] = {
    {"empty", [](std::string& t) { t.clear(); }},
    {"one byte short", [](std::string& t) { t.pop_back(); }},
    {"last line missing", [](std::string& t) { t.resize(t.size() - 7); }},
    {"one byte long", [](std::string& t) { t += '\n'; }},
    {"an extra line", [](std::string& t) { t += "$0000\r\n"; }},
    {"lower-case digits", [](std::string& t) { t.replace(7 * 0xABCD + 1, 4, "abcd"); }},
    {"a non-hex digit", [](std::string& t) { t[7 * 300 + 2] = 'G'; }},
    {"a blank for a digit", [](std::string& t) { t[7 * 5 + 4] = ' '; }},
    {"a minus sign", [](std::string& t) { t[7 * 5 + 1] = '-'; }},
    {"no dollar sign", [](std::string& t) { t[7 * 9] = '#'; }},
    {"LF without CR", [](std::string& t) { t[7 * 9 + 5] = '\n'; }},
    {"CR without LF", [](std::string& t) { t[7 * 9 + 6] = '\r'; }},
    {"a NUL byte", [](std::string& t) { t[7 * 65535 + 3] = '\0'; }},
    {"a byte-order mark, file cut to size",
     [](std::string& t) { t = "\xEF\xBB\xBF" + t.substr(0, t.size() - 3); }},
    {"lines of three digits, padded to size",
     [](std::string& t) {
       // 65536 six-byte lines, padded with LF bytes to the full file size, so a check on the size
       // alone cannot catch this file.
       std::string shifted;
       for (int i = 0; i < 65536; ++i) shifted += "$FFF\r\n";
       t = shifted + std::string(t.size() - shifted.size(), '\n');
     }},
    {"LF-only line ends, padded to size",
     [](std::string& t) {
       // Keeps each line's dollar sign and digits, drops the CR and pads the file back to full
       // size with LF bytes.
       std::string lf;
       for (std::size_t i = 0; i < 65536; ++i) lf += t.substr(7 * i, 5) + "\n";
       t = lf + std::string(t.size() - lf.size(), '\n');
     }},
};

// The lower-case case writes "abcd" into entry 0xABCD, which holds that same value in the
// identity, so the refusal comes from the case of the digits and not from the number.
TEST(CorrectionFile, EveryMalformedFileIsRefusedAndTheChannelKeepsItsTable) {
  testing::InTemporaryDirectory directory;
  SimulatedBench bench;
  // A table unlike the identity, so a partial load of the damaged identity
  // files below could not go unseen.
  testing::writeFile("Falling.txt", testing::correctionFileText(fallingTable()));
  // Channel 6 starts from the falling table. Every refused load must leave it there.
  ASSERT_EQ(bench.DACSetChannelCal(kTarget, 6, "Falling.txt"), kStatusOk);
  ASSERT_EQ(bench.channelTable(kTarget, 6), fallingTable());

  const std::string good = testing::correctionFileText(identityTable());
  for (const Malformed& m : kMalformed) {
    std::string text = good;
    m.damage(text);
    EXPECT_FALSE(parseCorrectionFile(text).has_value()) << m.what;
    testing::writeFile("Cal6.txt", text);
    // The same refusal must come through the device call, and not only from the parser.
    EXPECT_EQ(bench.DACSetChannelCal(kTarget, 6, "Cal6.txt"), kStatusCalFileRejected) << m.what;
    EXPECT_EQ(bench.channelTable(kTarget, 6), fallingTable()) << m.what;
  }
}

TEST(CorrectionFile, MissingFilesAndWrongChannelsAreRefused) {
  testing::InTemporaryDirectory directory;
  SimulatedBench bench;
  testing::writeFile("Falling.txt", testing::correctionFileText(fallingTable()));
  ASSERT_EQ(bench.DACSetChannelCal(kTarget, 2, "Falling.txt"), kStatusOk);

  // No Cal2.txt exists in this fresh directory, so a missing file is refused with the same status
  // as a malformed one.
  EXPECT_EQ(bench.DACSetChannelCal(kTarget, 2, "Cal2.txt"), kStatusCalFileRejected);
  EXPECT_EQ(bench.DACSetChannelCal(kTarget, 2, ""), kStatusCalFileRejected);
  EXPECT_EQ(bench.DACSetChannelCal(kTarget, 2, "."), kStatusCalFileRejected) << "a directory";
  // Only "not OK" is required here, so any failing status passes the check.
  EXPECT_NE(bench.DACSetChannelCal(kTarget, 2, nullptr), kStatusOk);
  EXPECT_NE(bench.DACSetChannelCal(kTarget, 2, ":1to1:"), kStatusOk) << "keywords are exact";
  EXPECT_EQ(bench.channelTable(kTarget, 2), fallingTable());

  // The channel is checked before anything else: channel 16 gives kStatusBadArgument even for the
  // keyword and for a file that exists.
  EXPECT_EQ(bench.DACSetChannelCal(kTarget, 16, ":1TO1:"), kStatusBadArgument);
  EXPECT_EQ(bench.DACSetChannelCal(kTarget, 16, "Falling.txt"), kStatusBadArgument);

  // Read relative to the current directory at the time of the call.
  std::filesystem::create_directory("other");
  testing::writeFile("other/CalId.txt", testing::correctionFileText(identityTable()));
  // CalId.txt exists only under other/, so it is found only after the working directory changes.
  EXPECT_EQ(bench.DACSetChannelCal(kTarget, 2, "CalId.txt"), kStatusCalFileRejected);
  std::filesystem::current_path("other");
  EXPECT_EQ(bench.DACSetChannelCal(kTarget, 2, "CalId.txt"), kStatusOk);
  EXPECT_EQ(bench.channelTable(kTarget, 2), identityTable());
}

// Flash byte address 0x15554 is 2 × 0xAAAA, which is entry 0xAAAA of channel 0. A count of 2 bytes
// reads that one word: 0x5555 from the falling table, then 0xAAAA from the identity.
TEST(CorrectionFile, IdentityKeywordRestoresTheIdentityTable) {
  testing::InTemporaryDirectory directory;
  SimulatedBench bench;
  testing::writeFile("Falling.txt", testing::correctionFileText(fallingTable()));
  ASSERT_EQ(bench.DACSetChannelCal(kTarget, 0, "Falling.txt"), kStatusOk);
  std::uint16_t word = 0;
  std::uint32_t count = 2;
  ASSERT_EQ(bench.KORVAX_FlashRead(kTarget, 0x15554, count, &word), kStatusOk);
  EXPECT_EQ(word, 65535 - 0xAAAA);
  ASSERT_EQ(bench.DACSetChannelCal(kTarget, 0, ":1TO1:"), kStatusOk);
  EXPECT_EQ(bench.channelTable(kTarget, 0), identityTable());
  ASSERT_EQ(bench.KORVAX_FlashRead(kTarget, 0x15554, count, &word), kStatusOk);
  EXPECT_EQ(word, 0xAAAA);
}

}  // namespace
}  // namespace quorin::sim
