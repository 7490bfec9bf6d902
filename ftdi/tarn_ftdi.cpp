// libtarn_ftdi.so: the D2XX functions the FTDI binding calls, on libftdi1 and
// libusb-1.0, so that the programs drive FTDI adapters without FTDI's own
// library and with the kernel's ftdi_sio driver still loaded (libftdi1
// detaches it from the one device it opens).
//
// What the callers rely on, as FTDI's library does it:
// - devices are listed and opened by index in one order: the FTDI vendor's
//   serial-converter products plus the one pair named by FT_SetVIDPID, sorted
//   by bus and address;
// - FT_Read waits up to the FT_SetTimeouts read time-out (0: for ever) and a
//   time-out is FT_OK with fewer bytes; FT_GetStatus counts the bytes that have
//   reached the host (it fetches what the chip holds, which takes up to one
//   latency-timer period when nothing is waiting);
// - FT_GetBitMode is the instantaneous pin byte (libftdi1's read pins);
// - a vanished device gives FT_IO_ERROR on every call until FT_Close, a device
//   that cannot be opened FT_DEVICE_NOT_OPENED; the reason (libftdi1's and
//   libusb's words) is kept for TARN_FTDI_LastError().
#include <ftdi.h>
#include <libusb.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "FTDI_DLL.h"

// Gives each entry point C linkage and default visibility, so the symbols keep their plain D2XX
// names even when the library is built with hidden visibility by default.
#define TARN_FTDI_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kFtdiVendor = 0x0403;
// FTDI's serial-converter products: FT232AM/BM/R, FT2232, FT4232, FT232H, FT-X.
constexpr uint16_t kFtdiProducts[] = {0x6001, 0x6010, 0x6011, 0x6014, 0x6015};
// These sizes are the caller buffers this library assumes for serials and descriptions: every copy
// into them is cut at size minus one and terminated, so a 20-character serial reaches the caller
// as 15 characters.
constexpr size_t kSerialBuffer = 16, kDescriptionBuffer = 64;
// FT_ListDevices treats a request with exactly one of these two bits set as a by-index or an
// all-devices listing; if both or neither are set, the request is refused.
constexpr FT_DWORD kListByIndex = 0x40000000u, kListAll = 0x20000000u;
constexpr FT_DWORD kOpenBySerial = 1, kOpenByDescription = 2, kOpenByLocation = 4;

// Each thread keeps its own last reason, so a failure on one thread never overwrites the message
// another thread is about to read.
thread_local std::string t_lastError;

void SetError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats into a fixed 512-byte buffer; vsnprintf cuts a longer message rather than overrunning,
// so the stored reason may end mid-word.
void SetError(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    t_lastError = buf;
}

// FT_SetVIDPID writes this pair and every listing reads it, each under g_idsMu.
struct Ids {
    uint16_t vid = 0, pid = 0;  // the FT_SetVIDPID pair, 0/0 when none
};
std::mutex g_idsMu;
Ids g_extra;

// The built-in FTDI products are checked without the lock; only the FT_SetVIDPID pair needs
// g_idsMu. A zero vendor never matches, so before any FT_SetVIDPID only the built-in list counts.
bool Wanted(const libusb_device_descriptor& d) {
    if (d.idVendor == kFtdiVendor && std::find(std::begin(kFtdiProducts), std::end(kFtdiProducts),
                                               d.idProduct) != std::end(kFtdiProducts))
        return true;
    std::lock_guard<std::mutex> lock(g_idsMu);
    return g_extra.vid != 0 && d.idVendor == g_extra.vid && d.idProduct == g_extra.pid;
}

// The FTDI devices on the bus in D2XX index order, each referenced (free with
// Unref). False when libusb cannot list the bus.
struct Found {
    libusb_device* dev;
    libusb_device_descriptor desc;
};
// Each kept device gets its own reference before libusb_free_device_list drops the list's
// references, so the Found entries stay valid until Unref. Devices whose descriptor cannot be read
// are skipped.
bool ListDevices(libusb_context* ctx, std::vector<Found>& out) {
    out.clear();
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    if (n < 0) {
        SetError("libusb_get_device_list: %s", libusb_strerror(static_cast<int>(n)));
        return false;
    }
    for (ssize_t i = 0; i < n; ++i) {
        Found f{list[i], {}};
        if (libusb_get_device_descriptor(f.dev, &f.desc) == 0 && Wanted(f.desc)) {
            libusb_ref_device(f.dev);
            out.push_back(f);
        }
    }
    libusb_free_device_list(list, 1);
    // The sort key packs bus above address: bus 1 address 5 gives 0x105, bus 2 address 3 gives
    // 0x203, so all of bus 1 comes first. This order is the index that FT_Open and FT_ListDevices
    // share.
    std::stable_sort(out.begin(), out.end(), [](const Found& a, const Found& b) {
        const int ka = libusb_get_bus_number(a.dev) << 8 | libusb_get_device_address(a.dev);
        const int kb = libusb_get_bus_number(b.dev) << 8 | libusb_get_device_address(b.dev);
        return ka < kb;
    });
    return true;
}
// Releases the references ListDevices took; every caller must run this on each path once the list
// has been filled.
void Unref(std::vector<Found>& found) {
    for (auto& f : found) libusb_unref_device(f.dev);
    found.clear();
}

// FT_GetDeviceInfo's chip type from the device release number.
FT_DWORD ChipType(const libusb_device_descriptor& d) {
    // The chip type comes only from bcdDevice, with the serial-string index as the one
    // tie-breaker; any release not in this switch reports 3.
    switch (d.bcdDevice) {
        case 0x0200:
            return d.iSerialNumber == 0 ? 0 : 1;  // BM with a blank serial reads as 0x200
        case 0x0400:
            return 0;
        case 0x0500:
            return 4;
        case 0x0600:
            return 5;
        case 0x0700:
            return 6;
        case 0x0800:
            return 7;
        case 0x0900:
            return 8;
        case 0x1000:
            return 9;
        default:
            return 3;  // unknown
    }
}

FT_DWORD LocationId(libusb_device* dev) {
    // Packs the bus number above the port: bus 1 port 2 gives 0x12. FT_ListDevices, FT_OpenEx and
    // ListedStrings all compare against this same value.
    return static_cast<FT_DWORD>(libusb_get_bus_number(dev) << 4 | libusb_get_port_number(dev));
}

// A string descriptor into `dst` (size bytes, always terminated); "" when the
// device has none or cannot say.
void ReadString(libusb_device_handle* h, uint8_t index, char* dst, size_t size) {
    // The buffer is emptied first, so a missing handle, a zero index or a failed read all leave ""
    // behind.
    dst[0] = 0;
    if (!h || index == 0 || size == 0) return;
    const int n = libusb_get_string_descriptor_ascii(
        h, index, reinterpret_cast<unsigned char*>(dst), static_cast<int>(size));
    // Clamps to size minus one so the terminator always fits: with size 16 and n 16, the string
    // ends at index 15. A negative n (a libusb error) leaves "".
    dst[n > 0 ? std::min<size_t>(static_cast<size_t>(n), size - 1) : 0] = 0;
}

// One record per open device. It is created in OpenAt and lives in g_handles until FT_Close
// deletes it. Every field except the fixed identity strings is changed only while mu is held.
struct Handle {
    ftdi_context* ftdi = nullptr;
    libusb_device_descriptor desc{};
    FT_DWORD location = 0;
    char serial[kSerialBuffer] = {};
    char description[kDescriptionBuffer] = {};
    // Bytes pulled off the chip by FT_GetStatus or FT_Read that the caller has not yet taken;
    // FT_Read drains this queue first, and FT_Purge with FT_PURGE_RX empties it.
    std::deque<uint8_t> rx;  // bytes fetched from the chip, not yet read
    FT_DWORD readTimeoutMs = 0;
    // This value is assumed until FT_SetLatencyTimer succeeds. FT_EE_Program restores it after its
    // EEPROM write.
    uint8_t latencyMs = 16;
    // Once set, by Failed or FT_GetModemStatus, TARN_LOCK turns every later call into FT_IO_ERROR;
    // only FT_Close clears the handle away.
    bool gone = false;
    std::mutex mu;
};

std::mutex g_handlesMu;
// The set of handle pointers this library has handed out; any FT_HANDLE not in it is rejected
// before it is ever dereferenced.
std::set<Handle*> g_handles;

// The handle's record, locked, or null (FT_INVALID_HANDLE) for anything that
// is not an open handle of this library.
class Locked {
  public:
    // The per-handle mutex is taken while g_handlesMu is still held. FT_Close needs g_handlesMu to
    // erase the record, so it cannot remove and delete a handle between this lookup and the lock.
    explicit Locked(FT_HANDLE h) {
        std::lock_guard<std::mutex> lock(g_handlesMu);
        auto it = g_handles.find(static_cast<Handle*>(h));
        if (it == g_handles.end()) return;
        h_ = *it;
        h_->mu.lock();
    }
    // Unlocks only if the lookup succeeded, so a Locked built from an unknown handle destroys
    // cleanly.
    ~Locked() {
        if (h_) h_->mu.unlock();
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    Handle* operator->() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    Handle* get() const { return h_; }

  private:
    Handle* h_ = nullptr;
};

// A libftdi1 call failed: the device is gone when it no longer answers a
// modem-status poll (FT_IO_ERROR from then on); otherwise `refused`.
FT_STATUS Failed(Handle& h, const char* what, int rc, FT_STATUS refused) {
    // The libftdi1 message is copied before the modem-status poll, because that poll could replace
    // it.
    const std::string why = ftdi_get_error_string(h.ftdi);
    unsigned short status = 0;
    // A failing modem-status poll is taken to mean the device has vanished; a poll that succeeds
    // means the device only refused this particular request.
    if (!h.gone && ftdi_poll_modem_status(h.ftdi, &status) < 0) h.gone = true;
    // libusb's own words are added only for codes from -2 down to LIBUSB_ERROR_OTHER; -1 and
    // anything lower get libftdi1's message alone.
    if (rc < 0 && rc >= LIBUSB_ERROR_OTHER && rc != -1)
        SetError("%s: libftdi: %s (libusb: %s)", what, why.c_str(), libusb_strerror(rc));
    else
        SetError("%s: libftdi: %s", what, why.c_str());
    if (h.gone) t_lastError += "; the device is gone";
    return h.gone ? FT_IO_ERROR : refused;
}

// Declares a Locked named l in the caller's scope, so each function can use it only once, and the
// handle's mutex stays held until that function returns.
#define TARN_LOCK(h)                                  \
    Locked l(h);                                      \
    if (!l) {                                         \
        SetError("%s: not an open handle", __func__); \
        return FT_INVALID_HANDLE;                     \
    }                                                 \
    if (l->gone) {                                    \
        SetError("%s: the device is gone", __func__); \
        return FT_IO_ERROR;                           \
    }

// Moves what the chip holds now into the handle's queue; waits up to one
// latency-timer period when it holds nothing. False when the device failed.
bool Fetch(Handle& h, FT_STATUS& st) {
    unsigned char buf[4096];
    // Returns 0 with nothing queued when the chip has no data; only a negative count counts as a
    // failure.
    const int n = ftdi_read_data(h.ftdi, buf, sizeof buf);
    if (n < 0) {
        st = Failed(h, "FT_Read", n, FT_IO_ERROR);
        return false;
    }
    // Appends in arrival order, so FT_Read hands the bytes back in the order the chip sent them.
    h.rx.insert(h.rx.end(), buf, buf + n);
    return true;
}

// libftdi1 multiplies the rate by four while bit-bang is on; D2XX never does.
int SetBaud(ftdi_context* ftdi, int baud) {
    // The flag is put back even when the rate is refused, so the bit-bang state does not change as
    // a side effect.
    const unsigned char bitbang = ftdi->bitbang_enabled;
    ftdi->bitbang_enabled = 0;
    const int rc = ftdi_set_baudrate(ftdi, baud);
    ftdi->bitbang_enabled = bitbang;
    return rc;
}

FT_STATUS OpenAt(const Found& f, FT_HANDLE* out, const char* who) {
    ftdi_context* ftdi = ftdi_new();
    if (!ftdi) {
        SetError("%s: libftdi: cannot create a context", who);
        return FT_INSUFFICIENT_RESOURCES;
    }
    // libftdi1 now owns the USB handle, the claimed interface and the detached kernel driver;
    // ftdi_usb_close in FT_Close releases them.
    const int rc = ftdi_usb_open_dev(ftdi, f.dev);
    if (rc < 0) {
        std::string why = ftdi_get_error_string(ftdi);
        // libftdi1 keeps libusb's reason to itself: ask libusb once more.
        libusb_device_handle* probe = nullptr;
        // This second, short open serves only to obtain a libusb error code; on success it is
        // closed at once, and the reported failure stays libftdi1's.
        const int urc = libusb_open(f.dev, &probe);
        if (urc == 0)
            libusb_close(probe);
        else
            why += std::string(" (libusb: ") + libusb_error_name(urc) + ": " +
                   libusb_strerror(urc) + ")";
        if (urc == LIBUSB_ERROR_ACCESS || rc == -8)
            why += "; the udev rule gives the user access to the adapter";
        SetError("%s: libftdi: %s", who, why.c_str());
        ftdi_free(ftdi);
        return FT_DEVICE_NOT_OPENED;
    }
    // The caller receives this pointer as its FT_HANDLE; it is valid only while it sits in
    // g_handles, and FT_Close deletes it.
    auto* h = new Handle;
    h->ftdi = ftdi;
    h->desc = f.desc;
    h->location = LocationId(f.dev);
    // The strings are read once at open time and never change afterwards, which lets ListedStrings
    // copy them under g_handlesMu alone.
    ReadString(ftdi->usb_dev, f.desc.iSerialNumber, h->serial, sizeof h->serial);
    ReadString(ftdi->usb_dev, f.desc.iProduct, h->description, sizeof h->description);
    {
        std::lock_guard<std::mutex> lock(g_handlesMu);
        g_handles.insert(h);
    }
    *out = h;
    return FT_OK;
}

// The strings of a listed device: from our own handle when it is open here,
// else from a short open of its own.
void ListedStrings(const Found& f, char* serial, char* description) {
    {
        std::lock_guard<std::mutex> lock(g_handlesMu);
        // An adapter that is already open here is matched by location and IDs, and its strings
        // come from the record instead of a second libusb_open.
        for (Handle* h : g_handles) {
            if (h->location == LocationId(f.dev) && h->desc.idVendor == f.desc.idVendor &&
                h->desc.idProduct == f.desc.idProduct) {
                // Both buffers are assumed to be at least the full kSerialBuffer and
                // kDescriptionBuffer sizes, since a whole field is copied.
                if (serial) std::memcpy(serial, h->serial, kSerialBuffer);
                if (description) std::memcpy(description, h->description, kDescriptionBuffer);
                return;
            }
        }
    }
    libusb_device_handle* uh = nullptr;
    if (serial) serial[0] = 0;
    if (description) description[0] = 0;
    // If the device cannot be opened, both strings stay "" and the device is still listed; the
    // caller just sees it with no strings.
    if (libusb_open(f.dev, &uh) != 0) return;
    if (serial) ReadString(uh, f.desc.iSerialNumber, serial, kSerialBuffer);
    if (description) ReadString(uh, f.desc.iProduct, description, kDescriptionBuffer);
    libusb_close(uh);
}

// A context whose libusb session lists the bus (kept for the process's life).
libusb_context* Lister() {
    // One context is shared by every listing and open. libusb_init is tried only once, so after a
    // failed init every later call gets null without retrying, and only the first thread sees the
    // reason.
    static std::mutex mu;
    static libusb_context* ctx = nullptr;
    static bool tried = false;
    std::lock_guard<std::mutex> lock(mu);
    if (!tried) {
        tried = true;
        const int rc = libusb_init(&ctx);
        if (rc < 0) {
            SetError("libusb_init: %s", libusb_strerror(rc));
            ctx = nullptr;
        }
    }
    return ctx;
}

void CopyField(char* dst, size_t size, const char* src) {
    if (!dst || size == 0) return;
    // A null source is written as "", and snprintf cuts at size minus one: copying
    // "ABCDEFGHIJKLMNOPQR" into 16 bytes leaves "ABCDEFGHIJKLMNO".
    std::snprintf(dst, size, "%s", src ? src : "");
}

}  // namespace

// The reason for the last failure on this thread, in libftdi1's and libusb's words.
TARN_FTDI_EXPORT const char* TARN_FTDI_LastError(void) {
    // The pointer stays valid only until the same thread's next failing call changes t_lastError.
    return t_lastError.c_str();
}

// ---- devices ----

TARN_FTDI_EXPORT FT_STATUS FT_SetVIDPID(FT_DWORD vid, FT_DWORD pid) {
    std::lock_guard<std::mutex> lock(g_idsMu);
    // Only the low 16 bits of each value are kept, and only one extra pair is remembered; a second
    // call replaces the first. Passing vid 0 switches the extra pair off.
    g_extra.vid = static_cast<uint16_t>(vid);
    g_extra.pid = static_cast<uint16_t>(pid);
    return FT_OK;
}

TARN_FTDI_EXPORT FT_STATUS FT_ListDevices(void* arg1, void* arg2, FT_DWORD flags) {
    libusb_context* ctx = Lister();
    if (!ctx) return FT_OTHER_ERROR;
    std::vector<Found> found;
    if (!ListDevices(ctx, found)) return FT_IO_ERROR;
    const FT_DWORD n = static_cast<FT_DWORD>(found.size());
    const FT_DWORD by = flags & (kOpenBySerial | kOpenByDescription | kOpenByLocation);
    FT_STATUS st = FT_OK;
    // The flags must equal FT_LIST_NUMBER_ONLY exactly here; when no other bits are combined with
    // it, arg1 receives the count.
    if (flags == FT_LIST_NUMBER_ONLY) {
        if (arg1)
            *static_cast<FT_DWORD*>(arg1) = n;
        else
            st = FT_INVALID_PARAMETER;
    } else if ((flags & kListByIndex) && !(flags & kListAll)) {
        // In by-index mode arg1 carries the index in its pointer value, not as a pointer to one:
        // (void*)2 asks for the third device in bus order.
        const FT_DWORD index = static_cast<FT_DWORD>(reinterpret_cast<uintptr_t>(arg1));
        if (index >= n) {
            st = FT_DEVICE_NOT_FOUND;
        } else if (!arg2) {
            st = FT_INVALID_PARAMETER;
        } else if (by == kOpenByLocation) {
            *static_cast<FT_DWORD*>(arg2) = LocationId(found[index].dev);
        } else {
            char serial[kSerialBuffer], description[kDescriptionBuffer];
            ListedStrings(found[index], serial, description);
            // The description is returned only when that bit alone is set; every other choice,
            // including no choice at all, yields the serial.
            if (by == kOpenByDescription)
                CopyField(static_cast<char*>(arg2), kDescriptionBuffer, description);
            else
                CopyField(static_cast<char*>(arg2), kSerialBuffer, serial);
        }
    } else if ((flags & kListAll) && !(flags & kListByIndex)) {
        if (!arg1 || !arg2) {
            st = FT_INVALID_PARAMETER;
        } else {
            for (FT_DWORD i = 0; i < n; ++i) {
                if (by == kOpenByLocation) {
                    // With the location bit, arg1 is taken as an array of DWORDs rather than an
                    // array of string pointers.
                    static_cast<FT_DWORD*>(arg1)[i] = LocationId(found[i].dev);
                    continue;
                }
                char* dst = static_cast<char**>(arg1)[i];
                // A null entry ends the copying early, but arg2 still receives the full device
                // count.
                if (!dst) break;
                char serial[kSerialBuffer], description[kDescriptionBuffer];
                ListedStrings(found[i], serial, description);
                if (by == kOpenByDescription)
                    CopyField(dst, kDescriptionBuffer, description);
                else
                    CopyField(dst, kSerialBuffer, serial);
            }
            *static_cast<FT_DWORD*>(arg2) = n;
        }
    } else {
        st = FT_INVALID_PARAMETER;
    }
    // Every branch, including the refused ones, falls through to this point, so the references are
    // always released.
    Unref(found);
    return st;
}

TARN_FTDI_EXPORT FT_STATUS FT_Open(int index, FT_HANDLE* handle) {
    if (!handle) return FT_INVALID_PARAMETER;
    libusb_context* ctx = Lister();
    if (!ctx) return FT_DEVICE_NOT_OPENED;
    std::vector<Found> found;
    // A listing failure is reported as FT_DEVICE_NOT_OPENED; the libusb reason has already been
    // stored by ListDevices.
    if (!ListDevices(ctx, found)) return FT_DEVICE_NOT_OPENED;
    FT_STATUS st;
    // The index is checked against a list taken at this moment, so a device plugged in or out
    // since the last listing shifts which adapter an index names.
    if (index < 0 || static_cast<size_t>(index) >= found.size()) {
        SetError("FT_Open(%d): no such device (%zu FTDI devices attached)", index, found.size());
        st = FT_DEVICE_NOT_FOUND;
    } else {
        char who[32];
        std::snprintf(who, sizeof who, "FT_Open(%d)", index);
        st = OpenAt(found[static_cast<size_t>(index)], handle, who);
    }
    Unref(found);
    return st;
}

TARN_FTDI_EXPORT FT_STATUS FT_OpenEx(void* arg, FT_DWORD flags, FT_HANDLE* handle) {
    if (!handle || !arg) return FT_INVALID_PARAMETER;
    libusb_context* ctx = Lister();
    if (!ctx) return FT_DEVICE_NOT_OPENED;
    std::vector<Found> found;
    if (!ListDevices(ctx, found)) return FT_DEVICE_NOT_OPENED;
    FT_STATUS st = FT_DEVICE_NOT_FOUND;
    for (const Found& f : found) {
        bool match;
        // The flags are compared for equality, so combined bits fall through to
        // FT_INVALID_PARAMETER. With no devices attached the loop never runs, and
        // FT_DEVICE_NOT_FOUND comes back whatever the flags are.
        if (flags == kOpenByLocation) {
            match = LocationId(f.dev) == static_cast<FT_DWORD>(reinterpret_cast<uintptr_t>(arg));
        } else if (flags == kOpenBySerial || flags == kOpenByDescription) {
            char serial[kSerialBuffer], description[kDescriptionBuffer];
            ListedStrings(f, serial, description);
            // Matching is exact and case-sensitive, and it compares against a serial cut to 15
            // characters and a description cut to 63.
            match = std::strcmp(flags == kOpenBySerial ? serial : description,
                                static_cast<const char*>(arg)) == 0;
        } else {
            st = FT_INVALID_PARAMETER;
            break;
        }
        // The first device in bus order that matches is opened; later duplicates are never
        // considered.
        if (match) {
            st = OpenAt(f, handle, "FT_OpenEx");
            break;
        }
    }
    Unref(found);
    return st;
}

TARN_FTDI_EXPORT FT_STATUS FT_Close(FT_HANDLE handle) {
    Handle* h;
    {
        std::lock_guard<std::mutex> lock(g_handlesMu);
        // The handle is removed from the set first, so every new call on it fails with
        // FT_INVALID_HANDLE while the USB handle is being closed.
        auto it = g_handles.find(static_cast<Handle*>(handle));
        if (it == g_handles.end()) return FT_INVALID_HANDLE;
        h = *it;
        g_handles.erase(it);
    }
    {
        std::lock_guard<std::mutex> wait(h->mu);  // a call still running on it ends first
        ftdi_usb_close(h->ftdi);                  // fails harmlessly on a vanished device
        ftdi_free(h->ftdi);
    }
    // No lock is held at this point: the record has left g_handles, and any Locked that found it
    // earlier has already finished.
    delete h;
    return FT_OK;
}

TARN_FTDI_EXPORT FT_STATUS FT_GetDeviceInfo(FT_HANDLE handle, FT_DWORD* type, FT_DWORD* id,
                                            char* serial, char* description, void*) {
    TARN_LOCK(handle);
    // This is looked up from the descriptor cached at open time; no USB request is made.
    if (type) *type = ChipType(l->desc);
    // The vendor goes above the product: 0x0403 and 0x6001 give 0x04036001.
    if (id) *id = (FT_DWORD{l->desc.idVendor} << 16) | l->desc.idProduct;
    CopyField(serial, kSerialBuffer, l->serial);
    CopyField(description, kDescriptionBuffer, l->description);
    return FT_OK;
}

// ---- line settings ----

TARN_FTDI_EXPORT FT_STATUS FT_SetBaudRate(FT_HANDLE handle, FT_DWORD baud) {
    TARN_LOCK(handle);
    // The rate is cast to int for libftdi1, so anything above INT_MAX is rejected here, as is
    // zero.
    if (baud == 0 || baud > 0x7FFFFFFF) return FT_INVALID_BAUD_RATE;
    const int rc = SetBaud(l->ftdi, static_cast<int>(baud));
    // For -1, the rate is reported as invalid without checking the device through Failed.
    if (rc == -1) {
        SetError("FT_SetBaudRate(%u): libftdi: %s", baud, ftdi_get_error_string(l->ftdi));
        return FT_INVALID_BAUD_RATE;
    }
    return rc < 0 ? Failed(*l.get(), "FT_SetBaudRate", rc, FT_INVALID_BAUD_RATE) : FT_OK;
}

TARN_FTDI_EXPORT FT_STATUS FT_SetDataCharacteristics(FT_HANDLE handle, uint8_t bits, uint8_t stop,
                                                     uint8_t parity) {
    TARN_LOCK(handle);
    // Accepts 7 or 8 data bits and stop values 0 or 2 (0 means one stop bit); parity 0 to 4 is
    // cast straight to libftdi1's parity enum, so the D2XX numbering must match its order.
    if ((bits != 7 && bits != 8) || (stop != 0 && stop != 2) || parity > 4)
        return FT_INVALID_PARAMETER;
    const int rc = ftdi_set_line_property(l->ftdi, static_cast<ftdi_bits_type>(bits),
                                          stop == 2 ? STOP_BIT_2 : STOP_BIT_1,
                                          static_cast<ftdi_parity_type>(parity));
    return rc < 0 ? Failed(*l.get(), "FT_SetDataCharacteristics", rc, FT_INVALID_PARAMETER) : FT_OK;
}

TARN_FTDI_EXPORT FT_STATUS FT_SetFlowControl(FT_HANDLE handle, uint16_t flow, uint8_t xon,
                                             uint8_t xoff) {
    TARN_LOCK(handle);
    int rc;
    // Only these four single D2XX flow values are accepted; the XON and XOFF characters matter
    // only for 0x0400.
    switch (flow) {
        case 0x0000:
            rc = ftdi_setflowctrl(l->ftdi, SIO_DISABLE_FLOW_CTRL);
            break;
        case 0x0100:
            rc = ftdi_setflowctrl(l->ftdi, SIO_RTS_CTS_HS);
            break;
        case 0x0200:
            rc = ftdi_setflowctrl(l->ftdi, SIO_DTR_DSR_HS);
            break;
        case 0x0400:
            rc = ftdi_setflowctrl_xonxoff(l->ftdi, xon, xoff);
            break;
        default:
            return FT_INVALID_PARAMETER;
    }
    return rc < 0 ? Failed(*l.get(), "FT_SetFlowControl", rc, FT_INVALID_PARAMETER) : FT_OK;
}

TARN_FTDI_EXPORT FT_STATUS FT_SetTimeouts(FT_HANDLE handle, FT_DWORD readMs, FT_DWORD) {
    TARN_LOCK(handle);
    // Only the read time-out is kept, and the write time-out is ignored. An FT_Read already
    // running keeps the deadline it computed at its start.
    l->readTimeoutMs = readMs;
    return FT_OK;
}

TARN_FTDI_EXPORT FT_STATUS FT_Purge(FT_HANDLE handle, FT_DWORD mask) {
    TARN_LOCK(handle);
    // The host-side queue is dropped as well as the chip's receive buffer, so bytes fetched
    // earlier cannot turn up after the purge.
    if (mask & FT_PURGE_RX) {
        l->rx.clear();
        const int rc = ftdi_tciflush(l->ftdi);
        if (rc < 0) return Failed(*l.get(), "FT_Purge", rc, FT_IO_ERROR);
    }
    if (mask & FT_PURGE_TX) {
        const int rc = ftdi_tcoflush(l->ftdi);
        if (rc < 0) return Failed(*l.get(), "FT_Purge", rc, FT_IO_ERROR);
    }
    return FT_OK;
}

TARN_FTDI_EXPORT FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, uint8_t ms) {
    TARN_LOCK(handle);
    // Zero is refused before anything reaches the chip.
    if (ms == 0) return FT_INVALID_PARAMETER;
    const int rc = ftdi_set_latency_timer(l->ftdi, ms);
    if (rc < 0) return Failed(*l.get(), "FT_SetLatencyTimer", rc, FT_INVALID_PARAMETER);
    // The cached value changes only after the chip has accepted the new timer, so FT_EE_Program
    // restores a value the chip actually ran with.
    l->latencyMs = ms;
    return FT_OK;
}

TARN_FTDI_EXPORT FT_STATUS FT_GetLatencyTimer(FT_HANDLE handle, uint8_t* ms) {
    TARN_LOCK(handle);
    if (!ms) return FT_INVALID_PARAMETER;
    unsigned char v = 0;
    // The latency is read back from the chip rather than from latencyMs.
    const int rc = ftdi_get_latency_timer(l->ftdi, &v);
    if (rc < 0) return Failed(*l.get(), "FT_GetLatencyTimer", rc, FT_IO_ERROR);
    *ms = v;
    return FT_OK;
}

namespace {
FT_STATUS Lines(FT_HANDLE handle, const char* what, int dtr, int rts) {
    TARN_LOCK(handle);
    // A non-negative dtr selects the DTR line and rts is ignored; otherwise the RTS line is set to
    // rts.
    const int rc = dtr >= 0 ? ftdi_setdtr(l->ftdi, dtr) : ftdi_setrts(l->ftdi, rts);
    return rc < 0 ? Failed(*l.get(), what, rc, FT_IO_ERROR) : FT_OK;
}
}  // namespace

TARN_FTDI_EXPORT FT_STATUS FT_SetDtr(FT_HANDLE h) {
    return Lines(h, "FT_SetDtr", 1, -1);
}
TARN_FTDI_EXPORT FT_STATUS FT_ClrDtr(FT_HANDLE h) {
    return Lines(h, "FT_ClrDtr", 0, -1);
}
TARN_FTDI_EXPORT FT_STATUS FT_SetRts(FT_HANDLE h) {
    return Lines(h, "FT_SetRts", -1, 1);
}
TARN_FTDI_EXPORT FT_STATUS FT_ClrRts(FT_HANDLE h) {
    return Lines(h, "FT_ClrRts", -1, 0);
}

// Modem status in the low byte (CTS 0x10, DSR 0x20, RI 0x40, DCD 0x80), line
// errors (overrun 0x02, parity 0x04, framing 0x08, break 0x10) in the second.
TARN_FTDI_EXPORT FT_STATUS FT_GetModemStatus(FT_HANDLE handle, FT_DWORD* status) {
    TARN_LOCK(handle);
    if (!status) return FT_INVALID_PARAMETER;
    unsigned short st = 0;
    const int rc = ftdi_poll_modem_status(l->ftdi, &st);
    if (rc < 0) {
        // Here a failed poll marks the device gone directly, without going through Failed, since
        // this poll is the same test Failed would run.
        l->gone = true;
        SetError("FT_GetModemStatus: libftdi: %s; the device is gone",
                 ftdi_get_error_string(l->ftdi));
        return FT_IO_ERROR;
    }
    *status = (st & 0xF0u) | (st & 0x1E00u);
    return FT_OK;
}

// ---- data ----

TARN_FTDI_EXPORT FT_STATUS FT_GetStatus(FT_HANDLE handle, FT_DWORD* rx, FT_DWORD* tx,
                                        FT_DWORD* events) {
    TARN_LOCK(handle);
    if (!rx || !tx || !events) return FT_INVALID_PARAMETER;
    FT_STATUS st = FT_OK;
    // The chip is asked only when the host queue is empty, so rx counts what has reached the host,
    // and a non-empty queue is reported without a USB transfer.
    if (l->rx.empty() && !Fetch(*l.get(), st)) return st;
    *rx = static_cast<FT_DWORD>(l->rx.size());
    *tx = 0;  // libftdi1 writes synchronously: nothing waits on the host side
    *events = 0;
    return FT_OK;
}

TARN_FTDI_EXPORT FT_STATUS FT_GetQueueStatus(FT_HANDLE handle, FT_DWORD* rx) {
    // The transmit count and event mask are computed and then thrown away; only rx reaches the
    // caller.
    FT_DWORD tx = 0, events = 0;
    return FT_GetStatus(handle, rx, &tx, &events);
}

TARN_FTDI_EXPORT FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, FT_DWORD count, FT_DWORD* got) {
    TARN_LOCK(handle);
    // A null buffer is allowed only when count is 0, and that read returns FT_OK at once with *got
    // set to 0.
    if (!got || (!buffer && count)) return FT_INVALID_PARAMETER;
    *got = 0;
    // The deadline is fixed once at entry, so the whole read is bounded by the time-out, not each
    // fetch. With a 100 ms time-out and latency 16, about seven empty fetches happen before the
    // read returns short.
    const auto deadline = Clock::now() + std::chrono::milliseconds(l->readTimeoutMs);
    auto* out = static_cast<uint8_t*>(buffer);
    FT_STATUS st = FT_OK;
    for (;;) {
        // Queued bytes are served before the chip is asked again: asking for 10 with 4 queued
        // copies those 4 and then fetches for the remaining 6.
        const FT_DWORD n = std::min<FT_DWORD>(count - *got, static_cast<FT_DWORD>(l->rx.size()));
        std::copy_n(l->rx.begin(), n, out + *got);
        l->rx.erase(l->rx.begin(), l->rx.begin() + n);
        *got += n;
        if (*got == count) return FT_OK;
        // A time-out returns FT_OK with *got below count; with readTimeoutMs 0 the loop only stops
        // when the buffer is full or the device fails.
        if (l->readTimeoutMs != 0 && Clock::now() >= deadline) return FT_OK;
        // Each fetch waits at most one latency-timer period.
        if (!Fetch(*l.get(), st)) return st;
    }
}

TARN_FTDI_EXPORT FT_STATUS FT_Write(FT_HANDLE handle, void* buffer, FT_DWORD count,
                                    FT_DWORD* written) {
    TARN_LOCK(handle);
    if (!written || (!buffer && count)) return FT_INVALID_PARAMETER;
    *written = 0;
    if (count == 0) return FT_OK;
    // The count is cast to int for libftdi1, so writes above INT_MAX are refused rather than
    // wrapped.
    if (count > 0x7FFFFFFF) return FT_INVALID_PARAMETER;
    const int rc = ftdi_write_data(l->ftdi, static_cast<const unsigned char*>(buffer),
                                   static_cast<int>(count));
    if (rc < 0) return Failed(*l.get(), "FT_Write", rc, FT_IO_ERROR);
    *written = static_cast<FT_DWORD>(rc);
    return FT_OK;
}

// ---- bit-bang ----

TARN_FTDI_EXPORT FT_STATUS FT_SetBitMode(FT_HANDLE handle, uint8_t mask, uint8_t mode) {
    TARN_LOCK(handle);
    // The mask and mode reach libftdi1 unchanged, so the D2XX mode values must match libftdi1's
    // bit-mode values.
    const int rc = ftdi_set_bitmode(l->ftdi, mask, mode);
    return rc < 0 ? Failed(*l.get(), "FT_SetBitMode", rc, FT_INVALID_PARAMETER) : FT_OK;
}

TARN_FTDI_EXPORT FT_STATUS FT_GetBitMode(FT_HANDLE handle, uint8_t* pins) {
    TARN_LOCK(handle);
    if (!pins) return FT_INVALID_PARAMETER;
    unsigned char v = 0;
    // The pins are read from the chip on each call, as the instantaneous state of the pins;
    // nothing is cached.
    const int rc = ftdi_read_pins(l->ftdi, &v);
    if (rc < 0) return Failed(*l.get(), "FT_GetBitMode", rc, FT_IO_ERROR);
    *pins = v;
    return FT_OK;
}

// ---- EEPROM ----

namespace {

// FTDI's record: both signatures and a layout version this library knows;
// only the fields of that version are read or written.
bool SignedRecord(const FT_PROGRAM_DATA& r) {
    // Version may be below the current layout but not above it, so the version 2 fields are
    // touched only when the record claims to have them.
    return r.Signature1 == FT_PROGRAM_DATA_SIGNATURE1 &&
           r.Signature2 == FT_PROGRAM_DATA_SIGNATURE2 && r.Version <= FT_PROGRAM_DATA_VERSION;
}

int Value(ftdi_context* ftdi, ftdi_eeprom_value name) {
    // A value libftdi1 cannot give reads as 0, because the return code is ignored and v starts at
    // 0.
    int v = 0;
    ftdi_get_eeprom_value(ftdi, name, &v);
    return v;
}

// The FT232R fields of a record of layout version 2 or later, as libftdi1 names them.
struct RFields {
    ftdi_eeprom_value name;
    uint8_t FT_PROGRAM_DATA::*field;
};
const RFields kCbus[] = {{CBUS_FUNCTION_0, &FT_PROGRAM_DATA::Cbus0},
                         {CBUS_FUNCTION_1, &FT_PROGRAM_DATA::Cbus1},
                         {CBUS_FUNCTION_2, &FT_PROGRAM_DATA::Cbus2},
                         {CBUS_FUNCTION_3, &FT_PROGRAM_DATA::Cbus3},
                         {CBUS_FUNCTION_4, &FT_PROGRAM_DATA::Cbus4}};
// Array position is the bit number in libftdi1's INVERT value: bit 0 is TXD and bit 7 is RI.
uint8_t FT_PROGRAM_DATA::*const kInvert[8] = {
    &FT_PROGRAM_DATA::InvertTXD, &FT_PROGRAM_DATA::InvertRXD, &FT_PROGRAM_DATA::InvertRTS,
    &FT_PROGRAM_DATA::InvertCTS, &FT_PROGRAM_DATA::InvertDTR, &FT_PROGRAM_DATA::InvertDSR,
    &FT_PROGRAM_DATA::InvertDCD, &FT_PROGRAM_DATA::InvertRI};

// Reads and decodes the EEPROM into libftdi1's structure.
FT_STATUS ReadEeprom(Handle& h, const char* who) {
    int rc = ftdi_read_eeprom(h.ftdi);
    // A read failure goes through Failed and may mark the device gone; a decode failure only means
    // the contents are unusable, and the device is not polled.
    if (rc < 0) return Failed(h, who, rc, FT_EEPROM_READ_FAILED);
    rc = ftdi_eeprom_decode(h.ftdi, 0);
    if (rc < 0) {
        SetError("%s: libftdi: %s", who, ftdi_get_error_string(h.ftdi));
        return FT_EEPROM_NOT_PROGRAMMED;
    }
    return FT_OK;
}

}  // namespace

TARN_FTDI_EXPORT FT_STATUS FT_EE_Read(FT_HANDLE handle, void* data) {
    TARN_LOCK(handle);
    // The signature and version are checked before any USB traffic, so a foreign record is refused
    // without touching the device.
    if (!data || !SignedRecord(*static_cast<FT_PROGRAM_DATA*>(data))) {
        SetError("FT_EE_Read: not a program-data record this library knows");
        return FT_INVALID_PARAMETER;
    }
    {
        const auto& r = *static_cast<FT_PROGRAM_DATA*>(data);
        // All four string pointers must be non-null, because each one is written with a fixed
        // buffer size.
        if (!r.Manufacturer || !r.ManufacturerId || !r.Description || !r.SerialNumber) {
            SetError("FT_EE_Read: the record's string buffers are missing");
            return FT_INVALID_PARAMETER;
        }
    }
    const FT_STATUS st = ReadEeprom(*l.get(), "FT_EE_Read");
    if (st != FT_OK) return st;
    ftdi_context* ftdi = l->ftdi;
    char manufacturer[FT_EE_MANUFACTURER_BUFFER] = {}, description[FT_EE_DESCRIPTION_BUFFER] = {},
         serial[FT_EE_SERIAL_BUFFER] = {};
    ftdi_eeprom_get_strings(ftdi, manufacturer, sizeof manufacturer, description,
                            sizeof description, serial, sizeof serial);
    auto& r = *static_cast<FT_PROGRAM_DATA*>(data);
    r.VendorId = static_cast<uint16_t>(Value(ftdi, VENDOR_ID));
    r.ProductId = static_cast<uint16_t>(Value(ftdi, PRODUCT_ID));
    CopyField(r.Manufacturer, FT_EE_MANUFACTURER_BUFFER, manufacturer);
    // D2XX's manufacturer id is the serial number's letter prefix.
    char prefix[3] = {};
    // Collects at most two leading letters: "AB12CD" gives "AB", "A1B2" gives "A", and a serial
    // that starts with a digit gives "".
    for (int i = 0; i < 2 && std::isalpha(static_cast<unsigned char>(serial[i])); ++i)
        prefix[i] = serial[i];
    CopyField(r.ManufacturerId, FT_EE_MANUFACTURER_ID_BUFFER, prefix);
    CopyField(r.Description, FT_EE_DESCRIPTION_BUFFER, description);
    CopyField(r.SerialNumber, FT_EE_SERIAL_BUFFER, serial);
    r.MaxPower = static_cast<uint16_t>(Value(ftdi, MAX_POWER));
    // libftdi1 stores the inverse flag, so a non-zero IS_NOT_PNP becomes PnP 0.
    r.PnP = Value(ftdi, IS_NOT_PNP) ? 0 : 1;
    r.SelfPowered = static_cast<uint16_t>(Value(ftdi, SELF_POWERED) ? 1 : 0);
    r.RemoteWakeup = static_cast<uint16_t>(Value(ftdi, REMOTE_WAKEUP) ? 1 : 0);
    // Only a record of version 2 or later for chip type 5 gets these fields; for other chips they
    // keep whatever the caller put in them.
    if (r.Version >= 2 && ChipType(l->desc) == 5) {
        for (const auto& c : kCbus) r.*(c.field) = static_cast<uint8_t>(Value(ftdi, c.name));
        const int invert = Value(ftdi, INVERT);
        // Each bit feeds one field: an INVERT of 0x05 sets InvertTXD and InvertRTS to 1 and the
        // rest to 0.
        for (int i = 0; i < 8; ++i) r.*(kInvert[i]) = (invert >> i) & 1;
        r.UseExtOsc = Value(ftdi, EXTERNAL_OSCILLATOR) ? 1 : 0;
        r.HighDriveIOs = Value(ftdi, HIGH_CURRENT) ? 1 : 0;
        r.PullDownEnableR = Value(ftdi, SUSPEND_PULL_DOWNS) ? 1 : 0;
        r.SerNumEnableR = Value(ftdi, USE_SERIAL) ? 1 : 0;
        // Any VCP bit in the channel A driver value means RIsD2XX is 0; otherwise it is 1.
        r.RIsD2XX = (Value(ftdi, CHANNEL_A_DRIVER) & DRIVER_VCP) ? 0 : 1;
    }
    return FT_OK;
}

TARN_FTDI_EXPORT FT_STATUS FT_EE_Program(FT_HANDLE handle, void* data) {
    TARN_LOCK(handle);
    if (!data) return FT_INVALID_PARAMETER;
    ftdi_context* ftdi = l->ftdi;
    auto* rec = static_cast<FT_PROGRAM_DATA*>(data);
    // The serial pointer may be null and then counts as ""; the manufacturer and description
    // pointers must be present.
    if (!SignedRecord(*rec) || !rec->Manufacturer || !rec->Description) {
        SetError("FT_EE_Program: not a program-data record this library knows");
        return FT_INVALID_PARAMETER;
    }
    // Strings as FTDI bounds them: manufacturer and description share 40 characters.
    const char* manufacturer = rec->Manufacturer;
    const char* description = rec->Description;
    const char* serial = rec->SerialNumber;
    manufacturer = manufacturer ? manufacturer : "";
    description = description ? description : "";
    serial = serial ? serial : "";
    // Each string must leave room for its terminator in its buffer, and the combined length of
    // manufacturer and description must not exceed FT_EE_MANUFACTURER_PLUS_DESCRIPTION_MAX.
    if (strnlen(manufacturer, FT_EE_MANUFACTURER_BUFFER) >= FT_EE_MANUFACTURER_BUFFER ||
        strnlen(description, FT_EE_DESCRIPTION_BUFFER) >= FT_EE_DESCRIPTION_BUFFER ||
        strnlen(serial, FT_EE_SERIAL_BUFFER) >= FT_EE_SERIAL_BUFFER ||
        std::strlen(manufacturer) + std::strlen(description) >
            FT_EE_MANUFACTURER_PLUS_DESCRIPTION_MAX) {
        SetError("FT_EE_Program: the strings do not fit the EEPROM");
        return FT_INVALID_PARAMETER;
    }
    // What the record does not carry keeps its present value: the decoded
    // image is changed in place. Only a blank or unreadable EEPROM starts from
    // libftdi1's defaults for the chip (which replace the strings without
    // freeing those of a decode, so never after one).
    std::string m(manufacturer), d(description), s(serial);
    const int rc0 = ReadEeprom(*l.get(), "FT_EE_Program") == FT_OK
                        ? ftdi_eeprom_set_strings(ftdi, m.c_str(), d.c_str(), s.c_str())
                        : ftdi_eeprom_initdefaults(ftdi, &m[0], &d[0], &s[0]);
    // Neither setting the strings nor loading defaults talks to the device, so a failure here is
    // reported without polling it.
    if (rc0 < 0) {
        SetError("FT_EE_Program: libftdi: %s", ftdi_get_error_string(ftdi));
        return FT_EEPROM_WRITE_FAILED;
    }
    auto common = [&](const auto& r) {
        ftdi_set_eeprom_value(ftdi, VENDOR_ID, r.VendorId);
        ftdi_set_eeprom_value(ftdi, PRODUCT_ID, r.ProductId);
        ftdi_set_eeprom_value(ftdi, MAX_POWER, r.MaxPower);
        ftdi_set_eeprom_value(ftdi, SELF_POWERED, r.SelfPowered ? 1 : 0);
        ftdi_set_eeprom_value(ftdi, REMOTE_WAKEUP, r.RemoteWakeup ? 1 : 0);
        ftdi_set_eeprom_value(ftdi, IS_NOT_PNP, r.PnP ? 0 : 1);
        // The serial-enable flag follows whether a serial was given; the version 2 branch below
        // may replace it with SerNumEnableR, so the order of these two settings matters.
        ftdi_set_eeprom_value(ftdi, USE_SERIAL, serial[0] ? 1 : 0);
    };
    // Every record gets the fields shared by all chips; the chip-specific fields below change only
    // the decoded image.
    common(*rec);
    if (rec->Version >= 2 && ChipType(l->desc) == 5) {
        for (const auto& c : kCbus) ftdi_set_eeprom_value(ftdi, c.name, rec->*(c.field));
        int bits = 0;
        // This packs the eight invert flags back into bit order: InvertTXD and InvertRI both set
        // give 0x81.
        for (int i = 0; i < 8; ++i) bits |= (rec->*(kInvert[i]) ? 1 : 0) << i;
        ftdi_set_eeprom_value(ftdi, INVERT, bits);
        ftdi_set_eeprom_value(ftdi, EXTERNAL_OSCILLATOR, rec->UseExtOsc ? 1 : 0);
        ftdi_set_eeprom_value(ftdi, HIGH_CURRENT, rec->HighDriveIOs ? 1 : 0);
        ftdi_set_eeprom_value(ftdi, SUSPEND_PULL_DOWNS, rec->PullDownEnableR ? 1 : 0);
        ftdi_set_eeprom_value(ftdi, USE_SERIAL, rec->SerNumEnableR ? 1 : 0);
        ftdi_set_eeprom_value(ftdi, CHANNEL_A_DRIVER, rec->RIsD2XX ? 0 : DRIVER_VCP);
    }
    // The image is built only after every value has been set, since the build lays out the bytes
    // that ftdi_write_eeprom sends.
    int rc = ftdi_eeprom_build(ftdi);
    if (rc < 0) {
        SetError("FT_EE_Program: libftdi: %s", ftdi_get_error_string(ftdi));
        // A failed build is reported as a parameter problem, because the values did not form a
        // valid image and nothing has been written yet.
        return FT_INVALID_PARAMETER;
    }
    rc = ftdi_write_eeprom(ftdi);
    // libftdi1 raises the latency timer to write; the host's setting comes back.
    ftdi_set_latency_timer(ftdi, l->latencyMs);
    if (rc < 0) return Failed(*l.get(), "FT_EE_Program", rc, FT_EEPROM_WRITE_FAILED);
    return FT_OK;
}
