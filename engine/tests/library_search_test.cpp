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
  SharedDeviceLibrary explicitly(std::string("./") + defaultDeviceLibraryName());
  // ...and that the bare name does not find.
  EXPECT_THROW(SharedDeviceLibrary{}, DeviceLibraryLoadError);
}

}  // namespace
}  // namespace quorin
