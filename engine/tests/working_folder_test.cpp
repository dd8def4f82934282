// One run per folder, held by the system for as long as the process lives;
// and the temporary correction files that runs killed while saving leave
// behind, removed by the next run without ever touching anything else.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <process.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <csignal>
#include <map>

#include "engine/cal_file.h"
#include "engine/errors.h"
#include "engine/testing/scratch_dir.h"
#include "engine/working_folder.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::ScratchDir;
using testing::writeFile;
using Method = WorkingFolderLock::Method;

constexpr const char* kInUse = "Another calibration is running in this folder";

struct MethodCase {
  const char* what;
  Method method;
};
constexpr MethodCase kMethods[] = {{"the folder itself", Method::FolderOrLockFile},
                                   {"the lock file", Method::LockFile}};

// Every name in `folder` with what it holds, to see that nothing changed.
std::map<std::string, std::string> contents(const fs::path& folder) {
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const auto status = entry.symlink_status();
    found[entry.path().filename().string()] = fs::is_symlink(status)
                                                  ? "-> " + fs::read_symlink(entry.path()).string()
                                              : fs::is_regular_file(status) ? readFile(entry.path())
                                                                            : "<not a file>";
  }
  return found;
}

#ifndef _WIN32
// Another process, the system's links and FIFOs: the tests that need them run
// where there are fork(), SIGKILL and mkfifo().

void tell(int fd, char answer) {
  if (::write(fd, &answer, 1) != 1) ::_exit(2);
}

// A process that holds `folder` (or fails to) and then waits to be killed.
class HoldingProcess {
 public:
  HoldingProcess(const fs::path& folder, Method method) {
    int pipe[2];
    if (::pipe(pipe) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(pipe[0]);
      try {
        const WorkingFolderLock lock(folder, method);
        tell(pipe[1], 'y');
        for (;;) ::pause();
      } catch (...) {
        tell(pipe[1], 'n');
      }
      ::_exit(1);
    }
    ::close(pipe[1]);
    char answer = 'n';
    holding_ = pid_ > 0 && ::read(pipe[0], &answer, 1) == 1 && answer == 'y';
    ::close(pipe[0]);
  }
  ~HoldingProcess() { kill(); }
  HoldingProcess(const HoldingProcess&) = delete;
  HoldingProcess& operator=(const HoldingProcess&) = delete;

  bool holding() const { return holding_; }
  pid_t pid() const { return pid_; }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool holding_ = false;
};

#endif  // _WIN32

// Expects `take` to be refused because another run holds the folder.
template <class Take>
void expectInUse(Take take) {
  try {
    take();
    ADD_FAILURE() << "the folder was held twice";
  } catch (const FolderInUseError& error) {
    EXPECT_STREQ(error.what(), kInUse);
  }
}

TEST(WorkingFolderLock, ASecondRunInTheFolderIsRefusedAndTouchesNothing) {
  for (const auto& c : kMethods) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    writeFile("Cal0.txt", "an earlier table");
    fs::create_directory("elsewhere");
    auto first = std::make_unique<WorkingFolderLock>(dir.path(), c.method);
    const auto before = contents(dir.path());
#ifndef _WIN32
    // The folder held by its own lock leaves no trace in it at all (Windows
    // always holds it through the lock file).
    if (c.method == Method::FolderOrLockFile) {
      EXPECT_FALSE(before.contains(".quorin.lock"));
    }
#endif

    // A second hold in this process is a separate open, which the system
    // refuses as it would another process's; named another way, too.
    expectInUse([&] { WorkingFolderLock second(dir.path(), c.method); });
    expectInUse([&] { WorkingFolderLock second(dir.path() / "elsewhere" / "..", c.method); });
    EXPECT_EQ(contents(dir.path()), before);
    // Another folder is free.
    { const WorkingFolderLock other(dir.path() / "elsewhere", c.method); }

    first.reset();
    const WorkingFolderLock again(dir.path(), c.method);
  }
}

#ifndef _WIN32
TEST(WorkingFolderLock, AHoldOfAnotherProcessEndsWithItHoweverItEnds) {
  for (const auto& c : kMethods) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    HoldingProcess other(dir.path(), c.method);
    ASSERT_TRUE(other.holding());
    expectInUse([&] { WorkingFolderLock mine(dir.path(), c.method); });
    other.kill();  // SIGKILL: nothing of the process runs to release it
    const WorkingFolderLock mine(dir.path(), c.method);
    // ...and while this process holds it, a new one is refused in turn.
    HoldingProcess late(dir.path(), c.method);
    EXPECT_FALSE(late.holding());
  }
}

TEST(WorkingFolderLock, AFolderThatCannotBeHeldSaysWhy) {
  ScratchDir dir;
  for (const auto& c : kMethods) {
    SCOPED_TRACE(c.what);
    try {
      WorkingFolderLock lock(dir.path() / "missing", c.method);
      ADD_FAILURE() << "a missing folder was held";
    } catch (const FolderInUseError&) {
      ADD_FAILURE() << "a missing folder was taken for one in use";
    } catch (const FileError& error) {
      EXPECT_STREQ(error.what(), "Cannot lock the working folder");
      EXPECT_EQ(error.reason(), "No such file or directory");
    }
  }

  // What stands at the lock file's name is never followed or replaced.
  struct Planted {
    const char* what;
    void (*plant)();
  };
  const Planted planted[] = {
      {"a link", [] { fs::create_symlink("target", ".quorin.lock"); }},
      {"a link to nowhere", [] { fs::create_symlink("nowhere", ".quorin.lock"); }},
      {"a directory", [] { fs::create_directory(".quorin.lock"); }},
      {"a FIFO", [] { ASSERT_EQ(::mkfifo(".quorin.lock", 0600), 0); }},
  };
  for (const auto& p : planted) {
    SCOPED_TRACE(p.what);
    ScratchDir folder;
    writeFile("target", "kept");
    p.plant();
    const auto before = contents(folder.path());
    EXPECT_THROW(WorkingFolderLock(folder.path(), Method::LockFile), FileError);
    EXPECT_EQ(contents(folder.path()), before);
  }
}

// A process that only waits to be killed.
class LiveProcess {
 public:
  LiveProcess() : pid_(::fork()) {
    if (pid_ == 0) {
      for (;;) ::pause();
    }
  }
  ~LiveProcess() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  LiveProcess(const LiveProcess&) = delete;
  LiveProcess& operator=(const LiveProcess&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

// A process id that no process has: a child that has ended and been reaped.
pid_t deadProcessId() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

std::string temporaryName(int channel, long pid, const std::string& unique) {
  return "." + CalFileName(channel) + "." + std::to_string(pid) + "." + unique + ".tmp";
}

// A folder with temporary files of dead, live and this process, next to
// names and things that only look like them.
class PlantedTemporaries : public ::testing::Test {
 protected:
  ScratchDir dir;
  LiveProcess live;
  const long dead = deadProcessId();
  const long self = ::getpid();
  std::set<std::string> ofDead;
  std::set<std::string> ofSelf;

  PlantedTemporaries() {
    const auto plant = [](const std::string& name) { writeFile(name, "part of a table " + name); };
    for (const auto& name : {temporaryName(0, dead, "0"), temporaryName(15, dead, "DEADBEEF"),
                             temporaryName(7, dead, "1A2B3C")}) {
      plant(name);
      ofDead.insert(name);
    }
    plant(temporaryName(1, self, "1"));
    ofSelf.insert(temporaryName(1, self, "1"));
    plant(temporaryName(2, live.pid(), "AB"));
    plant(temporaryName(3, 1, "ABC"));  // the system's first process

    const std::string d = std::to_string(dead);
    for (const std::string& name : std::vector<std::string>{"Cal4.txt." + d + ".1.tmp",
                                                            ".Cal4.txt." + d + ".1.tmp.bak",
                                                            ".Cal4.txt." + d + ".1a.tmp",
                                                            ".CalG.txt." + d + ".1.tmp",
                                                            ".Cal10.txt." + d + ".1.tmp",
                                                            ".cal4.txt." + d + ".1.tmp",
                                                            ".Cal4.TXT." + d + ".1.tmp",
                                                            ".Cal4.txt." + d + ".tmp",
                                                            ".Cal4.txt." + d + "..tmp",
                                                            ".Cal4.txt.0" + d + ".1.tmp",
                                                            ".Cal4.txt." + d + ".01.tmp",
                                                            ".Cal4.txt." + d + ".123456789.tmp",
                                                            ".Cal4.txt.-" + d + ".1.tmp",
                                                            ".Cal4.txt." + d + ".1.TMP",
                                                            ".Cal4.txt." + d + " .1.tmp",
                                                            ".Cal4.txt..1.tmp",
                                                            ".Cal4.txt.99999999999.1.tmp",
                                                            ".Cal4.txt.0.1.tmp",
                                                            ".Cal4.txt." + d + ".1.2.tmp",
                                                            "Cal4.txt",
                                                            ".quorin.lock"}) {
      plant(name);
    }
    // Things that are not regular files, under names of a dead process.
    fs::create_directory(temporaryName(5, dead, "1"));
    writeFile(temporaryName(5, dead, "1") + "/inside", "kept");
    fs::create_directory("elsewhere");
    writeFile("elsewhere/precious", "kept");
    fs::create_symlink(dir.path() / "elsewhere" / "precious", temporaryName(6, dead, "1"));
    EXPECT_EQ(::mkfifo(temporaryName(8, dead, "2").c_str(), 0600), 0);
    // Only the folder itself is looked at, never below it.
    fs::create_directory("sub");
    writeFile("sub/" + temporaryName(9, dead, "1"), "kept");
  }
};

TEST_F(PlantedTemporaries, ARunRemovesTheTemporariesOfDeadProcessesAndNothingElse) {
  ASSERT_GT(live.pid(), 0);
  auto expected = contents(dir.path());
  for (const auto& name : ofDead) expected.erase(name);
  const auto below = contents(dir.path() / "sub");
  const auto precious = contents(dir.path() / "elsewhere");

  const WorkingFolderLock held(dir.path());
  EXPECT_EQ(removeStaleTemporaryFiles(held), ofDead.size());
  EXPECT_EQ(contents(dir.path()), expected);
  EXPECT_EQ(contents(dir.path() / "sub"), below);
  EXPECT_EQ(contents(dir.path() / "elsewhere"), precious);
  EXPECT_EQ(readFile(temporaryName(5, dead, "1") + "/inside"), "kept");
  // Nothing is left to remove: a second pass removes nothing.
  EXPECT_EQ(removeStaleTemporaryFiles(held), 0u);
}

TEST_F(PlantedTemporaries, ARunStoppedBySignalRemovesItsOwnTemporariesOnly) {
  auto expected = contents(dir.path());
  for (const auto& name : ofSelf) expected.erase(name);
  EXPECT_EQ(removeOwnTemporaryFiles(dir.path()), ofSelf.size());
  EXPECT_EQ(contents(dir.path()), expected);
  EXPECT_EQ(removeOwnTemporaryFiles(), 0u);  // the current directory, the same folder
}

#endif  // _WIN32

// The names SaveCalFile really makes are the ones recognised: seen from inside
// its write, the temporary is this process's own, and the signal path removes it.
TEST(StaleTemporaryFiles, TheNamesTheWriterMakesAreRecognisedAsThisProcesss) {
#ifdef _WIN32
  // Windows removes no file that is open for writing: the signal path's
  // removal is seen here only where the system allows it.
  constexpr bool kRemovableWhileOpen = false;
  const long self = ::_getpid();
#else
  constexpr bool kRemovableWhileOpen = true;
  const long self = ::getpid();
#endif
  for (const int channel : {0, 10, 15}) {
    SCOPED_TRACE(channel);
    ScratchDir dir;
    std::set<std::string> seen;
    std::size_t removed = 0;
    const RawWrite write = [&](int fd, const char* data, std::size_t size) -> std::int64_t {
      seen = dir.names();
      if (kRemovableWhileOpen) removed = removeOwnTemporaryFiles();
      return testing::systemWrite(fd, data, size);
    };
    CalText text;
    if (kRemovableWhileOpen) {
      try {
        SaveCalFile(channel, 4096, 61440, text, write);
        ADD_FAILURE() << "the file was put in place from a removed temporary";
      } catch (const FileError& error) {
        EXPECT_EQ(error.what(), "Cannot create file " + CalFileName(channel));
        EXPECT_EQ(error.reason(), "No such file or directory");
      }
    } else {
      SaveCalFile(channel, 4096, 61440, text, write);
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(CalTemporaryOwner(*seen.begin()), self) << *seen.begin();
    if (kRemovableWhileOpen) {
      EXPECT_EQ(removed, 1u);
      EXPECT_EQ(dir.names(), std::set<std::string>{});
    } else {
      EXPECT_EQ(dir.names(), std::set<std::string>{CalFileName(channel)});
    }
  }
}

}  // namespace
}  // namespace quorin
