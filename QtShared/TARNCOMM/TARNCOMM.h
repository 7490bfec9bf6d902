/* TARNCOMM: C API of the interface-module library (libTARNCOMM.so).
 *
 * Every function has C linkage and default visibility, so C, C++ and Python
 * (ctypes) programs can link or load it. bool results are one byte, 0 or 1.
 * The library keeps process-wide state. Each call holds one library-wide lock
 * for its whole run, so every call (with its command/reply exchanges) is
 * atomic against other threads; a sequence of calls is not (a write and the
 * ResultChar reads after it: serialise those yourself). Buffers it returns
 * (reply buffer, prefix) stay valid until the next call. See docs/tarncomm.md.
 */
#ifndef TARNCOMM_H
#define TARNCOMM_H

#ifdef __cplusplus
#include <cstdint>
#else
#include <stdbool.h>
#include <stdint.h>
#endif

#if defined(_WIN32) && !defined(_WIN64)
#define TARN_API __stdcall
#else
#define TARN_API
#endif

#if defined(_WIN32)
#define TARN_EXPORT
#else
#define TARN_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Board connection and discovery ---------------------------------- */

/* Searches the USB (D2XX) devices, then the serial ports. */
TARN_EXPORT bool TARN_API TarnBoardConnect(void);
TARN_EXPORT bool TARN_API TarnBoardConnectAnyUSB(void);
TARN_EXPORT bool TARN_API TarnBoardConnectAnyRS232(void);
TARN_EXPORT void TARN_API TarnBoardDisconnect(void);
TARN_EXPORT bool TARN_API TarnBoardConnected(void);
/* true: connect searches all ports; false: it re-opens the last port. */
TARN_EXPORT bool TARN_API TarnBoardAutoPort(bool flag);
TARN_EXPORT int TARN_API TarnBoardSetPort(int port); /* no effect, returns 0 */
TARN_EXPORT int TARN_API TarnBoardGetPort(void);
/* Copies the port name ("\\.\COMn" or "USB:n"), cut and terminated to fit. */
TARN_EXPORT bool TARN_API TarnBoardGetPortName(char* buffer, unsigned size);
TARN_EXPORT void TARN_API TarnBoardPortListUpdate(void); /* no effect */
TARN_EXPORT bool TARN_API TarnBoardAutoBaud(bool flag);
TARN_EXPORT bool TARN_API TarnBoardGetAutoBaud(void);
TARN_EXPORT bool TARN_API TarnBoardSetBaud(int baud);
TARN_EXPORT int TARN_API TarnBoardGetBaud(void);
/* Copies the firmware banner, cut and terminated to fit. */
TARN_EXPORT bool TARN_API TarnBoardGetBanner(char* buffer, unsigned size);
TARN_EXPORT void TARN_API TarnBoardReset(void);
/* true when the module's firmware is at least major.minor.build. */
TARN_EXPORT bool TARN_API TarnBoardConfirmFirmwareVersion(uint8_t major, uint8_t minor,
                                                          uint8_t build);
/* serial and description (either may be null) must hold 96 bytes each. */
TARN_EXPORT bool TARN_API TarnBoardGetUSBDeviceInfo(uint16_t* vendor, uint16_t* product,
                                                    char* serial, char* description);
/* Sets the text a banner must begin with (at most 32 characters kept; "" accepts any
 * banner) and returns the library's copy. */
TARN_EXPORT const char* TARN_API TarnBoardBannerRequiresPrefix(const char* prefix);
/* Copies the required prefix into dst (at most len - 1 characters and a terminator). */
TARN_EXPORT char* TARN_API TarnBoardBanner_GetRequiredPrefix(char* dst, unsigned len);
/* Fixed rate `speed`, no auto-baud, any banner accepted. Returns 1. */
TARN_EXPORT int TARN_API evTolv232SetComPortSpeed(unsigned speed);

/* GUI stubs kept for callers of the original interface: no effect, return 0. */
TARN_EXPORT int TARN_API TarnGUIShow(void);
TARN_EXPORT int TARN_API TarnGUIHide(void);
TARN_EXPORT int TARN_API TarnGUIVisible(void);
TARN_EXPORT int TARN_API TarnGUIShowCom(uint8_t show);
TARN_EXPORT int TARN_API TarnGUIShowGPIO(uint8_t show);
TARN_EXPORT int TARN_API TarnGUIShow2wire(uint8_t show);
TARN_EXPORT int TARN_API TarnGUIShowSPI(uint8_t show);
TARN_EXPORT int TARN_API TarnGUIShowP8Bus(uint8_t show);
TARN_EXPORT int TARN_API TarnGUIShowLog(uint8_t show);
TARN_EXPORT int TARN_API TarnGUIShowScript(uint8_t show);

/* ---- Command transport ----------------------------------------------- */

/* Send a command string and wait for rxCount reply bytes (200 ms idle, 500 ms
 * overall). true means the bytes were sent; judge the reply by its count. */
TARN_EXPORT bool TARN_API TarnComm2ByteWrite(uint8_t b0, uint8_t b1, uint8_t rxCount);
TARN_EXPORT bool TARN_API TarnCommStringWrite(const uint8_t* bytes, unsigned txCount,
                                              unsigned rxCount);
TARN_EXPORT bool TARN_API TarnCommStringWriteFramedByRTS(const uint8_t* bytes, unsigned txCount,
                                                         unsigned rxCount, int rtsLevel);
/* Reads at least count bytes; returns the reply buffer (not NUL-terminated:
 * see TarnCommResultCharCount). timeoutMsec is only logged. */
TARN_EXPORT const char* TARN_API TarnCommStringRead(unsigned count, unsigned timeoutMsec);
/* Byte i of the last reply, 0 when i is past its end. */
TARN_EXPORT uint8_t TARN_API TarnCommResultChar(unsigned i);
TARN_EXPORT unsigned TARN_API TarnCommResultCharCount(void);

/* ---- Modem lines and pins -------------------------------------------- */

TARN_EXPORT void TARN_API TarnCommRTS(int value);
TARN_EXPORT uint8_t TARN_API TarnCommCTS(void);
TARN_EXPORT uint8_t TARN_API TarnCommDSR(void);
TARN_EXPORT uint8_t TARN_API TarnCommDCD(void);
TARN_EXPORT uint8_t TARN_API TarnCommRI(void);
/* Module pins 0-15 ("K0".."K15"). */
TARN_EXPORT void TARN_API TarnPinWrite(unsigned pinId, unsigned value);
TARN_EXPORT bool TARN_API TarnPinRead(unsigned pinId);
TARN_EXPORT bool TARN_API TarnSetUSB_Latency(uint8_t ms);

/* ---- Logs ------------------------------------------------------------- */

/* Receives every text written to the communication listing, one line (or the
 * blank line "\r\n") per call, NUL-terminated; valid only during the call. */
typedef void(TARN_API* TarnLogListener)(const char* text);

TARN_EXPORT void TARN_API TarnLogComment(int status, const char* comment);
TARN_EXPORT void TARN_API TarnLogData(int status, unsigned count, const uint8_t* bytes,
                                      const char* comment);
TARN_EXPORT bool TARN_API TarnLogFileOpen(const char* path);
TARN_EXPORT bool TARN_API TarnLogFileClose(void);
TARN_EXPORT int TARN_API TarnLogFilter(const char* filter); /* no effect, returns 0 */
/* Sets the listing's listener (null removes it); returns the previous one. */
TARN_EXPORT TarnLogListener TARN_API TarnLogCallback(TarnLogListener listener);
TARN_EXPORT bool TARN_API CommLogListingFile_Open(const char* path);
TARN_EXPORT bool TARN_API CommLogListingFile_IsOpen(void);
TARN_EXPORT bool TARN_API CommLogListingFile_Close(void);
TARN_EXPORT bool TARN_API CommDebugLogFile_Open(const char* path);
TARN_EXPORT bool TARN_API CommDebugLogFile_IsOpen(void);
TARN_EXPORT bool TARN_API CommDebugLogFile_Close(void);

#ifdef __cplusplus
}
#endif

/* The bus operations (I2C/SMBus/PMBus, SPI, P8 bus). */
#include "TARNCOMM_Bus.h"

#endif /* TARNCOMM_H */
