// Intel hex reader: the file contents as the programmer's -W option and its
// Load menu read them, into a 64 KiB image filled with 0xFF.
#include <cstdint>

#include "FuzzSupport.h"
#include "Intel_Hex_File_Buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzzsupport::ScratchPath("input.hex");
    fuzzsupport::WriteFile(path, data, size);
    Intel_Hex_File_Buffer image(0x10000);
    image.Fill_Byte(0xFF);
    try {
        image.Read_Intel_Hex_File(path);
    } catch (const Intel_Hex_File_Error&) {
        // An invalid hex digit: the programmer reports it as a fatal error.
    }
    return 0;
}
