/*
 * Converts between a caller's program-data record, read as raw bytes at the offsets in
 * d2xx::program_data, and a UsbIdentity. ProgramDataHeader comes first: it checks both signatures
 * and that the version is at most kLatestVersion, and the other two functions index
 * kChipFieldBytes with that version. IdentityFromProgramData builds the new identity in a copy and
 * assigns it only when every field passes. IdentityToProgramData checks every string pointer
 * before writing anything.
 */
#include "ftdi/ProgramData.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace vkit {

namespace pd = d2xx::program_data;

namespace {

// memcpy reads a value at any byte offset without needing the record to be aligned for T; pointer
// fields in the record are read the same way.
template <class T>
T Get(const void* record, size_t at) {
    T v;
    std::memcpy(&v, static_cast<const unsigned char*>(record) + at, sizeof v);
    return v;
}

template <class T>
void Put(void* record, size_t at, T v) {
    std::memcpy(static_cast<unsigned char*>(record) + at, &v, sizeof v);
}

// A caller's string of at most `max` characters (FT_INVALID_PARAMETER past it).
d2xx::Status TakeString(const char* text, size_t max, std::string& into) {
    // strnlen looks at no more than max+1 bytes, which is enough to tell a string that is too
    // long: with max 15, 15 characters pass and 16 fail.
    if (!text) return d2xx::kInvalidParameter;
    const size_t len = strnlen(text, max + 1);
    if (len > max) return d2xx::kInvalidParameter;
    into.assign(text, len);
    return d2xx::kOk;
}

// FTDI: a serial number "based on the ManufacturerId and the current date and time".
std::string MadeUpSerial(const std::string& manufacturerId) {
    char code[16];
    // The low 24 bits of the current time become six uppercase hex digits appended to the
    // manufacturer id and cut to kMaxSerial; with id "FT" the serial has 8 characters.
    std::snprintf(code, sizeof code, "%06lX",
                  static_cast<unsigned long>(std::time(nullptr)) & 0xFFFFFFul);
    return (manufacturerId + code).substr(0, kMaxSerial);
}

}  // namespace

d2xx::Status ProgramDataHeader(const void* record, d2xx::Dword& version, std::string& args) {
    const d2xx::Dword s1 = Get<d2xx::Dword>(record, pd::kSignature1At);
    const d2xx::Dword s2 = Get<d2xx::Dword>(record, pd::kSignature2At);
    version = Get<d2xx::Dword>(record, pd::kVersionAt);
    if (s1 == pd::kSignature1 && s2 == pd::kSignature2 && version <= pd::kLatestVersion) {
        args = "version=" + std::to_string(version);
        return d2xx::kOk;
    }
    char buf[64];
    // On failure `args` records both signatures and the version for the trace, and `version` still
    // holds what was read.
    std::snprintf(buf, sizeof buf, "signature=%08x %08x version=%u", s1, s2, version);
    args = buf;
    return d2xx::kInvalidParameter;
}

d2xx::Status IdentityFromProgramData(const void* record, d2xx::Dword version, UsbIdentity& id) {
    UsbIdentity out = id;
    struct Field {
        size_t at;
        std::string* into;
        size_t max;
    } fields[] = {{pd::kManufacturerAt, &out.manufacturer, kMaxManufacturer},
                  {pd::kManufacturerIdAt, &out.manufacturerId, kMaxManufacturerId},
                  {pd::kDescriptionAt, &out.description, kMaxDescription}};
    for (const Field& f : fields)
        if (TakeString(Get<const char*>(record, f.at), f.max, *f.into) != d2xx::kOk)
            return d2xx::kInvalidParameter;
    // This limit applies after each string has passed its own, so two strings that each fit can
    // still be refused together.
    if (out.manufacturer.size() + out.description.size() > pd::kManufacturerPlusDescription)
        return d2xx::kInvalidParameter;
    const char* serial = Get<const char*>(record, pd::kSerialNumberAt);
    if (!serial || !*serial)
        out.serial = MadeUpSerial(out.manufacturerId);
    else if (TakeString(serial, kMaxSerial, out.serial) != d2xx::kOk)
        return d2xx::kInvalidParameter;

    out.vid = Get<uint16_t>(record, pd::kVendorIdAt);
    out.pid = Get<uint16_t>(record, pd::kProductIdAt);
    out.maxPower = Get<uint16_t>(record, pd::kMaxPowerAt);
    out.pnp = Get<uint16_t>(record, pd::kPnPAt);
    out.selfPowered = Get<uint16_t>(record, pd::kSelfPoweredAt);
    out.remoteWakeup = Get<uint16_t>(record, pd::kRemoteWakeupAt);
    // Padding with zeros first lets replace copy all n bytes even when the identity held fewer.
    const size_t n = pd::kChipFieldBytes[version];
    if (out.chipFields.size() < n) out.chipFields.resize(n, '\0');
    out.chipFields.replace(0, n, static_cast<const char*>(record) + pd::kChipFieldsAt, n);
    id = out;
    return d2xx::kOk;
}

d2xx::Status IdentityToProgramData(const UsbIdentity& id, d2xx::Dword version, void* record) {
    char* strings[] = {
        Get<char*>(record, pd::kManufacturerAt), Get<char*>(record, pd::kManufacturerIdAt),
        Get<char*>(record, pd::kDescriptionAt), Get<char*>(record, pd::kSerialNumberAt)};
    // All four pointers are checked before any copy, so a null one leaves the record untouched.
    for (char* s : strings)
        if (!s) return d2xx::kInvalidParameter;
    const std::string* texts[] = {&id.manufacturer, &id.manufacturerId, &id.description,
                                  &id.serial};
    // Copying size()+1 bytes takes the terminating zero along.
    for (size_t i = 0; i < 4; ++i) std::memcpy(strings[i], texts[i]->c_str(), texts[i]->size() + 1);
    Put<uint16_t>(record, pd::kVendorIdAt, id.vid);
    Put<uint16_t>(record, pd::kProductIdAt, id.pid);
    Put<uint16_t>(record, pd::kMaxPowerAt, id.maxPower);
    Put<uint16_t>(record, pd::kPnPAt, id.pnp);
    Put<uint16_t>(record, pd::kSelfPoweredAt, id.selfPowered);
    Put<uint16_t>(record, pd::kRemoteWakeupAt, id.remoteWakeup);
    const size_t n = pd::kChipFieldBytes[version];
    unsigned char* chip = static_cast<unsigned char*>(record) + pd::kChipFieldsAt;
    // Copies the smaller of the held count and n, then zero-fills the rest of this version's area;
    // an identity with no chip fields yields n zero bytes.
    const size_t have = id.chipFields.size() < n ? id.chipFields.size() : n;
    std::memcpy(chip, id.chipFields.data(), have);
    std::memset(chip + have, 0, n - have);
    return d2xx::kOk;
}

}  // namespace vkit
