// The program-data record of FT_EE_Program and FT_EE_Read, read and written by
// the offsets FTDI's documentation gives (d2xx::program_data), so that a caller
// with another layout is refused as FTDI's library would refuse it, not misread.
#pragma once
#include <string>

#include "ftdi/D2xxTypes.h"
#include "ftdi/FtdiDevices.h"

namespace vkit {

// The record's header: FT_OK with its version when Signature1 is 0x00000000,
// Signature2 0xFFFFFFFF and Version one this library knows (0-5), else
// FT_INVALID_PARAMETER. `args` gets the header for the trace ("version=5", or
// the words found when they are wrong). Reads only the first twelve bytes.
d2xx::Status ProgramDataHeader(const void* record, d2xx::Dword& version, std::string& args);

// FT_EE_Program: the identity the record holds, over `id`. The chip fields the
// record's version carries replace those of `id`; later ones keep their value.
// FT_INVALID_PARAMETER for a null manufacturer, manufacturer id or description,
// a string longer than the EEPROM takes, or manufacturer and description together
// longer than 40 characters. A null or empty serial number is made up from the
// manufacturer id and the time, as FTDI documents.
d2xx::Status IdentityFromProgramData(const void* record, d2xx::Dword version, UsbIdentity& id);

// FT_EE_Read: fills the record's fields up to the end of its version and copies
// the strings into the caller's buffers (FT_INVALID_PARAMETER when a string
// pointer is null; the buffers must take 32, 16, 64 and 16 bytes).
d2xx::Status IdentityToProgramData(const UsbIdentity& id, d2xx::Dword version, void* record);

}  // namespace vkit
