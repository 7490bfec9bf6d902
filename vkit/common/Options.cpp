/*
 * Parses device specs and comma-separated lists from text, and reads plain, integer or escaped
 * option values from a spec; LatencyFromEnvironment reads the shared reply latency from the
 * environment.
 */
#include "Options.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace vkit {

std::string DeviceSpec::Get(const std::string& key, const std::string& def) const {
    auto it = options.find(key);
    return it == options.end() ? def : it->second;
}

long DeviceSpec::GetInt(const std::string& key, long def) const {
    auto it = options.find(key);
    // An empty value counts as absent. strtol with base 0 takes decimal, 0x hex, and a leading 0
    // as octal, so 010 reads 8; any trailing character gives def.
    if (it == options.end() || it->second.empty()) return def;
    char* end = nullptr;
    long v = std::strtol(it->second.c_str(), &end, 0);
    return (end && *end == '\0') ? v : def;
}

std::string DeviceSpec::GetEscaped(const std::string& key, const std::string& def) const {
    auto it = options.find(key);
    if (it == options.end()) return def;
    const std::string& v = it->second;
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        // An escape needs a backslash, x and two hex digits; otherwise the backslash is kept as a
        // plain character and the scan goes on. \x00 yields a NUL byte.
        if (v[i] == '\\' && i + 3 < v.size() && v[i + 1] == 'x') {
            char hex[3] = {v[i + 2], v[i + 3], 0};
            char* end = nullptr;
            long b = std::strtol(hex, &end, 16);
            if (end == hex + 2) {
                out.push_back(static_cast<char>(b));
                i += 3;
                continue;
            }
        }
        out.push_back(v[i]);
    }
    return out;
}

uint32_t LatencyFromEnvironment(const char* who) {
    const char* latency = std::getenv("VKIT_LATENCY_MS");
    // Unset or empty is silently 0; only a malformed value or one above 60000 is reported.
    if (!latency || !*latency) return 0;
    char* end = nullptr;
    unsigned long v = std::strtoul(latency, &end, 10);
    if (end && *end == '\0' && v <= 60000) return static_cast<uint32_t>(v);
    std::fprintf(stderr, "%s: VKIT_LATENCY_MS='%s' ignored\n", who, latency);
    return 0;
}

DeviceSpec ParseDeviceSpec(const std::string& text) {
    DeviceSpec spec;
    std::stringstream ss(text);
    std::string item;
    bool first = true;
    while (std::getline(ss, item, ':')) {
        // The first field is the kind even when empty. Later empty fields are skipped, a later
        // duplicate key overwrites an earlier one, and only the first '=' splits, so a value may
        // hold '='.
        if (first) {
            spec.kind = item;
            first = false;
            continue;
        }
        if (item.empty()) continue;
        auto eq = item.find('=');
        if (eq == std::string::npos)
            spec.options[item] = "1";
        else
            spec.options[item.substr(0, eq)] = item.substr(eq + 1);
    }
    return spec;
}

std::vector<DeviceSpec> ParseDeviceList(const std::string& text) {
    std::vector<DeviceSpec> list;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ',')) {
        while (!item.empty() && item.front() == ' ') item.erase(item.begin());
        while (!item.empty() && item.back() == ' ') item.pop_back();
        if (!item.empty()) list.push_back(ParseDeviceSpec(item));
    }
    return list;
}

}  // namespace vkit
