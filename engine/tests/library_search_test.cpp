// The device library runs inside the program with the operator's rights, and
// the current directory is where correction files go: a library of the right
// name dropped there must never be the one that is loaded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

#include "engine/errors.h"
#include "engine/shared_device_library.h"
#include "engine/tests/scratch_dir.h"

namespace quorin {
namespace {

TEST(LibrarySearch, ALibraryPlantedInTheCurrentDirectoryIsNotLoadedByItsBareName) {
  // The loader reads its search path once at start-up; a path that names the
  // current directory would be the user's own choice to load from it.
  const char* searchPath = std::getenv("LD_LIBRARY_PATH");
  if (searchPath != nullptr) {
    const std::string path = std::string(":") + searchPath + ":";
    if (path.find("::") != std::string::npos || path.find(":.:") != std::string::npos) {
      GTEST_SKIP() << "LD_LIBRARY_PATH names the current directory";
    }
  }
  testing::ScratchDir dir;
  std::filesystem::copy_file(QUORIN_TEST_LIBRARY, defaultDeviceLibraryName());
  // It is a library that loads when named with its directory...
  {
    // (and is let go again: Windows hands out a loaded module to any later
    // load of the same file name, wherever that file lies)
    SharedDeviceLibrary explicitly(std::string("./") + defaultDeviceLibraryName());
  }
  // ...and that the bare name does not find.
  EXPECT_THROW(SharedDeviceLibrary{}, DeviceLibraryLoadError);
}

#ifdef _WIN32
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
