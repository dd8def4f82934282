#include "engine/shared_device_library.h"

#include <filesystem>

#include <cstddef>
#include <cstring>

#include "engine/errors.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>
#if defined(__linux__)
#include <sys/auxv.h>
#endif
#endif

namespace quorin {

static_assert(sizeof(DacEntry) == sizeof(QuorinDacEntry) &&
                  offsetof(DacEntry, channel) == offsetof(QuorinDacEntry, channel) &&
                  offsetof(DacEntry, code) == offsetof(QuorinDacEntry, code),
              "DacEntry must have the library's record layout");

const char* defaultDeviceLibraryName() {
#if defined(_WIN32)
  return "KORVAX.dll";
#else
  return "libkorvax.so";
#endif
}

#if defined(_WIN32)
namespace {

std::wstring widen(const std::string& text) {
  const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), n);
  wide.resize(static_cast<std::size_t>(n - 1));
  return wide;
}

// UTF-8, as the program writes all its text.
std::string narrow(const std::wstring& wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string text(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, text.data(), n, nullptr, nullptr);
  text.resize(static_cast<std::size_t>(n - 1));
  return text;
}

// The system's own text for `error`, in the user's language, without the
// line break it ends with; the number where the system has no text.
std::string systemMessage(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text(buffer != nullptr ? buffer : L"", length);
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  if (text.empty()) return "error " + std::to_string(error);
  return narrow(text);
}

// The folder of the running program, where a bare name is looked for first.
std::wstring programFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

}  // namespace

struct SharedDeviceLibrary::Handle {
  HMODULE module = nullptr;
  DWORD error = 0;
  std::string tried;
  ~Handle() {
    if (module != nullptr) FreeLibrary(module);
  }
  std::string lastError() const { return systemMessage(error) + " (" + tried + ")"; }
  bool open(const std::string& path) {
    const std::wstring wide = widen(path);
    // A bare name is looked for beside the program and in the system folders
    // only: the current directory holds correction files and is writable by
    // whoever prepared the bench.
    const bool bare = path.find_first_of("\\/:") == std::string::npos;
    if (bare) {
      tried =
          "looked for as " + narrow(programFolder() + L"\\" + wide) + " and in the system folder";
      module = LoadLibraryExW(wide.c_str(), nullptr,
                              LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    } else {
      // The library's own folder is searched for what it depends on, which
      // the system accepts for a full path only.
      std::wstring full(MAX_PATH, L'\0');
      DWORD n =
          GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
      if (n >= full.size()) {
        full.resize(n);
        n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
      }
      full.resize(n < full.size() ? n : 0);
      if (full.empty()) full = wide;
      tried = "tried " + narrow(full);
      module = LoadLibraryExW(full.c_str(), nullptr,
                              LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
    if (module == nullptr) error = GetLastError();
    return module != nullptr;
  }
  void* symbol(const char* name) const {
    return reinterpret_cast<void*>(GetProcAddress(module, name));
  }
};
#else
struct SharedDeviceLibrary::Handle {
  void* module = nullptr;
  std::string failure;  // why open() failed, when it was not the loader's own error
  ~Handle() {
    if (module != nullptr) dlclose(module);
  }
  std::string lastError() const {
    if (!failure.empty()) return failure;
    const char* text = dlerror();
    return text != nullptr ? text : "unknown error";
  }
  bool open(const std::string& path) {
    if (path.find('/') != std::string::npos) return load(path);
    // The loader looks for a bare name in every entry of LD_LIBRARY_PATH, and
    // an empty or relative entry means the current directory (or one below
    // it), which holds the correction files and is writable by whoever
    // prepared the bench. Where the path has such an entry the bare name is
    // looked up here, in its absolute entries only, and loaded by its full
    // path; found in none of them it is not loaded at all.
    const LibrarySearchPath search = librarySearchPath();
    if (!search.unsafeEntry) return load(path);
    std::string firstError;
    for (const std::string& folder : search.absoluteEntries) {
      std::string candidate = folder;
      candidate += '/';
      candidate += path;
      struct stat status {};
      if (::stat(candidate.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
      // The loader passes over a library it cannot use (another machine's,
      // say) and goes on to the next entry; so does this.
      if (load(candidate)) return true;
      if (firstError.empty()) firstError = lastError();
    }
    if (!firstError.empty()) {
      failure = firstError;
    } else {
      const std::string entry =
          search.unsafeEntry->empty()
              ? std::string("its empty entry, which means the current directory,")
              : "its relative entry \"" + *search.unsafeEntry +
                    "\", which depends on the current directory,";
      failure = "not found in an absolute folder of LD_LIBRARY_PATH; " + entry +
                " is not searched. Remove that entry or give the library's full path";
    }
    return false;
  }
  void* symbol(const char* name) const { return dlsym(module, name); }

 private:
  struct LibrarySearchPath {
    std::vector<std::string> absoluteEntries;
    std::optional<std::string> unsafeEntry;  // the first empty or relative entry
  };

  // LD_LIBRARY_PATH as the loader reads it: entries separated by ':' or ';',
  // ignored altogether in a program that runs with raised privileges.
  static LibrarySearchPath librarySearchPath() {
    LibrarySearchPath search;
#if defined(__linux__)
    if (getauxval(AT_SECURE) != 0) return search;
#endif
    const char* value = std::getenv("LD_LIBRARY_PATH");
    if (value == nullptr || *value == '\0') return search;
    const std::string_view text(value);
    std::size_t start = 0;
    while (true) {
      const std::size_t end = text.find_first_of(":;", start);
      const std::string entry(
          text.substr(start, end == std::string_view::npos ? end : end - start));
      if (!entry.empty() && entry.front() == '/') {
        search.absoluteEntries.push_back(entry);
      } else if (!search.unsafeEntry) {
        search.unsafeEntry = entry;
      }
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    return search;
  }

  bool load(const std::string& path) {
    failure.clear();
    module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    return module != nullptr;
  }
};
#endif

namespace {

// A bare name is never looked for in the current folder; where the operator
// meant the file there, the message says how to name it.
std::string currentFolderHint(const std::string& path) {
#ifdef _WIN32
  const bool bare = path.find_first_of("\\/:") == std::string::npos;
  const char* here = ".\\";
#else
  const bool bare = path.find('/') == std::string::npos;
  const char* here = "./";
#endif
  std::error_code error;
  // Not for the maker's own name: a file planted under it is what the
  // search keeps out.
  if (!bare || path == defaultDeviceLibraryName() ||
      !std::filesystem::is_regular_file(path, error)) {
    return "";
  }
  return ". A file " + path + " is in the current folder, which is not searched for a bare " +
         "name: to load it, give it as " + here + path;
}

}  // namespace

SharedDeviceLibrary::SharedDeviceLibrary(const std::string& path)
    : path_(path), handle_(std::make_unique<Handle>()) {
  if (!handle_->open(path)) {
    throw DeviceLibraryLoadError("Cannot load the device library " + path + ": " +
                                 handle_->lastError() + currentFolderHint(path));
  }
  auto resolve = [this](const char* name, auto& out) {
    void* address = handle_->symbol(name);
    if (address == nullptr) {
      throw DeviceLibraryLoadError("The device library " + path_ + " has no function " + name);
    }
    // Symbol lookup hands back an object pointer for a function; copying the
    // bits is the portable way to turn it into the function pointer it is.
    static_assert(sizeof out == sizeof address);
    std::memcpy(&out, &address, sizeof out);
  };
  resolve("QueryDeviceInfo", queryDeviceInfo_);
  resolve("ADC_SetConfig", adcSetConfig_);
  resolve("ADC_SetCal", adcSetCal_);
  resolve("DACSetBoardRange", dacSetBoardRange_);
  resolve("DACSetChannelCal", dacSetChannelCal_);
  resolve("KORVAX_FlashRead", flashRead_);
  resolve("DACMultiDirect", dacMultiDirect_);
  resolve("ADC_GetScanV", adcGetScanV_);
  resolve("DIO_Configure", dioConfigure_);
  resolve("DIO_WriteAll", dioWriteAll_);
  resolve("DIO_ReadAll", dioReadAll_);
  if (void* address = handle_->symbol(QUORIN_SIMULATION_NOTICE_NAME)) {
    QuorinSimulationNoticeFn notice = nullptr;
    static_assert(sizeof notice == sizeof address);
    std::memcpy(&notice, &address, sizeof notice);
    const char* text = notice();
    simulationNotice_ = text != nullptr && *text != '\0'
                            ? text
                            : "Simulated bench in use: no real boards are connected.";
  }
}

SharedDeviceLibrary::~SharedDeviceLibrary() = default;

Status SharedDeviceLibrary::QueryDeviceInfo(std::uint32_t device, std::uint32_t& productId,
                                            std::uint32_t reserved1, std::uint32_t reserved2,
                                            std::uint32_t reserved3, std::uint32_t reserved4) {
  return queryDeviceInfo_(device, &productId, reserved1, reserved2, reserved3, reserved4);
}

Status SharedDeviceLibrary::ADC_SetConfig(std::uint32_t device, std::uint8_t* config,
                                          std::uint32_t& size) {
  return adcSetConfig_(device, config, &size);
}

Status SharedDeviceLibrary::ADC_SetCal(std::uint32_t device, const char* calFileName) {
  return adcSetCal_(device, calFileName);
}

Status SharedDeviceLibrary::DACSetBoardRange(std::uint32_t device, std::uint32_t rangeCode) {
  return dacSetBoardRange_(device, rangeCode);
}

Status SharedDeviceLibrary::DACSetChannelCal(std::uint32_t device, std::uint32_t channel,
                                             const char* calFileName) {
  return dacSetChannelCal_(device, channel, calFileName);
}

Status SharedDeviceLibrary::KORVAX_FlashRead(std::uint32_t device, std::uint32_t byteAddress,
                                             std::uint32_t& byteCount, std::uint16_t* buffer) {
  return flashRead_(device, byteAddress, &byteCount, buffer);
}

Status SharedDeviceLibrary::DACMultiDirect(std::uint32_t device, const DacEntry* entries,
                                           std::uint32_t entryCount) {
  // Same layout, checked above.
  return dacMultiDirect_(device, reinterpret_cast<const QuorinDacEntry*>(entries), entryCount);
}

Status SharedDeviceLibrary::ADC_GetScanV(std::uint32_t device,
                                         std::span<double, kScanInputs> volts) {
  return adcGetScanV_(device, volts.data());
}

Status SharedDeviceLibrary::DIO_Configure(std::uint32_t device, std::uint32_t reserved,
                                          std::uint8_t& outputMask, std::uint16_t& data) {
  return dioConfigure_(device, reserved, &outputMask, &data);
}

Status SharedDeviceLibrary::DIO_WriteAll(std::uint32_t device, std::uint16_t& data) {
  return dioWriteAll_(device, &data);
}

Status SharedDeviceLibrary::DIO_ReadAll(std::uint32_t device, std::uint16_t& data) {
  return dioReadAll_(device, &data);
}

}  // namespace quorin
