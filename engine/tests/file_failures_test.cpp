// Correction files that cannot be written, over whole runs on the simulated
// bench: the run ends with the file error's exact text and the system's reason
// beside it, the files of lower
// channels are written, no earlier file is damaged, nothing is uploaded and no
// temporary file is left. And the names a run may replace: a read-only earlier
// file and a planted symbolic link.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "engine/errors.h"
#include "engine/testing/locked_directory.h"
#include "engine/testing/small_disk.h"
#include "engine/tests/same_text.h"
#include "engine/tests/sim_run.h"

#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

namespace quorin {
namespace {

using testing::expectedCalText;
using testing::readFile;
using testing::SameText;
using testing::SimRun;
using testing::writeFile;

constexpr int kChannels = 4;  // channels 0 to 3 are calibrated

class FileFailures : public ::testing::Test {
 protected:
  SimRun run;
  std::map<std::string, std::string> earlier;  // files planted before the run, by name
  std::set<std::string> placed;                // other things the test put there itself
  std::set<std::string> reasons;               // the system's reasons the error may carry

  FileFailures() {
    for (std::size_t ch = kChannels; ch < 16; ++ch) run.window.channels[ch] = false;
  }

  void plant(const std::string& name, const std::string& text) {
    writeFile(name, text);
    earlier[name] = text;
  }

  // Names in the working directory (which a test may have moved).
  static std::set<std::string> namesHere() {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // The run ends with `message` while saving channel `failing`: channels below
  // it have their exact files, planted files are as they were, the target
  // holds identity tables only, and nothing else is in the directory.
  void expectFileErrorEnd(const std::string& message, int failing, const RawWrite& write = {},
                          bool directoryReadable = true) {
    try {
      run.go(write);
      ADD_FAILURE() << "the run ended without an error";
    } catch (const FileError& error) {
      EXPECT_EQ(error.what(), message);
      EXPECT_TRUE(reasons.contains(error.reason())) << "reason: " << error.reason();
    }
    EXPECT_TRUE(run.window.goEnabled);
    EXPECT_EQ(run.window.log.back(), "Saving cal files...");
    EXPECT_FALSE(run.result.completed());
    for (std::uint32_t ch = 0; ch < kChannels; ++ch) {
      EXPECT_TRUE(run.table(ch) == sim::identityTable()) << "channel " << ch << " was uploaded";
    }
    if (!directoryReadable) return;
    std::set<std::string> expected;
    for (int ch = 0; ch < failing; ++ch) {
      const std::string name = CalFileName(ch);
      expected.insert(name);
      const auto k = static_cast<std::size_t>(ch);
      EXPECT_TRUE(SameText(readFile(name),
                           expectedCalText(run.result.LowCounts[k], run.result.HighCounts[k])))
          << name;
    }
    for (const auto& [name, text] : earlier) {
      if (expected.insert(name).second) {
        EXPECT_TRUE(SameText(readFile(name), text)) << name << " was damaged";
      }
    }
    std::set<std::string> names = namesHere();
    for (const auto& name : expected) names.erase(name);
    for (const auto& name : placed) names.erase(name);
    EXPECT_EQ(names, std::set<std::string>{}) << "left behind";
  }

  // A run that completes has replaced every file of channels 0 to 3 with its
  // table and uploaded exactly that table.
  void expectCompletedWithEveryFile() {
    run.go();
    EXPECT_TRUE(run.result.completed());
    for (std::uint32_t ch = 0; ch < kChannels; ++ch) {
      const std::string name = CalFileName(static_cast<int>(ch));
      EXPECT_TRUE(SameText(readFile(name),
                           expectedCalText(run.result.LowCounts[ch], run.result.HighCounts[ch])))
          << name;
      const auto uploaded = testing::tableInFile(name);
      ASSERT_TRUE(uploaded) << name;
      EXPECT_TRUE(run.table(ch) == *uploaded) << name;
    }
  }
};

const std::string kEarlierTable = "an earlier channel's table, kept until a new one is complete";

TEST_F(FileFailures, ADirectoryStandingAtAFilesNameEndsTheRunThere) {
  std::filesystem::create_directory("Cal2.txt");
  placed.insert("Cal2.txt");
  writeFile("Cal2.txt/inside", "x");
  plant("Cal3.txt", kEarlierTable);
#ifdef _WIN32
  reasons = {"Permission denied"};  // how Windows refuses to replace a folder with a file
#else
  reasons = {"Is a directory"};
#endif
  expectFileErrorEnd("Cannot create file Cal2.txt", 2);
  EXPECT_TRUE(std::filesystem::is_directory("Cal2.txt"));
  EXPECT_EQ(readFile("Cal2.txt/inside"), "x");
}

TEST_F(FileFailures, AWorkingDirectoryThatIsGoneTakesNoFile) {
  std::filesystem::create_directory("gone");
  std::filesystem::current_path("gone");
  if (!testing::removeCurrentDirectory(run.dir.path() / "gone")) {
    GTEST_SKIP() << "this system keeps the current directory from being removed";
  }
  reasons = {"No such file or directory"};
  expectFileErrorEnd("Cannot create file Cal0.txt", 0, {}, false);
}

#ifdef __linux__
// Root passes every permission check, so the directory is made immutable
// (chattr +i) where the file system allows it; where it does not, the test
// cannot make the condition honestly and says so.
TEST_F(FileFailures, AWorkingDirectoryThatCannotBeWrittenKeepsEveryEarlierFile) {
  for (int ch = 0; ch < kChannels; ++ch) plant(CalFileName(ch), kEarlierTable);
  testing::LockedDirectory lock(run.dir.path());
  if (!lock.locked()) GTEST_SKIP() << "this file system cannot make a directory unwritable to us";
  // Permission bits for an ordinary user, the immutable mark for root.
  reasons = {"Permission denied", "Operation not permitted"};
  expectFileErrorEnd("Cannot create file Cal0.txt", 0);
}

TEST_F(FileFailures, AFullDiskEndsTheRunWithAStreamWriteErrorAndKeepsTheEarlierFile) {
  testing::SmallDisk disk(run.dir.path() / "disk", "size=1m");
  if (!disk.mounted()) GTEST_SKIP() << disk.reason();
  std::filesystem::current_path(run.dir.path() / "disk");
  plant("Cal2.txt", kEarlierTable);
  plant("Cal3.txt", kEarlierTable);
  // The write of the third file takes what room is left and returns short,
  // which by itself says nothing: the reason is the system's own.
  reasons = {"No space left on device"};
  expectFileErrorEnd("Stream write error", 2);
  std::filesystem::current_path(run.dir.path());
}
#endif

// Where the test cannot mount a file system, the same end through the
// writer's seam: the disk takes part of the third file and then reports no space.
TEST_F(FileFailures, AShortWriteForLackOfSpaceEndsTheRunLikeAFullDisk) {
  plant("Cal2.txt", kEarlierTable);
  int files = 0;
  const RawWrite diskFillsUp = [&](int fd, const char* data, std::size_t size) -> std::int64_t {
    if (++files < 3) return testing::systemWrite(fd, data, size);
    const auto written = testing::systemWrite(fd, data, size / 3);
    errno = ENOSPC;
    return written;
  };
  reasons = {"No space left on device"};
  expectFileErrorEnd("Stream write error", 2, diskFillsUp);
}

#ifdef __linux__
// A file size limit cuts the write short, and a second write past it would
// end the process with SIGXFSZ: the reason is found without that second
// write. In a child process, which the signal would kill.
TEST_F(FileFailures, AFileSizeLimitEndsTheRunWithItsReasonAndTheProcessLives) {
  const pid_t child = ::fork();
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_DFL);
    const rlimit small{100'000, 100'000};
    ::setrlimit(RLIMIT_FSIZE, &small);
    try {
      run.go();
    } catch (const FileError& error) {
      const bool expected = error.what() == std::string("Stream write error") &&
                            error.reason() == "File too large" && namesHere().empty();
      ::_exit(expected ? 0 : 1);
    }
    ::_exit(2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

// The operator asked for a new table, and the earlier file is replaced: on
// POSIX a file's own read-only mark does not protect its name, the directory
// decides. (On Windows the replacing rename refuses a read-only file, and the
// run ends with "Cannot create file", the earlier file intact.)
TEST_F(FileFailures, AReadOnlyEarlierFileIsReplacedByTheNewTable) {
  plant("Cal1.txt", kEarlierTable);
  std::filesystem::permissions("Cal1.txt", std::filesystem::perms::owner_read |
                                               std::filesystem::perms::group_read |
                                               std::filesystem::perms::others_read);
  expectCompletedWithEveryFile();
  EXPECT_EQ(namesHere(), (std::set<std::string>{"Cal0.txt", "Cal1.txt", "Cal2.txt", "Cal3.txt"}));
}

// A link planted at a file's name is itself replaced: nothing is written
// through it, neither into the file it names nor into a file it would create.
TEST_F(FileFailures, ASymbolicLinkAtAFilesNameIsReplacedNotFollowed) {
  std::filesystem::create_directory("elsewhere");
  writeFile("elsewhere/precious.txt", "keep me");
  if (!testing::makeSymlink(run.dir.path() / "elsewhere/precious.txt", "Cal1.txt") ||
      !testing::makeSymlink(run.dir.path() / "elsewhere/created.txt", "Cal2.txt")) {
    GTEST_SKIP() << "no symbolic links here";
  }
  expectCompletedWithEveryFile();
  for (const char* name : {"Cal1.txt", "Cal2.txt"}) {
    EXPECT_FALSE(std::filesystem::is_symlink(name)) << name;
  }
  EXPECT_EQ(readFile("elsewhere/precious.txt"), "keep me");
  EXPECT_FALSE(std::filesystem::exists("elsewhere/created.txt"));
  EXPECT_EQ(namesHere(),
            (std::set<std::string>{"Cal0.txt", "Cal1.txt", "Cal2.txt", "Cal3.txt", "elsewhere"}));
}

}  // namespace
}  // namespace quorin
