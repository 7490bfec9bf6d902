// Board options as written after the kind: "module:fw=1.5.43:native=0".
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vkit {

struct DeviceSpec {
    std::string kind;
    int index = -1;  // D2XX device index when the device sits in VKIT_DEVICES
    std::map<std::string, std::string> options;

    bool Has(const std::string& key) const { return options.count(key) != 0; }
    std::string Get(const std::string& key, const std::string& def = "") const;
    // Decimal or 0x-prefixed hexadecimal; `def` when absent or malformed.
    long GetInt(const std::string& key, long def) const;
    // The value with \xHH escapes decoded (how a value carries ':' ',' or a NUL byte).
    std::string GetEscaped(const std::string& key, const std::string& def = "") const;
};

// VKIT_LATENCY_MS: the reply latency every simulated device adds (0 when unset);
// a malformed value is reported on stderr with `who` and ignored.
uint32_t LatencyFromEnvironment(const char* who);

// "kind:key=value:key=value"; a bare key reads as "1".
DeviceSpec ParseDeviceSpec(const std::string& text);
// Comma-separated list, empty items skipped.
std::vector<DeviceSpec> ParseDeviceList(const std::string& text);

}  // namespace vkit
