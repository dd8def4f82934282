/*
 * Tests the calibration-table code: CalEntry maps an output code to a table entry along the line
 * through a channel's low and high readings, CalFileName names each channel's file, and
 * SaveCalFile fills a CalText buffer and writes it as a file in the working directory, which
 * ScratchDir provides. The entry tests check fixed cases by hand, then compare CalEntry over whole
 * tables with a plain extended-precision restatement of the formula. The save tests check the
 * whole text, the replacement of an existing file or link, and what is left after a failure. For a
 * failed write, a RawWrite is passed in place of the system write, and the test checks that the
 * earlier file is kept and no other file remains.
 */
#include "engine/cal_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <random>

#include "engine/errors.h"
#include "engine/testing/locked_directory.h"
#include "engine/testing/scratch_dir.h"
#include "engine/tests/same_text.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace quorin {
namespace {

using testing::calFileText;
#ifdef __linux__
using testing::LockedDirectory;
#endif
using testing::readFile;
using testing::SameText;
using testing::ScratchDir;
using testing::writeFile;

// One expected table entry for code i on the line through the readings low and high.
struct EntryCase {
  std::uint32_t i;
  double low;
  double high;
  std::uint16_t entry;
};

TEST(CalEntry, FollowsTheLineThroughBothReadingsWithClampsAndTiesToEven) {
  const EntryCase cases[] = {
      // A channel that is already exact.
      {0, 4096, 61440, 0},
      {4096, 4096, 61440, 4096},
      {65535, 4096, 61440, 65535},
      // A slightly short line.
      {0, 4100, 61430, 0x0000},
      {4100, 4100, 61430, 0x1000},
      {32768, 4100, 61430, 0x8003},
      {61430, 4100, 61430, 0xF000},
      {65535, 4100, 61430, 0xFFFF},
      // x = 4099.5 and 4106.5: ties go to the even integer.
      {8, 0, 131072, 0x1004},
      {24, 0, 131072, 0x100A},
      {65535, 0, 131072, 0x8000},
      // Around the clamps: x = 0.5, 65534.5, 65534.7 and 70000.
      {0, 4095.5, 61439.5, 0},
      {65535, 4096.5, 61440.5, 65534},
      {65535, 4096.3, 61440.3, 65535},
      {65535, -369, 56975, 65535},
      // A falling line runs from the top clamp to the bottom one.
      {0, 61440, 8192, 0xFFFF},
      {32768, 61440, 8192, 34974},
      {65535, 61440, 8192, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CalEntry(c.i, c.low, c.high), c.entry)
        << "i=" << c.i << " low=" << c.low << " high=" << c.high;
  }
}

// The formula written out plainly, one extended-precision step at a time.
std::uint16_t plainCalEntry(std::uint32_t i, double low, double high) {
  // Each step is written to a volatile long double, so every intermediate is stored at extended
  // precision and no two steps can be fused or reordered. The result is then rounded once to
  // double before the clamps.
  volatile long double a = static_cast<long double>(i) - low;
  volatile long double b = static_cast<long double>(high) - low;
  volatile long double q = a / b;
  volatile long double p = q * 57344.0L;
  volatile long double s = p + 4096.0L;
  const volatile double x = static_cast<double>(s);
  // This form also sends a NaN to 0, which a test of x <= 0 would let through to nearbyint.
  if (!(x > 0)) return 0;
  if (x >= 65535) return 65535;
  // nearbyint rounds in the current rounding mode, which by default sends ties to the even
  // integer, as the hand cases expect.
  return static_cast<std::uint16_t>(std::nearbyint(x));
}

// Uses a fixed seed, so every run checks the same 150 pairs, in three families chosen by pair % 3:
// near a real channel's readings, anywhere on a wide scale, and steep lines whose readings differ
// by at most a thousandth.
TEST(CalEntry, MatchesThePlainExtendedPrecisionFormulaBitForBit) {
  std::mt19937_64 random(20240611);
  std::uniform_real_distribution<double> nearLow(3000, 5000);
  std::uniform_real_distribution<double> nearHigh(60000, 63000);
  std::uniform_real_distribution<double> anywhere(-70000, 140000);
  std::uniform_real_distribution<double> tiny(-1e-3, 1e-3);
  for (int pair = 0; pair < 150; ++pair) {
    double low = 0;
    double high = 0;
    switch (pair % 3) {
      case 0:
        low = nearLow(random);
        high = nearHigh(random);
        break;
      case 1:
        low = anywhere(random);
        high = anywhere(random);
        break;
      default:
        low = anywhere(random);
        high = low + tiny(random);
        break;  // steep lines
    }
    // A tiny difference can be zero, or small enough that low + tiny rounds back to low; such a
    // pair has no slope and is skipped.
    if (low == high) continue;
    for (std::uint32_t i = 0; i < kCalEntries; ++i) {
      const auto expected = plainCalEntry(i, low, high);
      const auto actual = CalEntry(i, low, high);
      if (actual != expected) {
        // FAIL ends the test at the first disagreeing entry, so one bad pair reports one line, not
        // 65,536.
        FAIL() << "i=" << i << " low=" << low << " high=" << high << ": " << actual
               << " != " << expected;
      }
    }
  }
}

// The channel number is written as one uppercase hexadecimal digit, so channel 10 is A.
TEST(CalFileName, IsCalTheChannelInHexadecimalAndTxt) {
  EXPECT_EQ(CalFileName(0), "Cal0.txt");
  EXPECT_EQ(CalFileName(9), "Cal9.txt");
  EXPECT_EQ(CalFileName(10), "CalA.txt");
  EXPECT_EQ(CalFileName(15), "CalF.txt");
}

// Built once and kept. With readings 4096 and 61440 the formula gives x = i, so every entry equals
// its code.
const std::string& identityText() {
  static const std::string text = calFileText([](unsigned i) { return i; });
  return text;
}

// One CalText buffer serves all three saves. The falling table fills it first, so the identity and
// short tables that follow can pass only if each fill rewrites every digit.
TEST(SaveCalFile, WritesTheWholeTableAndLaterChannelsKeepNoDigitOfEarlierOnes) {
  ScratchDir dir;
  CalText text;
  SaveCalFile(1, 61440, 4096, text);   // a falling table first
  SaveCalFile(10, 4096, 61440, text);  // then the identity in the same buffer
  SaveCalFile(2, 4100, 61430, text);

  const std::string identity = readFile("CalA.txt");
  // 458752 is 65,536 lines of seven bytes each: '$', four hexadecimal digits, then CR and LF.
  EXPECT_EQ(identity.size(), 458752u);
  EXPECT_EQ(identity, identityText());
  EXPECT_EQ(identity.substr(0, 14), "$0000\r\n$0001\r\n");
  EXPECT_EQ(identity.substr(identity.size() - 7), "$FFFF\r\n");

  EXPECT_TRUE(SameText(readFile("Cal1.txt"),
                       calFileText([](unsigned i) { return CalEntry(i, 61440, 4096); })));
  EXPECT_TRUE(SameText(readFile("Cal2.txt"),
                       calFileText([](unsigned i) { return CalEntry(i, 4100, 61430); })));
  // Only the three named files may remain, so no temporary file outlives a successful save.
  EXPECT_EQ(dir.names(), (std::set<std::string>{"Cal1.txt", "Cal2.txt", "CalA.txt"}));
}

// The earlier text differs in length from the table, so any of it left behind would change the
// file.
TEST(SaveCalFile, ReplacesAnEarlierFileOfTheSameName) {
  ScratchDir dir;
  writeFile("Cal3.txt", "an older, longer table than this one would be ........");
  CalText text;
  SaveCalFile(3, 4096, 61440, text);
  EXPECT_TRUE(SameText(readFile("Cal3.txt"), identityText()));
  EXPECT_EQ(dir.names(), std::set<std::string>{"Cal3.txt"});
}

// A link at the file's name must become a regular file holding the table, and the file the link
// named must keep its text. Where links cannot be made, the test is skipped.
TEST(SaveCalFile, ReplacesASymbolicLinkItselfNotWhatItPointsTo) {
  ScratchDir dir;
  writeFile("elsewhere.txt", "keep me");
  if (!testing::makeSymlink("elsewhere.txt", "Cal4.txt")) GTEST_SKIP() << "no symbolic links here";
  CalText text;
  SaveCalFile(4, 4096, 61440, text);
  EXPECT_FALSE(std::filesystem::is_symlink("Cal4.txt"));
  EXPECT_TRUE(SameText(readFile("Cal4.txt"), identityText()));
  EXPECT_EQ(readFile("elsewhere.txt"), "keep me");
}

// A write that fails leaves the earlier table and nothing else.
TEST(SaveCalFile, AFailedWriteLeavesTheEarlierFileUntouchedAndNoTemporary) {
  // what labels the case in the trace, and write replaces the system write: it takes the
  // descriptor, data and size and returns the bytes written, or -1.
  struct WriteCase {
    const char* what;
    RawWrite write;
    const char* reason;  // the system's, beside the program's own text
  };
  const WriteCase cases[] = {
      // Asked to write the rest, this disk takes it: no reason to give.
      {"short write",
       [](int fd, const char* data, std::size_t size) -> std::int64_t {
         // Reports exactly seven bytes, one line, fewer than asked; even so the save must fail
         // with no reason attached.
         return testing::systemWrite(fd, data, size - 7);
       },
       ""},
      {"nothing written", [](int, const char*, std::size_t) -> std::int64_t { return 0; }, ""},
      {"write error", [](int, const char*, std::size_t) -> std::int64_t { return -1; }, ""},
      {"write error with the system's reason",
       [](int, const char*, std::size_t) -> std::int64_t {
         // Setting errno is what makes the save report the system's text. The case before it
         // returns -1 with no errno set and expects an empty reason.
         errno = EIO;
         return -1;
       },
       "Input/output error"},
      {"short write for lack of space",
       [](int fd, const char* data, std::size_t size) -> std::int64_t {
         // Half the data goes to the disk and ENOSPC is set, so a short write that returns no
         // error still carries the system's reason.
         const auto written = testing::systemWrite(fd, data, size / 2);
         errno = ENOSPC;
         return written;
       },
       "No space left on device"},
#ifndef _WIN32
      {"short write, the rest refused by the system",
       [](int fd, const char*, std::size_t) -> std::int64_t {
         // Where the writer asks the system for the rest, this descriptor is
         // no longer open for writing.
         const int readOnly = ::open(".", O_RDONLY | O_DIRECTORY);
         ::dup2(readOnly, fd);
         ::close(readOnly);
         // The descriptor now names a read-only directory, and 1000 bytes are claimed. The save's
         // own write of the rest on it then fails with EBADF.
         return 1000;
       },
       "Bad file descriptor"},
      // Every byte written, but the close fails, as it can on a network
      // share or under a quota, where a write error is reported only there.
      {"close error",
       [](int fd, const char* data, std::size_t size) -> std::int64_t {
         // The whole table reaches the file through the real write. Closing the descriptor here
         // makes the program's own close fail with EBADF afterwards.
         const auto written = ::write(fd, data, size);
         ::close(fd);  // the program's own close then fails
         return written;
       },
       "Bad file descriptor"},
#endif
  };
  // Each case gets a fresh directory with an earlier Cal5.txt. After the failure, that text must
  // be unchanged and it must be the only file, so any temporary must have been removed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    writeFile("Cal5.txt", "the earlier table");
    CalText text;
    try {
      SaveCalFile(5, 4100, 61430, text, c.write);
      ADD_FAILURE() << "no error";
    } catch (const FileError& error) {
      // what() is always the program's own fixed text; reason() carries only the system's errno
      // text, or nothing.
      EXPECT_STREQ(error.what(), "Stream write error");
      EXPECT_EQ(error.reason(), c.reason);
    }
    EXPECT_EQ(readFile("Cal5.txt"), "the earlier table");
    EXPECT_EQ(dir.names(), std::set<std::string>{"Cal5.txt"});
  }
}

// Saves the identity table for the channel and expects a FileError whose text names the file it
// could not create.
void expectCannotCreate(int channel, const char* message) {
  CalText text;
  try {
    SaveCalFile(channel, 4096, 61440, text);
    ADD_FAILURE() << "no error";
  } catch (const FileError& error) {
    EXPECT_STREQ(error.what(), message);
  }
}

// Channel 11 maps to CalB.txt, where a non-empty directory stands. The save must fail without
// removing the directory or what is inside it.
TEST(SaveCalFile, ADirectoryStandingAtTheNameCannotBeReplaced) {
  ScratchDir dir;
  std::filesystem::create_directory("CalB.txt");
  writeFile("CalB.txt/inside", "x");
  expectCannotCreate(11, "Cannot create file CalB.txt");
  EXPECT_EQ(readFile("CalB.txt/inside"), "x");
  EXPECT_EQ(dir.names(), std::set<std::string>{"CalB.txt"});
}

// Removes the working directory while it is current, so nothing can be created there. Systems that
// forbid this skip the test.
TEST(SaveCalFile, ACurrentDirectoryThatIsGoneCannotTakeTheFile) {
  ScratchDir dir;
  std::filesystem::create_directory("gone");
  std::filesystem::current_path("gone");
  if (!testing::removeCurrentDirectory(dir.path() / "gone")) {
    GTEST_SKIP() << "this system keeps the current directory from being removed";
  }
  expectCannotCreate(12, "Cannot create file CalC.txt");
}

#ifdef __linux__
TEST(SaveCalFile, ADirectoryThatCannotBeWrittenKeepsItsEarlierFile) {
  ScratchDir dir;
  writeFile("Cal6.txt", "the earlier table");
  LockedDirectory lock(dir.path());
  if (!lock.locked()) GTEST_SKIP() << "cannot make a directory unwritable here";
  expectCannotCreate(6, "Cannot create file Cal6.txt");
  EXPECT_EQ(readFile("Cal6.txt"), "the earlier table");
  EXPECT_EQ(dir.names(), std::set<std::string>{"Cal6.txt"});
}
#endif

// A span of one denormal step gives x = 65535 / 4.9e-324 * 57344 at the top code, far past the
// largest double, so the save throws ArithmeticError; an infinite reading also gives
// ArithmeticError. Equal readings, and a NaN reading, give DivideByZeroError. In every case no
// file is written.
TEST(SaveCalFile, ALineThatOverflowsOrHasNoSlopeWritesNoFile) {
  ScratchDir dir;
  CalText text;
  // A divisor of one denormal step sends the ends of the line past a double.
  EXPECT_THROW(SaveCalFile(0, 0.0, 4.9e-324, text), ArithmeticError);
  EXPECT_THROW(SaveCalFile(0, 4096, INFINITY, text), ArithmeticError);
  EXPECT_THROW(SaveCalFile(0, 4096, 4096, text), DivideByZeroError);
  EXPECT_THROW(SaveCalFile(0, NAN, 4096, text), DivideByZeroError);
  EXPECT_TRUE(dir.names().empty());
}

}  // namespace
}  // namespace quorin
