// The programmer's image buffer against hex files made by independent tools
// (binutils objcopy, srecord's srec_cat) and an independent bitwise CRC.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Intel_Hex_File_Buffer.h"
#include "TestSupport.h"
#include "platform/FileStatus.h"

namespace {

using Bytes = std::vector<uint8_t>;

// CRC-16/ARC the slow way: one bit at a time, reflected polynomial 0xA001.
uint16_t Reference_Crc16(const Bytes& bytes, uint16_t crc = 0) {
    // Each byte is XORed into the low end, then eight shift steps follow, and 0xA001 is XORed in
    // whenever the bit shifted out is 1. The default start of 0 and the absence of a final
    // inversion make this CRC-16/ARC, so "123456789" gives 0xBB3D, as the catalogue test expects.
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

// A fixed seed gives every run the same bytes, so a failure can be repeated. Only the low 8 bits
// of each 32-bit draw are kept.
Bytes Random_Bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<uint8_t>(gen());
    return out;
}

// One Intel hex record, built here independently of the code under test.
std::string Record(uint16_t address, uint8_t type, const Bytes& data, bool lower = false) {
    // The header ":LLAAAATT" is 9 characters plus the NUL, so 16 bytes hold it, and each later
    // "%02X" needs only 3.
    char text[16];
    std::snprintf(text, sizeof text, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address,
                  type);
    std::string s = text;
    // The checksum is the two's complement of the low byte of count + address high + address low +
    // type + data. For ":0400000012345678" the sum is 0x118, so the checksum is 0x100 - 0x18 =
    // 0xE8.
    unsigned sum = data.size() + (address >> 8) + (address & 0xFF) + type;
    for (uint8_t b : data) {
        std::snprintf(text, sizeof text, "%02X", b);
        s += text;
        sum += b;
    }
    // The outer mask turns 0x100 into 0x00 when the sum's low byte is already 0. For the end
    // record the sum is 1, which gives "FF".
    std::snprintf(text, sizeof text, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    s += text;
    // Only the hex letters change case; the leading ':' and the digits are left as they are, so
    // this checks that the reader accepts lowercase digits.
    if (lower) std::transform(s.begin(), s.end(), s.begin(), ::tolower);
    return s;
}

// Every byte is read back through Get_Byte, so comparisons against expected vectors go through the
// public accessor and not through the raw storage.
Bytes Contents(const Intel_Hex_File_Buffer& buf) {
    Bytes out(buf.Length());
    for (uint32_t a = 0; a < buf.Length(); ++a) out[a] = buf.Get_Byte(a);
    return out;
}

void Load(Intel_Hex_File_Buffer& buf, const Bytes& bytes, uint32_t at = 0) {
    // Bytes go in one at a time through Set_Byte starting at `at`.
    for (size_t i = 0; i < bytes.size(); ++i) buf.Set_Byte(static_cast<uint32_t>(at + i), bytes[i]);
}

// Runs `f` with the console captured; returns what it printed. Exceptions pass through
// after the capture has ended.
std::string Console_Of(const std::function<void()>& f) {
    // The capture must be drained on the exception path too. Otherwise it would stay open, and the
    // next CaptureStdout and the console of later tests would be swallowed.
    testing::internal::CaptureStdout();
    try {
        f();
    } catch (...) {
        testing::internal::GetCapturedStdout();
        throw;
    }
    return testing::internal::GetCapturedStdout();
}

// Each test gets its own temporary directory and a 64 KiB buffer filled with 0xFF, the erased
// state. Tests compare unloaded addresses against that 0xFF.
class HexFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // An ASSERT here ends the test before any file is written into a directory that does not
        // exist.
        ASSERT_TRUE(tmp_.Ok());
        dir_ = tmp_.Path();
        // The 0xFF fill is what lets the sparse-image, refusal and writer tests tell untouched
        // bytes from loaded ones.
        buf_.Fill_Byte(0xFF);
    }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    void Write(const std::string& name, const std::string& content) {
        // The stream is a temporary, so it is closed and flushed at the end of the statement,
        // before any tool or reader opens the file.
        std::ofstream(Path(name), std::ios::binary) << content;
    }
    void Write(const std::string& name, const Bytes& bytes) {
        Write(name, std::string(bytes.begin(), bytes.end()));
    }
    std::string Read(const std::string& name) {
        std::ifstream in(Path(name), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    Bytes Read_Bytes(const std::string& name) {
        const std::string s = Read(name);
        return Bytes(s.begin(), s.end());
    }
    void Run(const std::string& command) {
        // The command runs through the shell inside the temporary directory, so tools can use bare
        // file names. A non-zero exit status fails the test and prints the command.
        ASSERT_EQ(std::system(("cd '" + dir_ + "' && " + command).c_str()), 0) << command;
    }
    // Reads `content` as a hex file; the console output lands in out_.
    bool Read_Hex_Text(const std::string& content) {
        // Every call rewrites in.hex. Tests that first read a tool's in.hex back and pass it in
        // therefore write the same text over itself.
        Write("in.hex", content);
        bool ok = false;
        // `ok` is captured by reference, so the reader's result survives the console capture.
        out_ = Console_Of([&] { ok = buf_.Read_Intel_Hex_File(Path("in.hex")); });
        return ok;
    }

    testsupport::TempDir tmp_{"tarn-hex"};
    std::string dir_;
    // 0x10000 bytes is the image size that the "lies beyond the image of 0x10000 bytes" refusals
    // measure against.
    Intel_Hex_File_Buffer buf_{0x10000};
    std::string out_;
};

// The arguments are count, start address and initial CRC. The data sit at 0x10 so that the start
// address is exercised, and the empty string with a count of 0 must return the initial value
// unchanged.
TEST(Crc16, CatalogueValues) {
    const struct {
        const char* text;
        uint16_t crc;
    } cases[] = {{"", 0x0000}, {"abc", 0x9738}, {"123456789", 0xBB3D}};
    for (const auto& c : cases) {
        Intel_Hex_File_Buffer buf(0x100);
        const std::string s = c.text;
        Load(buf, Bytes(s.begin(), s.end()), 0x10);
        EXPECT_EQ(buf.calculate_CRC16_LSBfirst(static_cast<uint32_t>(s.size()), 0x10, 0), c.crc)
            << c.text;
    }
}

TEST(Crc16, MatchesBitwiseReferenceOnRandomData) {
    Intel_Hex_File_Buffer buf(0x10000);
    const Bytes image = Random_Bytes(0x10000, 7);
    Load(buf, image);

    // The whole device: a count of 0x10000 must not wrap to an empty range.
    EXPECT_EQ(buf.calculate_CRC16_LSBfirst(0x10000, 0, 0), Reference_Crc16(image));
    const Bytes part(image.begin() + 0x777, image.begin() + 0x777 + 0x1234);
    // A non-zero third argument is taken as the running CRC, so the result matches the reference
    // continued from 0x5A5A.
    EXPECT_EQ(buf.calculate_CRC16_LSBfirst(0x1234, 0x777, 0x5A5A), Reference_Crc16(part, 0x5A5A));
    // Bytes past the end read as 0, never from beyond the image.
    Bytes tail(image.end() - 8, image.end());
    // Eight real bytes are followed by three zeros: 0xFFF8 + 11 = 0x10003 runs 3 bytes past the
    // end of the buffer, and those must count as 0.
    tail.resize(11, 0);
    EXPECT_EQ(buf.calculate_CRC16_LSBfirst(11, 0xFFF8, 0), Reference_Crc16(tail));
}

TEST(HexDigit, ValuesAndTheErrorItRaises) {
    const std::string digits = "0123456789abcdefABCDEF";
    for (size_t i = 0; i < digits.size(); ++i) {
        // Indices 0 to 15 cover "0"-"9" and "a"-"f". "A"-"F" sit at indices 16 to 21, so i - 6
        // gives 10 to 15; for example, 'A' at 16 gives 10.
        EXPECT_EQ(Intel_Hex_File_Buffer::Hex_Digit_Value(digits[i]), i < 16 ? i : i - 6);
    }
    // The explicit length of 6 keeps the trailing NUL among the characters tested, next to 'G',
    // 'g', space, ':' and 'x'.
    for (char c : std::string("Gg :x\0", 6)) {
        try {
            Intel_Hex_File_Buffer::Hex_Digit_Value(c);
            ADD_FAILURE() << "no error for character " << int(c);
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "invalid hex digit in intel hex file");
        }
    }
}

TEST(Buffer, ZeroSizedBufferIgnoresWritesAndReadsAsZero) {
    // A buffer of size 0 must accept every call without touching memory. Reads give 0, and the CRC
    // over 2 bytes equals the CRC of two zero bytes.
    Intel_Hex_File_Buffer buf(0);
    EXPECT_EQ(buf.Length(), 0u);
    buf.Set_Byte(0, 0x12);
    buf.Fill_Byte(0x34);
    EXPECT_EQ(buf.Get_Byte(0), 0);
    EXPECT_EQ(buf.calculate_CRC16_LSBfirst(2, 0, 0), Reference_Crc16({0, 0}));
    EXPECT_EQ(Console_Of([&] { buf.Dump(0, 0x100); }), "");
}

TEST(Buffer, FillRangeStopsAtTheEnd) {
    Intel_Hex_File_Buffer buf(0x20);
    // 0x1E + 0xFFFFFFFF wraps to 0x1D in 32 bits, so an end computed by adding would fill nothing
    // or the wrong bytes. The fill must run only from 0x1E to the end of the buffer.
    buf.Fill_Range(0x1E, 0xFFFFFFFF, 0xAB);  // start + count overflows 32 bits
    // A new buffer reads 0, so 0x1D still holding 0 shows the fill did not start early.
    EXPECT_EQ(buf.Get_Byte(0x1D), 0);
    EXPECT_EQ(buf.Get_Byte(0x1E), 0xAB);
    EXPECT_EQ(buf.Get_Byte(0x1F), 0xAB);
}

TEST(Buffer, DumpListsBytesAndCharactersClippedToTheBuffer) {
    Intel_Hex_File_Buffer buf(0x20);
    for (uint32_t a = 0; a < 0x20; ++a) buf.Set_Byte(a, static_cast<uint8_t>(a));
    Load(buf, {'H', 'i', '!'}, 0x10);
    // Lines begin at the requested address, 0x0E, not at a multiple of 16. The count of 0x40 is
    // clipped at 0x20, so the second line has 2 bytes, padded by 14 × 3 spaces so the character
    // column lines up. Bytes outside the printable range show as '.'.
    EXPECT_EQ(Console_Of([&] { buf.Dump(0x0E, 0x40); }),
              "0x000e: 0e 0f 48 69 21 13 14 15 16 17 18 19 1a 1b 1c 1d  ..Hi!...........\n"
              "0x001e: 1e 1f" +
                  std::string(14 * 3, ' ') + "  ..\n");
}

// Hex files written by other tools read back into exactly the bytes they were given.
struct ToolCase {
    const char* name;
    const char* command;  // in.bin -> in.hex
};

// gtest uses this to print the parameter in failure messages, so a failing case shows the shell
// command that made its file.
void PrintTo(const ToolCase& c, std::ostream* os) {
    *os << c.command;
}

class ToolMadeHex : public HexFile, public ::testing::WithParamInterface<ToolCase> {};

TEST_P(ToolMadeHex, ReadsTheWholeImage) {
    const Bytes image = Random_Bytes(0x10000, 11);
    Write("in.bin", image);
    // The command turns in.bin into in.hex, using a tool that shares no code with the reader.
    Run(GetParam().command);
    ASSERT_TRUE(Read_Hex_Text(Read("in.hex"))) << out_;
    EXPECT_TRUE(Contents(buf_) == image);
    EXPECT_EQ(buf_.loaded_addr_min, 0u);
    // A hex read reports the last loaded address inclusive: 0xFFFF for a full 64 KiB image.
    EXPECT_EQ(buf_.loaded_addr_max, 0xFFFFu);
}

// -obs sets data bytes per record, and 255 is the most one record can carry. The tr pipelines
// lowercase every hex letter. The last lambda names each instance after its ToolCase name.
INSTANTIATE_TEST_SUITE_P(
    Tools, ToolMadeHex,
    ::testing::Values(
        ToolCase{"objcopy", "objcopy -I binary -O ihex in.bin in.hex"},
        ToolCase{"srec16", "srec_cat in.bin -binary -o in.hex -intel -obs=16"},
        ToolCase{"srec32lower", "srec_cat in.bin -binary -o - -intel -obs=32 | tr A-F a-f >in.hex"},
        ToolCase{"srec255", "srec_cat in.bin -binary -o in.hex -intel -obs=255"},
        ToolCase{"srec255lower",
                 "srec_cat in.bin -binary -o - -intel -obs=255 | tr A-F a-f >in.hex"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HexFile, SparseImageLeavesTheGapsAndStartsTheRangeAtZero) {
    // Block a covers 0x100-0x3FF and block b covers 0xF000-0xFEFF. The image expects 0xFF
    // everywhere else, and a loaded range of 0 to 0xFEFF even though no data lie below 0x100.
    const Bytes a = Random_Bytes(0x300, 1), b = Random_Bytes(0xF00, 2);
    Write("a.bin", a);
    Write("b.bin", b);
    Run("srec_cat a.bin -binary -offset 0x100 b.bin -binary -offset 0xF000 -o in.hex -intel "
        "-obs=255");
    ASSERT_TRUE(Read_Hex_Text(Read("in.hex"))) << out_;

    Bytes expected(0x10000, 0xFF);
    std::copy(a.begin(), a.end(), expected.begin() + 0x100);
    std::copy(b.begin(), b.end(), expected.begin() + 0xF000);
    EXPECT_TRUE(Contents(buf_) == expected);
    EXPECT_EQ(buf_.loaded_addr_min, 0u);
    EXPECT_EQ(buf_.loaded_addr_max, 0xFEFFu);
}

TEST_F(HexFile, RecordsStoreAtTheirSixteenBitAddress) {
    // Four bytes at address 0 give a last loaded address of 3. The checksum E8 is the one worked
    // out in Record.
    ASSERT_TRUE(Read_Hex_Text(":0400000012345678E8\n:00000001FF\n"));
    EXPECT_EQ(Contents(buf_)[0], 0x12);
    EXPECT_EQ(Contents(buf_)[3], 0x78);
    EXPECT_EQ(buf_.loaded_addr_max, 3u);

    // Offsets wrap at 0xFFFF within their segment.
    buf_.Fill_Byte(0xFF);
    ASSERT_TRUE(
        Read_Hex_Text(Record(0, 2, {0x00, 0x00}) + "\n" + Record(0xFFFF, 0, {0xAA, 0xBB}) + "\n"));
    EXPECT_EQ(buf_.Get_Byte(0xFFFF), 0xAA);
    EXPECT_EQ(buf_.Get_Byte(0x0000), 0xBB);
    EXPECT_EQ(buf_.loaded_addr_max, 0xFFFFu);

    // There is no refill here. The range still goes to 0..0x102 (0x100 + 3 - 1), not 0..0xFFFF, so
    // each read sets the range anew instead of adding to the previous one.
    ASSERT_TRUE(Read_Hex_Text(Record(0x100, 0, {1, 2, 3}) + "\n"));
    EXPECT_EQ(buf_.loaded_addr_min, 0u);
    EXPECT_EQ(buf_.loaded_addr_max, 0x102u);
}

TEST_F(HexFile, LongRecordsAndForeignLinesReadWhole) {
    const Bytes data = Random_Bytes(255, 3);
    // A 2002-character line starting with ';' is not a record. Even though it is far longer than
    // the 521-character record limit, it must be read whole and skipped, not split into pieces
    // that look like records.
    const std::string comment = "; " + std::string(2000, 'x');
    ASSERT_TRUE(Read_Hex_Text(comment + "\n" + Record(0x100, 0, data, true) + "\r\n" +
                              Record(0, 1, {}) + "\r\n"))
        << out_;
    const Bytes image = Contents(buf_);
    // 255 bytes from 0x100 end at 0x1FE, which is also the expected last loaded address.
    EXPECT_TRUE(Bytes(image.begin() + 0x100, image.begin() + 0x1FF) == data);
    EXPECT_EQ(buf_.loaded_addr_max, 0x1FEu);
}

// Files as editors, tools and other systems leave them: every line-end convention,
// a byte-order mark, blanks around records. Each must give the same image.
TEST_F(HexFile, LineEndsByteOrderMarkAndBlanksReadTheSameImage) {
    // 0x50 bytes give five 16-byte records at 0x200-0x24F. With the end record that makes six,
    // records[0] to records[5], which the mixed line-end case lists one by one.
    const Bytes data = Random_Bytes(0x50, 12);
    std::vector<std::string> records;
    for (size_t a = 0; a < data.size(); a += 16)
        records.push_back(Record(static_cast<uint16_t>(0x200 + a), 0,
                                 Bytes(data.begin() + a, data.begin() + a + 16)));
    records.push_back(Record(0, 1, {}));
    // `lead` goes before each record and `end` after it, so one helper builds every layout.
    const auto joined = [&](const std::string& end, const std::string& lead = "") {
        std::string s;
        for (const auto& r : records) s += lead + r + end;
        return s;
    };
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"LF", joined("\n")},
        {"CRLF", joined("\r\n")},
        {"CR", joined("\r")},
        {"CR, no end at the last line", joined("\r").substr(0, joined("\r").size() - 1)},
        {"one CR among LFs", records[0] + "\r" + records[1] + "\n" + records[2] + "\n" +
                                 records[3] + "\n" + records[4] + "\n" + records[5] + "\n"},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF" + joined("\r\n")},
        {"blanks before and after", joined(" \t\r\n", "  \t")},
    };
    for (const auto& c : cases) {
        buf_.Fill_Byte(0xFF);
        EXPECT_TRUE(Read_Hex_Text(c.text)) << c.name << "\n" << out_;
        const Bytes image = Contents(buf_);
        EXPECT_TRUE(Bytes(image.begin() + 0x200, image.begin() + 0x250) == data) << c.name;
        EXPECT_EQ(buf_.loaded_addr_max, 0x24Fu) << c.name;
        // None of these layouts may be counted as a line that is not a record. Any such line would
        // print a warning.
        EXPECT_EQ(out_.find("Warning"), std::string::npos) << c.name << "\n" << out_;
    }
}

// A file that carries no data must not pass for an empty image: the programmer
// would erase the chip and call it done.
TEST_F(HexFile, FilesWithoutDataRecordsFail) {
    std::string utf16 = "\xFF\xFE";
    // Each ASCII character is followed by a NUL after the FF FE mark, which is how little-endian
    // UTF-16 stores it.
    for (char ch : Record(0, 0, {1, 2}) + "\r\n") utf16 += std::string{ch, '\0'};
    const struct {
        const char* name;
        std::string text;
        const char* message;
    } cases[] = {
        {"empty", "", "holds no data records"},
        {"end record only", Record(0, 1, {}) + "\n", "holds no data records"},
        {"address records only", Record(0, 4, {0, 0}) + "\n" + Record(0, 1, {}) + "\n",
         "holds no data records"},
        {"binary garbage",
         std::string("\x7F"
                     "ELF\x02\x01\x01\0\0\n\x90\x91:",
                     14),
         "holds no data records"},
        {"UTF-16", utf16, "is UTF-16 text"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(Read_Hex_Text(c.text)) << c.name;
        EXPECT_NE(out_.find(c.message), std::string::npos) << c.name << "\n" << out_;
    }
    // Lines that are not records are named, but only the first few of them.
    std::string text;
    for (int i = 0; i < 20; ++i) text += "garbage\n";
    EXPECT_TRUE(Read_Hex_Text(text + Record(0, 0, {7}) + "\n"));
    EXPECT_NE(out_.find("*** Warning: line 1 is not an Intel hex record; skipped"),
              std::string::npos);
    EXPECT_EQ(out_.find("line 6 is not"), std::string::npos) << out_;
    EXPECT_NE(out_.find("20 lines in all were not Intel hex records"), std::string::npos);
}

TEST_F(HexFile, CharactersAfterTheChecksumFailTheRead) {
    // "00" looks like two more valid hex digits, yet it must fail the same as text or a comment
    // after the checksum.
    for (const std::string tail : {"ZZZZ", "00", " x", "\t;comment"}) {
        EXPECT_FALSE(Read_Hex_Text(Record(0, 0, {1}) + "\n" +
                                   Record(0x10, 0, Random_Bytes(16, 13)) + tail + "\n" +
                                   Record(0, 1, {}) + "\n"))
            << tail;
        EXPECT_NE(out_.find("Characters after the checksum"), std::string::npos) << out_;
        // The bad record is the second line of the file, and the message must give that number.
        EXPECT_NE(out_.find("Line 2: "), std::string::npos) << out_;
    }
}

// Extended segment (02) and linear (04) address records move the data that follow;
// data whose full address lies past the 64 KiB image is refused, naming its line.
TEST_F(HexFile, ExtendedAddressRecordsPlaceTheDataOrRefuseIt) {
    // The segment value 0x0800 times 16 gives a base of 0x8000, so offset 0x10 lands at 0x8010.
    // The linear record with 0x0000 then sets the base back to 0, and 0x20 lands at 0x20.
    ASSERT_TRUE(Read_Hex_Text(Record(0, 2, {0x08, 0x00}) + "\n" +  // segment 0x0800: 0x8000
                              Record(0x0010, 0, {0xA1, 0xA2}) + "\n" + Record(0, 4, {0x00, 0x00}) +
                              "\n" + Record(0x0020, 0, {0xB1}) + "\n"))
        << out_;
    EXPECT_EQ(buf_.Get_Byte(0x8010), 0xA1);
    EXPECT_EQ(buf_.Get_Byte(0x8011), 0xA2);
    EXPECT_EQ(buf_.Get_Byte(0x0020), 0xB1);
    // 0x10 staying at 0xFF shows the first data went only to the segment address, not also to
    // their bare offset.
    EXPECT_EQ(buf_.Get_Byte(0x0010), 0xFF);
    EXPECT_EQ(buf_.loaded_addr_max, 0x8011u);

    // objcopy and srec_cat both write an image linked at 0x10000 this way.
    Write("high.bin", Random_Bytes(0x40, 14));
    // The three files place 0x40 bytes at 0x10000, at 0x1FFF0, and at 0xFFF0 across the 0x10000
    // boundary. Each must be refused, with its line named.
    Run("objcopy -I binary -O ihex --change-addresses 0x10000 high.bin high.hex");
    Run("srec_cat high.bin -binary -offset 0x1FFF0 -o seg.hex -intel -address-length=3");
    Run("srec_cat high.bin -binary -offset 0xFFF0 -o cross.hex -intel");
    for (const char* name : {"high.hex", "seg.hex", "cross.hex"}) {
        buf_.Fill_Byte(0xFF);
        EXPECT_FALSE(Read_Hex_Text(Read(name))) << name;
        EXPECT_NE(out_.find("lies beyond the image of 0x10000 bytes"), std::string::npos) << out_;
        EXPECT_NE(out_.find("   Line "), std::string::npos) << out_;
        // Data past the image must never wrap down onto the low addresses.
        EXPECT_EQ(buf_.Get_Byte(0x0000), 0xFF) << name << ": written over address 0";
    }
    // A type 04 record must carry 2 data bytes. One byte is refused, and the message gives the
    // length.
    EXPECT_FALSE(Read_Hex_Text(Record(0, 4, {0x00}) + "\n" + Record(0, 0, {1}) + "\n"));
    EXPECT_NE(out_.find("Extended address record of 1 bytes"), std::string::npos) << out_;
}

TEST_F(HexFile, ChecksumErrorFailsWithDetailsAndKeepsEarlierRecords) {
    // The second line carries E9 where the sum gives E8. Data before it stay loaded, and data
    // after it are not read, so 0x20 keeps 0xFF.
    EXPECT_FALSE(Read_Hex_Text(Record(0x10, 0, {0x55}) + "\n:0400000012345678E9\n" +
                               Record(0x20, 0, {0x66}) + "\n"));
    EXPECT_NE(out_.find("\n*** Checksum error in Intel_Hex_File_Buffer::Read_Intel_Hex_File ***\n"
                        "   Calculated checksum = 0xE8\n"
                        "   Record checksum = 0xE9\n"
                        "   Line: \":0400000012345678E9\"\n"),
              std::string::npos)
        << out_;
    EXPECT_EQ(buf_.Get_Byte(0x10), 0x55);
    EXPECT_EQ(buf_.Get_Byte(0x20), 0xFF);
}

TEST_F(HexFile, MalformedRecordsFailInsteadOfTruncatingTheImage) {
    const std::string valid = Record(0, 0, {1, 2}) + "\n";
    const std::string full = Record(0, 0, Random_Bytes(255, 4));
    const std::string twoBytes = Record(0, 0, {1, 2});
    const struct {
        std::string line;
        const char* message;
    } cases[] = {
        {":" + std::string(600, 'A'), "Line 2 has more than 521 characters"},
        {full + "00", "Line 2 has more than 521 characters"},
        {":10000000AABB", "Record shorter than its byte count"},
        {twoBytes.substr(0, twoBytes.size() - 2), "Record shorter than its byte count"},
        {":0", "Record shorter than its byte count"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(Read_Hex_Text(valid + c.line + "\n" + Record(0x100, 0, {3}) + "\n")) << c.line;
        EXPECT_NE(out_.find(c.message), std::string::npos) << out_;
    }
}

TEST_F(HexFile, InvalidDigitRaisesTheError) {
    // A bad digit in the data, in the checksum and in the count. The read throws
    // Intel_Hex_File_Error, with Hex_Digit_Value's message, rather than returning false;
    // Console_Of ends the capture before the throw reaches the catch.
    for (const char* text : {":0400000012G45678E8\n", ":0400000012345678EG\n", ":0G00\n"}) {
        try {
            Read_Hex_Text(text);
            ADD_FAILURE() << "no error for " << text;
        } catch (const Intel_Hex_File_Error& e) {
            EXPECT_STREQ(e.what(), "invalid hex digit in intel hex file");
        }
    }
}

TEST_F(HexFile, FileReportAndItsFailures) {
    // ":0100000042BD\n" is 14 bytes and ":00000001FF\n" is 12, which makes the 26 expected in the
    // report.
    Write("ok.hex", Record(0, 0, {0x42}) + "\n" + Record(0, 1, {}) + "\n");
    struct stat st {};
    ASSERT_EQ(stat(Path("ok.hex").c_str(), &st), 0);
    const std::string p = Path("ok.hex");
    const std::string out = Console_Of([&] { EXPECT_TRUE(buf_.Read_Intel_Hex_File(p)); });
    // The timestamp line is checked against stat's modification time formatted by
    // platform::AscTime.
    EXPECT_EQ(out, "Intel_Hex_File_Buffer::Read_Intel_Hex_File performing _wstat(" + p + "):\n" +
                       p + " is an ordinary file.\n" + p + " is readable.\n" + p +
                       " is writeable.\n" + p + " Size of file in bytes: 26\n" + p +
                       " Time file last opened: " + platform::AscTime(st.st_mtime) + "\n");

    const std::string missing = Path("missing.hex");
    const struct {
        std::string path;
        std::string expected;
    } cases[] = {
        {missing, "FAIL: _wstat(" + missing + ") failed.\n"},
        {"/dev/null", "/dev/null is a device, not a file.\n"},
        {dir_, dir_ + " is a directory, not a file.\n"},
    };
    for (const auto& c : cases) {
        // Both readers are checked on each bad path. Each must return false, print the reason and
        // name the method that failed.
        for (bool hex : {true, false}) {
            bool ok = true;
            const std::string text = Console_Of([&] {
                ok = hex ? buf_.Read_Intel_Hex_File(c.path) : buf_.Read_Binary_File(c.path);
            });
            EXPECT_FALSE(ok) << c.path;
            EXPECT_NE(text.find(c.expected), std::string::npos) << text;
            EXPECT_NE(text.find(hex ? "Read_Intel_Hex_File" : "Read_Binary_File"),
                      std::string::npos);
        }
    }
}

// The writer's output, read back by srec_cat, is the buffer with the loaded range's
// words byte-swapped; the buffer itself stays as it was.
TEST_F(HexFile, WrittenImageReadsBackThroughSrecCat) {
    Write("in.bin", Random_Bytes(0x10000, 5));
    Run("objcopy -I binary -O ihex in.bin in.hex");
    ASSERT_TRUE(Read_Hex_Text(Read("in.hex")));
    // 0x2000-0x203F become one 16-byte record's worth of 0xFF. The writer is expected to leave out
    // such all-0xFF records, which the ":10200000" check verifies.
    buf_.Fill_Range(0x2000, 0x40, 0xFF);
    const Bytes before = Contents(buf_);

    bool ok = false;
    const std::string echo =
        Console_Of([&] { ok = buf_.Write_Intel_Hex_File(Path("out.hex"), 0, 0x10000); });
    ASSERT_TRUE(ok) << echo;
    // The writer prints each line it writes, so the console text equals the file.
    EXPECT_EQ(echo, Read("out.hex"));
    EXPECT_TRUE(Contents(buf_) == before);
    EXPECT_EQ(Read("out.hex").find(":10200000"), std::string::npos) << "0xFF record written";

    Run("srec_cat out.hex -intel -fill 0xff 0 0x10000 -o back.bin -binary");
    Bytes expected = before;
    // The whole image is in the loaded range, so each 16-bit word comes back from srec_cat with
    // its two bytes swapped.
    for (size_t a = 0; a < expected.size(); a += 2) std::swap(expected[a], expected[a + 1]);
    EXPECT_TRUE(Read_Bytes("back.bin") == expected);
}

TEST_F(HexFile, WrittenRangeHoldsExactlyTheRequestedBytes) {
    const Bytes image = Random_Bytes(0x10000, 6);
    // 0x101 + 0x35 ends at 0x135. objcopy's binary output starts at the lowest address written, so
    // back.bin must hold exactly those 0x35 bytes.
    Load(buf_, image);  // loaded range 0..0: nothing swapped
    Console_Of([&] { EXPECT_TRUE(buf_.Write_Intel_Hex_File(Path("out.hex"), 0x101, 0x35)); });
    Run("objcopy -I ihex -O binary out.hex back.bin");
    EXPECT_TRUE(Read_Bytes("back.bin") == Bytes(image.begin() + 0x101, image.begin() + 0x136));

    // A range past the end is clipped to the buffer, never wrapped to address 0.
    Console_Of([&] { EXPECT_TRUE(buf_.Write_Intel_Hex_File(Path("end.hex"), 0xFFF8, 0x100)); });
    Run("objcopy -I ihex -O binary end.hex end.bin");
    EXPECT_TRUE(Read_Bytes("end.bin") == Bytes(image.end() - 8, image.end()));
}

// An odd-length range of a loaded (word-swapped) image is written in whole words, so
// its last byte is not left behind in the partner position just past the range.
TEST_F(HexFile, OddLengthSaveReadsBackWholeThroughSrecCat) {
    const Bytes image = Random_Bytes(0x101, 15);
    Write("in.bin", image);
    Run("objcopy -I binary -O ihex in.bin in.hex");
    ASSERT_TRUE(Read_Hex_Text(Read("in.hex")));  // loaded range 0 ... 0x100
    // Each range has an odd length, and {0x11, 0x20} also starts on an odd address, so the last or
    // first byte has its word partner outside the range.
    for (const auto& range : {std::pair<uint32_t, uint32_t>{0, 0x101}, {0, 0x33}, {0x11, 0x20}}) {
        SCOPED_TRACE(range.first);
        Console_Of([&] {
            EXPECT_TRUE(buf_.Write_Intel_Hex_File(Path("odd.hex"), range.first, range.second));
        });
        // Fill 0xEE differs from the 0xFF erased value, so a byte the writer left out shows up as
        // a difference.
        Run("srec_cat odd.hex -intel -fill 0xee 0 0x10000 -o back.bin -binary");
        Bytes back = Read_Bytes("back.bin");
        ASSERT_EQ(back.size(), 0x10000u);
        // This swaps the word pairs below 0x100 back. Byte 0x100 has no partner and is compared as
        // it stands.
        for (size_t a = 0; a + 1 < 0x100; a += 2) std::swap(back[a], back[a + 1]);
        for (uint32_t a = range.first; a < range.first + range.second; ++a)
            ASSERT_EQ(back[a], image[a]) << "byte " << a << " lost";
    }
}

TEST_F(HexFile, WriterRecordsAndSwap) {
    // An erased image carries only the address and end records.
    std::string echo =
        Console_Of([&] { EXPECT_TRUE(buf_.Write_Intel_Hex_File(Path("ff.hex"), 0, 0x10000)); });
    // An all-0xFF image writes only a linear address record of 0 and the end record, in lowercase.
    EXPECT_EQ(Read("ff.hex"), ":020000040000fa\n:00000001ff\n");

    ASSERT_TRUE(Read_Hex_Text(":0400000012345678E8\n:00000001FF\n"));
    Bytes first = {0x34, 0x12, 0x78, 0x56};
    first.resize(16, 0xFF);
    Console_Of([&] { EXPECT_TRUE(buf_.Write_Intel_Hex_File(Path("out.hex"), 0, 0x20)); });
    // The loaded 12 34 56 78 comes out word-swapped as 34 12 78 56, padded with 0xFF to a 16-byte
    // record. 0x10-0x1F are all 0xFF, so they get no record.
    EXPECT_EQ(Read("out.hex"), ":020000040000fa\n" + Record(0, 0, first, true) + "\n:00000001ff\n");
    // The swap is done only in the output; the buffer still holds 0x12 at address 0.
    EXPECT_EQ(buf_.Get_Byte(0), 0x12);

    echo = Console_Of(
        [&] { EXPECT_FALSE(buf_.Write_Intel_Hex_File(Path("no/such/dir.hex"), 0, 0x10)); });
    EXPECT_NE(echo.find("Intel_Hex_File_Buffer::Write_Intel_Hex_File FAIL -- cannot write file " +
                        Path("no/such/dir.hex")),
              std::string::npos);
}

TEST_F(HexFile, BinaryFilesRoundTripWithinTheBuffer) {
    const Bytes image = Random_Bytes(0x10000, 9);
    Write("in.bin", image);
    Console_Of([&] { EXPECT_TRUE(buf_.Read_Binary_File(Path("in.bin"))); });
    EXPECT_TRUE(Contents(buf_) == image);
    EXPECT_EQ(buf_.loaded_addr_min, 0u);
    // Unlike a hex read, the binary reader's last value is one past the end: 0x10000 for a full
    // file.
    EXPECT_EQ(buf_.loaded_addr_max, 0x10000u);  // a 16-bit limit would read 0

    Intel_Hex_File_Buffer small(16);
    // A file larger than the buffer still reads successfully, but only the first 16 bytes are
    // kept.
    Console_Of([&] { EXPECT_TRUE(small.Read_Binary_File(Path("in.bin"))); });
    EXPECT_TRUE(Contents(small) == Bytes(image.begin(), image.begin() + 16));

    std::string out = Console_Of([&] {
        EXPECT_TRUE(buf_.Write_Binary_File(Path("part.bin"), 0x10, 0x20));
        EXPECT_TRUE(buf_.Write_Binary_File(Path("all.bin"), 0, 0x10000));
        EXPECT_FALSE(buf_.Write_Binary_File(Path("over.bin"), 0xFFF0, 0x20));
        EXPECT_FALSE(buf_.Write_Binary_File(Path("no/such/dir.bin"), 0, 1));
    });
    EXPECT_TRUE(Read_Bytes("part.bin") == Bytes(image.begin() + 0x10, image.begin() + 0x30));
    EXPECT_TRUE(Read_Bytes("all.bin") == image);
    platform::FileStatus st;
    // A range running 0x10 bytes past the end fails before the file is created, so no file of that
    // name exists.
    EXPECT_FALSE(platform::GetFileStatus(Path("over.bin"), st)) << "file clobbered";
    EXPECT_NE(out.find("Write_Binary_File FAIL -- cannot write file " + Path("no/such/dir.bin")),
              std::string::npos);
}

}  // namespace
