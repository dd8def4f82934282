// The device library runs inside the program with the operator's rights, and
// the current directory is where correction files go: a library of the right
// name dropped there must never be the one that is loaded, whatever the
// library search path says.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/errors.h"
#include "engine/shared_device_library.h"
#include "engine/testing/scratch_dir.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace quorin {
namespace {

namespace fs = std::filesystem;

TEST(LibrarySearch, ALibraryPlantedInTheCurrentDirectoryIsNotLoadedByItsBareName) {
  // Whatever LD_LIBRARY_PATH this test runs with: an entry naming the current
  // directory is not searched for the device library.
  testing::ScratchDir dir;
  fs::copy_file(QUORIN_TEST_LIBRARY, defaultDeviceLibraryName());
  // It is a library that loads when named with its directory...
  {
    // (and is let go again: Windows hands out a loaded module to any later
    // load of the same file name, wherever that file lies)
    SharedDeviceLibrary explicitly(std::string("./") + defaultDeviceLibraryName());
  }
  // ...and that the bare name does not find.
  EXPECT_THROW(SharedDeviceLibrary{}, DeviceLibraryLoadError);
}

#ifndef _WIN32
// What the probe printed, run in `folder` with LD_LIBRARY_PATH set to
// `searchPath` (unset when there is none): the loader reads the path only
// when a process starts, so each case is a process of its own.
std::string probeIn(const fs::path& folder, const std::optional<std::string>& searchPath) {
  std::vector<std::string> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (std::string_view(*variable).starts_with("LD_LIBRARY_PATH=")) continue;
    environment.emplace_back(*variable);
  }
  if (searchPath) environment.push_back("LD_LIBRARY_PATH=" + *searchPath);
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::string probe = QUORIN_LIBRARY_PROBE;
  char* argv[] = {probe.data(), nullptr};

  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    if (::chdir(folder.c_str()) == 0) ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char chunk[512];
  for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) {
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST(LibrarySearch, EmptyAndRelativeEntriesOfTheSearchPathAreNeverSearched) {
  // work/ is the current directory, with a library of the right name in it
  // and in work/sub; good/ is a folder that holds it too, named absolutely.
  testing::ScratchDir dir;
  const fs::path work = dir.path() / "work";
  const fs::path good = dir.path() / "good";
  const std::string name = defaultDeviceLibraryName();
  for (const fs::path& folder : {work, work / "sub", good}) {
    fs::create_directories(folder);
    fs::copy_file(QUORIN_TEST_LIBRARY, folder / name);
  }
  const std::string loadedFromGood = "loaded " + (good / name).string();
  const std::string refused =
      "Cannot load the device library " + name +
      ": not found in an absolute folder of LD_LIBRARY_PATH; its empty entry";
  const auto refusedFor = [&](const std::string& entry) {
    return "Cannot load the device library " + name +
           ": not found in an absolute folder of LD_LIBRARY_PATH; its relative entry \"" + entry +
           "\"";
  };

  struct Case {
    const char* what;
    std::optional<std::string> searchPath;
    std::string expected;  // what the probe prints, or how it begins
  };
  const Case cases[] = {
      {"an empty entry alone", ":", refused},
      {"an empty entry after a folder without it", "/nonexistent:", refused},
      {"an empty entry between two", "/nonexistent::/usr/lib", refused},
      {"the current directory", ".", refusedFor(".")},
      {"a relative folder", "sub", refusedFor("sub")},
      {"a relative folder through the current one", "./sub", refusedFor("./sub")},
      {"a relative path that leads to a good folder", "../good", refusedFor("../good")},
      {"an empty entry before a folder that has it", ":" + good.string(), loadedFromGood},
      {"an empty entry after a folder that has it", good.string() + ":", loadedFromGood},
      {"a relative entry, then the good folder after a semicolon", "sub;" + good.string(),
       loadedFromGood},
      {"absolute entries only: the loader's own search", "/nonexistent:" + good.string(),
       loadedFromGood},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": LD_LIBRARY_PATH=" + *c.searchPath);
    const std::string printed = probeIn(work, c.searchPath);
    EXPECT_EQ(printed.substr(0, c.expected.size()), c.expected) << printed;
  }
  // With no search path, or an empty one, the bare name is the loader's alone,
  // and it does not look in the current directory.
  for (const std::optional<std::string>& none :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    const std::string printed = probeIn(work, none);
    EXPECT_EQ(printed.rfind("Cannot load the device library " + name + ": ", 0), 0u) << printed;
    EXPECT_EQ(printed.find("LD_LIBRARY_PATH"), std::string::npos) << printed;
  }
}
#else
// The system's words for why the library did not load, and where it was
// looked for: "error 126" tells the operator nothing.
TEST(LibrarySearch, AFailedLoadIsToldInTheSystemsWordsWithThePathTried) {
  testing::ScratchDir dir;
  const auto failureOf = [](const std::string& path) {
    try {
      SharedDeviceLibrary library(path);
    } catch (const DeviceLibraryLoadError& e) {
      return std::string(e.what());
    }
    ADD_FAILURE() << path << " loaded";
    return std::string();
  };
  const std::string relative = failureOf("missing\\nothing.dll");
  const std::string full = (dir.path() / "missing" / "nothing.dll").string();
  EXPECT_NE(relative.find("(tried " + full + ")"), std::string::npos) << relative;
  EXPECT_EQ(relative.find("error "), std::string::npos) << relative;

  const std::string bare = failureOf("QuorinNoSuchLibrary.dll");
  EXPECT_EQ(bare.find("Cannot load the device library QuorinNoSuchLibrary.dll: "), 0u) << bare;
  EXPECT_NE(bare.find("\\QuorinNoSuchLibrary.dll and in the system folder)"), std::string::npos)
      << bare;
  EXPECT_EQ(bare.find("error "), std::string::npos) << bare;
}

// A relative path names the file from the current directory, as on Linux.
TEST(LibrarySearch, ARelativePathLoads) {
  testing::ScratchDir dir;
  std::filesystem::create_directory("sub");
  std::filesystem::copy_file(QUORIN_TEST_LIBRARY, "sub/board.dll");
  EXPECT_NO_THROW(SharedDeviceLibrary("sub\\board.dll"));
  EXPECT_NO_THROW(SharedDeviceLibrary("./sub/board.dll"));
}
#endif

}  // namespace
}  // namespace quorin
