/* A device library of one fixed board, with recognisable answers, so that the
 * binding's argument passing can be checked call by call. */
#include <string.h>

#include "engine/device_library_abi.h"

#if defined(_WIN32)
/* EXPORT makes each entry point visible in the built library: dllexport on Windows, default symbol
   visibility elsewhere. */
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

/* Set by DACSetBoardRange and read by ADC_GetScanV; it starts at a value other than 3, so readings
   carry no 100 V offset before any range is set. */
static uint32_t lastRange = 0xFFFFFFFFu;

EXPORT uint32_t QUORIN_DEVICE_CALL QueryDeviceInfo(uint32_t device, uint32_t* productId,
                                                   uint32_t r1, uint32_t r2, uint32_t r3,
                                                   uint32_t r4) {
  /* Only device 3 with all four reserved arguments zero succeeds; any other call returns 1 and
     leaves *productId unwritten. */
  if (device != 3 || r1 != 0 || r2 != 0 || r3 != 0 || r4 != 0) return 1;
  *productId = 0x8061;
  return 0;
}

EXPORT uint32_t QUORIN_DEVICE_CALL ADC_SetConfig(uint32_t device, uint8_t* config, uint32_t* size) {
  /* *size is only read; it must be 21 and config[17] must be 0x15, otherwise 2. */
  return (device == 3 && *size == 21 && config[17] == 0x15) ? 0 : 2;
}

EXPORT uint32_t QUORIN_DEVICE_CALL ADC_SetCal(uint32_t device, const char* name) {
  /* The name must match ":AUTO:" exactly, otherwise 3. */
  return (device == 3 && strcmp(name, ":AUTO:") == 0) ? 0 : 3;
}

EXPORT uint32_t QUORIN_DEVICE_CALL DACSetBoardRange(uint32_t device, uint32_t rangeCode) {
  (void)device;
  lastRange = rangeCode;
  /* The code is stored even when rejected: code 5 returns 4 but is still kept in lastRange. */
  return rangeCode <= 3 ? 0 : 4;
}

EXPORT uint32_t QUORIN_DEVICE_CALL DACSetChannelCal(uint32_t device, uint32_t channel,
                                                    const char* name) {
  (void)device;
  /* The return value encodes both arguments: channel 2 with name "Cal" gives 100 + 2 + 3 = 105. */
  return 100 + channel + (uint32_t)strlen(name);
}

/* The one word written is address / 2, and the reported byte count is 2: address 0x10 gives
   0x0008. */
EXPORT uint32_t QUORIN_DEVICE_CALL KORVAX_FlashRead(uint32_t device, uint32_t address,
                                                    uint32_t* byteCount, uint16_t* buffer) {
  (void)device;
  *buffer = (uint16_t)(address / 2);
  *byteCount = 2;
  return 0;
}

EXPORT uint32_t QUORIN_DEVICE_CALL DACMultiDirect(uint32_t device, const QuorinDacEntry* entries,
                                                  uint32_t count) {
  (void)device;
  uint32_t sum = 0;
  /* Each entry puts its channel in the upper 16 bits and its code in the lower, so {1, 0x20} and
     {2, 0x5} sum to 0x30025; larger sums wrap modulo 2^32. */
  for (uint32_t i = 0; i < count; ++i) sum += entries[i].channel * 0x10000u + entries[i].code;
  return sum;
}

EXPORT uint32_t QUORIN_DEVICE_CALL ADC_GetScanV(uint32_t device, double* volts) {
  /* Writes exactly 16 doubles, so the caller's buffer must hold that many: device 3, i = 2 gives
     4.0, or 104.0 after range 3. */
  for (int i = 0; i < 16; ++i) volts[i] = device + i * 0.5 + (lastRange == 3 ? 100.0 : 0.0);
  return 0;
}

EXPORT uint32_t QUORIN_DEVICE_CALL DIO_Configure(uint32_t device, uint32_t reserved, uint8_t* mask,
                                                 uint16_t* data) {
  (void)device;
  /* With reserved 0, mask 1 and data 0x1234, this returns 0x11234. */
  return reserved + *mask * 0x10000u + *data;
}

EXPORT uint32_t QUORIN_DEVICE_CALL DIO_WriteAll(uint32_t device, uint16_t* data) {
  (void)device;
  return *data;
}

#ifndef LEAVE_OUT_DIO_READALL
/* Defining LEAVE_OUT_DIO_READALL builds the library without this entry point. */
EXPORT uint32_t QUORIN_DEVICE_CALL DIO_ReadAll(uint32_t device, uint16_t* data) {
  (void)device;
  *data = 0xBEEF;
  return 0;
}
#endif
