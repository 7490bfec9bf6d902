// The programmer's memory image of the target: the code read from an Intel hex or
// raw binary file, the copy written back to disk, and the CRC-16 the bootloader
// reports for it. Addresses, counts and lengths are 32-bit so that a whole 64 KiB
// image (count 0x10000) never wraps to nothing.
#pragma once
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

// Raised for a file that cannot be read on at all (an invalid hex digit). It carries
// the message the programmer's top level reports as a fatal error.
class Intel_Hex_File_Error : public std::runtime_error {
  public:
    explicit Intel_Hex_File_Error(const std::string& message) : std::runtime_error(message) {}
};

class Intel_Hex_File_Buffer {
  public:
    // Text of the error Hex_Digit_Value raises.
    static constexpr const char* kInvalidHexDigit = "invalid hex digit in intel hex file";
    // The longest valid record: ':' and 2 characters for each of count, address (2),
    // type, 255 data bytes and checksum.
    static constexpr uint32_t kMaxRecordChars = 1 + 2 * (1 + 2 + 1 + 255 + 1);

    // Allocates `size` bytes, zeroed (the programmer fills with 0xFF). When the
    // allocation fails Length() is 0 and the buffer ignores writes and reads as 0.
    explicit Intel_Hex_File_Buffer(uint32_t size);
    Intel_Hex_File_Buffer(const Intel_Hex_File_Buffer&) = delete;
    Intel_Hex_File_Buffer& operator=(const Intel_Hex_File_Buffer&) = delete;

    uint32_t Length() const { return length_; }
    // 0 at or beyond Length().
    uint8_t Get_Byte(uint32_t address) const {
        return address < length_ ? data_[address] : uint8_t{0};
    }
    // Ignored at or beyond Length().
    void Set_Byte(uint32_t address, uint8_t value) {
        if (address < length_) data_[address] = value;
    }
    // Sets bytes start ... min(start + count, Length()) - 1.
    void Fill_Range(uint32_t start, uint32_t count, uint8_t value);
    void Fill_Byte(uint8_t value) { Fill_Range(0, length_, value); }

    // Console listing, 16 bytes a line with their characters.
    void Dump(uint32_t start, uint32_t count) const;

    // Both report the file's status on the console first. The hex reader takes LF, CR LF
    // and CR line ends and a UTF-8 byte-order mark, and stores type 0 records at their
    // address (after extended segment or linear address records); it returns false for
    // a missing, unreadable or device file, a checksum error, a malformed record (too
    // long, shorter than its byte count says, characters after the checksum), data past
    // the buffer and a file without data records, leaving earlier records in the
    // buffer. An invalid hex digit raises Intel_Hex_File_Error.
    bool Read_Intel_Hex_File(const std::string& filename);
    // Reads min(Length(), file size) bytes to address 0.
    bool Read_Binary_File(const std::string& filename);

    // Writes bytes start ... start + count - 1 (clipped to the buffer) as 16-byte
    // records, leaving out records of all 0xFF, after an extended linear address
    // record 0x0000. The bytes of each 16-bit word in the loaded range are written
    // swapped, and whole: a range cutting such a word takes its partner byte along.
    // The buffer itself is not changed. Records are echoed on the console.
    bool Write_Intel_Hex_File(const std::string& filename, uint32_t start, uint32_t count);
    // The range must lie within the buffer.
    bool Write_Binary_File(const std::string& filename, uint32_t start, uint32_t count);

    // CRC-16/ARC (reflected 0x8005, no final inversion) over bytes start ...
    // start + length - 1 from `seed`; bytes at or beyond Length() count as 0.
    uint16_t calculate_CRC16_LSBfirst(uint32_t length, uint32_t start, uint16_t seed) const;

    // 0-15 for a hex digit of either case; raises Intel_Hex_File_Error otherwise.
    static uint8_t Hex_Digit_Value(char c);

    // Range set by the last file read. After a hex read the minimum is always 0 and
    // the maximum the highest address written; after a binary read the maximum is
    // the number of bytes read (0x10000 for a full 64 KiB image).
    uint32_t loaded_addr_min = 0;
    uint32_t loaded_addr_max = 0;

  private:
    // Prints the file's status; false (with the reason) when it cannot be read.
    bool Report_File_Status(const char* reader, const std::string& filename, uint64_t& size) const;

    std::unique_ptr<uint8_t[]> data_;
    uint32_t length_ = 0;
};
