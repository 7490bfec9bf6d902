/*
 * Runs TarnJTAG_Standalone as a shell child inside a private temporary directory and reads back
 * what it leaves behind. Run builds one shell command: it enters the directory, picks the D2XX
 * library or the open-source backend through environment variables, points the virtual kit at the
 * state directory and redirects stdin and stdout/stderr to files. Around that command it measures
 * wall time and children's CPU time. MakeImage writes seeded random images as .bin and, through
 * objcopy, .hex; Flash and Cpu read the files the virtual target kept per device in the state
 * directory. The state directory is created once, in the constructor.
 */
#include "program_runner.h"

#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>

namespace jtagtest {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Each search restarts one character after the last match, so overlapping matches count: "aa"
    // occurs twice in "aaa".
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

ProgramRunner::ProgramRunner() : dir_(tmp_.Path()) {
    if (!dir_.empty()) ::mkdir(StateDir().c_str(), 0700);
}

RunResult ProgramRunner::Run(const std::string& args, const std::string& vkitDevices,
                             const std::string& input, bool trace) const {
    WriteFile(Path("stdin.txt"), input);
    // Without TARN_FTD2XX_LIBRARY the program chooses libtarn_ftdi.so, whose
    // libftdi1 finds the virtual bus first in the library path.
    const std::string backend =
        openBackend_ ? "unset TARN_FTD2XX_LIBRARY; LD_LIBRARY_PATH='" TARN_LIB_DIR "/vkit-usb' "
                     : "TARN_FTD2XX_LIBRARY='" TARN_LIB_DIR "/libvkit_ftd2xx.so' ";
    // Every environment value is placed in single quotes. The args string is appended unquoted, so
    // the shell splits it into several options and honours any quoting inside it.
    std::string cmd = "cd '" + dir_ + "' && " + backend + "VKIT_DEVICES='" + vkitDevices +
                      "' VKIT_STATE_DIR='" + StateDir() + "' ";
    // When tracing is off, VKIT_TRACE is set to an empty value, so a value inherited from the
    // test's own environment is not passed on.
    cmd += trace ? "VKIT_TRACE='" + Path("trace.txt") + "' " : "VKIT_TRACE= ";
    cmd += "TARNCOMM_TRACE= '" TARN_BIN_DIR "/TarnJTAG_Standalone' " + args +
           " < stdin.txt > stdout.txt 2>&1";
    RunResult r;
    // RUSAGE_CHILDREN totals all waited-for children of this process. The difference of two
    // readings taken around system() therefore gives the CPU time of this one run's shell and
    // programmer.
    const auto cpuOfChildren = [] {
        rusage u{};
        getrusage(RUSAGE_CHILDREN, &u);
        return u.ru_utime.tv_sec + u.ru_stime.tv_sec +
               (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
    };
    const double cpuBefore = cpuOfChildren();
    const auto wallBefore = std::chrono::steady_clock::now();
    const int status = std::system(cmd.c_str());
    r.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    r.cpuSeconds = cpuOfChildren() - cpuBefore;
    // A child that did not exit normally, for example one killed by a signal, is reported as -1.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.output = ReadFile(Path("stdout.txt"));
    return r;
}

std::vector<uint8_t> ProgramRunner::MakeImage(const std::string& name, size_t size,
                                              unsigned seed) const {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    WriteFile(Path(name + ".bin"), std::string(bytes.begin(), bytes.end()));
    // objcopy converts the raw bytes into Intel hex with data starting at address 0, which is the
    // layout ExpectFlashHolds compares against.
    std::system(("cd '" + dir_ + "' && objcopy -I binary -O ihex " + name + ".bin " + name + ".hex")
                    .c_str());
    return bytes;
}

std::vector<uint8_t> ProgramRunner::Flash(int index) const {
    const std::string s = ReadFile(StateDir() + "/dev" + std::to_string(index) + "-flash.bin");
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Cuts the output at the last "\nRun time: ", drops trailing newlines and returns the text from
// the latest of the three end markers onwards. For "...\nSuccess.\nRun time: 2s", head ends in
// "\nSuccess.", `at` points at that newline, and the result is "Success.".
std::string RunResult::LastWords() const {
    const size_t end = output.rfind("\nRun time: ");
    std::string head = output.substr(0, end == std::string::npos ? output.size() : end);
    while (!head.empty() && head.back() == '\n') head.pop_back();
    const size_t fatal = head.rfind("*** Fatal Error: ");
    const size_t success = head.rfind("\nSuccess.");
    const size_t failed = head.rfind("\nFailed: ");
    size_t at = std::string::npos;
    for (size_t p : {fatal, success, failed})
        if (p != std::string::npos && (at == std::string::npos || p > at)) at = p;
    if (at == std::string::npos) return "";
    if (head[at] == '\n') ++at;
    return head.substr(at);
}

std::string ProgramRunner::Cpu(int index) const {
    const std::string s = ReadFile(StateDir() + "/dev" + std::to_string(index) + "-cpu.txt");
    // Returns the text after "cpu=" up to the next newline. If no newline follows, end is npos and
    // substr takes the rest of the file.
    const size_t at = s.find("cpu="), end = s.find('\n', at);
    return at == std::string::npos ? "" : s.substr(at + 4, end - at - 4);
}

}  // namespace jtagtest
