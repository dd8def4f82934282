/*
 * Tests the certificate number issuer. Numbers are built from the station, the date and a sequence
 * kept in the given folder. A damaged sequence file is refused and left untouched. A lock held
 * elsewhere makes the take give up after a bounded wait. On POSIX systems, forked processes killed
 * at random moments never receive the same number twice. Each test works in its own ScratchDir, so
 * the sequence always starts fresh.
 */
#include "record/certificate_number.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/testing/scratch_dir.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>
#endif

namespace quorin::record {
namespace {

using quorin::testing::ScratchDir;

TEST(CertificateNumber, StationDateAndSequenceOneAfterTheOther) {
  ScratchDir dir;
  const CalendarDate day{2026, 12, 16};
  // The first take in an empty folder gives sequence 1, written as six digits after the station
  // and the date in year-month-day order.
  EXPECT_EQ(takeCertificateNumber(dir.path(), "NCL-03", day).text, "NCL-03-20261216-000001");
  EXPECT_EQ(takeCertificateNumber(dir.path(), "NCL-03", day).text, "NCL-03-20261216-000002");
  // The sequence belongs to the folder: a new day goes on counting.
  EXPECT_EQ(takeCertificateNumber(dir.path(), "NCL-03", {2026, 12, 17}).text,
            "NCL-03-20261217-000003");
  // The six-digit padding does not cut a longer sequence: 1234567 keeps all seven digits.
  EXPECT_EQ(certificateNumberText("S", day, 1234567), "S-20261216-1234567");
}

TEST(CertificateNumber, ADamagedSequenceIsRefusedAndLeftAsItWas) {
  ScratchDir dir;
  // Each text must be refused: an empty file, a header with no number, a number with trailing
  // letters, a negative number, a number without its closing newline, and a number without the
  // header line.
  for (const std::string damaged :
       {"", "quorin-certificate-sequence/1\n", "quorin-certificate-sequence/1\n12x\n",
        "quorin-certificate-sequence/1\n-4\n", "quorin-certificate-sequence/1\n7", "7\n"}) {
    SCOPED_TRACE(damaged);
    { std::ofstream(dir.path() / kSequenceFileName, std::ios::binary) << damaged; }
    EXPECT_THROW(takeCertificateNumber(dir.path(), "S", {2026, 1, 1}), CertificateNumberError);
    // The file must still hold exactly what was written, so a refused take never resets a damaged
    // sequence.
    EXPECT_EQ(quorin::testing::readFile(dir.path() / kSequenceFileName), damaged);
  }
}

#ifndef _WIN32

TEST(CertificateNumber, WaitsABoundedTimeForAnotherHolder) {
  ScratchDir dir;
  // The test takes the lock file by the name takeCertificateNumber locks, not the sequence file
  // itself.
  const int held = ::open((dir.path() / kSequenceLockFileName).c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(held, 0);
  // A lock of another open file description, as another process's would be.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const auto start = std::chrono::steady_clock::now();
  // The last argument bounds the wait for the lock to 50 ms; the take must throw rather than
  // block.
  EXPECT_THROW(takeCertificateNumber(dir.path(), "S", {2026, 1, 1}, std::chrono::milliseconds(50)),
               CertificateNumberError);
  // Two seconds leaves room for scheduling while still catching a wait that ignores the 50 ms
  // bound.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // A take that never got the lock must not create the sequence file.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / kSequenceFileName));
  ::close(held);
  // Once the lock is released the sequence starts at 1, so the refused take used up no number.
  EXPECT_EQ(takeCertificateNumber(dir.path(), "S", {2026, 1, 1}).sequence, 1u);
}

// 200 processes, three at a time, each taking a number and writing it to a
// pipe; about half are killed at a random moment, many of them in the middle
// of the take. No number that reached the pipe may ever come twice, and the
// folder's sequence afterwards is past every number handed out.
TEST(CertificateNumber, NeverRepeatsAcross200RunsWithRandomKills) {
  ScratchDir dir;
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  // A fixed seed makes the kill choices and delays the same on every run.
  std::mt19937 random(20261216);
  // Delays of up to 6000 µs let some kills land before, some during and some after the take.
  std::uniform_int_distribution<int> killAfterUs(0, 6000);
  std::bernoulli_distribution killThisOne(0.5);
  const auto start = std::chrono::steady_clock::now();
  int killed = 0;
  constexpr int kRuns = 200;
  constexpr int kAtOnce = 3;
  for (int first = 0; first < kRuns; first += kAtOnce) {
    std::vector<pid_t> children;
    // std::min keeps the last batch inside kRuns: 200 is not a multiple of 3, so the final batch
    // holds only runs 198 and 199.
    for (int i = first; i < std::min(first + kAtOnce, kRuns); ++i) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      // In the child, exit code 0 means a number was taken and reported, 2 that the take threw, 3
      // a short write; _exit skips the atexit handlers and test state inherited through fork.
      if (child == 0) {
        ::close(pipeFds[0]);
        try {
          const auto number = takeCertificateNumber(dir.path(), "S", {2026, 12, 16});
          const std::string line = std::to_string(number.sequence) + "\n";
          // A line this short is written to a pipe in one piece under POSIX, so lines from
          // children running at once never interleave.
          if (::write(pipeFds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            ::_exit(3);
          }
          ::_exit(0);
        } catch (...) {
          ::_exit(2);
        }
      }
      children.push_back(child);
    }
    for (const pid_t child : children) {
      if (killThisOne(random)) {
        // Delays are taken one after another, so each adds to the time the later children in the
        // batch have already run.
        std::this_thread::sleep_for(std::chrono::microseconds(killAfterUs(random)));
        ::kill(child, SIGKILL);
      }
    }
    for (const pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      // A killed child may or may not have taken a number; only children that exited normally must
      // report success.
      if (WIFSIGNALED(status)) {
        ++killed;
      } else {
        EXPECT_EQ(WEXITSTATUS(status), 0) << "a run that was not killed took no number";
      }
    }
  }
  ::close(pipeFds[1]);
  std::string handedOut;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
    handedOut.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);

  std::set<unsigned long long> seen;
  std::istringstream lines(handedOut);
  unsigned long long highest = 0;
  for (unsigned long long number; lines >> number;) {
    // insert returns false for a number already in the set, that is, a number handed out twice.
    EXPECT_TRUE(seen.insert(number).second) << "number " << number << " handed out twice";
    highest = std::max(highest, number);
  }
  // With a 0.5 chance over 200 runs about 100 kills are expected; more than 50 confirms that many
  // landed while children still ran.
  EXPECT_GT(killed, 50);
  // Every child that was not killed reported a number, and killed children that wrote before dying
  // add more.
  EXPECT_GE(seen.size(), static_cast<std::size_t>(kRuns - killed));
  const auto next = takeCertificateNumber(dir.path(), "S", {2026, 12, 16});
  // A killed take may have advanced the sequence without reporting, so the next number need only
  // be above the highest reported.
  EXPECT_GT(next.sequence, highest);
  // What the killed runs left of their replacements is gone with the next take.
  EXPECT_EQ(dir.names(), (std::set<std::string>{kSequenceFileName, kSequenceLockFileName}));
  // The whole run must finish within 60 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

#endif

}  // namespace
}  // namespace quorin::record
