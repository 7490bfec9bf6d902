/*
 * Fills a FileStatus from stat and access, and formats times in asctime form.
 */
#include "platform/FileStatus.h"

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool GetFileStatus(const std::string& path, FileStatus& status) {
    // Reset first, so a failed stat leaves exists and every other field at its default.
    status = FileStatus{};
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    status.exists = true;
    status.isDirectory = S_ISDIR(st.st_mode);
    status.isRegular = S_ISREG(st.st_mode);
    // access checks the real user's permissions, not the effective ones.
    status.readable = ::access(path.c_str(), R_OK) == 0;
    status.writable = ::access(path.c_str(), W_OK) == 0;
    status.size = static_cast<uint64_t>(st.st_size);
    status.modified = st.st_mtime;
    return true;
}

std::string AscTime(std::time_t t) {
    struct tm lt {};
    localtime_r(&t, &lt);
    char buf[64];
    if (!asctime_r(&lt, buf)) return std::string();
    std::string s(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

std::string AscTimeNow() { return AscTime(std::time(nullptr)); }

}  // namespace platform
