// Loads the device library by its bare name, as the programs do, and says
// where the loaded file came from: "loaded PATH", or the load error. The
// library search tests run it with the search paths under test, which the
// loader reads only when a process starts.
#include <link.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/errors.h"
#include "engine/shared_device_library.h"

namespace {

int reportLoaded(dl_phdr_info* info, std::size_t, void* found) {
  const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
  const std::string bare = quorin::defaultDeviceLibraryName();
  if (name == bare || (name.size() > bare.size() && name.ends_with("/" + bare))) {
    *static_cast<std::string*>(found) = name;
  }
  return 0;
}

}  // namespace

int main() {
  try {
    const quorin::SharedDeviceLibrary library;
    std::string found;
    dl_iterate_phdr(reportLoaded, &found);
    std::printf("loaded %s\n", found.c_str());
    return 0;
  } catch (const quorin::DeviceLibraryLoadError& error) {
    std::printf("%s\n", error.what());
    return 1;
  }
}
