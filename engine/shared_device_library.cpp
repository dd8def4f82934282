#include "engine/shared_device_library.h"

#include <cstddef>
#include <cstring>

#include "engine/errors.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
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
struct SharedDeviceLibrary::Handle {
  HMODULE module = nullptr;
  ~Handle() {
    if (module != nullptr) FreeLibrary(module);
  }
  static std::string lastError() { return "error " + std::to_string(GetLastError()); }
  bool open(const std::string& path) {
    const int n = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 1), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), n);
    // A bare name is looked for beside the program and in the system folders
    // only: the current directory holds correction files and is writable by
    // whoever prepared the bench.
    const bool bare = path.find_first_of("\\/:") == std::string::npos;
    const DWORD flags = bare ? LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32
                             : LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;
    module = LoadLibraryExW(wide.c_str(), nullptr, flags);
    return module != nullptr;
  }
  void* symbol(const char* name) const {
    return reinterpret_cast<void*>(GetProcAddress(module, name));
  }
};
#else
struct SharedDeviceLibrary::Handle {
  void* module = nullptr;
  ~Handle() {
    if (module != nullptr) dlclose(module);
  }
  static std::string lastError() {
    const char* text = dlerror();
    return text != nullptr ? text : "unknown error";
  }
  // dlopen never searches the current directory for a bare name unless the
  // user put it on LD_LIBRARY_PATH themselves.
  bool open(const std::string& path) {
    module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    return module != nullptr;
  }
  void* symbol(const char* name) const { return dlsym(module, name); }
};
#endif

SharedDeviceLibrary::SharedDeviceLibrary(const std::string& path)
    : path_(path), handle_(std::make_unique<Handle>()) {
  if (!handle_->open(path)) {
    throw DeviceLibraryLoadError("Cannot load the device library " + path + ": " +
                                 Handle::lastError());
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
