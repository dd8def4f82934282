/*
 * Drives Button1Click, the DIO loopback test, against simulated benches and a recording window,
 * and checks its log, its window calls, its pumps and how many DIO_Configure, DIO_WriteAll and
 * DIO_ReadAll calls reach the bench. Line faults are given as indices 0 to 15, index n + 8 being
 * line n of port 1, while a verdict names bit positions 0 to 7 of a port, so faults on the same
 * line of both ports merge into one bit. Each case builds a fresh bench and window, except the
 * last test, which reuses one window across two benches.
 */
#include "bench/dio_loopback.h"

#include <gtest/gtest.h>

#include "bench/tests/benches.h"
#include "engine/testing/recording_window.h"
#include "sim/simulated_bench.h"

namespace quorin {
namespace {

using sim::LineFault;
using sim::Operation;
using sim::SimulatedBench;
using sim::StatusFault;
using testing::BenchWithLineFaults;
using testing::IdealBench;
using testing::kReference;
using testing::kTarget;
using testing::RecordingWindow;
using Lines = std::vector<std::string>;

// The selection a Go run leaves when it found both boards: the reference as AIDevice, the target
// as AODevice and 16 channels.
constexpr BoardSelection kFound{kReference, kTarget, 16};

// All DIO traffic the bench received, so a zero proves the test never touched the ports.
std::uint64_t DioCalls(const SimulatedBench& bench) {
  return bench.callCount(Operation::DIO_Configure) + bench.callCount(Operation::DIO_WriteAll) +
         bench.callCount(Operation::DIO_ReadAll);
}

TEST(DioLoopback, VerdictOnTheLinesOfBothPorts) {
  struct LineCase {
    const char* name;
    sim::BenchDescription bench;
    const char* verdict;
  };
  const LineCase cases[] = {
      {"clean loopback", IdealBench(), "DIO loopback: PASS."},
      {"line 3 of port 1 stuck low", BenchWithLineFaults({{11, LineFault::StuckAt0}}),
       "DIO loopback: Error in bit 3(08)"},
      {"line 3 of port 0 stuck high", BenchWithLineFaults({{3, LineFault::StuckAt1}}),
       "DIO loopback: Error in bit 3(08)"},
      {"lines 0 and 7", BenchWithLineFaults({{0, LineFault::StuckAt0}, {15, LineFault::Broken}}),
       "DIO loopback: Errors in bits 0(01), 7(80)"},
      {"line 0 of port 1", BenchWithLineFaults({{8, LineFault::Broken}}),
       "DIO loopback: Error in bit 0(01)"},
      {"line 5 of both ports",
       BenchWithLineFaults({{5, LineFault::StuckAt1}, {13, LineFault::StuckAt0}}),
       "DIO loopback: Error in bit 5(20)"},
      {"lines 1, 2, 4 and 6",
       BenchWithLineFaults({{1, LineFault::Broken},
                            {10, LineFault::StuckAt0},
                            {4, LineFault::StuckAt1},
                            {14, LineFault::Broken}}),
       "DIO loopback: Errors in bits 1(02), 2(04), 4(10), 6(40)"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedBench bench(c.bench);
    RecordingWindow window;
    // A stale line: the expected log starts with the test's own header, so the test must clear the
    // log first, which the single clearLog call confirms.
    window.log = {"Done."};

    Button1Click(kFound, bench, window);

    // Two configures, one for each port as driver, each logged, then exactly one verdict line.
    EXPECT_EQ(window.log, (Lines{"Testing DIO loopback...", "DIO_Configure: OK",
                                 "DIO_Configure: OK", c.verdict}));
    EXPECT_EQ(window.calls, (Lines{"clearLog"}));
    EXPECT_EQ(window.pumps, 1);
    EXPECT_EQ(bench.callCount(Operation::DIO_Configure), 2u);
    // 256 write and read pairs per configure, 512 in all, with or without faults, so a found error
    // does not cut the sweep short.
    EXPECT_EQ(bench.callCount(Operation::DIO_WriteAll), 512u);
    EXPECT_EQ(bench.callCount(Operation::DIO_ReadAll), 512u);
    // Port 1 is left driving the last pattern.
    EXPECT_EQ(bench.dioState(kTarget).outputMask, 2);
    // Every bit of the word is set by the last pattern.
    EXPECT_EQ(bench.dioState(kTarget).outputWord, 0xFFFF);
  }
}

// Takes the description by value and adds one status fault, so the caller's description is
// untouched.
sim::BenchDescription WithFault(sim::BenchDescription bench, const StatusFault& fault) {
  bench.faults.statuses.push_back(fault);
  return bench;
}

TEST(DioLoopback, AbortsOnTheFirstFailedTransferWithoutAVerdict) {
  sim::BenchDescription unplugged = IdealBench();
  unplugged.faults.unplugs.push_back({kTarget, 0});
  struct AbortCase {
    const char* name;
    sim::BenchDescription bench;
    Lines log;
    std::uint64_t writes;
    std::uint64_t reads;
  };
  // writes and reads count every call that reached the bench, the failing one included: a read
  // failing on call 301 means the 256 pairs of the first pass plus 45 of the second. An unplugged
  // target only makes the configure log Error 1; the failed write is what aborts, before the
  // second configure.
  const AbortCase cases[] = {
      {"write failing on the first pattern",
       WithFault(IdealBench(), StatusFault::onCall(Operation::DIO_WriteAll, 1, 21)),
       {"Testing DIO loopback...", "DIO_Configure: OK", "DIO_WriteAll: Error 21",
        "Aborting DIO loopback test."},
       1,
       0},
      {"read failing in the second pass, after errors were found",
       WithFault(BenchWithLineFaults({{2, LineFault::StuckAt0}}),
                 StatusFault::onCall(Operation::DIO_ReadAll, 301, 21)),
       {"Testing DIO loopback...", "DIO_Configure: OK", "DIO_Configure: OK",
        "DIO_ReadAll: Error 21", "Aborting DIO loopback test."},
       301,
       301},
      {"target unplugged since the run",
       unplugged,
       {"Testing DIO loopback...", "DIO_Configure: Error 1", "DIO_WriteAll: Error 1",
        "Aborting DIO loopback test."},
       1,
       0},
  };
  for (const AbortCase& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedBench bench(c.bench);
    RecordingWindow window;
    Button1Click(kFound, bench, window);
    EXPECT_EQ(window.log, c.log);
    EXPECT_EQ(bench.callCount(Operation::DIO_WriteAll), c.writes);
    EXPECT_EQ(bench.callCount(Operation::DIO_ReadAll), c.reads);
  }
}

TEST(DioLoopback, GoesOnAfterAFailedConfigure) {
  // The configure failure is logged and the sweep still runs all 512 transfers; the status lies
  // above the signed 32-bit range and is expected in the log in full.
  SimulatedBench bench(
      WithFault(IdealBench(), StatusFault::always(Operation::DIO_Configure, 4000000000u)));
  RecordingWindow window;
  Button1Click(kFound, bench, window);
  // The ports never turned outputs: every line reads the inputs' high level.
  EXPECT_EQ(window.log,
            (Lines{"Testing DIO loopback...", "DIO_Configure: Error 4000000000",
                   "DIO_Configure: Error 4000000000",
                   "DIO loopback: Errors in bits 0(01), 1(02), 2(04), 3(08), 4(10), 5(20), "
                   "6(40), 7(80)"}));
  EXPECT_EQ(bench.callCount(Operation::DIO_WriteAll), 512u);
}

TEST(DioLoopback, NeedsARunThatFoundTheTarget) {
  const BoardSelection beforeAnyRun{};
  const BoardSelection referenceOnly{kReference, -1, -1};
  // Neither selection has a target: the old log is replaced by a single line and no DIO call is
  // made.
  for (const BoardSelection& boards : {beforeAnyRun, referenceOnly}) {
    SimulatedBench bench(IdealBench());
    RecordingWindow window;
    window.log = {"help text"};
    Button1Click(boards, bench, window);
    EXPECT_EQ(window.log, (Lines{"Need to use Go first."}));
    EXPECT_EQ(DioCalls(bench), 0u);
  }
  // A run that found the target but not the reference ended with "Aborted."; the test runs.
  SimulatedBench bench(IdealBench());
  RecordingWindow window;
  // Only the target matters: an AIDevice of -1 does not stop the test.
  Button1Click(BoardSelection{-1, kTarget, 16}, bench, window);
  EXPECT_EQ(window.log.back(), "DIO loopback: PASS.");
}

TEST(DioLoopback, ReadsTheSelectionAsItStandsAfterItsPump) {
  // A run started during the test's pump finds the target before the test looks.
  sim::BenchDescription description = IdealBench();
  description.boards[1].index = 7;
  SimulatedBench bench(description);
  BoardSelection boards;
  RecordingWindow window;
  window.onPump = [&] { boards = BoardSelection{kReference, 7, 16}; };
  // The selection is empty when handed over and is filled by the pump, so PASS and output mask 2
  // on board 7 show it is read after the pump and the target at index 7 is the one driven.
  Button1Click(boards, bench, window);
  EXPECT_EQ(window.log.back(), "DIO loopback: PASS.");
  EXPECT_EQ(bench.dioState(7).outputMask, 2);
}

TEST(DioLoopback, KeepsNothingBetweenTests) {
  SimulatedBench faulty(BenchWithLineFaults({{6, LineFault::StuckAt1}}));
  SimulatedBench clean(IdealBench());
  RecordingWindow window;
  Button1Click(kFound, faulty, window);
  EXPECT_EQ(window.log.back(), "DIO loopback: Error in bit 6(40)");
  // Same window on two benches: the second log holds only the clean run, so no fault or log line
  // carries over from the first test.
  Button1Click(kFound, clean, window);
  EXPECT_EQ(window.log, (Lines{"Testing DIO loopback...", "DIO_Configure: OK", "DIO_Configure: OK",
                               "DIO loopback: PASS."}));
}

}  // namespace
}  // namespace quorin
