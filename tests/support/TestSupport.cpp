/*
 * Provides POSIX helpers for the tests: TempDir makes a unique folder with mkdtemp and deletes it
 * depth-first, VirtualPortsSandbox points the port environment variables at one such folder, and
 * VkitSerialProcess forks vkit-serial and takes the first line of its output as the
 * pseudo-terminal path. Stopping sends SIGTERM and reaps the child.
 */
#include "TestSupport.h"

#include <ftw.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace testsupport {

namespace {
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
    std::remove(path);
    return 0;
}
}  // namespace

TempDir::TempDir(const char* prefix) {
    std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
    // When mkdtemp fails, path_ stays empty, so Ok() is false and the destructor removes nothing.
    if (mkdtemp(&tmpl[0])) path_ = tmpl;
}

TempDir::~TempDir() {
    if (path_.empty() || std::getenv("TARN_KEEP_TEST_DIRS")) return;
    // FTW_DEPTH visits each folder's entries before the folder, so each folder is empty by the
    // time it is removed; FTW_PHYS stops links from being followed.
    nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

VirtualPortsSandbox::VirtualPortsSandbox() : dir_("tarn-ports") {
    setenv("TARN_VIRTUAL_PORTS_DIR", dir_.Path().c_str(), 1);
    setenv("TARN_SERIAL_PORTS", "virtual", 1);
}

VkitSerialProcess::VkitSerialProcess(const std::string& board, const std::string& name) {
    int out[2];
    if (pipe(out) != 0) return;
    const std::string program = std::string(TARN_BIN_DIR) + "/vkit-serial";
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        if (name.empty())
            execl(program.c_str(), program.c_str(), "--board", board.c_str(),
                  static_cast<char*>(nullptr));
        else
            execl(program.c_str(), program.c_str(), "--board", board.c_str(), "--name",
                  name.c_str(), static_cast<char*>(nullptr));
        // Reached only if exec fails; the pipe then closes with no line, so path_ stays empty.
        _exit(127);
    }
    close(out[1]);
    // The first line is the pseudo-terminal's path; the entry is registered by then.
    char c;
    while (pid_ > 0 && read(out[0], &c, 1) == 1 && c != '\n') path_.push_back(c);
    close(out[0]);
}

VkitSerialProcess::~VkitSerialProcess() { Stop(); }

void VkitSerialProcess::Stop() {
    // Resetting pid_ afterwards lets Stop run again, as the destructor does, without touching any
    // process.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

}  // namespace testsupport
