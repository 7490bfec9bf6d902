// What the fuzz targets share: a private scratch folder, writing an input to a
// file there (the readers under test take file names), and a quiet Qt.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzsupport {

// A folder of this process's own, made on first use and removed at exit.
const std::string& ScratchDir();
// ScratchDir()/name.
std::string ScratchPath(const std::string& name);
// Replaces the file with the bytes; aborts when it cannot (a broken harness
// must not pass for a quiet parser).
void WriteFile(const std::string& path, const uint8_t* data, size_t size);

// Splits an input into pieces: each piece is a length byte followed by that
// many bytes (cut at the end of the input). Lets one input carry a sequence of
// replies or writes.
class Pieces {
  public:
    Pieces(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Empty() const { return pos_ >= size_; }
    // The next piece; empty at the end.
    std::vector<uint8_t> Next();
    // One byte, 0 at the end.
    uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace fuzzsupport
