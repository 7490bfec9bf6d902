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
};

// Real ports first (sorted by device name), then virtual entries in file-name
// order, skipping entries whose path does not exist. With TARN_SERIAL_PORTS=virtual
// only the virtual entries are listed. comName is assigned in that order.
std::vector<PortInfo> ListSerialPorts();

// The real ports alone (no COM names), from a tty class folder and device folder
// other than the system's when tests present a sysfs layout of their own.
std::vector<PortInfo> ListRealPorts(const std::string& sysClassTty = "/sys/class/tty",
                                    const std::string& devDir = "/dev");

// $TARN_VIRTUAL_PORTS_DIR, else $XDG_RUNTIME_DIR/tarn-virtual-ports, else
// /tmp/tarn-virtual-ports-<uid>.
std::string VirtualPortsDir();

// Writes <dir>/<name>.port for `info` (path, description, manufacturer, serial,
// vid, pid); creates the directory when needed. Returns the file path or "".
std::string RegisterVirtualPort(const std::string& name, const PortInfo& info);
void UnregisterVirtualPort(const std::string& portFile);

}  // namespace platform
