// One run per board across the system: a second hold on a board, from this
// process or another, is refused naming the board, the hold ends with its
// holder however it ends, and a run whose board is held stops after discovery
// without a call that changes a board.
#include "engine/board_lock.h"

#include <gtest/gtest.h>

#include "engine/calibration_run.h"
#include "engine/errors.h"
#include "engine/testing/manual_clock.h"
#include "engine/testing/recording_window.h"
#include "engine/testing/scratch_dir.h"
#include "engine/testing/scripted_device_library.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quorin {
namespace {

using testing::ScratchDir;

std::string inUseMessage(const std::function<void()>& hold) {
  try {
    hold();
  } catch (const BoardInUseError& error) {
    return error.what();
  }
  return "";
}

TEST(BoardLock, ASecondHoldOnABoardIsRefusedNamingItUntilTheFirstEnds) {
  ScratchDir dir;
  const BoardSelection boards{.AIDevice = 0, .AODevice = 3, .AOChannels = 16};
  {
    const BoardHold first = holdBoards(boards, dir.path());
    EXPECT_EQ(inUseMessage([&] { holdBoards(boards, dir.path()); }),
              "The reference board (device index 0) is in use by another calibration or bench "
              "check: wait until it has finished, then start again.");
    // Another reference with the same target: the target is named.
    EXPECT_EQ(inUseMessage([&] { holdBoards({.AIDevice = 5, .AODevice = 3}, dir.path()); }),
              "The target board (device index 3) is in use by another calibration or bench "
              "check: wait until it has finished, then start again.");
    // Other boards are free, and nothing of a refused hold is kept.
    EXPECT_NO_THROW(holdBoards({.AIDevice = 5, .AODevice = 6}, dir.path()));
    EXPECT_NO_THROW(holdBoards({.AIDevice = 5, .AODevice = 6}, dir.path()));
  }
  EXPECT_NO_THROW(holdBoards(boards, dir.path()));
  // Boards that were not found are not held.
  EXPECT_TRUE(holdBoards({.AIDevice = -1, .AODevice = -1}, dir.path()).empty());
}

TEST(BoardLock, ARunWhoseBoardIsHeldStopsBeforeAnyCallThatChangesABoard) {
  ScratchDir dir;
  testing::ScriptedDeviceLibrary library;
  library.boards = {{0, 0x8040}, {1, 0x8066}};
  testing::RecordingWindow window;
  testing::ManualClock clock;
  ProgramState state;
  RunServices services{library, window, clock};
  services.holdBoards = [&](const BoardSelection& found) { return holdBoards(found, dir.path()); };

  const BoardLock elsewhere(1, "the target board", dir.path());
  const RunResult result = GoButtonClick(state, services);
  EXPECT_EQ(result.outcome, RunOutcome::Stopped);
  EXPECT_EQ(result.message,
            "The target board (device index 1) is in use by another calibration or bench check: "
            "wait until it has finished, then start again.");
  EXPECT_TRUE(library.calls.empty()) << library.calls.front();
  EXPECT_TRUE(window.goEnabled);
#ifndef _WIN32  // Windows holds its boards by named semaphores, not files
  EXPECT_EQ(dir.names(), (std::set<std::string>{"quorin-board-0.lock", "quorin-board-1.lock"}));
#endif
}

#ifndef _WIN32
// The system releases the hold of a process that ends, however it ends; a
// lock file that is a link is refused, not followed.
TEST(BoardLock, AKilledHolderLetsGoAndAPlantedLinkIsRefused) {
  ScratchDir dir;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    const BoardLock lock(2, "the target board", dir.path());
    if (::write(ready[1], "h", 1) != 1) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_THROW(BoardLock(2, "the target board", dir.path()), BoardInUseError);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_NO_THROW(BoardLock(2, "the target board", dir.path()));
  ::close(ready[0]);
  ::close(ready[1]);

  testing::writeFile("elsewhere", "");
  ASSERT_TRUE(testing::makeSymlink("elsewhere", dir.path() / "quorin-board-4.lock"));
  EXPECT_THROW(BoardLock(4, "the target board", dir.path()), FileError);
}
#endif

}  // namespace
}  // namespace quorin
