/*
 * Builds the list of serial ports the program offers: real terminals found in a sysfs tty class
 * folder, then virtual ports announced as ".port" entry files in a per-user folder. ListRealPorts
 * follows each class entry's device link to decide whether it is real hardware, and reads vendor
 * and product data for USB adapters. ListVirtualPorts parses key=value entries and drops those
 * whose device node or serving process is gone. UsableVirtualPortsDir picks that folder through
 * VirtualPortsDir and checks who owns it. ListSerialPorts joins both lists and numbers them COM1,
 * COM2, and so on, in that order.
 */
#include "platform/PortLister.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

namespace platform {

namespace {

// Yields an empty string when the file cannot be opened or is empty; trailing newline, carriage
// return and space characters are trimmed, so "abc \r" becomes "abc".
std::string ReadFirstLine(const std::string& path) {
    std::ifstream f(path);
    std::string line;
    if (f) std::getline(f, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

bool PathExists(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// Returns the fully resolved path, or an empty string when any part of it is missing; realpath
// allocates the buffer when given null, so it is released with free.
std::string RealPath(const std::string& p) {
    char* r = ::realpath(p.c_str(), nullptr);
    if (!r) return std::string();
    std::string s(r);
    std::free(r);
    return s;
}

// Example: "/a/b/c" gives "c"; a path without a slash is returned whole.
std::string Basename(const std::string& p) {
    auto pos = p.find_last_of('/');
    return pos == std::string::npos ? p : p.substr(pos + 1);
}

// Example: "/a/b/c" gives "/a/b"; without a slash the result is ".". Callers apply it twice to
// climb two sysfs levels.
std::string Dirname(const std::string& p) {
    auto pos = p.find_last_of('/');
    return pos == std::string::npos ? std::string(".") : p.substr(0, pos);
}

// Names starting with a dot are skipped, which drops "." and ".." as well as hidden entries; an
// unreadable folder gives an empty list, and results come back sorted bytewise.
std::vector<std::string> ListDir(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return names;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        names.emplace_back(e->d_name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// Accepts an optional 0x or 0X prefix followed by hex digits only: "0x1a2b" yields 0x1A2B, while
// "0x", "12g" or a value above 0xFFFF set ok to false and return 0.
uint16_t ParseHex16(const std::string& s, bool& ok) {
    std::string t = s;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t = t.substr(2);
    char* end = nullptr;
    unsigned long v = std::strtoul(t.c_str(), &end, 16);
    ok = !t.empty() && end && *end == '\0' && v <= 0xFFFF;
    return ok ? static_cast<uint16_t>(v) : 0;
}

// Splits "ttyUSB10" into ("ttyUSB", 10) so ports sort the way people count them.
bool NaturalLess(const std::string& a, const std::string& b) {
    // Peels off the trailing run of digits as a number, and a name without one gets -1. Pairs
    // compare by text first, then by number, so "ttyS" sorts before "ttyS0" and "ttyUSB2" before
    // "ttyUSB10".
    auto split = [](const std::string& s) {
        size_t i = s.size();
        while (i > 0 && std::isdigit(static_cast<unsigned char>(s[i - 1]))) --i;
        long n = i < s.size() ? std::strtol(s.c_str() + i, nullptr, 10) : -1;
        return std::make_pair(s.substr(0, i), n);
    };
    return split(a) < split(b);
}

}  // namespace

std::vector<PortInfo> ListRealPorts(const std::string& base, const std::string& devDir) {
    std::vector<PortInfo> ports;
    std::vector<std::string> names = ListDir(base);
    // Replaces ListDir's bytewise order with the natural order, so the COM numbers given later
    // follow ttyS0, ttyS1, ..., ttyS10.
    std::sort(names.begin(), names.end(), NaturalLess);
    for (const std::string& name : names) {
        std::string devLink = base + "/" + name + "/device";
        if (!PathExists(devLink)) continue;  // virtual consoles, ptys
        std::string devPath = RealPath(devLink);
        std::string subsystem = Basename(RealPath(devLink + "/subsystem"));
        std::string driver = Basename(RealPath(devLink + "/driver"));
        if (subsystem == "serial-base") {
            // Since Linux 6.5 a serial-core port is a device of its own, two levels
            // below its UART controller (<ctrl>/<ctrl>:0/<ctrl>:0.n): judge and name
            // the port by the controller, as on older kernels.
            devPath = Dirname(Dirname(devPath));
            subsystem = Basename(RealPath(devPath + "/subsystem"));
            driver = Basename(RealPath(devPath + "/driver"));
        }
        // Legacy 8250 placeholders sit on the platform bus whether or not a UART exists.
        if (subsystem == "platform") continue;
        PortInfo info;
        info.path = devDir + "/" + name;
        // A class entry without a matching node under devDir is skipped, so every listed path
        // exists at listing time.
        if (!PathExists(info.path)) continue;
        // USB serial: ttyUSB sits below the interface, ttyACM is the interface itself.
        std::string usbDev;
        if (subsystem == "usb-serial") {
            usbDev = Dirname(Dirname(devPath));
        } else if (subsystem == "usb") {
            usbDev = Dirname(devPath);
        }
        // Vendor data is read only when the resolved USB device folder has idVendor. hasUsbIds
        // needs both ids to parse, and missing manufacturer, product or serial files leave those
        // fields empty.
        if (!usbDev.empty() && PathExists(usbDev + "/idVendor")) {
            bool okV = false, okP = false;
            info.vid = ParseHex16(ReadFirstLine(usbDev + "/idVendor"), okV);
            info.pid = ParseHex16(ReadFirstLine(usbDev + "/idProduct"), okP);
            info.hasUsbIds = okV && okP;
            info.manufacturer = ReadFirstLine(usbDev + "/manufacturer");
            info.description = ReadFirstLine(usbDev + "/product");
            info.serialNumber = ReadFirstLine(usbDev + "/serial");
        }
        // Label preference: the USB product string, then the driver name, then the tty name. For
        // example, ttyS0 with driver "serial8250", no USB data and devDir "/dev" becomes
        // "serial8250 (/dev/ttyS0)".
        std::string label = !info.description.empty() ? info.description
                            : !driver.empty()         ? driver
                                                      : name;
        info.friendlyName = label + " (" + info.path + ")";
        ports.push_back(info);
    }
    return ports;
}

namespace {

std::vector<PortInfo> ListVirtualPorts() {
    std::vector<PortInfo> ports;
    const std::string dir = UsableVirtualPortsDir(false, nullptr);
    if (dir.empty()) return ports;
    for (const std::string& file : ListDir(dir)) {
        // Only files ending in ".port" with at least one character before the suffix are read;
        // other files are ignored, as is a folder that is missing or rejected.
        if (file.size() <= 5 || file.compare(file.size() - 5, 5, ".port") != 0) continue;
        std::ifstream f(dir + "/" + file);
        if (!f) continue;
        PortInfo info;
        info.isVirtual = true;
        bool haveVid = false, havePid = false;
        std::string line;
        while (std::getline(f, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            auto eq = line.find('=');
            // Lines without '=' or starting with '#' are skipped. A key given twice keeps its last
            // value, and a vid or pid that fails to parse clears its have flag.
            if (eq == std::string::npos || line[0] == '#') continue;
            std::string key = line.substr(0, eq), value = line.substr(eq + 1);
            if (key == "path") info.path = value;
            else if (key == "description") info.description = value;
            else if (key == "manufacturer") info.manufacturer = value;
            else if (key == "serial") info.serialNumber = value;
            else if (key == "vid") info.vid = ParseHex16(value, haveVid);
            else if (key == "pid") info.pid = ParseHex16(value, havePid);
            else if (key == "server") info.serverPid = std::strtol(value.c_str(), nullptr, 10);
        }
        // Entries without a path, or whose path no longer exists, are dropped.
        if (info.path.empty() || !PathExists(info.path)) continue;
        // A server that is gone leaves its entry behind, and its terminal's
        // number may since belong to someone else.
        if (!ServerAlive(info.serverPid)) continue;
        info.hasUsbIds = haveVid && havePid;
        // Without a description the label is the file name minus ".port", e.g. "bench.port" gives
        // "bench".
        std::string label =
            info.description.empty() ? file.substr(0, file.size() - 5) : info.description;
        info.friendlyName = label + " (" + info.path + ")";
        ports.push_back(info);
    }
    return ports;
}

}  // namespace

bool ServerAlive(long pid) {
    if (pid <= 0) return true;  // an entry written by hand names no server
    // Signal 0 only probes. Success, or any error other than ESRCH (such as EPERM for another
    // user's process), counts as alive.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

// Returns the folder to use or an empty string, with the reason in *why when why is non-null. With
// create set, a missing fallback folder is made with mode 0700; it is then checked with lstat, so
// a symbolic link in its place fails the directory test.
std::string UsableVirtualPortsDir(bool create, std::string* why) {
    const std::string dir = VirtualPortsDir();
    const char* named = std::getenv("TARN_VIRTUAL_PORTS_DIR");
    if (named && *named) {
        // The user named it: theirs to vouch for.
        if (create) {
            // Creates each ancestor in turn, e.g. "/a/b/c" tries "/a", then "/a/b", then "/a/b/c";
            // failures, such as folders that already exist, are ignored.
            std::string partial;
            for (size_t pos = 0; pos != std::string::npos;) {
                pos = dir.find('/', pos + 1);
                partial = dir.substr(0, pos);
                if (!partial.empty()) ::mkdir(partial.c_str(), 0700);
            }
        }
        return dir;
    }
    // A fallback folder sits where others could have made it first (/tmp):
    // only a real folder of ours that nobody else may write is read.
    if (create && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        if (why) *why = std::string("cannot create it: ") + std::strerror(errno);
        return std::string();
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        if (why) *why = "it does not exist";
        return std::string();
    }
    // Ownership is compared with the effective user id, and any group or other permission bit
    // rejects the folder, e.g. mode 0750.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        if (why) *why = "it is not a folder of this user with mode 0700; ignored";
        return std::string();
    }
    return dir;
}

std::string VirtualPortsDir() {
    // Precedence: TARN_VIRTUAL_PORTS_DIR, then XDG_RUNTIME_DIR plus "/tarn-virtual-ports", then a
    // /tmp name suffixed with the real user id, e.g. uid 1000 gives
    // "/tmp/tarn-virtual-ports-1000". Empty variables count as unset.
    if (const char* d = std::getenv("TARN_VIRTUAL_PORTS_DIR"); d && *d) return d;
    if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r)
        return std::string(r) + "/tarn-virtual-ports";
    return "/tmp/tarn-virtual-ports-" + std::to_string(::getuid());
}

std::vector<PortInfo> ListSerialPorts() {
    std::vector<PortInfo> ports;
    const char* only = std::getenv("TARN_SERIAL_PORTS");
    // TARN_SERIAL_PORTS set exactly to "virtual" skips real hardware; any other value lists both
    // kinds.
    if (!(only && std::strcmp(only, "virtual") == 0)) ports = ListRealPorts();
    for (PortInfo& p : ListVirtualPorts()) ports.push_back(std::move(p));
    // COM names are list positions, so they shift when an earlier port appears or disappears. Real
    // ports come first: two real ports and one virtual give COM1, COM2, then COM3 for the virtual
    // one.
    for (size_t i = 0; i < ports.size(); ++i) ports[i].comName = "COM" + std::to_string(i + 1);
    return ports;
}

}  // namespace platform
