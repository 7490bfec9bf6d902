/*
 * Holds a fixed-size byte image and moves it to and from Intel hex and raw binary files, with a
 * hex dump and a CRC over any range. Both readers first check the path through Report_File_Status,
 * then fill the image and set loaded_addr_min and loaded_addr_max. Write_Intel_Hex_File uses that
 * range to write its words byte-swapped, so it depends on a read having set the range. Ranges are
 * summed in 64 bits so that start plus count cannot wrap.
 */
#include "Intel_Hex_File_Buffer.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

#include "platform/Console.h"
#include "platform/FileStatus.h"

using platform::ConsolePrintf;

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const {
        // Lets FilePtr close the file on every early return.
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Room for the longest valid record plus a line end and a few trailing blanks.
constexpr size_t kLineBufferChars = Intel_Hex_File_Buffer::kMaxRecordChars + 16;

// kEnd means that not a single character was read, so an empty line ending in LF still gives kLine
// with an empty string.
enum class LineRead { kLine, kEnd, kTooLong, kError };

// Reads one line without its line end and trailing blanks. A line ends at LF, CR or
// CR LF, whichever the file uses. A line longer than `max` characters is consumed whole
// and reported as kTooLong with its first `max` kept.
LineRead Read_Line(std::FILE* f, std::string& line, size_t max) {
    line.clear();
    int c;
    bool any = false;
    bool tooLong = false;
    while ((c = std::getc(f)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (c == '\r') {
            // After a CR the next character is peeked: an LF belongs to the same line end, and
            // anything else is pushed back for the next line.
            const int next = std::getc(f);
            if (next != '\n' && next != EOF) std::ungetc(next, f);
            break;
        }
        if (line.size() < max) {
            line.push_back(static_cast<char>(c));
        } else {
            // Characters past max are read and dropped, so the next call starts on the following
            // line.
            tooLong = true;
        }
    }
    // A read error is reported even when part of a line came in.
    if (std::ferror(f)) return LineRead::kError;
    if (!any) return LineRead::kEnd;
    if (tooLong) return LineRead::kTooLong;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    return LineRead::kLine;
}

bool Is_Blank(char c) {
    return c == ' ' || c == '\t';
}

// Lines that are not records are skipped with a warning; a file of garbage would
// print one per line, so only the first few are shown.
constexpr unsigned kMaxSkipWarnings = 5;

}  // namespace

// The () zero-fills the array; if allocation fails, length_ becomes 0 and the buffer behaves as
// empty.
Intel_Hex_File_Buffer::Intel_Hex_File_Buffer(uint32_t size)
    : data_(new (std::nothrow) uint8_t[size]()), length_(data_ ? size : 0) {}

void Intel_Hex_File_Buffer::Fill_Range(uint32_t start, uint32_t count, uint8_t value) {
    // Summed in 64 bits: start 0xFFFFFFF0 with count 0x20 gives end 0x100000010, which is then
    // clipped to length_ instead of wrapping to 0x10.
    const uint64_t end = std::min<uint64_t>(uint64_t{start} + count, length_);
    for (uint64_t a = start; a < end; ++a) data_[a] = value;
}

void Intel_Hex_File_Buffer::Dump(uint32_t start, uint32_t count) const {
    const uint64_t end = std::min<uint64_t>(uint64_t{start} + count, length_);
    // Each line shows sixteen bytes. A short last line is padded with three spaces per missing
    // byte so the character column stays aligned, and only printable ASCII 0x20 to 0x7E shows as
    // itself.
    for (uint64_t line = start; line < end; line += 16) {
        char text[16];
        std::string out;
        std::snprintf(text, sizeof text, "0x%4.4x:", static_cast<unsigned>(line));
        out += text;
        for (uint64_t a = line; a < line + 16; ++a) {
            if (a < end) {
                std::snprintf(text, sizeof text, " %2.2x", data_[a]);
                out += text;
            } else {
                out += "   ";
            }
        }
        out += "  ";
        for (uint64_t a = line; a < line + 16 && a < end; ++a) {
            const uint8_t b = data_[a];
            out += (b >= 0x20 && b <= 0x7E) ? static_cast<char>(b) : '.';
        }
        out += '\n';
        platform::ConsoleWrite(out);
    }
}

uint8_t Intel_Hex_File_Buffer::Hex_Digit_Value(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    // Any other character raises Intel_Hex_File_Error, which passes out of Read_Intel_Hex_File
    // through byteAt.
    throw Intel_Hex_File_Error(kInvalidHexDigit);
}

// Prints what it finds and sets size only on success. It returns false for a missing path, a
// directory, anything that is not a regular file, or an unreadable file.
bool Intel_Hex_File_Buffer::Report_File_Status(const char* reader, const std::string& filename,
                                               uint64_t& size) const {
    const char* name = filename.c_str();
    ConsolePrintf("Intel_Hex_File_Buffer::%s performing _wstat(%s):\n", reader, name);
    platform::FileStatus st;
    if (!platform::GetFileStatus(filename, st)) {
        ConsolePrintf("Intel_Hex_File_Buffer::%s FAIL: _wstat(%s) failed.\n", reader, name);
        return false;
    }
    // Reading a directory fails anyway; anything else that is not a regular file
    // (terminal, FIFO, /dev/zero) could block or never end.
    if (st.isDirectory) {
        ConsolePrintf("%s is a directory, not a file.\n", name);
        return false;
    }
    if (!st.isRegular) {
        ConsolePrintf("%s is a device, not a file.\n", name);
        return false;
    }
    ConsolePrintf("%s is an ordinary file.\n", name);
    if (!st.readable) {
        ConsolePrintf("%s is not readable.\n", name);
        return false;
    }
    ConsolePrintf("%s is readable.\n", name);
    if (st.writable) ConsolePrintf("%s is writeable.\n", name);
    ConsolePrintf("%s Size of file in bytes: %llu\n", name,
                  static_cast<unsigned long long>(st.size));
    ConsolePrintf("%s Time file last opened: %s\n", name, platform::AscTime(st.modified).c_str());
    size = st.size;
    return true;
}

bool Intel_Hex_File_Buffer::Read_Intel_Hex_File(const std::string& filename) {
    uint64_t size = 0;
    if (!Report_File_Status("Read_Intel_Hex_File", filename, size)) return false;
    // The range is reset only once the status check passes, so a read that fails later leaves it
    // at 0 to 0 rather than at the previous file's values.
    loaded_addr_min = 0;
    loaded_addr_max = 0;
    FilePtr f(std::fopen(filename.c_str(), "r"));
    if (!f) {
        ConsolePrintf("Intel_Hex_File_Buffer::Read_Intel_Hex_File FAIL -- cannot open file %s\n",
                      filename.c_str());
        return false;
    }

    // A UTF-8 byte-order mark is skipped; UTF-16 text is no hex file.
    const int b0 = std::getc(f.get()), b1 = std::getc(f.get());
    if ((b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF)) {
        ConsolePrintf("\n*** %s is UTF-16 text; an Intel hex file is plain ASCII\n",
                      filename.c_str());
        return false;
    }
    // The third byte is read only after EF BB. Unless all three bytes form the UTF-8 mark, the
    // file is rewound so that no byte of the first record is lost.
    const int b2 = b0 == 0xEF && b1 == 0xBB ? std::getc(f.get()) : EOF;
    if (!(b0 == 0xEF && b1 == 0xBB && b2 == 0xBF)) {
        std::rewind(f.get());
    }

    std::string line;
    line.reserve(kLineBufferChars);
    // The last extended address record: a segment (02) base, within which offsets wrap
    // at 64 KiB as in 16-bit files, or a linear (04) base, on which they run on.
    uint32_t base = 0;
    bool linear = false;
    unsigned dataRecords = 0, skipped = 0;
    for (unsigned lineNumber = 1;; ++lineNumber) {
        const LineRead r = Read_Line(f.get(), line, kLineBufferChars);
        if (r == LineRead::kEnd) break;
        if (r == LineRead::kError) {
            ConsolePrintf("Intel_Hex_File_Buffer::Read_Intel_Hex_File FAIL -- read error in %s\n",
                          filename.c_str());
            return false;
        }
        size_t first = 0;
        while (first < line.size() && Is_Blank(line[first])) ++first;
        if (first == line.size()) continue;  // an empty line
        if (line[first] != ':') {
            if (++skipped <= kMaxSkipWarnings)
                ConsolePrintf("\n*** Warning: line %u is not an Intel hex record; skipped\n",
                              lineNumber);
            continue;
        }
        line.erase(0, first);
        // The too-long check comes only after the ':' test, so an overlong line that is not a
        // record is just skipped with a warning.
        if (r == LineRead::kTooLong || line.size() > kMaxRecordChars) {
            ConsolePrintf(
                "\n*** Record too long in Intel_Hex_File_Buffer::Read_Intel_Hex_File ***\n"
                "   Line %u has more than %u characters\n",
                lineNumber, kMaxRecordChars);
            return false;
        }

        // Every pair is checked against the line's length before it is read.
        const auto byteAt = [&line](size_t pos) {
            return static_cast<uint8_t>(Hex_Digit_Value(line[pos]) << 4 |
                                        Hex_Digit_Value(line[pos + 1]));
        };
        // A line of fewer than three characters reads as count 0, whose 11 needed characters then
        // fail the length test. For count 0x10, needed is 1 + 2 + 4 + 2 + 32 + 2 = 43: colon,
        // count, address, type, data and checksum.
        const uint8_t count = line.size() >= 3 ? byteAt(1) : 0;
        const size_t needed = 11 + 2 * size_t{count};
        if (line.size() < needed) {
            ConsolePrintf(
                "\n*** Record shorter than its byte count in "
                "Intel_Hex_File_Buffer::Read_Intel_Hex_File ***\n"
                "   Byte count = 0x%2.2X needs %zu characters, line %u has %zu\n"
                "   Line: \"%s\"\n",
                count, needed, lineNumber, line.size(), line.c_str());
            return false;
        }
        // Whatever follows the checksum means the line is not what its count says.
        if (line.size() > needed) {
            ConsolePrintf(
                "\n*** Characters after the checksum in "
                "Intel_Hex_File_Buffer::Read_Intel_Hex_File ***\n"
                "   Line %u: \"%s\"\n",
                lineNumber, line.c_str());
            return false;
        }
        const uint16_t offset = static_cast<uint16_t>(byteAt(3) << 8 | byteAt(5));
        const uint8_t type = byteAt(7);
        // The sum starts as minus every header byte and loses each data byte, so it equals the
        // checksum exactly when all bytes of the record add to 0 modulo 256. For :00000001FF the
        // sum is 0 - 1 = 0xFF.
        uint8_t sum = static_cast<uint8_t>(0 - count - byteAt(3) - byteAt(5) - type);
        // 255 entries hold the largest count that one byte can give.
        uint8_t data[255];
        for (size_t i = 0; i < count; ++i) {
            data[i] = byteAt(9 + 2 * i);
            sum = static_cast<uint8_t>(sum - data[i]);
        }
        const uint8_t checksum = byteAt(9 + 2 * size_t{count});
        if (sum != checksum) {
            ConsolePrintf(
                "\n*** Checksum error in Intel_Hex_File_Buffer::Read_Intel_Hex_File ***\n"
                "   Calculated checksum = 0x%2.2X\n"
                "   Record checksum = 0x%2.2X\n"
                "   Line: \"%s\"\n",
                sum, checksum, line.c_str());
            return false;
        }
        if (type == 2 || type == 4) {
            if (count != 2) {
                ConsolePrintf(
                    "\n*** Extended address record of %u bytes (2 expected) in "
                    "Intel_Hex_File_Buffer::Read_Intel_Hex_File ***\n   Line %u: \"%s\"\n",
                    count, lineNumber, line.c_str());
                return false;
            }
            const uint32_t value = uint32_t{data[0]} << 8 | data[1];
            // A segment value is shifted left by 4 and a linear one by 16, so 02 with 1000 gives
            // base 0x10000, and so does 04 with 0001.
            base = type == 2 ? value << 4 : value << 16;
            linear = type == 4;
            continue;
        }
        // Every other type, the end-of-file record 01 included, is passed over, so reading goes on
        // to the end of the file.
        if (type != 0) continue;
        ++dataRecords;
        // The full address must lie in the image, or the data would land somewhere it
        // does not belong.
        for (size_t i = 0; i < count; ++i) {
            // With base 0x10000 and offset 0xFFFF, byte i = 1 lands at 0x10000 in segment mode,
            // because the 16-bit offset wraps, but at 0x20000 in linear mode.
            const uint64_t address = linear ? uint64_t{base} + offset + i
                                            : uint64_t{base} + static_cast<uint16_t>(offset + i);
            // The whole read stops at the first byte outside the image; bytes from earlier records
            // stay written.
            if (address >= length_) {
                ConsolePrintf(
                    "\n*** Data at address 0x%llX lies beyond the image of 0x%X bytes in "
                    "Intel_Hex_File_Buffer::Read_Intel_Hex_File ***\n   Line %u: \"%s\"\n",
                    static_cast<unsigned long long>(address), length_, lineNumber, line.c_str());
                return false;
            }
            Set_Byte(static_cast<uint32_t>(address), data[i]);
            loaded_addr_max = std::max<uint32_t>(loaded_addr_max, static_cast<uint32_t>(address));
            loaded_addr_min = std::min<uint32_t>(loaded_addr_min, static_cast<uint32_t>(address));
        }
    }
    if (skipped > kMaxSkipWarnings)
        ConsolePrintf("\n*** Warning: %u lines in all were not Intel hex records\n", skipped);
    // A file holding only address and end records, or only skipped lines, counts as a failure.
    if (dataRecords == 0) {
        ConsolePrintf("\n*** %s holds no data records; nothing to load\n", filename.c_str());
        return false;
    }
    return true;
}

bool Intel_Hex_File_Buffer::Read_Binary_File(const std::string& filename) {
    uint64_t size = 0;
    if (!Report_File_Status("Read_Binary_File", filename, size)) return false;
    // At most length_ bytes are read. The rest of a larger file is left unread, and a smaller file
    // leaves the tail of the image as it was.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(length_, size));
    loaded_addr_min = 0;
    loaded_addr_max = 0;
    FilePtr f(std::fopen(filename.c_str(), "rb"));
    if (!f) {
        ConsolePrintf("Intel_Hex_File_Buffer::Read_Binary_File FAIL -- cannot open file %s\n",
                      filename.c_str());
        return false;
    }
    // fread is not called when n is 0. loaded_addr_max becomes the number of bytes read, even when
    // a read error follows.
    const size_t got = n ? std::fread(data_.get(), 1, n, f.get()) : 0;
    loaded_addr_max = static_cast<uint32_t>(got);
    if (std::ferror(f.get())) {
        ConsolePrintf("Intel_Hex_File_Buffer::Read_Binary_File FAIL -- read error in %s\n",
                      filename.c_str());
        return false;
    }
    return true;
}

bool Intel_Hex_File_Buffer::Write_Intel_Hex_File(const std::string& filename, uint32_t start,
                                                 uint32_t count) {
    FilePtr f(std::fopen(filename.c_str(), "w"));
    const auto fail = [&filename] {
        ConsolePrintf("Intel_Hex_File_Buffer::Write_Intel_Hex_File FAIL -- cannot write file %s\n",
                      filename.c_str());
        return false;
    };
    if (!f) return fail();

    // The target stores words high byte first: the loaded range goes out swapped. A copy
    // keeps the buffer untouched, also for an odd last byte without a partner.
    std::vector<uint8_t> image(data_.get(), data_.get() + length_);
    // Pairs run from loaded_addr_min in steps of 2 while the pair starts below loaded_addr_max and
    // lies inside the image. With min 0 and max 4, bytes 0-1 and 2-3 swap and byte 4 stays.
    for (uint64_t a = loaded_addr_min; a < loaded_addr_max && a + 1 < length_; a += 2) {
        std::swap(image[a], image[a + 1]);
    }

    const auto emit = [&f](uint8_t n, uint16_t address, uint8_t type, const uint8_t* bytes) {
        char text[16];
        std::snprintf(text, sizeof text, ":%2.2x%4.4x%2.2x", n, address, type);
        std::string record = text;
        // The checksum adds the count, both address bytes, the type and the data modulo 256, then
        // writes the two's complement of the sum, the same rule the reader checks.
        uint8_t sum = static_cast<uint8_t>(n + (address >> 8) + address + type);
        for (size_t i = 0; i < n; ++i) {
            std::snprintf(text, sizeof text, "%2.2x", bytes[i]);
            record += text;
            sum = static_cast<uint8_t>(sum + bytes[i]);
        }
        std::snprintf(text, sizeof text, "%2.2x", static_cast<uint8_t>(0 - sum));
        record += text;
        record += '\n';
        std::fputs(record.c_str(), f.get());
        platform::ConsoleWrite(record);
    };

    const uint8_t upper[2] = {0x00, 0x00};
    // A linear address record of 0000 opens the file, so a reader starts from base 0.
    emit(2, 0, 4, upper);
    // Records cover the requested range in whole swapped words: a word cut at either
    // end would put its partner byte, not the requested one, into the file.
    const auto inSwappedWord = [this](uint64_t a) {
        return a >= loaded_addr_min && a < loaded_addr_max && a + 1 < length_;
    };
    uint64_t begin = start;
    uint64_t end = std::min<uint64_t>(uint64_t{start} + count, length_);
    if (begin < end) {
        // The range is widened to whole swapped words. With loaded_addr_min 0 and max 0x100, start
        // 3 and count 4 give begin 2 and end 8, since byte 3 pairs with 2 and byte 6 with 7.
        if (begin > loaded_addr_min && (begin - loaded_addr_min) % 2 == 1 &&
            inSwappedWord(begin - 1))
            --begin;
        if ((end - 1 - loaded_addr_min) % 2 == 0 && end - 1 >= loaded_addr_min &&
            inSwappedWord(end - 1))
            ++end;
    }
    for (uint64_t a = begin; a < end; a += 16) {
        const uint8_t n = static_cast<uint8_t>(std::min<uint64_t>(16, end - a));
        const uint8_t* bytes = image.data() + a;
        // A chunk of nothing but 0xFF is left out; the gap is implied by the address of the next
        // record.
        if (std::all_of(bytes, bytes + n, [](uint8_t b) { return b == 0xFF; })) continue;
        emit(n, static_cast<uint16_t>(a), 0, bytes);
    }
    emit(0, 0, 1, nullptr);

    // Both the stream's error flag and the result of fclose are checked, since buffered output may
    // fail only when it is flushed at close.
    const bool ok = !std::ferror(f.get());
    if (std::fclose(f.release()) != 0 || !ok) return fail();
    return true;
}

bool Intel_Hex_File_Buffer::Write_Binary_File(const std::string& filename, uint32_t start,
                                              uint32_t count) {
    // The range is checked before the file is opened, so a bad range creates or truncates no file.
    // Unlike the hex writer, this writer refuses such a range instead of clipping it.
    if (uint64_t{start} + count > length_) {
        ConsolePrintf(
            "Intel_Hex_File_Buffer::Write_Binary_File FAIL -- range 0x%x, length 0x%x lies "
            "outside the buffer of 0x%x bytes\n",
            start, count, length_);
        return false;
    }
    FilePtr f(std::fopen(filename.c_str(), "wb"));
    // With count 0, an empty file is written and fwrite is not called.
    bool ok = f && (count == 0 || std::fwrite(data_.get() + start, 1, count, f.get()) == count);
    if (f) ok = std::fclose(f.release()) == 0 && ok;
    if (!ok) {
        ConsolePrintf("Intel_Hex_File_Buffer::Write_Binary_File FAIL -- cannot write file %s\n",
                      filename.c_str());
    }
    return ok;
}

// Each byte is XORed into the low 8 bits and the CRC shifts right by 8. That byte's term is then
// formed without a table from its parity (0xC001) and two shifts of it. Addresses at or past
// length_ count as 0 bytes. With no final XOR, passing one call's result as the next seed
// continues the CRC across calls.
uint16_t Intel_Hex_File_Buffer::calculate_CRC16_LSBfirst(uint32_t length, uint32_t start,
                                                         uint16_t seed) const {
    uint16_t crc = seed;
    const uint64_t end = uint64_t{start} + length;
    for (uint64_t a = start; a < end; ++a) {
        const uint8_t byte = a < length_ ? data_[a] : 0;
        const unsigned b = (crc ^ byte) & 0xFF;
        crc = static_cast<uint16_t>((crc >> 8) ^ (__builtin_parity(b) ? 0xC001 : 0) ^ (b << 6) ^
                                    (b << 7));
    }
    return crc;
}
