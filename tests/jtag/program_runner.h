// Runs TarnJTAG_Standalone as a child process on the virtual kit, in a private
// working directory with its own VKIT_STATE_DIR.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace jtagtest {

struct RunResult {
    int exitCode = -1;
    std::string output;  // standard output and standard error
    double wallSeconds = 0;
    double cpuSeconds = 0;  // user + system time of the program
    // The line that says how the run ended (the last "*** Fatal Error: " or "Success."
    // line before the run time), empty when there is none.
    std::string LastWords() const;
};

class ProgramRunner {
  public:
    ProgramRunner();
    ProgramRunner(const ProgramRunner&) = delete;
    ProgramRunner& operator=(const ProgramRunner&) = delete;

    // Runs go through the open-source backend (libtarn_ftdi.so on libftdi1) and
    // the virtual USB bus instead of libvkit_ftd2xx.so.
    void UseOpenSourceBackend() { openBackend_ = true; }

    const std::string& Dir() const { return dir_; }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    std::string StateDir() const { return Path("state"); }

    // Runs the program with `args` (shell words) on the devices of `vkitDevices`;
    // `input` is its standard input. VKIT_TRACE goes to trace.txt when `trace`.
    RunResult Run(const std::string& args, const std::string& vkitDevices,
                  const std::string& input = "", bool trace = false) const;

    // Random bytes written as <name>.bin and, through objcopy, <name>.hex.
    std::vector<uint8_t> MakeImage(const std::string& name, size_t size, unsigned seed) const;

    // The flash the target kept for device `index`.
    std::vector<uint8_t> Flash(int index = 0) const;
    // What the target's CPU was doing when the program ended: "application",
    // "bootloader", "debug" or "held" (empty when the target was never opened).
    std::string Cpu(int index = 0) const;

  private:
    testsupport::TempDir tmp_{"tarn-jtag"};
    std::string dir_;
    bool openBackend_ = false;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
size_t Count(const std::string& text, const std::string& what);

}  // namespace jtagtest
