/* TARNCOMM bus operations: I2C/SMBus/PMBus, SPI, the P8 parallel bus and the
 * one-byte clock descriptor. Included by TARNCOMM.h; include that one.
 *
 * Addresses are 8-bit bus addresses (the 7-bit address shifted left; bit 0 is
 * the read/write bit, which the operations set themselves). 16-bit data travels
 * low byte first. Each SMBus operation has a _portable form built from the
 * module's basic I2C commands, a _native form using the module's extended
 * commands (falling back to _portable where the module lacks the command), and
 * a plain form that picks one by what the module reported at connect
 * (TarnSupportsNativeSMBusCommands). Output arguments are written only on success.
 */
#ifndef TARNCOMM_BUS_H
#define TARNCOMM_BUS_H

#include "TARNCOMM.h"

#ifdef __cplusplus
#include <string>
extern "C" {
#endif

/* ---- Native command support ------------------------------------------ */

/* Asks the module for its extended-command bitmask (0xA0 0x02); run by every
 * successful connect. true when the module has the native SMBus commands. */
TARN_EXPORT bool TARN_API TarnSupportsNativeSMBusCommands(void);
/* The last bitmask reported (bit 0x0008 quick ... 0x8000), 0 before any query;
 * and whether native commands are present. Process-wide, set by the query. */
TARN_EXPORT extern uint16_t nTarnNativeSMBusCommandsBitmask;
TARN_EXPORT extern bool bTarnSupportsNativeSMBusCommands;

/* ---- SMBus protocol operations --------------------------------------- */

TARN_EXPORT bool TARN_API TarnSMBusQuick(uint8_t addr);
TARN_EXPORT bool TARN_API TarnSMBusQuick_portable(uint8_t addr);
TARN_EXPORT bool TARN_API TarnSMBusQuick_native(uint8_t addr);
TARN_EXPORT bool TARN_API TarnSMBusSendByte(uint8_t addr, uint8_t cmd);
TARN_EXPORT bool TARN_API TarnSMBusSendByte_portable(uint8_t addr, uint8_t cmd);
TARN_EXPORT bool TARN_API TarnSMBusSendByte_native(uint8_t addr, uint8_t cmd);
TARN_EXPORT bool TARN_API TarnSMBusReceiveByte(uint8_t addr, uint8_t* data);
TARN_EXPORT bool TARN_API TarnSMBusReceiveByte_portable(uint8_t addr, uint8_t* data);
TARN_EXPORT bool TARN_API TarnSMBusReceiveByte_native(uint8_t addr, uint8_t* data);
TARN_EXPORT bool TARN_API TarnSMBusWriteByte(uint8_t addr, uint8_t cmd, uint8_t data);
TARN_EXPORT bool TARN_API TarnSMBusWriteByte_portable(uint8_t addr, uint8_t cmd, uint8_t data);
TARN_EXPORT bool TARN_API TarnSMBusWriteByte_native(uint8_t addr, uint8_t cmd, uint8_t data);
TARN_EXPORT bool TARN_API TarnSMBusWriteWord(uint8_t addr, uint8_t cmd, uint16_t data);
TARN_EXPORT bool TARN_API TarnSMBusWriteWord_portable(uint8_t addr, uint8_t cmd, uint16_t data);
TARN_EXPORT bool TARN_API TarnSMBusWriteWord_native(uint8_t addr, uint8_t cmd, uint16_t data);
TARN_EXPORT bool TARN_API TarnSMBusReadByte(uint8_t addr, uint8_t cmd, uint8_t* data);
TARN_EXPORT bool TARN_API TarnSMBusReadByte_portable(uint8_t addr, uint8_t cmd, uint8_t* data);
TARN_EXPORT bool TARN_API TarnSMBusReadByte_native(uint8_t addr, uint8_t cmd, uint8_t* data);
TARN_EXPORT bool TARN_API TarnSMBusReadWord(uint8_t addr, uint8_t cmd, uint16_t* data);
TARN_EXPORT bool TARN_API TarnSMBusReadWord_portable(uint8_t addr, uint8_t cmd, uint16_t* data);
TARN_EXPORT bool TARN_API TarnSMBusReadWord_native(uint8_t addr, uint8_t cmd, uint16_t* data);
TARN_EXPORT bool TARN_API TarnSMBusProcessCall(uint8_t addr, uint8_t cmd, uint16_t data,
                                               uint16_t* result);
TARN_EXPORT bool TARN_API TarnSMBusProcessCall_portable(uint8_t addr, uint8_t cmd, uint16_t data,
                                                        uint16_t* result);
TARN_EXPORT bool TARN_API TarnSMBusProcessCall_native(uint8_t addr, uint8_t cmd, uint16_t data,
                                                      uint16_t* result);
/* count data bytes; the native forms carry at most 256 (more is refused). */
TARN_EXPORT bool TARN_API TarnSMBusWriteBlock(uint8_t addr, uint8_t cmd, unsigned count,
                                              const uint8_t* data);
TARN_EXPORT bool TARN_API TarnSMBusWriteBlock_portable(uint8_t addr, uint8_t cmd, unsigned count,
                                                       const uint8_t* data);
TARN_EXPORT bool TARN_API TarnSMBusWriteBlock_native(uint8_t addr, uint8_t cmd, unsigned count,
                                                     const uint8_t* data);
/* *count gets the length the device reported (0 means 256); at most bufsize
 * bytes are stored into buffer. */
TARN_EXPORT bool TARN_API TarnSMBusReadBlock(uint8_t addr, uint8_t cmd, uint8_t* count,
                                             uint8_t* buffer, unsigned bufsize);
TARN_EXPORT bool TARN_API TarnSMBusReadBlock_portable(uint8_t addr, uint8_t cmd, uint8_t* count,
                                                      uint8_t* buffer, unsigned bufsize);
TARN_EXPORT bool TARN_API TarnSMBusReadBlock_native(uint8_t addr, uint8_t cmd, uint8_t* count,
                                                    uint8_t* buffer, unsigned bufsize);
/* Needs the module's native command; the _portable form always fails. */
TARN_EXPORT bool TARN_API TarnSMBusReadBlockPEC(uint8_t addr, uint8_t cmd, uint8_t* count,
                                                uint8_t* buffer, unsigned bufsize);
TARN_EXPORT bool TARN_API TarnSMBusReadBlockPEC_portable(uint8_t addr, uint8_t cmd, uint8_t* count,
                                                         uint8_t* buffer, unsigned bufsize);
TARN_EXPORT bool TARN_API TarnSMBusReadBlockPEC_native(uint8_t addr, uint8_t cmd, uint8_t* count,
                                                       uint8_t* buffer, unsigned bufsize);
/* Writes nWrite bytes, then (repeated start) reads nRead bytes into readBuffer,
 * which must hold nRead bytes. *received (may be null) counts the bytes read,
 * also when the transfer fails part-way. */
TARN_EXPORT bool TARN_API TarnI2CWriteAndReadBytes(uint8_t addr, unsigned nWrite, unsigned nRead,
                                                   const uint8_t* writeData, uint8_t* readBuffer,
                                                   unsigned* received);
TARN_EXPORT bool TARN_API TarnI2CWriteAndReadBytes_portable(uint8_t addr, unsigned nWrite,
                                                            unsigned nRead,
                                                            const uint8_t* writeData,
                                                            uint8_t* readBuffer,
                                                            unsigned* received);
TARN_EXPORT bool TARN_API TarnI2CWriteAndReadBytes_native(uint8_t addr, unsigned nWrite,
                                                          unsigned nRead, const uint8_t* writeData,
                                                          uint8_t* readBuffer, unsigned* received);

/* Receive byte from the SMBus alert response address 0x18. */
TARN_EXPORT bool TARN_API TarnSMBusAlertResponse(uint8_t* data);
/* Write word to the SMBus host address 0x10. */
TARN_EXPORT bool TARN_API TarnSMBusWriteToHost(uint8_t cmd, uint16_t data);
/* PMBus group command: n devices written back to back under one stop. Device i
 * gets writeCounts[i] bytes from writeData[i], followed by a PEC byte when
 * hasPEC[i] is nonzero. Needs the module's native commands. */
TARN_EXPORT bool TARN_API TarnPMBusGroupCommand(uint8_t n, const uint8_t* addresses,
                                                const uint8_t* writeCounts, const uint8_t* hasPEC,
                                                const uint8_t* const* writeData);

/* ---- Module I2C settings --------------------------------------------- */

/* Firmware 1.5.44 or later. */
TARN_EXPORT bool TARN_API TarnI2CClockStretchDisable(bool disable);
TARN_EXPORT uint8_t TARN_API TarnI2CGetClockStretchOption(void);
/* Bus timing parameters 0x10 (SUSTA) to 0x1B (SCLLOW_RxACK); firmware 1.5.45 or later. */
TARN_EXPORT bool TARN_API TARNI2C_timing_Adjust_Get(uint8_t parameter, uint8_t* value);
TARN_EXPORT bool TARN_API TARNI2C_timing_Adjust_Set(uint8_t parameter, uint8_t value);
/* Bus speed as a clock descriptor: 0x24 400 kHz, 0x30 100 kHz, 0x35 32 kHz. */
TARN_EXPORT bool TARN_API TarnI2CSetSpeed(uint8_t code);
/* Runs the script stored in the module at scriptOffset. */
TARN_EXPORT bool TARN_API TarnScriptExecEx(uint8_t scriptOffset, uint8_t repeatCount,
                                           uint8_t flags);
/* SMBus packet error code: CRC-8 (polynomial 0x07, MSB first) from `initial`. */
TARN_EXPORT uint8_t TARN_API PEC_crc8(const uint8_t* data, unsigned length, uint8_t initial);

/* ---- SPI ------------------------------------------------------------------ */

/* Module pins of the SPI signals; transfers need SCK 10, MISO 11, MOSI 12.
 * Chip select defaults to pin 9, active low. */
TARN_EXPORT bool TARN_API TarnSpiConfigSCKPin(unsigned pin);
TARN_EXPORT bool TARN_API TarnSpiConfigMOSIPin(unsigned pin);
TARN_EXPORT bool TARN_API TarnSpiConfigMISOPin(unsigned pin);
TARN_EXPORT bool TARN_API TarnSpiConfigCSPin(unsigned pin);
TARN_EXPORT bool TARN_API TarnSpiConfigCSPinActiveHigh(bool activeHigh); /* returns false */
/* Update the module's configuration byte (read, then written when it differs).
 * true when the module holds the requested setting. */
TARN_EXPORT bool TARN_API TarnSpiConfigCpolCpha(unsigned cpol, unsigned cpha);
TARN_EXPORT bool TARN_API TarnSpiConfigMSBFirst(bool msbFirst);
/* true when the module took the nearest clock descriptor exactly. */
TARN_EXPORT bool TARN_API TarnSpiConfigSCKSpeedKhz(int kHz);
TARN_EXPORT bool TARN_API TarnSPISetSpeed(uint8_t descriptor);
/* One byte exchanged; 0 on failure. */
TARN_EXPORT uint8_t TARN_API TarnSpiByte(int mosi);
/* n bytes out of mosi, n bytes into miso (never more). */
TARN_EXPORT bool TARN_API TarnSpiTransfer(unsigned n, const uint8_t* mosi, uint8_t* miso);
TARN_EXPORT bool TARN_API TarnSpiTransfer_portable(unsigned n, const uint8_t* mosi, uint8_t* miso);
/* 1 to 256 bytes in one command. */
TARN_EXPORT bool TARN_API TarnSpiTransfer_native(unsigned n, const uint8_t* mosi, uint8_t* miso);
TARN_EXPORT bool TARN_API TarnSpiCsAssert(void);
TARN_EXPORT bool TARN_API TarnSpiCsNegate(void);
/* Bytes per chip-select group of the portable transfer (1-4, from the module's
 * configuration byte), or 256 when the module has the native SPI command. */
TARN_EXPORT extern int gSPI_AutoCS;

/* ---- P8 parallel bus -------------------------------------------------- */

TARN_EXPORT bool TARN_API TarnP8BusConfigure(uint8_t config);
TARN_EXPORT bool TARN_API TarnP8BusWrite(uint8_t address, uint8_t data);
TARN_EXPORT uint8_t TARN_API TarnP8BusRead(uint8_t address); /* 0 on failure */

/* ---- Clock descriptors ------------------------------------------------ */

/* One byte: mantissa index in bits 0-3 (1.0 1.25 1.6 2.0 2.5 3.2 4.0 5.0 6.25
 * 8.0), decade index in bits 4-6 (0.01 us ... 100000 us); 0x7F = slowest. */
TARN_EXPORT uint8_t TARN_API TARN_Frequency_Descriptor_of_usec(double periodUs);
TARN_EXPORT uint8_t TARN_API TARN_Frequency_Descriptor_of_MHz(double mhz); /* 0 -> 0x7F */
/* The texts "(4.0 x 1MHz)" / "(2.5 x 0.1us)" written into buffer (cut to size,
 * always terminated when size > 0). true when the whole text fitted. */
TARN_EXPORT bool TARN_API TarnFrequencyToText(uint8_t descriptor, char* buffer, unsigned size);
TARN_EXPORT bool TARN_API TarnPeriodToText(uint8_t descriptor, char* buffer, unsigned size);

#ifdef __cplusplus
}

/* C++ forms of the descriptor texts: replace the text and return it. */
TARN_EXPORT std::string& TARN_API TarnFrequencyToString(uint8_t descriptor, std::string& text);
TARN_EXPORT std::string& TARN_API TarnPeriodToString(uint8_t descriptor, std::string& text);
#endif

#endif /* TARNCOMM_BUS_H */
