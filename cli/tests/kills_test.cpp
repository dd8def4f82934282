// quorin-cal runs with a report and a record, killed at random moments:
// whatever a killed run leaves, the next run removes every temporary file of
// it, beside the report, in the working folder and in the killed run's record.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <sstream>
#include <thread>

#include "cli/quorin_cal.h"
#include "engine/cal_file.h"
#include "engine/testing/scratch_dir.h"
#include "record/report.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#ifndef QUORIN_CLI_KILLS
#define QUORIN_CLI_KILLS 200
#endif

namespace quorin::cli {
namespace {

#ifndef _WIN32
namespace fs = std::filesystem;

// One quorin-cal run in a child process of its own, in the current folder.
pid_t startRun(int number) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  std::ostringstream out;
  std::ostringstream err;
  const std::vector<std::string> args = {"--simulate",
                                         "--channels",
                                         "0-3",
                                         "--report",
                                         "r.json",
                                         "--record",
                                         "rec" + std::to_string(number)};
  ::_exit(runQuorinCal(args, out, err));
}

int exitStatusOf(pid_t child) {
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// Every temporary file under the folder, by the process that made it.
std::multimap<long, std::string> temporaries() {
  std::vector<std::string> names = {"r.json", kRecordReport, kRecordLog, kRecordCertificate};
  for (int ch = 0; ch < 16; ++ch) names.push_back(CalFileName(ch));
  std::multimap<long, std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    for (const auto& finalName : names) {
      if (const auto owner = PendingFileOwner(name, finalName)) {
        found.emplace(*owner, entry.path().string());
      }
    }
  }
  return found;
}

TEST(QuorinCalKills, RunsWithAReportAndARecordKilledAtRandomLeaveNoTemporaryAfterTheNextRun) {
  const int kills = QUORIN_CLI_KILLS;
  testing::ScratchDir dir;
  std::mt19937_64 random(0x4B11'5EC0);
  using Clock = std::chrono::steady_clock;

  const auto started = Clock::now();
  ASSERT_EQ(exitStatusOf(startRun(0)), kExitCompleted);
  const auto runTime =
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);

  int killed = 0;
  int leftTemporaries = 0;
  std::set<long> killedRuns;
  for (int i = 1; i <= kills; ++i) {
    SCOPED_TRACE("kill " + std::to_string(i));
    const pid_t run = startRun(i);
    std::this_thread::sleep_for(std::chrono::microseconds(
        std::uniform_int_distribution<long long>(0, runTime.count())(random)));
    ::kill(run, SIGKILL);
    const int end = exitStatusOf(run);
    ASSERT_TRUE(end == -SIGKILL || end == kExitCompleted) << end;
    if (end == -SIGKILL) {
      ++killed;
      killedRuns.insert(run);
    }
    // What is there was left by killed runs, this one's perhaps among them
    // (an earlier one's too, when this run was killed before it removed them).
    bool leftOne = false;
    for (const auto& [owner, name] : temporaries()) {
      ASSERT_TRUE(killedRuns.contains(owner)) << name;
      leftOne = leftOne || owner == run;
    }
    leftTemporaries += leftOne ? 1 : 0;
  }
  ASSERT_EQ(exitStatusOf(startRun(kills + 1)), kExitCompleted);
  EXPECT_EQ(temporaries(), (std::multimap<long, std::string>{}));

  std::printf(
      "%d runs with --report and --record killed at random (a whole run takes %lld ms): "
      "%d killed, %d of them leaving a temporary file\n",
      kills, static_cast<long long>(runTime.count() / 1000), killed, leftTemporaries);
  // The kills really fell inside runs, and into their writes too. How many
  // depends on the machine's speed against the first run's time (a sanitizer
  // build, a loaded machine): the bounds only say that the test was not empty.
  EXPECT_GT(killed, kills / 4);
  EXPECT_GT(leftTemporaries, 0);
}
#endif

}  // namespace
}  // namespace quorin::cli
