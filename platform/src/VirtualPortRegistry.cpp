// The serving side of the virtual ports directory (vkit-serial, tests).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/PortLister.h"

namespace platform {

namespace {

// The server recorded in an existing entry (0 when none or unreadable).
long EntryServer(const std::string& file) {
    // Stops at the first "server=" line; a missing file, or one without that line, yields 0.
    std::ifstream f(file);
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("server=", 0) == 0) return std::strtol(line.c_str() + 7, nullptr, 10);
    return 0;
}

}  // namespace

std::string RegisterVirtualPort(const std::string& name, const PortInfo& info, std::string* why) {
    const std::string dir = UsableVirtualPortsDir(true, why);
    if (dir.empty()) return std::string();
    const std::string file = dir + "/" + name + ".port";
    const long holder = EntryServer(file);
    // Re-registering a name this process already holds, or one whose recorded server is gone, goes
    // ahead and overwrites the entry; only a live other process blocks it.
    if (holder > 0 && holder != ::getpid() && ServerAlive(holder)) {
        if (why) *why = "the name is held by the running server " + std::to_string(holder);
        return std::string();
    }
    // The temporary name carries the process id, so two servers writing the same entry do not
    // share a temporary file; rename then replaces the entry in one step.
    const std::string tmp = file + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream f(tmp, std::ios::trunc);
        if (!f) {
            if (why) *why = "cannot write " + tmp;
            return std::string();
        }
        f << "path=" << info.path << "\n";
        if (!info.description.empty()) f << "description=" << info.description << "\n";
        if (!info.manufacturer.empty()) f << "manufacturer=" << info.manufacturer << "\n";
        if (!info.serialNumber.empty()) f << "serial=" << info.serialNumber << "\n";
        if (info.hasUsbIds) {
            char ids[64];
            // Ids are written as four hex digits with a 0x prefix, a form ParseHex16 in the lister
            // accepts.
            std::snprintf(ids, sizeof ids, "vid=0x%04X\npid=0x%04X\n", info.vid, info.pid);
            f << ids;
        }
        f << "server=" << ::getpid() << "\n";
        if (!f.flush()) {
            if (why) *why = "cannot write " + tmp;
            std::remove(tmp.c_str());
            return std::string();
        }
    }
    // Listers never see a half-written entry.
    if (std::rename(tmp.c_str(), file.c_str()) != 0) {
        if (why) *why = "cannot rename " + tmp;
        std::remove(tmp.c_str());
        return std::string();
    }
    // The returned path is what UnregisterVirtualPort expects later.
    return file;
}

void UnregisterVirtualPort(const std::string& portFile) {
    // Only our own entry: a server that replaced us keeps its.
    if (portFile.empty()) return;
    const long holder = EntryServer(portFile);
    // An entry without a server line (holder 0) is removed as well.
    if (holder == 0 || holder == ::getpid()) std::remove(portFile.c_str());
}

}  // namespace platform
