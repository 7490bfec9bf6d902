// Shared test fixtures' building blocks.
#pragma once
#include <sys/types.h>

#include <string>

namespace testsupport {

// A fresh folder under /tmp, removed with everything in it on destruction
// (kept when TARN_KEEP_TEST_DIRS is set, to look at after a failure).
class TempDir {
public:
    explicit TempDir(const char* prefix = "tarn-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    bool Ok() const { return !path_.empty(); }

private:
    std::string path_;
};

// A private virtual ports directory for this process (TARN_VIRTUAL_PORTS_DIR),
// with only virtual ports listed (TARN_SERIAL_PORTS=virtual), so parallel tests
// never meet and the machine's own ports are never touched.
class VirtualPortsSandbox {
public:
    VirtualPortsSandbox();
    const std::string& Path() const { return dir_.Path(); }
    bool Ok() const { return dir_.Ok(); }

private:
    TempDir dir_;
};

// vkit-serial serving `board` (kind and options, "module:fw=1.5.43") as a child
// process; the constructor returns once the port is registered. Stopped with
// SIGTERM on destruction, which removes its ports entry. `name` is the entry's
// name (vkit-serial's --name; default: the board kind).
class VkitSerialProcess {
public:
    explicit VkitSerialProcess(const std::string& board, const std::string& name = "");
    ~VkitSerialProcess();
    VkitSerialProcess(const VkitSerialProcess&) = delete;
    VkitSerialProcess& operator=(const VkitSerialProcess&) = delete;
    // The pseudo-terminal's path; empty when the board did not start.
    const std::string& Path() const { return path_; }
    bool Started() const { return !path_.empty(); }
    void Stop();

private:
    pid_t pid_ = -1;
    std::string path_;
};

}  // namespace testsupport
