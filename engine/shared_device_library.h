// The board maker's device library, loaded at run time and called through its
// eleven exported C functions.
#pragma once

#include <memory>
#include <string>

#include "engine/device_library.h"
#include "engine/device_library_abi.h"

namespace quorin {

// "KORVAX.dll" on Windows, "libkorvax.so" elsewhere.
const char* defaultDeviceLibraryName();

class SharedDeviceLibrary final : public DeviceLibrary {
 public:
  // Loads `path` (a bare name is looked up as the platform does for the
  // program's own libraries; on Windows only the program's folder and the
  // system folders are searched, never the current directory, which holds the
  // correction files) and resolves all eleven functions. Throws
  // DeviceLibraryLoadError naming the library and, where it is one function
  // that is missing, that function.
  explicit SharedDeviceLibrary(const std::string& path = defaultDeviceLibraryName());
  ~SharedDeviceLibrary() override;
  SharedDeviceLibrary(const SharedDeviceLibrary&) = delete;
  SharedDeviceLibrary& operator=(const SharedDeviceLibrary&) = delete;

  const std::string& path() const { return path_; }
  // The simulated bench's own line that no real boards are connected, when
  // the library is the simulated bench (which answers a query the maker's
  // library does not have); empty for any other library.
  const std::string& simulationNotice() const { return simulationNotice_; }

  Status QueryDeviceInfo(std::uint32_t device, std::uint32_t& productId, std::uint32_t reserved1,
                         std::uint32_t reserved2, std::uint32_t reserved3,
                         std::uint32_t reserved4) override;
  Status ADC_SetConfig(std::uint32_t device, std::uint8_t* config, std::uint32_t& size) override;
  Status ADC_SetCal(std::uint32_t device, const char* calFileName) override;
  Status DACSetBoardRange(std::uint32_t device, std::uint32_t rangeCode) override;
  Status DACSetChannelCal(std::uint32_t device, std::uint32_t channel,
                          const char* calFileName) override;
  Status KORVAX_FlashRead(std::uint32_t device, std::uint32_t byteAddress, std::uint32_t& byteCount,
                          std::uint16_t* buffer) override;
  Status DACMultiDirect(std::uint32_t device, const DacEntry* entries,
                        std::uint32_t entryCount) override;
  Status ADC_GetScanV(std::uint32_t device, std::span<double, kScanInputs> volts) override;
  Status DIO_Configure(std::uint32_t device, std::uint32_t reserved, std::uint8_t& outputMask,
                       std::uint16_t& data) override;
  Status DIO_WriteAll(std::uint32_t device, std::uint16_t& data) override;
  Status DIO_ReadAll(std::uint32_t device, std::uint16_t& data) override;

 private:
  struct Handle;
  std::string path_;
  std::string simulationNotice_;
  std::unique_ptr<Handle> handle_;
  QueryDeviceInfoFn queryDeviceInfo_ = nullptr;
  ADC_SetConfigFn adcSetConfig_ = nullptr;
  ADC_SetCalFn adcSetCal_ = nullptr;
  DACSetBoardRangeFn dacSetBoardRange_ = nullptr;
  DACSetChannelCalFn dacSetChannelCal_ = nullptr;
  KORVAX_FlashReadFn flashRead_ = nullptr;
  DACMultiDirectFn dacMultiDirect_ = nullptr;
  ADC_GetScanVFn adcGetScanV_ = nullptr;
  DIO_ConfigureFn dioConfigure_ = nullptr;
  DIO_WriteAllFn dioWriteAll_ = nullptr;
  DIO_ReadAllFn dioReadAll_ = nullptr;
};

}  // namespace quorin
