/*
 * Gives the fuzz targets one private scratch folder, made by the first ScratchDir call and removed
 * with everything in it when the static Scratch is destroyed at exit. ScratchPath and WriteFile
 * build on that folder, and Pieces::Next cuts an input into length-prefixed pieces.
 */
#include "FuzzSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace fuzzsupport {

namespace {

struct Scratch {
    std::string path;
    Scratch() {
        // Every run writes its input to a file: memory-backed /dev/shm keeps
        // that (and the serial port's lock file sync) off the disk.
        std::error_code ec;
        // A set TMPDIR wins over /dev/shm, which is used only when writable; otherwise the system
        // temp folder is used.
        std::filesystem::path base = std::getenv("TMPDIR") ? std::filesystem::temp_directory_path()
                                     : ::access("/dev/shm", W_OK) == 0
                                         ? std::filesystem::path("/dev/shm")
                                         : std::filesystem::temp_directory_path(ec);
        std::string pattern = (base / "tarn-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        path = pattern;
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

const std::string& ScratchDir() {
    static Scratch scratch;
    return scratch.path;
}

std::string ScratchPath(const std::string& name) {
    return ScratchDir() + "/" + name;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // With size zero, fwrite is skipped and the file is left empty.
    if (!f || (size && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) {
        std::perror(path.c_str());
        std::abort();
    }
}

std::vector<uint8_t> Pieces::Next() {
    if (pos_ >= size_) return {};
    const size_t n = data_[pos_++];
    // For input {3, x, y}, the length byte asks for 3, but only 2 remain, so the piece is {x, y}
    // and pos_ ends at size_.
    const size_t take = n < size_ - pos_ ? n : size_ - pos_;
    std::vector<uint8_t> piece(data_ + pos_, data_ + pos_ + take);
    pos_ += take;
    return piece;
}

}  // namespace fuzzsupport
