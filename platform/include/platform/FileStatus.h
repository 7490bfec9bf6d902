// File status queries.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>

namespace platform {

struct FileStatus {
    bool exists = false;
    bool isDirectory = false;
    bool isRegular = false;
    bool readable = false;
    bool writable = false;
    uint64_t size = 0;
    std::time_t modified = 0;
};

// False (and exists=false) when the path cannot be examined.
bool GetFileStatus(const std::string& path, FileStatus& status);
// Local time in the classic ctime/asctime form without the trailing newline
// ("Sun Dec 13 10:04:05 2026", 24 characters).
std::string AscTime(std::time_t t);
std::string AscTimeNow();

}  // namespace platform
