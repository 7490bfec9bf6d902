// libvkit_ftd2xx.so: FTDI's D2XX functions over the virtual kit's devices.
//
// The devices come from VKIT_DEVICES when the library is first called; each
// process that loads the library has devices of its own (only the state
// directory is shared). A handle is the address of its device record and is
// checked against the device list on every call, so a stale or invented handle
// yields FT_INVALID_HANDLE, never a crash.
//
// A device unplugged by a link fault (vkit/common/LinkFaults.h) leaves the
// device list, as on a real bus; calls on a handle still open to it fail with
// FT_IO_ERROR, FT_Close releases it. With replug_ms= it comes back as a fresh
// device (new board, no faults) at the same place in the list.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/Options.h"
#include "ftdi/D2xxTypes.h"
#include "ftdi/FtdiChip.h"
#include "ftdi/FtdiDevices.h"
#include "ftdi/ProgramData.h"

// Gives each exported function C linkage, so its symbol carries the plain D2XX name, and default
// visibility, so it stays exported from the shared library.
#define VKIT_EXPORT extern "C" __attribute__((visibility("default")))

// Opaque to callers; here it holds the address of a Device record and is only ever compared
// against the kit's records, never dereferenced unchecked.
typedef void* FT_HANDLE;

namespace {

using namespace vkit;
using d2xx::Dword;
using d2xx::Status;

constexpr uint16_t kFtdiVendorId = 0x0403;

// One record per VKIT_DEVICES entry, including entries that failed to parse, so record positions
// keep matching the list.
struct Device {
    // Position in VKIT_DEVICES; it is kept across a replug and names both the trace device and the
    // EEPROM state file.
    int index = 0;
    DeviceSpec spec;
    FtdiDeviceInfo info;  // what the bus enumerated when the library was loaded
    UsbIdentity eeprom;   // what the EEPROM holds now
    std::string error;    // why the device cannot be opened, when it cannot
    // Made on the first successful open and kept across close and reopen, so chip state outlives a
    // handle.
    std::unique_ptr<FtdiChip> chip;
    // Only one handle per device: OpenDevice refuses a second open while this is set.
    bool open = false;
    // Makes the stderr message about an unopenable device appear once per record, not on every
    // open attempt.
    bool errorReported = false;
};

// ---- trace text ----

std::string Hex2(unsigned b) {
    // Four bytes hold two digits and the terminator; the mask keeps the output to two digits, e.g.
    // 0x1A3 prints as "a3".
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02x", b & 0xFFu);
    return buf;
}

// Example: {0x01, 0xFF} becomes "01 ff".
std::string HexBytes(const uint8_t* p, size_t n) {
    std::string s;
    s.reserve(n * 3);
    for (size_t i = 0; i < n; ++i) {
        if (i) s.push_back(' ');
        s += Hex2(p[i]);
    }
    return s;
}

// Control bytes, bytes at or above 0x7F, quotes and backslashes become \xHH, so a field can never
// break a trace line or end the quoted value early; a"b prints as "a\x22b".
std::string Quote(const std::string& v) {
    std::string s = "\"";
    for (unsigned char c : v) {
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\')
            s += "\\x" + Hex2(c);
        else
            s.push_back(static_cast<char>(c));
    }
    return s + "\"";
}

std::string IdentityArgs(const UsbIdentity& id) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "vid=%04x pid=%04x", id.vid, id.pid);
    return std::string(buf) + " manufacturer=" + Quote(id.manufacturer) +
           " manufacturer_id=" + Quote(id.manufacturerId) +
           " description=" + Quote(id.description) + " serial=" + Quote(id.serial) +
           " max_power=" + std::to_string(id.maxPower) + " pnp=" + std::to_string(id.pnp) +
           " self_powered=" + std::to_string(id.selfPowered) +
           " remote_wakeup=" + std::to_string(id.remoteWakeup);
}

// ---- the attached devices ----

class Kit {
  public:
    // Runs once, on the first call into the library through K(), so the environment is read at
    // that moment and not at load time.
    Kit() {
        latencyMs_ = vkit::LatencyFromEnvironment("vkit_ftd2xx");
        if (const char* dir = std::getenv("VKIT_STATE_DIR")) stateDir_ = dir;
        if (const char* trace = std::getenv("VKIT_TRACE"); trace && *trace) {
            // O_APPEND keeps each write at the end of a file shared by several processes;
            // O_CLOEXEC keeps the descriptor out of child programs.
            traceFd_ = ::open(trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            // A trace file that cannot be opened only produces a warning; the library then runs
            // without tracing.
            if (traceFd_ < 0)
                std::fprintf(stderr, "vkit_ftd2xx: cannot open VKIT_TRACE file %s: %s\n", trace,
                             std::strerror(errno));
        }
        const char* list = std::getenv("VKIT_DEVICES");
        std::vector<DeviceSpec> specs = ParseDeviceList(list ? list : "");
        for (size_t i = 0; i < specs.size(); ++i) {
            auto d = std::make_unique<Device>();
            d->index = static_cast<int>(i);
            d->spec = specs[i];
            d->spec.index = d->index;
            // A device that cannot be described is still recorded with its error, which OpenDevice
            // reports later.
            if (!DescribeFtdiDevice(d->spec, d->info, d->error))
                d->error = "VKIT_DEVICES: " + d->error;
            // With a state directory, the identity an earlier FT_EE_Program saved is loaded over
            // the described one before this process enumerates it.
            if (!stateDir_.empty()) LoadEeprom(EepromPath(stateDir_, d->index), d->info.identity);
            // Enumerated identity and EEPROM start out equal; FT_EE_Program later changes only
            // eeprom.
            d->eeprom = d->info.identity;
            devices_.push_back(std::move(d));
        }
    }
    ~Kit() {
        if (traceFd_ >= 0) ::close(traceFd_);
    }

    // One line per call; a single append write keeps lines whole when several
    // processes share the file.
    void Trace(const std::string& dev, const char* fn, const std::string& args, Status st) {
        // Without a trace file every call is a no-op.
        if (traceFd_ < 0) return;
        std::string line = "dev=" + dev + " " + fn;
        if (!args.empty()) line += " " + args;
        // Only failures carry a status name, so a successful call's line ends with its arguments.
        if (st != d2xx::kOk) line += std::string(" -> ") + d2xx::StatusName(st);
        line += "\n";
        // The mutex serialises threads of this process; O_APPEND alone orders writes between
        // processes.
        std::lock_guard<std::mutex> lock(traceMu_);
        const char* p = line.data();
        size_t left = line.size();
        // A short write is resumed from where it stopped and EINTR is retried; any other error or
        // a zero-byte write drops the rest of the line.
        while (left > 0) {
            ssize_t w = ::write(traceFd_, p, left);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            p += w;
            left -= static_cast<size_t>(w);
        }
    }

    std::mutex mu;  // guards the device records (the chips lock themselves)
    std::vector<std::unique_ptr<Device>>& Devices() { return devices_; }
    // Handles still open to devices that were unplugged and came back since.
    std::vector<std::unique_ptr<Device>>& Unplugged() { return unplugged_; }

    // The devices the library lists now, in D2XX index order (mu held): those on
    // the bus whose ids it looks for. Unplugged ones are left out, those whose
    // replug time has come are attached afresh.
    std::vector<Device*> Present() {
        // Builds the D2XX index order. A gone device that is not back yet is skipped, so later
        // devices shift down: with records 0, 1, 2 and 1 unplugged, FT_Open(1) opens record 2. A
        // device that is back is replaced in the same slot, keeping its index.
        std::vector<Device*> present;
        for (auto& d : devices_) {
            if (d->chip && d->chip->Gone()) {
                if (!d->chip->BackAgain()) continue;
                auto fresh = std::make_unique<Device>();
                fresh->index = d->index;
                fresh->spec = d->spec;
                // The replacement drops the link-fault options, so it comes back without faults.
                for (const auto& key : LinkFaults::OptionKeys()) fresh->spec.options.erase(key);
                fresh->info = d->info;
                // Reattaching is the point where a programmed EEPROM becomes the enumerated
                // identity.
                fresh->info.identity = d->eeprom;  // enumerated afresh from the EEPROM
                fresh->eeprom = d->eeprom;
                // A record still open moves to unplugged_ so its handle stays resolvable for
                // FT_Close; a closed one is destroyed by the assignment below, together with its
                // chip.
                if (d->open) unplugged_.push_back(std::move(d));
                d = std::move(fresh);
            }
            // Devices with ids the library does not look for stay on the bus but out of the list.
            if (Listed(d->info.identity)) present.push_back(d.get());
        }
        return present;
    }
    // FTDI's Linux library lists its own vendor id and the one pair FT_SetVIDPID
    // named last (mu held).
    bool Listed(const UsbIdentity& id) const {
        // Any product id under FTDI's vendor id is listed; the extra pair must match both vendor
        // and product.
        return id.vid == kFtdiVendorId || (extraSet_ && id.vid == extraVid_ && id.pid == extraPid_);
    }
    // Replaces the previous pair rather than adding to it.
    void SetExtraIds(uint16_t vid, uint16_t pid) {
        extraSet_ = true;
        extraVid_ = vid;
        extraPid_ = pid;
    }
    bool ExtraIds(uint16_t& vid, uint16_t& pid) const {
        vid = extraVid_;
        pid = extraPid_;
        return extraSet_;
    }
    const std::string& StateDir() const { return stateDir_; }
    uint32_t LatencyMs() const { return latencyMs_; }

  private:
    std::vector<std::unique_ptr<Device>> devices_;
    std::vector<std::unique_ptr<Device>> unplugged_;
    std::string stateDir_;
    uint32_t latencyMs_ = 0;
    bool extraSet_ = false;
    uint16_t extraVid_ = 0, extraPid_ = 0;
    int traceFd_ = -1;
    std::mutex traceMu_;
};

// A function-local static, so construction happens once and thread-safely on first use; its
// destructor closes the trace file at exit.
Kit& K() {
    static Kit kit;
    return kit;
}

void Trace(const std::string& dev, const char* fn, const std::string& args, Status st) {
    K().Trace(dev, fn, args, st);
}

// A handle resolved under the device lock. `name` is the index for the trace,
// "?" when the handle is not one of ours.
struct Bound {
    Device* device = nullptr;
    FtdiChip* chip = nullptr;  // set only while the device is open
    std::string name = "?";
};

// Matches h against the records of both lists by address only, so an invented handle never gets
// dereferenced and ends with a null device and the name "?".
Bound Bind(FT_HANDLE h) {
    Bound b;
    Kit& k = K();
    std::lock_guard<std::mutex> lock(k.mu);
    for (auto* list : {&k.Devices(), &k.Unplugged()}) {
        for (auto& d : *list) {
            if (d.get() != h) continue;
            b.device = d.get();
            b.name = std::to_string(d->index);
            // A closed device's handle binds to its record but without a chip, which Usable turns
            // into an invalid-handle status.
            if (d->open) b.chip = d->chip.get();
            return b;
        }
    }
    return b;
}

// The status of a call on a bound handle before it reaches the chip.
Status Usable(const Bound& b) {
    // Handles that are not ours or are closed give FT_INVALID_HANDLE; a bound chip that has been
    // unplugged gives FT_IO_ERROR.
    if (!b.chip) return d2xx::kInvalidHandle;
    return b.chip->Gone() ? d2xx::kIoError : d2xx::kOk;
}

// Runs `f` on the chip of an open handle and traces the call; `f` may append
// what it hands back to `args` (only successful calls show results).
template <class F>
Status OnChip(FT_HANDLE h, const char* fn, std::string args, F f) {
    // Bind takes and releases the device lock; f then runs without it, relying on the chip's own
    // locking.
    Bound b = Bind(h);
    Status st = Usable(b);
    if (st == d2xx::kOk) st = f(*b.chip, args);
    // Every call is traced, failed ones with the arguments passed in and the status name.
    Trace(b.name, fn, args, st);
    return st;
}

// Copies at most size - 1 bytes and always terminates: "ABCDEFGH" into a 4-byte buffer becomes
// "ABC". A null destination or zero size is skipped silently.
void CopyString(char* dst, size_t size, const std::string& s) {
    if (!dst || size == 0) return;
    size_t n = s.size() < size - 1 ? s.size() : size - 1;
    std::memcpy(dst, s.data(), n);
    dst[n] = '\0';
}

// Opens device `d` (device lock held).
Status OpenDevice(Device& d, FT_HANDLE* handle) {
    // An open device cannot be opened again; D2XX reports this as FT_DEVICE_NOT_OPENED.
    if (d.open) return d2xx::kDeviceNotOpened;  // in use
    // A device that once failed keeps its error, so chip creation is never retried for that
    // record.
    if (!d.chip && d.error.empty()) d.chip = MakeFtdiChip(d.spec, K().LatencyMs(), d.error);
    if (!d.chip) {
        if (!d.errorReported)
            std::fprintf(stderr, "vkit_ftd2xx: device %d (%s) cannot be opened: %s\n", d.index,
                         d.spec.kind.c_str(), d.error.c_str());
        d.errorReported = true;
        return d2xx::kDeviceNotOpened;
    }
    // The chip is told first so it is ready before the handle reaches the caller.
    d.chip->Open();
    d.open = true;
    *handle = &d;
    return d2xx::kOk;
}

}  // namespace

// ---- device list and open/close ----

// FTDI's Linux library lists vendor 0x0403 and one more vendor/product pair: the
// one named here last (each call replaces the one before). Devices with other ids
// are left out of the list, FT_Open and FT_OpenEx until their pair is named.
VKIT_EXPORT Status FT_SetVIDPID(Dword vid, Dword pid) {
    char args[24];
    // Both ids are printed as four hex digits of their low 16 bits, the same bits the casts below
    // keep.
    std::snprintf(args, sizeof args, "%4.4x %4.4x", static_cast<unsigned>(vid & 0xFFFF),
                  static_cast<unsigned>(pid & 0xFFFF));
    Kit& k = K();
    {
        std::lock_guard<std::mutex> lock(k.mu);
        k.SetExtraIds(static_cast<uint16_t>(vid), static_cast<uint16_t>(pid));
    }
    // Traced after the lock is released, as tracing uses its own mutex.
    Trace("-", "FT_SetVIDPID", args, d2xx::kOk);
    return d2xx::kOk;
}

// The pair FT_SetVIDPID named last (0, 0 before any call).
VKIT_EXPORT Status FT_GetVIDPID(Dword* vid, Dword* pid) {
    // Either pointer missing fails the whole call without writing the other.
    if (!vid || !pid) {
        Trace("-", "FT_GetVIDPID", "", d2xx::kInvalidParameter);
        return d2xx::kInvalidParameter;
    }
    Kit& k = K();
    uint16_t v = 0, p = 0;
    {
        std::lock_guard<std::mutex> lock(k.mu);
        // The set flag is ignored here, so a caller cannot tell a named 0/0 pair from no call at
        // all.
        k.ExtraIds(v, p);
    }
    *vid = v;
    *pid = p;
    char args[24];
    std::snprintf(args, sizeof args, "%4.4x %4.4x", v, p);
    Trace("-", "FT_GetVIDPID", args, d2xx::kOk);
    return d2xx::kOk;
}

VKIT_EXPORT Status FT_ListDevices(void* arg1, void* arg2, Dword flags) {
    Kit& k = K();
    std::lock_guard<std::mutex> lock(k.mu);
    // Every listing call takes a fresh snapshot, so replugs become visible here.
    const std::vector<Device*> devs = k.Present();
    const Dword n = static_cast<Dword>(devs.size());
    // Only the three open-by bits choose the field; description picks the description, every other
    // choice the serial, and location is handled separately below.
    const Dword by =
        flags & (d2xx::kOpenBySerialNumber | d2xx::kOpenByDescription | d2xx::kOpenByLocation);
    auto field = [&](const Device& d) -> std::string {
        if (by == d2xx::kOpenByDescription) return d.info.identity.description;
        return d.info.identity.serial;
    };
    const char* what = by == d2xx::kOpenByDescription ? "description"
                       : by == d2xx::kOpenByLocation  ? "location"
                                                      : "serial";
    // The number-only form must be passed alone; any other bit set with it falls through to the
    // other forms.
    if (flags == d2xx::kListNumberOnly) {
        if (!arg1) {
            Trace("-", "FT_ListDevices", "", d2xx::kInvalidParameter);
            return d2xx::kInvalidParameter;
        }
        *static_cast<Dword*>(arg1) = n;
        Trace("-", "FT_ListDevices", std::to_string(n), d2xx::kOk);
        return d2xx::kOk;
    }
    if ((flags & d2xx::kListByIndex) && !(flags & d2xx::kListAll)) {
        // In by-index mode arg1 carries the index value itself, not a pointer to it.
        Dword index = static_cast<Dword>(reinterpret_cast<uintptr_t>(arg1));
        std::string dev = std::to_string(index);
        // The index is checked before arg2, so an out-of-range index reports not-found even with a
        // null buffer.
        Status st = index >= n ? d2xx::kDeviceNotFound
                    : !arg2    ? d2xx::kInvalidParameter
                               : d2xx::kOk;
        std::string args = what;
        if (st == d2xx::kOk) {
            const Device& d = *devs[index];
            if (by == d2xx::kOpenByLocation) {
                *static_cast<Dword*>(arg2) = d.info.locId;
                args += " " + std::to_string(d.info.locId);
            } else {
                // The buffer size assumed for arg2 depends on the field being copied.
                size_t size =
                    by == d2xx::kOpenByDescription ? d2xx::kDescriptionBuffer : d2xx::kSerialBuffer;
                CopyString(static_cast<char*>(arg2), size, field(d));
                args += " " + Quote(field(d));
            }
        }
        Trace(dev, "FT_ListDevices", args, st);
        return st;
    }
    // In list-all mode arg1 is an array of buffer pointers (a Dword array for locations) and arg2
    // receives the count.
    if ((flags & d2xx::kListAll) && !(flags & d2xx::kListByIndex)) {
        if (!arg1 || !arg2) {
            Trace("-", "FT_ListDevices", std::string("all ") + what, d2xx::kInvalidParameter);
            return d2xx::kInvalidParameter;
        }
        for (Dword i = 0; i < n; ++i) {
            if (by == d2xx::kOpenByLocation) {
                static_cast<Dword*>(arg1)[i] = devs[i]->info.locId;
            } else {
                char* dst = static_cast<char**>(arg1)[i];
                // A null buffer pointer stops the copying, but arg2 still reports all n devices.
                if (!dst) break;
                size_t size =
                    by == d2xx::kOpenByDescription ? d2xx::kDescriptionBuffer : d2xx::kSerialBuffer;
                CopyString(dst, size, field(*devs[i]));
            }
        }
        *static_cast<Dword*>(arg2) = n;
        Trace("-", "FT_ListDevices", std::string("all ") + what + " " + std::to_string(n),
              d2xx::kOk);
        return d2xx::kOk;
    }
    // Reached when by-index and list-all are both set or both clear.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", flags);
    Trace("-", "FT_ListDevices", buf, d2xx::kInvalidParameter);
    return d2xx::kInvalidParameter;
}

VKIT_EXPORT Status FT_CreateDeviceInfoList(Dword* count) {
    Kit& k = K();
    std::lock_guard<std::mutex> lock(k.mu);
    if (!count) {
        Trace("-", "FT_CreateDeviceInfoList", "", d2xx::kInvalidParameter);
        return d2xx::kInvalidParameter;
    }
    *count = static_cast<Dword>(k.Present().size());
    Trace("-", "FT_CreateDeviceInfoList", std::to_string(*count), d2xx::kOk);
    return d2xx::kOk;
}

VKIT_EXPORT Status FT_GetDeviceInfoDetail(Dword index, Dword* flags, Dword* type, Dword* id,
                                          Dword* locId, void* serial, void* description,
                                          FT_HANDLE* handle) {
    Kit& k = K();
    std::lock_guard<std::mutex> lock(k.mu);
    const std::vector<Device*> devs = k.Present();
    // The index refers to the current Present order, not to the VKIT_DEVICES position.
    if (index >= devs.size()) {
        Trace(std::to_string(index), "FT_GetDeviceInfoDetail", "", d2xx::kDeviceNotFound);
        return d2xx::kDeviceNotFound;
    }
    const Device& d = *devs[index];
    // Reports the identity enumerated at attach time; an EEPROM programmed since shows up only
    // after the device is attached again.
    const UsbIdentity& ident = d.info.identity;
    // Vendor in the high half, product in the low: vid 0x0403 with pid 0x1234 gives 0x04031234.
    const Dword vidPid = (Dword{ident.vid} << 16) | ident.pid;
    if (flags) *flags = d.open ? 1 : 0;
    if (type) *type = d.info.type;
    if (id) *id = vidPid;
    if (locId) *locId = d.info.locId;
    CopyString(static_cast<char*>(serial), d2xx::kSerialBuffer, ident.serial);
    CopyString(static_cast<char*>(description), d2xx::kDescriptionBuffer, ident.description);
    // A handle is reported only for an open device; otherwise the caller gets null.
    if (handle) *handle = d.open ? const_cast<Device*>(&d) : nullptr;
    char buf[64];
    std::snprintf(buf, sizeof buf, "flags=%u type=%u id=%08x loc=%u", d.open ? 1u : 0u, d.info.type,
                  vidPid, d.info.locId);
    Trace(std::to_string(index), "FT_GetDeviceInfoDetail",
          std::string(buf) + " serial=" + Quote(ident.serial) +
              " description=" + Quote(ident.description),
          d2xx::kOk);
    return d2xx::kOk;
}

VKIT_EXPORT Status FT_Open(int index, FT_HANDLE* handle) {
    Kit& k = K();
    std::lock_guard<std::mutex> lock(k.mu);
    const std::vector<Device*> devs = k.Present();
    Status st;
    // A null handle pointer is checked first, then the range; a negative index counts as not
    // found.
    if (!handle)
        st = d2xx::kInvalidParameter;
    else if (index < 0 || static_cast<size_t>(index) >= devs.size())
        st = d2xx::kDeviceNotFound;
    else
        st = OpenDevice(*devs[static_cast<size_t>(index)], handle);
    Trace(std::to_string(index), "FT_Open", "", st);
    return st;
}

VKIT_EXPORT Status FT_OpenEx(void* arg, Dword flags, FT_HANDLE* handle) {
    Kit& k = K();
    std::lock_guard<std::mutex> lock(k.mu);
    std::string args, dev = "-";
    Status st = d2xx::kDeviceNotFound;
    if (!handle || !arg ||
        (flags != d2xx::kOpenBySerialNumber && flags != d2xx::kOpenByDescription &&
         flags != d2xx::kOpenByLocation)) {
        st = d2xx::kInvalidParameter;
    } else {
        if (flags == d2xx::kOpenByLocation) {
            // For location, arg carries the location value itself.
            Dword loc = static_cast<Dword>(reinterpret_cast<uintptr_t>(arg));
            args = "location " + std::to_string(loc);
            for (Device* d : k.Present())
                if (d->info.locId == loc) {
                    dev = std::to_string(d->index);
                    st = OpenDevice(*d, handle);
                    break;
                }
        } else {
            bool bySerial = flags == d2xx::kOpenBySerialNumber;
            // The wanted string is read up to the first NUL or kDescriptionBuffer bytes, whichever
            // comes first.
            std::string want(static_cast<const char*>(arg),
                             strnlen(static_cast<const char*>(arg), d2xx::kDescriptionBuffer));
            args = std::string(bySerial ? "serial " : "description ") + Quote(want);
            for (Device* d : k.Present()) {
                const auto& ident = d->info.identity;
                // The first present device that matches is opened; if it is already in use the
                // call fails without trying later matches.
                if ((bySerial ? ident.serial : ident.description) == want) {
                    dev = std::to_string(d->index);
                    st = OpenDevice(*d, handle);
                    break;
                }
            }
        }
    }
    // With no match the status stays FT_DEVICE_NOT_FOUND and the device name stays "-".
    Trace(dev, "FT_OpenEx", args, st);
    return st;
}

VKIT_EXPORT Status FT_Close(FT_HANDLE h) {
    Kit& k = K();
    std::lock_guard<std::mutex> lock(k.mu);
    std::string dev = "?";
    Status st = d2xx::kInvalidHandle;
    for (auto& d : k.Devices()) {
        if (d.get() != h) continue;
        dev = std::to_string(d->index);
        // A handle to a record that is already closed keeps FT_INVALID_HANDLE.
        if (d->open) {
            d->chip->Close();
            d->open = false;
            st = d2xx::kOk;
        }
        break;
    }
    // A handle to a device that was unplugged (and has come back since) is released.
    auto& gone = k.Unplugged();
    // Erasing the record destroys its chip, so the handle becomes unknown afterwards.
    for (auto it = gone.begin(); it != gone.end(); ++it) {
        if (it->get() != h) continue;
        dev = std::to_string((*it)->index);
        (*it)->chip->Close();
        gone.erase(it);
        st = d2xx::kOk;
        break;
    }
    Trace(dev, "FT_Close", "", st);
    return st;
}

VKIT_EXPORT Status FT_GetDeviceInfo(FT_HANDLE h, Dword* type, Dword* id, char* serial,
                                    char* description, void* /*dummy*/) {
    // Works on the device record instead of through OnChip, because the answer comes from the
    // enumerated info, not from the chip.
    Bound b = Bind(h);
    Status st = Usable(b);
    std::string args;
    if (st == d2xx::kOk) {
        const FtdiDeviceInfo& info = b.device->info;
        const Dword vidPid = (Dword{info.identity.vid} << 16) | info.identity.pid;
        if (type) *type = info.type;
        if (id) *id = vidPid;
        CopyString(serial, d2xx::kSerialBuffer, info.identity.serial);
        CopyString(description, d2xx::kDescriptionBuffer, info.identity.description);
        char buf[40];
        std::snprintf(buf, sizeof buf, "type=%u id=%08x", info.type, vidPid);
        args = std::string(buf) + " serial=" + Quote(info.identity.serial) +
               " description=" + Quote(info.identity.description);
    }
    Trace(b.name, "FT_GetDeviceInfo", args, st);
    return st;
}

// ---- UART configuration and lines ----

VKIT_EXPORT Status FT_SetBaudRate(FT_HANDLE h, Dword baud) {
    return OnChip(h, "FT_SetBaudRate", std::to_string(baud),
                  [&](FtdiChip& c, std::string&) { return c.SetBaudRate(baud); });
}

VKIT_EXPORT Status FT_SetDataCharacteristics(FT_HANDLE h, uint8_t bits, uint8_t stop,
                                             uint8_t parity) {
    // Each byte is traced as two hex digits.
    return OnChip(
        h, "FT_SetDataCharacteristics", Hex2(bits) + " " + Hex2(stop) + " " + Hex2(parity),
        [&](FtdiChip& c, std::string&) { return c.SetDataCharacteristics(bits, stop, parity); });
}

VKIT_EXPORT Status FT_SetFlowControl(FT_HANDLE h, uint16_t flow, uint8_t xon, uint8_t xoff) {
    return OnChip(h, "FT_SetFlowControl",
                  Hex2(flow >> 8) + Hex2(flow) + " " + Hex2(xon) + " " + Hex2(xoff),
                  [&](FtdiChip& c, std::string&) { return c.SetFlowControl(flow, xon, xoff); });
}

VKIT_EXPORT Status FT_SetTimeouts(FT_HANDLE h, Dword readMs, Dword writeMs) {
    return OnChip(h, "FT_SetTimeouts", std::to_string(readMs) + " " + std::to_string(writeMs),
                  [&](FtdiChip& c, std::string&) { return c.SetTimeouts(readMs, writeMs); });
}

VKIT_EXPORT Status FT_SetChars(FT_HANDLE h, uint8_t eventChar, uint8_t eventEnable,
                               uint8_t errorChar, uint8_t errorEnable) {
    return OnChip(
        h, "FT_SetChars",
        Hex2(eventChar) + " " + Hex2(eventEnable) + " " + Hex2(errorChar) + " " + Hex2(errorEnable),
        [&](FtdiChip& c, std::string&) {
            return c.SetChars(eventChar, eventEnable, errorChar, errorEnable);
        });
}

VKIT_EXPORT Status FT_SetUSBParameters(FT_HANDLE h, Dword inSize, Dword outSize) {
    return OnChip(h, "FT_SetUSBParameters", std::to_string(inSize) + " " + std::to_string(outSize),
                  [&](FtdiChip& c, std::string&) { return c.SetUsbParameters(inSize, outSize); });
}

VKIT_EXPORT Status FT_Purge(FT_HANDLE h, Dword mask) {
    return OnChip(h, "FT_Purge", std::to_string(mask),
                  [&](FtdiChip& c, std::string&) { return c.Purge(mask); });
}

VKIT_EXPORT Status FT_ResetDevice(FT_HANDLE h) {
    return OnChip(h, "FT_ResetDevice", "", [&](FtdiChip& c, std::string&) {
        // Reset reports no status, so the call succeeds whenever the handle is usable.
        c.Reset();
        return d2xx::kOk;
    });
}

VKIT_EXPORT Status FT_SetLatencyTimer(FT_HANDLE h, uint8_t ms) {
    return OnChip(h, "FT_SetLatencyTimer", Hex2(ms),
                  [&](FtdiChip& c, std::string&) { return c.SetLatencyTimer(ms); });
}

VKIT_EXPORT Status FT_GetLatencyTimer(FT_HANDLE h, uint8_t* ms) {
    return OnChip(h, "FT_GetLatencyTimer", "", [&](FtdiChip& c, std::string& args) {
        // A null pointer fails after the handle checks, so an invalid handle is reported ahead of
        // it.
        if (!ms) return d2xx::kInvalidParameter;
        *ms = c.LatencyTimer();
        args = Hex2(*ms);
        return d2xx::kOk;
    });
}

// #name turns the function name into the trace text; each expansion is an exported call that sets
// one line and succeeds whenever the handle is usable.
#define VKIT_LINE_FUNCTION(name, call)                               \
    VKIT_EXPORT Status name(FT_HANDLE h) {                           \
        return OnChip(h, #name, "", [&](FtdiChip& c, std::string&) { \
            c.call;                                                  \
            return d2xx::kOk;                                        \
        });                                                          \
    }
VKIT_LINE_FUNCTION(FT_SetDtr, SetDtr(true))
VKIT_LINE_FUNCTION(FT_ClrDtr, SetDtr(false))
VKIT_LINE_FUNCTION(FT_SetRts, SetRts(true))
VKIT_LINE_FUNCTION(FT_ClrRts, SetRts(false))
VKIT_LINE_FUNCTION(FT_SetBreakOn, SetBreak(true))
VKIT_LINE_FUNCTION(FT_SetBreakOff, SetBreak(false))
#undef VKIT_LINE_FUNCTION

VKIT_EXPORT Status FT_GetModemStatus(FT_HANDLE h, Dword* status) {
    return OnChip(h, "FT_GetModemStatus", "", [&](FtdiChip& c, std::string& args) {
        if (!status) return d2xx::kInvalidParameter;
        *status = c.ModemStatus();
        // Only the low byte of the status is traced.
        args = Hex2(*status);
        return d2xx::kOk;
    });
}

// ---- data ----

VKIT_EXPORT Status FT_GetStatus(FT_HANDLE h, Dword* rx, Dword* tx, Dword* events) {
    return OnChip(h, "FT_GetStatus", "", [&](FtdiChip& c, std::string& args) {
        // All three outputs are required; one null pointer fails the call before the chip is read.
        if (!rx || !tx || !events) return d2xx::kInvalidParameter;
        c.Status(*rx, *tx, *events);
        args = std::to_string(*rx) + " " + std::to_string(*tx) + " " + std::to_string(*events);
        return d2xx::kOk;
    });
}

VKIT_EXPORT Status FT_GetQueueStatus(FT_HANDLE h, Dword* rx) {
    return OnChip(h, "FT_GetQueueStatus", "", [&](FtdiChip& c, std::string& args) {
        if (!rx) return d2xx::kInvalidParameter;
        *rx = c.QueueStatus();
        args = std::to_string(*rx);
        return d2xx::kOk;
    });
}

VKIT_EXPORT Status FT_Read(FT_HANDLE h, void* buffer, Dword count, Dword* got) {
    return OnChip(h, "FT_Read", "", [&](FtdiChip& c, std::string& args) {
        // A null buffer is accepted only with a zero count; the trace shows only the bytes
        // actually read.
        if (!got || (!buffer && count)) return d2xx::kInvalidParameter;
        Status st = c.Read(static_cast<uint8_t*>(buffer), count, *got);
        if (st == d2xx::kOk) args = HexBytes(static_cast<uint8_t*>(buffer), *got);
        return st;
    });
}

VKIT_EXPORT Status FT_Write(FT_HANDLE h, void* buffer, Dword count, Dword* written) {
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    // The trace argument is built from the caller's buffer before any check, so the bytes handed
    // in are logged even when the call fails.
    return OnChip(h, "FT_Write", bytes ? HexBytes(bytes, count) : "",
                  [&](FtdiChip& c, std::string&) {
                      if (!written || (!bytes && count)) return d2xx::kInvalidParameter;
                      return c.Write(bytes, count, *written);
                  });
}

// ---- bit-bang ----

VKIT_EXPORT Status FT_SetBitMode(FT_HANDLE h, uint8_t mask, uint8_t mode) {
    return OnChip(h, "FT_SetBitMode", Hex2(mask) + " " + Hex2(mode),
                  [&](FtdiChip& c, std::string&) { return c.SetBitMode(mask, mode); });
}

VKIT_EXPORT Status FT_GetBitMode(FT_HANDLE h, uint8_t* pins) {
    return OnChip(h, "FT_GetBitMode", "", [&](FtdiChip& c, std::string& args) {
        if (!pins) return d2xx::kInvalidParameter;
        *pins = c.Pins();
        args = Hex2(*pins);
        return d2xx::kOk;
    });
}

// ---- EEPROM ----

// The record must carry FTDI's signatures and a known version (else
// FT_INVALID_PARAMETER, nothing written); only the bytes of that version are read
// or written.
VKIT_EXPORT Status FT_EE_Program(FT_HANDLE h, void* data) {
    Bound b = Bind(h);
    Status st = Usable(b);
    std::string args;
    Dword version = 0;
    // A null record fails before the header is read.
    if (st == d2xx::kOk && !data) st = d2xx::kInvalidParameter;
    if (st == d2xx::kOk) st = ProgramDataHeader(data, version, args);
    if (st == d2xx::kOk) {
        Kit& k = K();
        std::lock_guard<std::mutex> lock(k.mu);
        // The update starts from the current EEPROM content, and IdentityFromProgramData writes
        // into that copy.
        UsbIdentity id = b.device->eeprom;
        st = IdentityFromProgramData(data, version, id);
        if (st == d2xx::kOk) {
            args += " " + IdentityArgs(id);
            std::string error;
            // Without a state directory the new content lives only in this process's record.
            if (!k.StateDir().empty() &&
                !SaveEeprom(EepromPath(k.StateDir(), b.device->index), id, error)) {
                std::fprintf(stderr, "vkit_ftd2xx: device %d: %s\n", b.device->index,
                             error.c_str());
                // A failed save leaves the record's EEPROM content unchanged.
                st = d2xx::kEepromWriteFailed;
            } else {
                // The bus sees the new identity only after the device is plugged
                // in again (the next process, with VKIT_STATE_DIR).
                b.device->eeprom = id;
            }
        }
    }
    Trace(b.name, "FT_EE_Program", args, st);
    return st;
}

VKIT_EXPORT Status FT_EE_Read(FT_HANDLE h, void* data) {
    Bound b = Bind(h);
    Status st = Usable(b);
    std::string args;
    Dword version = 0;
    if (st == d2xx::kOk && !data) st = d2xx::kInvalidParameter;
    if (st == d2xx::kOk) st = ProgramDataHeader(data, version, args);
    if (st == d2xx::kOk) {
        Kit& k = K();
        std::lock_guard<std::mutex> lock(k.mu);
        // Reads the EEPROM record, not the enumerated identity, so a read after FT_EE_Program in
        // the same process returns the new content.
        const UsbIdentity& id = b.device->eeprom;
        st = IdentityToProgramData(id, version, data);
        if (st == d2xx::kOk) args += " " + IdentityArgs(id);
    }
    Trace(b.name, "FT_EE_Read", args, st);
    return st;
}
