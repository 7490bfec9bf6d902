// Intel hex round trip: an image read from any file, written back and read
// again, holds the same bytes. The writer puts the loaded range out as
// swapped 16-bit words (the target stores words high byte first), so the file
// read back holds exactly those swapped words.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "FuzzSupport.h"
#include "Intel_Hex_File_Buffer.h"

namespace {

constexpr uint32_t kImageSize = 0x10000;

bool Read(Intel_Hex_File_Buffer& image, const std::string& path) {
    image.Fill_Byte(0xFF);
    try {
        return image.Read_Intel_Hex_File(path);
    } catch (const Intel_Hex_File_Error&) {
        return false;
    }
}

[[noreturn]] void Fail(const char* what, uint32_t address, int expected, int got) {
    std::fprintf(stderr, "hex round trip: %s at 0x%X: expected 0x%02X, read back 0x%02X\n", what,
                 address, expected, got);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string in = fuzzsupport::ScratchPath("input.hex");
    static const std::string out = fuzzsupport::ScratchPath("written.hex");
    fuzzsupport::WriteFile(in, data, size);

    Intel_Hex_File_Buffer first(kImageSize);
    if (!Read(first, in)) return 0;

    // What the writer promises to put into the file: the image, with the words
    // of the loaded range swapped.
    std::vector<uint8_t> loaded(kImageSize);
    for (uint32_t a = 0; a < kImageSize; ++a) loaded[a] = first.Get_Byte(a);
    std::vector<uint8_t> expected = loaded;
    for (uint64_t a = first.loaded_addr_min; a < first.loaded_addr_max && a + 1 < kImageSize;
         a += 2)
        std::swap(expected[a], expected[a + 1]);
    bool anyData = false;
    for (uint8_t b : expected) anyData = anyData || b != 0xFF;

    if (!first.Write_Intel_Hex_File(out, 0, kImageSize)) Fail("write failed", 0, 0, 0);
    // Writing leaves the image itself as it was.
    for (uint32_t a = 0; a < kImageSize; ++a) {
        if (first.Get_Byte(a) != loaded[a])
            Fail("image changed by writing", a, loaded[a], first.Get_Byte(a));
    }
    Intel_Hex_File_Buffer second(kImageSize);
    const bool readBack = Read(second, out);
    // Records of all 0xFF are left out: an image of nothing but 0xFF gives a
    // file without data records, which the reader refuses.
    if (readBack != anyData) Fail("written file read back", 0, anyData, readBack);
    for (uint32_t a = 0; a < kImageSize; ++a) {
        if (second.Get_Byte(a) != expected[a]) Fail("byte", a, expected[a], second.Get_Byte(a));
    }
    return 0;
}
