#include "bench/dio_loopback.h"

#include <gtest/gtest.h>

#include "bench/tests/scripted_library.h"
#include "engine/testing/recording_window.h"

namespace quorin {
namespace {

using testing::RecordingWindow;
using testing::ScriptedLibrary;
using Lines = std::vector<std::string>;

constexpr BoardSelection kFound{0, 1, 16};

TEST(DioLoopback, VerdictOnTheLinesOfBothPorts) {
  struct LineCase {
    const char* name;
    std::uint16_t stuckLines;
    std::uint16_t stuckLevels;
    const char* verdict;
  };
  const LineCase cases[] = {
      {"clean loopback", 0x0000, 0x0000, "DIO loopback: PASS."},
      {"line 3 of port 1 stuck low", 0x0800, 0x0000, "DIO loopback: Error in bit 3(08)"},
      {"line 3 of port 0 stuck high", 0x0008, 0x0008, "DIO loopback: Error in bit 3(08)"},
      {"lines 0 and 7", 0x0081, 0x0000, "DIO loopback: Errors in bits 0(01), 7(80)"},
      {"line 0 of port 1", 0x0100, 0x0100, "DIO loopback: Error in bit 0(01)"},
      {"line 5 of both ports", 0x2020, 0x0000, "DIO loopback: Error in bit 5(20)"},
      {"every line", 0xFFFF, 0x0000,
       "DIO loopback: Errors in bits 0(01), 1(02), 2(04), 3(08), 4(10), 5(20), 6(40), 7(80)"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedLibrary library;
    library.stuckLines = c.stuckLines;
    library.stuckLevels = c.stuckLevels;
    RecordingWindow window;
    window.log = {"Done."};

    Button1Click(kFound, library, window);

    EXPECT_EQ(window.log, (Lines{"Testing DIO loopback...", "DIO_Configure: OK",
                                 "DIO_Configure: OK", c.verdict}));
    EXPECT_EQ(window.calls, (Lines{"clearLog"}));
    EXPECT_EQ(window.pumps, 1);
    EXPECT_EQ(library.masks, (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(library.writes, 512);
    EXPECT_EQ(library.reads, 512);
    EXPECT_EQ(library.dioDevice, 1u);
  }
}

TEST(DioLoopback, AbortsOnTheFirstFailedTransferWithoutAVerdict) {
  struct AbortCase {
    const char* name;
    int failWriteOnCall;
    int failReadOnCall;
    std::uint16_t stuckLines;
    Lines log;
    int writes;
    int reads;
  };
  const AbortCase cases[] = {
      {"write failing on the first pattern",
       0,
       -1,
       0x0000,
       {"Testing DIO loopback...", "DIO_Configure: OK", "DIO_WriteAll: Error 21",
        "Aborting DIO loopback test."},
       1,
       0},
      {"read failing in the second pass, after errors were found",
       -1,
       300,
       0x0004,
       {"Testing DIO loopback...", "DIO_Configure: OK", "DIO_Configure: OK",
        "DIO_ReadAll: Error 21", "Aborting DIO loopback test."},
       301,
       301},
  };
  for (const AbortCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedLibrary library;
    library.failWriteOnCall = c.failWriteOnCall;
    library.failReadOnCall = c.failReadOnCall;
    library.stuckLines = c.stuckLines;
    library.transferStatus = 21;
    RecordingWindow window;
    Button1Click(kFound, library, window);
    EXPECT_EQ(window.log, c.log);
    EXPECT_EQ(library.writes, c.writes);
    EXPECT_EQ(library.reads, c.reads);
  }
}

TEST(DioLoopback, GoesOnAfterAFailedConfigure) {
  ScriptedLibrary library;
  library.configureStatus = 4000000000u;
  RecordingWindow window;
  Button1Click(kFound, library, window);
  // The ports never turned outputs: every line reads the inputs' high level.
  EXPECT_EQ(window.log,
            (Lines{"Testing DIO loopback...", "DIO_Configure: Error 4000000000",
                   "DIO_Configure: Error 4000000000",
                   "DIO loopback: Errors in bits 0(01), 1(02), 2(04), 3(08), 4(10), 5(20), "
                   "6(40), 7(80)"}));
  EXPECT_EQ(library.writes, 512);
}

TEST(DioLoopback, NeedsARunThatFoundTheTarget) {
  const BoardSelection beforeAnyRun{};
  const BoardSelection referenceOnly{2, -1, -1};
  for (const BoardSelection& boards : {beforeAnyRun, referenceOnly}) {
    ScriptedLibrary library;
    RecordingWindow window;
    window.log = {"help text"};
    Button1Click(boards, library, window);
    EXPECT_EQ(window.log, (Lines{"Need to use Go first."}));
    EXPECT_EQ(library.dioCalls, 0);
  }
  // A run that found the target but not the reference ended with "Aborted."; the test runs.
  ScriptedLibrary library;
  RecordingWindow window;
  Button1Click(BoardSelection{-1, 1, 16}, library, window);
  EXPECT_EQ(window.log.back(), "DIO loopback: PASS.");
}

TEST(DioLoopback, ReadsTheSelectionAsItStandsAfterItsPump) {
  // A run pressed during the test's pump finds the target before the test looks.
  BoardSelection boards;
  ScriptedLibrary library;
  RecordingWindow window;
  window.onPump = [&] { boards.AODevice = 7; };
  Button1Click(boards, library, window);
  EXPECT_EQ(window.log.back(), "DIO loopback: PASS.");
  EXPECT_EQ(library.dioDevice, 7u);
}

TEST(DioLoopback, KeepsNothingBetweenTests) {
  ScriptedLibrary library;
  library.stuckLines = 0x0040;
  RecordingWindow window;
  Button1Click(kFound, library, window);
  EXPECT_EQ(window.log.back(), "DIO loopback: Error in bit 6(40)");
  library.stuckLines = 0;
  Button1Click(kFound, library, window);
  EXPECT_EQ(window.log, (Lines{"Testing DIO loopback...", "DIO_Configure: OK", "DIO_Configure: OK",
                               "DIO loopback: PASS."}));
}

}  // namespace
}  // namespace quorin
