// Where quorin-cal writes besides the working folder: every --report and
// --record it cannot use is refused before the device library is opened
// (nothing printed, nothing made, what stood there unchanged); what runs
// killed while writing left beside them is removed by the next run.
#include "cli/output_paths.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/quorin_cal.h"
#include "engine/testing/scratch_dir.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quorin::cli {
namespace {

using quorin::testing::makeSymlink;
using quorin::testing::readFile;
using quorin::testing::ScratchDir;
using quorin::testing::writeFile;

namespace fs = std::filesystem;

struct Ended {
  int status = -1;
  std::string out;
  std::string err;
};

Ended quorinCal(std::vector<std::string> args) {
  std::ostringstream out;
  std::ostringstream err;
  Ended run;
  run.status = runQuorinCal(args, out, err);
  run.out = out.str();
  run.err = err.str();
  return run;
}

// What the folder holds, links and their targets, FIFOs and file contents
// included, so that a refusal is seen to have changed nothing at all.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> seen;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const auto type = entry.symlink_status().type();
    const std::string name = fs::relative(entry.path(), folder).string();
    // Windows holds the working folder through a hidden lock file of its own,
    // there for as long as a run holds the folder.
    if (name == ".quorin.lock") continue;
    if (type == fs::file_type::symlink) {
      seen[name] = "link to " + fs::read_symlink(entry.path()).string();
    } else if (type == fs::file_type::regular) {
      seen[name] = "file: " + readFile(entry.path());
    } else {
      seen[name] = "type " + std::to_string(static_cast<int>(type));
    }
  }
  return seen;
}

TEST(OutputPaths, WhatCannotBeWrittenIsRefusedBeforeAnyBoardIsTouched) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string says;  // in the one line on standard error
    bool needsLinks = false;
    bool needsFifo = false;
  };
  const std::string longName(231, 'r');  // one more than the temporary leaves room for
  const Case cases[] = {
      {.name = "a report at a FIFO",
       .args = {"--report", "fifo"},
       .says = "is a FIFO",
       .needsFifo = true},
      {.name = "a report at a link to a file",
       .args = {"--report", "link.json"},
       .says = "--report link.json is a symbolic link (to old.json), not a regular file",
       .needsLinks = true},
      {.name = "a report at a dangling link",
       .args = {"--report", "dangling"},
       .says = "is a symbolic link to nothing (to nowhere)",
       .needsLinks = true},
      {.name = "a report at a folder", .args = {"--report", "sub"}, .says = "is a folder"},
      {.name = "a report at \".\"", .args = {"--report", "."}, .says = "names a folder"},
      {.name = "a report ending in a separator",
       .args = {"--report", "new/"},
       .says = "names a folder"},
      {.name = "an empty report name",
       .args = {"--report", ""},
       .says = "--report needs a file name"},
      {.name = "a report over a correction file",
       .args = {"--report", "./cal2.TXT"},
       .says = "would overwrite the correction file Cal2.txt"},
      {.name = "a report over the bench description",
       .args = {"--simulate=bench.json", "--report", "./sub/../bench.json"},
       .says = "is the bench description of this run"},
      {.name = "a report over the device library",
       .args = {"--library", "lib.so", "--report", "lib.so"},
       .says = "is the device library of this run"},
      {.name = "a report in a folder that does not exist",
       .args = {"--report", "missing/report.json"},
       .says = "the folder missing does not exist"},
      {.name = "a report at the record folder",
       .args = {"--record", "new", "--report", "new"},
       .says = "is the --record folder"},
      {.name = "a report name too long for its temporary",
       .args = {"--report", longName},
       .says = "the name is 231 bytes long, and this file system takes names of at most 255 "
               "bytes; the temporary file written beside it adds 25, so give a name of at most "
               "230 bytes"},
      {.name = "a record that is a folder", .args = {"--record", "sub"}, .says = "exists already"},
      {.name = "a record that is a file",
       .args = {"--record", "old.json"},
       .says = "a file stands at that name"},
      {.name = "a record at a dangling link",
       .args = {"--record", "dangling"},
       .says = "--record dangling: a symbolic link to nothing (to nowhere) stands at that name",
       .needsLinks = true},
      {.name = "a record named as a correction file",
       .args = {"--record", "CAL0.txt"},
       .says = "would take the name of the correction file Cal0.txt"},
      {.name = "a record in a folder that does not exist",
       .args = {"--record", "missing/rec"},
       .says = "the folder missing does not exist"},
      {.name = "a record name too long",
       .args = {"--record", std::string(256, 'd')},
       .says = "the name is 256 bytes long, and this file system takes names of at most 255 "
               "bytes: give a shorter name"},
  };
  ScratchDir dir;
  fs::create_directory("sub");
  writeFile("old.json", "the earlier report\n");
  writeFile("bench.json", "{}\n");
  writeFile("lib.so", "not a library\n");
  const bool links = makeSymlink("old.json", "link.json") && makeSymlink("nowhere", "dangling");
#ifndef _WIN32
  const bool fifo = ::mkfifo("fifo", 0600) == 0;
#else
  const bool fifo = false;
#endif
  const auto before = snapshot(dir.path());
  for (const Case& c : cases) {
    if ((c.needsLinks && !links) || (c.needsFifo && !fifo)) continue;
    SCOPED_TRACE(c.name);
    const bool libraryNamed = std::any_of(c.args.begin(), c.args.end(), [](const std::string& a) {
      return a.rfind("--simulate", 0) == 0 || a == "--library";
    });
    std::vector<std::string> args;
    if (!libraryNamed) args.emplace_back("--simulate");
    for (const auto& arg : c.args) args.push_back(arg);
    const Ended run = quorinCal(args);
    EXPECT_EQ(run.status, kExitUsage);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'),
              run.err.find("Try 'quorin-cal --help'") == std::string::npos ? 1 : 2)
        << run.err;
    // Said before the library was opened: not even the simulated bench's notice.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

// A record is never changed by a run that reads it, not even by its report.
TEST(OutputPaths, ARestoreNeverWritesIntoTheRecordItReads) {
  ScratchDir dir;
  ASSERT_EQ(quorinCal({"--simulate", "--channels", "0", "--record", "rec"}).status, kExitCompleted);
  const auto before = snapshot(dir.path() / "rec");
  for (const char* report : {"rec/report.json", "rec/other.json", "./rec/../rec/log.txt"}) {
    const Ended run = quorinCal({"--simulate", "--restore", "rec", "--report", report});
    EXPECT_EQ(run.status, kExitUsage) << report;
    EXPECT_NE(run.err.find("is in the record being restored, rec"), std::string::npos) << run.err;
  }
  EXPECT_EQ(snapshot(dir.path() / "rec"), before);
}

#ifndef _WIN32
// A process id that no process has: a child that has ended and been reaped.
long deadProcessId() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// The temporaries a killed run left beside its report and in its record are
// removed by the next run, by their exact names and only where their process
// is gone; look-alikes, a live process's files and folders that are no
// record stay.
TEST(OutputPaths, TheNextRunRemovesWhatAKilledRunLeftBesideItsReportAndInItsRecord) {
  ScratchDir dir;
  const std::string dead = std::to_string(deadProcessId());
  const std::string self = std::to_string(::getpid());
  fs::create_directories("out");
  fs::create_directories("rec1");
  fs::create_directories("notes");
  const std::vector<std::string> removed = {
      "out/.r.json." + dead + ".1A.tmp",           "rec1/.log.txt." + dead + ".2.tmp",
      "rec1/.Cal3.txt." + dead + ".FFFF.tmp",      "rec1/.report.json." + dead + ".7.tmp",
      "rec1/.certificate.html." + dead + ".C.tmp",
  };
  const std::vector<std::string> kept = {
      "out/.r.json." + self + ".1B.tmp",     // a live process's
      "out/.r.json." + dead + ".01.tmp",     // not as the program writes it
      "out/.other.json." + dead + ".1.tmp",  // another file's
      "out/.r.json." + dead + ".1a.tmp",     // lower case
      "rec1/Cal3.txt",                       // the killed run's own files
      "notes/.log.txt." + dead + ".2.tmp",   // a folder that is no record
      "notes/shopping.txt",
  };
  for (const auto& name : removed) writeFile(name, "x");
  for (const auto& name : kept) writeFile(name, "x");
  fs::create_directory("out/.r.json." + dead + ".2.tmp");  // a folder of that name

  const Ended run =
      quorinCal({"--simulate", "--channels", "0", "--report", "out/r.json", "--record", "rec2"});
  EXPECT_EQ(run.status, kExitCompleted) << run.err;
  for (const auto& name : removed) EXPECT_FALSE(fs::exists(name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(name)) << name;
  EXPECT_TRUE(fs::is_directory("out/.r.json." + dead + ".2.tmp"));
}
#endif

}  // namespace
}  // namespace quorin::cli
