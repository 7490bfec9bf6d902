// The one serial port lister: real ports from sysfs, then the virtual ports directory.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct PortInfo {
    std::string path;          // device node, e.g. /dev/ttyUSB0 or a pseudo-terminal
    std::string comName;       // "COMn": n is the 1-based position in the listing
    std::string friendlyName;  // product string or driver name, then " (<path>)"
    std::string description;   // USB product string / virtual entry description
    std::string manufacturer;
    std::string serialNumber;
    uint16_t vid = 0;
    uint16_t pid = 0;
    bool hasUsbIds = false;
    bool isVirtual = false;
    long serverPid = 0;  // virtual ports: the process serving the port (0: not recorded)
};

// Real ports first (sorted by device name), then virtual entries in file-name
// order, skipping entries whose path does not exist or whose serving process
// is gone. With TARN_SERIAL_PORTS=virtual
// only the virtual entries are listed. comName is assigned in that order.
std::vector<PortInfo> ListSerialPorts();

// The real ports alone (no COM names), from a tty class folder and device folder
// other than the system's when tests present a sysfs layout of their own.
std::vector<PortInfo> ListRealPorts(const std::string& sysClassTty = "/sys/class/tty",
                                    const std::string& devDir = "/dev");

// $TARN_VIRTUAL_PORTS_DIR, else $XDG_RUNTIME_DIR/tarn-virtual-ports, else
// /tmp/tarn-virtual-ports-<uid>.
std::string VirtualPortsDir();

// The virtual ports directory when it may be used, else "" (with the reason in
// *why). The folder named by TARN_VIRTUAL_PORTS_DIR is the user's choice and
// is used as it is; a fallback folder only when it is a real folder owned by
// this user with mode 0700. `create` makes a missing folder so.
std::string UsableVirtualPortsDir(bool create, std::string* why);

// False when `pid` names a process that no longer exists (0 and below: true).
bool ServerAlive(long pid);

// The serving side, for the virtual kit and the tests: defined in the
// platform_serving library, which no product library links.
//
// Writes <dir>/<name>.port for `info` (path, description, manufacturer, serial,
// vid, pid) and the calling process as its server; creates the directory when
// needed. Refuses (returns "", the reason in *why) when the directory is not
// usable or a live server other than this process holds the name. Returns the
// file path.
std::string RegisterVirtualPort(const std::string& name, const PortInfo& info,
                                std::string* why = nullptr);
void UnregisterVirtualPort(const std::string& portFile);

}  // namespace platform
