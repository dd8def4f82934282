/* The C functions that the board maker's device library exports, as Quorin
 * calls them. Every function takes the device index first and returns a status,
 * 0 for success. Text arguments are zero-terminated 8-bit strings; arguments
 * "by reference" are pointers to the caller's variable.
 *
 * The simulated bench exports the same functions from a shared library of its
 * own, so the real loading path can be exercised without the vendor's file. */
#ifndef QUORIN_ENGINE_DEVICE_LIBRARY_ABI_H
#define QUORIN_ENGINE_DEVICE_LIBRARY_ABI_H

#include <stdint.h>

#if defined(_WIN32)
#define QUORIN_DEVICE_CALL __stdcall
#else
#define QUORIN_DEVICE_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One record of DACMultiDirect: channel, then code, both 16 bits, no padding. */
typedef struct QuorinDacEntry {
  uint16_t channel;
  uint16_t code;
} QuorinDacEntry;

typedef uint32_t(QUORIN_DEVICE_CALL* QueryDeviceInfoFn)(uint32_t device, uint32_t* productId,
                                                        uint32_t reserved1, uint32_t reserved2,
                                                        uint32_t reserved3, uint32_t reserved4);
typedef uint32_t(QUORIN_DEVICE_CALL* ADC_SetConfigFn)(uint32_t device, uint8_t* config,
                                                      uint32_t* size);
typedef uint32_t(QUORIN_DEVICE_CALL* ADC_SetCalFn)(uint32_t device, const char* calFileName);
typedef uint32_t(QUORIN_DEVICE_CALL* DACSetBoardRangeFn)(uint32_t device, uint32_t rangeCode);
typedef uint32_t(QUORIN_DEVICE_CALL* DACSetChannelCalFn)(uint32_t device, uint32_t channel,
                                                         const char* calFileName);
typedef uint32_t(QUORIN_DEVICE_CALL* KORVAX_FlashReadFn)(uint32_t device, uint32_t byteAddress,
                                                         uint32_t* byteCount, uint16_t* buffer);
typedef uint32_t(QUORIN_DEVICE_CALL* DACMultiDirectFn)(uint32_t device,
                                                       const QuorinDacEntry* entries,
                                                       uint32_t entryCount);
typedef uint32_t(QUORIN_DEVICE_CALL* ADC_GetScanVFn)(uint32_t device, double* volts);
typedef uint32_t(QUORIN_DEVICE_CALL* DIO_ConfigureFn)(uint32_t device, uint32_t reserved,
                                                      uint8_t* outputMask, uint16_t* data);
typedef uint32_t(QUORIN_DEVICE_CALL* DIO_WriteAllFn)(uint32_t device, uint16_t* data);
typedef uint32_t(QUORIN_DEVICE_CALL* DIO_ReadAllFn)(uint32_t device, uint16_t* data);

/* Not one of the maker's functions: the simulated bench alone exports it, so
 * that a program that loaded it by any path knows it is no real board. It
 * answers a line that says so, for the program's log. */
typedef const char*(QUORIN_DEVICE_CALL* QuorinSimulationNoticeFn)(void);
#define QUORIN_SIMULATION_NOTICE_NAME "QuorinSimulationNotice"

#ifdef __cplusplus
}
#endif

#endif
