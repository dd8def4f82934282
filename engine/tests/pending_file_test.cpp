// The one way a file is put in place: whole or not at all, with nothing left
// beside it, whichever step fails.
#include "engine/pending_file.h"

#include <gtest/gtest.h>

#include <optional>

#include <cerrno>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/errors.h"
#include "engine/testing/scratch_dir.h"

#ifdef _WIN32
#include <io.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quorin {
namespace {

using testing::readFile;
using testing::ScratchDir;
using testing::writeFile;

TEST(PendingFile, ReplacesAnEarlierFileWholeAndLeavesNothingBeside) {
  ScratchDir dir;
  writeFile("report.json", "an earlier, longer report than the new one");
  {
    PendingFile file("report.json");
    EXPECT_EQ(readFile("report.json"), "an earlier, longer report than the new one");
    EXPECT_EQ(dir.names().size(), 2u) << "the temporary stands beside it until the commit";
    file.commit("new");
  }
  EXPECT_EQ(readFile("report.json"), "new");
  EXPECT_EQ(dir.names(), std::set<std::string>{"report.json"});
}

TEST(PendingFile, DroppedWithoutACommitLeavesTheNameAsItWas) {
  ScratchDir dir;
  writeFile("settings", "kept");
  { PendingFile file("settings"); }
  { const PendingFile file("fresh"); }
  EXPECT_EQ(dir.names(), std::set<std::string>{"settings"});
  EXPECT_EQ(readFile("settings"), "kept");
}

TEST(PendingFile, AFolderThatCannotTakeItFailsAtOnce) {
  ScratchDir dir;
  try {
    PendingFile file("missing/report.json");
    ADD_FAILURE() << "no error";
  } catch (const FileError& error) {
    EXPECT_STREQ(error.what(), "Cannot create file missing/report.json: No such file or directory");
  }
  std::error_code why;
  const PendingFile quiet("missing/report.json", why);
  EXPECT_EQ(why, std::errc::no_such_file_or_directory);
  EXPECT_TRUE(quiet.temporaryPath().empty());
  EXPECT_EQ(dir.names(), std::set<std::string>{});
}

// A directory standing at the name is not replaced; the temporary goes.
TEST(PendingFile, AFailedRenameKeepsWhatStandsAtTheNameAndRemovesTheTemporary) {
  ScratchDir dir;
  std::filesystem::create_directory("report.json");
  writeFile("report.json/inside", "x");
  try {
    PendingFile("report.json").commit("new");
    ADD_FAILURE() << "no error";
  } catch (const FileError& error) {
    EXPECT_EQ(std::string(error.what()).rfind("Cannot write report.json: ", 0), 0u) << error.what();
  }
  EXPECT_EQ(readFile("report.json/inside"), "x");
  EXPECT_EQ(dir.names(), std::set<std::string>{"report.json"});
}

// A signal that arrives before the system wrote anything interrupts the
// write; it is made again, and the file comes out whole.
TEST(PendingFile, AWriteInterruptedBeforeItWroteIsMadeAgain) {
  ScratchDir dir;
  PendingFile file("Cal0.txt");
  int calls = 0;
  const RawWrite interruptedOnce = [&](int fd, const char* data, std::size_t size) -> std::int64_t {
    if (++calls == 1) {
      errno = EINTR;
      return -1;
    }
    return testing::systemWrite(fd, data, size);
  };
  EXPECT_EQ(file.writeOnce("$0000\r\n", interruptedOnce), 7);
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(file.close());
  EXPECT_FALSE(file.replace());
  EXPECT_EQ(readFile("Cal0.txt"), "$0000\r\n");
  EXPECT_EQ(dir.names(), std::set<std::string>{"Cal0.txt"});
}

// The system's close, which releases the descriptor also when it reports a
// failure.
int systemClose(int fd) {
#ifdef _WIN32
  return ::_close(fd);
#else
  return ::close(fd);
#endif
}

// On a network share or under a quota a failed write may be reported only by the
// close: the file counts as not written, and the earlier one stays.
TEST(PendingFile, AFailedCloseIsAFailedWriteAndKeepsTheEarlierFile) {
  ScratchDir dir;
  writeFile("report.json", "earlier");
  PendingFile::Options options;
  options.seams.close = [](int fd) {
    systemClose(fd);
    errno = ENOSPC;
    return -1;
  };
  try {
    PendingFile("report.json", options).commit("new");
    ADD_FAILURE() << "no error";
  } catch (const FileError& error) {
    EXPECT_EQ(error.what(), "Cannot write report.json: " + std::generic_category().message(ENOSPC));
  }
  EXPECT_EQ(readFile("report.json"), "earlier");
  EXPECT_EQ(dir.names(), std::set<std::string>{"report.json"});
}

// A file flushed to the disk has all its bytes there before its name is put in
// place, so that a power cut after the rename cannot leave the name on an
// empty file; a flush that fails leaves the earlier file.
TEST(PendingFile, AFlushedFileReachesTheDiskWholeBeforeItIsRenamed) {
  ScratchDir dir;
  writeFile("settings", "InterChannelDelay=dword:00000000\n");
  const std::string bytes = "InterChannelDelay=dword:000004e2\n";
  for (const bool flushFails : {false, true}) {
    SCOPED_TRACE(flushFails ? "a failed flush" : "a flush");
    std::vector<std::string> steps;
    PendingFile::Options options{.ownerOnly = true, .flushToDisk = true};
    options.seams.write = [&](int fd, const char* data, std::size_t size) {
      steps.emplace_back("write");
      return testing::systemWrite(fd, data, size);
    };
    options.seams.close = [&](int fd) {
      steps.emplace_back("close");
      return systemClose(fd);
    };
    std::filesystem::path temporary;
    options.seams.flush = [&](int) {
      steps.push_back("flush " + readFile(temporary) + "beside " + readFile("settings"));
      errno = EIO;
      return flushFails ? -1 : 0;
    };
    try {
      PendingFile file("settings", options);
      temporary = file.temporaryPath();
      file.commit(bytes);
      EXPECT_FALSE(flushFails) << "no error";
    } catch (const FileError& error) {
      EXPECT_TRUE(flushFails) << error.what();
      EXPECT_EQ(error.what(), "Cannot write settings: " + std::generic_category().message(EIO));
    }
    EXPECT_EQ(steps, (std::vector<std::string>{
                         "write", "flush " + bytes + "beside InterChannelDelay=dword:00000000\n",
                         "close"}));
    EXPECT_EQ(readFile("settings"), flushFails ? "InterChannelDelay=dword:00000000\n" : bytes);
    EXPECT_EQ(dir.names(), std::set<std::string>{"settings"});
    if (!flushFails) writeFile("settings", "InterChannelDelay=dword:00000000\n");
  }
}

#ifndef _WIN32
// Another user may plant a link at the temporary's name, in a shared folder,
// to have the program write where it points; another writer's temporary may
// stand there. Neither is opened: the file takes the next name, and what
// stood there is as it was.
TEST(PendingFile, WhatStandsAtTheTemporarysNameIsNeitherFollowedNorWrittenInto) {
  const std::pair<const char*, std::function<void(const std::filesystem::path&)>> planted[] = {
      {"a link to another file",
       [](const std::filesystem::path& at) { std::filesystem::create_symlink("victim", at); }},
      {"another writer's temporary",
       [](const std::filesystem::path& at) { writeFile(at, "theirs"); }},
  };
  for (const auto& [what, plant] : planted) {
    SCOPED_TRACE(what);
    ScratchDir dir;
    writeFile("victim", "not to be written");
    std::uint32_t next = 0;
    PendingFile::Options options;
    options.seams.nameNumber = [&] { return 0xA0u + next++; };
    const std::filesystem::path taken = PendingFile("report.json", options).temporaryPath();
    plant(taken);
    const std::string before = readFile(taken);

    next = 0;
    PendingFile file("report.json", options);
    EXPECT_NE(file.temporaryPath(), taken);
    file.commit("new");
    EXPECT_EQ(readFile("victim"), "not to be written");
    EXPECT_EQ(readFile(taken), before);
    EXPECT_EQ(readFile("report.json"), "new");
    EXPECT_FALSE(std::filesystem::is_symlink("report.json"));
    EXPECT_EQ(dir.names().size(), 3u) << "the victim, what was planted and the report";
  }
}

// The settings file is the user's own, as a file made by mkstemp is, whatever
// the umask would let others read.
TEST(PendingFile, AnOwnerOnlyFileIsReadableByItsOwnerOnly) {
  ScratchDir dir;
  const mode_t umaskBefore = ::umask(0);
  PendingFile("settings", PendingFile::Options{.ownerOnly = true, .flushToDisk = true})
      .commit("InterChannelDelay=dword:000004e2\n");
  ::umask(umaskBefore);
  struct stat status {};
  ASSERT_EQ(::stat("settings", &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(readFile("settings"), "InterChannelDelay=dword:000004e2\n");
}
#endif

// The temporaries of every file the program writes are recognised by their
// exact naming alone, whatever the final name, and by nothing close to it.
TEST(PendingFile, ATemporaryIsKnownByItsExactNameAndItsOwner) {
  struct Case {
    const char* temporary;
    const char* finalName;
    std::optional<long> owner;
  };
  const Case cases[] = {
      {".r.json.4242.1A.tmp", "r.json", 4242},
      {".report.json.1.0.tmp", "report.json", 1},
      {".settings.2147483647.FFFFFFFF.tmp", "settings", 2147483647},
      {".r.json.4242.1A.tmp", "json", std::nullopt},  // another file's
      {".r.json.4242.1A.tmp", "s.json", std::nullopt},
      {"r.json.4242.1A.tmp", "r.json", std::nullopt},    // no leading dot
      {".r.json.04242.1A.tmp", "r.json", std::nullopt},  // a leading zero
      {".r.json.4242.01A.tmp", "r.json", std::nullopt},
      {".r.json.4242.1a.tmp", "r.json", std::nullopt},  // lower case
      {".r.json.4242.1A.tmp~", "r.json", std::nullopt},
      {".r.json.4242.tmp", "r.json", std::nullopt},  // no random part
      {".r.json.0.1A.tmp", "r.json", std::nullopt},  // no process has id 0
      {".r.json.2147483648.1A.tmp", "r.json", std::nullopt},
      {".r.json.4242.123456789.tmp", "r.json", std::nullopt},
      {"..4242.1A.tmp", "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PendingFileOwner(c.temporary, c.finalName), c.owner)
        << c.temporary << " for " << c.finalName;
  }
  // And what PendingFile itself makes is known as its own.
  ScratchDir dir;
  PendingFile pending("r.json");
  EXPECT_TRUE(PendingFileOwner(pending.temporaryPath().filename().string(), "r.json").has_value());
}

}  // namespace
}  // namespace quorin
