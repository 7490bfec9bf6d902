// SMBus/PMBus operations, the combined I2C transfer and the module's I2C
// settings. Portable forms build the transaction from the basic I2C commands
// (start, write, read, stop), native forms send one extended 0xA0 command.
#include <cstring>
#include <initializer_list>
#include <vector>

#include "Log.h"
#include "TARNCOMM.h"
#include "TarnBus.h"
#include "TarnLibrary.h"

using namespace tarn::bus;

namespace {

// These are the status bytes the basic commands return: 0xB0 after start and repeated start, 0xB1
// after a write, 0xB2 after a read's data byte, and 0xB3 after stop.
constexpr uint8_t kB0 = 0xB0, kB1 = 0xB1, kB2 = 0xB2, kB3 = 0xB3;
// -1 lies outside 0..255, so it never matches a received byte. This is why expect_ holds int
// rather than uint8_t.
constexpr int kData = -1;  // a data byte in an expected reply

// Addresses are in 8-bit form, with the R/W bit in bit 0; for example WriteAddr(0x51) is 0x50 and
// ReadAddr(0x50) is 0x51.
uint8_t WriteAddr(uint8_t addr) {
    return addr & 0xFE;
}
uint8_t ReadAddr(uint8_t addr) {
    return addr | 0x01;
}

// A portable transaction: basic commands concatenated into one command string,
// with the reply each one must produce.
class Portable {
  public:
    // Each call appends its two command bytes and the reply pattern it must produce, and returns
    // *this, so a transaction is built as one chain.
    Portable& Start() { return Add(0xA0, 0x00, {kB0}); }
    Portable& Restart() { return Add(0xA0, 0x01, {kB0}); }
    Portable& Write(uint8_t b) { return Add(0xA1, b, {kB1}); }
    Portable& Write(const uint8_t* b, unsigned n) {
        for (unsigned i = 0; i < n; ++i) Write(b[i]);
        return *this;
    }
    // 0x01 acknowledges the byte (more to follow) and 0x00 leaves the last byte unacknowledged.
    // The reply is the data byte followed by 0xB2.
    Portable& Read(bool more) { return Add(0xA2, more ? 0x01 : 0x00, {kData, kB2}); }
    // Only the final read is unacknowledged; for example Reads(2) gives Read(true) then
    // Read(false).
    Portable& Reads(unsigned n) {
        for (unsigned i = 0; i < n; ++i) Read(i + 1 < n);
        return *this;
    }
    Portable& Stop() { return Add(0xA3, 0x00, {kB3}); }

    // Sends the string; true when the reply has exactly the expected length and
    // every status byte matches. Data bytes are then in data().
    bool Run() {
        // Each basic command adds one or two reply bytes. A read-word transaction (start, aW, cmd,
        // restart, aR, two reads, stop) expects 1+1+1+1+1+2+2+1 = 10 bytes, far below 1999.
        if (expect_.size() > kMaxReply) {
            ListFailure("FAILED: transaction of %zu reply bytes exceeds the reply buffer",
                        expect_.size());
            return false;
        }
        unsigned n = static_cast<unsigned>(expect_.size());
        // All pairs go out as one command string, and the whole expected count is awaited in that
        // single exchange.
        if (!TarnCommStringWrite(tx_.data(), static_cast<unsigned>(tx_.size()), n)) return false;
        // A reply of the wrong length fails before any byte is compared.
        if (TarnCommResultCharCount() != n) return false;
        data_.clear();
        // Positions marked kData are collected in order; every other position must equal its
        // status byte.
        for (unsigned i = 0; i < n; ++i) {
            uint8_t got = TarnCommResultChar(i);
            if (expect_[i] == kData)
                data_.push_back(got);
            else if (got != expect_[i])
                return false;
        }
        return true;
    }
    const std::vector<uint8_t>& data() const { return data_; }

  private:
    // reply is an int list, so that kData can sit among the status bytes.
    Portable& Add(uint8_t c0, uint8_t c1, std::initializer_list<int> reply) {
        tx_.push_back(c0);
        tx_.push_back(c1);
        expect_.insert(expect_.end(), reply);
        return *this;
    }
    // The command string: two bytes per basic command, in call order.
    std::vector<uint8_t> tx_;
    // One entry per expected reply byte, either a status value or kData.
    std::vector<int> expect_;
    // Filled only by a Run whose length check passed, one byte per Read in call order.
    std::vector<uint8_t> data_;
};

// One basic command on its own, for the step-by-step transfers.
bool Step(uint8_t c0, uint8_t c1, uint8_t status, uint8_t* data = nullptr) {
    // Only a status byte is awaited, or two bytes when data is wanted, with the data byte before
    // the status.
    unsigned n = data ? 2 : 1;
    if (!TarnComm2ByteWrite(c0, c1, static_cast<uint8_t>(n))) return false;
    // The status is the last byte of the reply, so for a read it sits at index 1.
    if (TarnCommResultCharCount() != n || TarnCommResultChar(n - 1) != status) return false;
    if (data) *data = TarnCommResultChar(0);
    return true;
}
void StepStop() {
    // The reply is ignored. This stop is sent on failure paths so that the bus is not left inside
    // a transaction.
    TarnComm2ByteWrite(0xA3, 0x00, 1);
}

// start, aW, bytes..., stop
bool PortableWrite(uint8_t addr, std::initializer_list<uint8_t> bytes) {
    Portable t;
    t.Start().Write(WriteAddr(addr));
    for (uint8_t b : bytes) t.Write(b);
    return t.Stop().Run();
}

// start, aW, bytes..., repeated start, aR, nr reads, stop
bool PortableWriteRead(uint8_t addr, std::initializer_list<uint8_t> bytes, unsigned nr,
                       uint8_t* rd) {
    Portable t;
    t.Start().Write(WriteAddr(addr));
    for (uint8_t b : bytes) t.Write(b);
    // On success data() holds exactly nr bytes (one per Read), so the copy into rd stays within
    // what the caller sized.
    if (!t.Restart().Write(ReadAddr(addr)).Reads(nr).Stop().Run()) return false;
    std::memcpy(rd, t.data().data(), nr);
    return true;
}

// The WriteReadStop frame (0xA0 0x05): W bytes written, then R read; the reply is
// exactly R bytes and 0xB0. W and R are single bytes.
bool WriteReadStop(uint8_t addr, const uint8_t* w, unsigned nw, unsigned nr, uint8_t* rd) {
    // The frame is 0xA0 0x05, write count, read count, aW, then the write bytes. Both counts are
    // cast to one byte, so the callers keep them at or below 255.
    std::vector<uint8_t> f = {0xA0, 0x05, static_cast<uint8_t>(nw), static_cast<uint8_t>(nr),
                              WriteAddr(addr)};
    f.insert(f.end(), w, w + nw);
    // The reply is the nr data bytes followed by 0xB0; reading a word therefore awaits 3 bytes.
    if (!SendExpect(f, nr + 1, kB0)) return false;
    for (unsigned i = 0; i < nr; ++i) rd[i] = TarnCommResultChar(i);
    return true;
}
// Lets callers pass literal byte lists, including {} for an address-only probe.
bool WriteReadStop(uint8_t addr, std::initializer_list<uint8_t> w, unsigned nr, uint8_t* rd) {
    return WriteReadStop(addr, w.begin(), static_cast<unsigned>(w.size()), nr, rd);
}

// On failure only "FAILED" is listed and *out is left untouched; out may be null.
bool OutcomeByte(bool ok, uint8_t v, uint8_t* out) {
    if (!ok) return Outcome(false);
    if (out) *out = v;
    ListOutcome("received 0x%2.2x = %d", v, v);
    return true;
}
bool OutcomeWord(bool ok, const uint8_t* lh, uint16_t* out) {
    if (!ok) return Outcome(false);
    // SMBus words are sent low byte first; for example lh = {0x34, 0x12} gives 0x1234.
    uint16_t v = static_cast<uint16_t>(lh[0] | lh[1] << 8);
    if (out) *out = v;
    ListOutcome("received 0x%4.4x = %d", v, v);
    return true;
}

uint8_t Lo(uint16_t v) {
    return static_cast<uint8_t>(v);
}
uint8_t Hi(uint16_t v) {
    return static_cast<uint8_t>(v >> 8);
}

void DumpBlock(const char* text, const uint8_t* data, unsigned n) {
    tarn::LibTrace("%s", tarn::HexDump(text, data, n).c_str());
}

// Native block reads (0xA0 0x07 / 0x08): the reply is N, the N data bytes (N = 0
// means 256), [PEC,] 0xB0, possibly in several pieces. Gathers the data, the
// `trailer` bytes after it and the closing status byte into `acc` (never more),
// so that no late byte of this reply is left to be read as the next one's start.
// False when the module refused, the reply stopped short or did not end in 0xB0.
bool GatherBlock(const uint8_t* frame, unsigned trailer, uint8_t& n, std::vector<uint8_t>& acc) {
    // Only one byte is awaited at first, because the reply length is known only from N, its first
    // byte.
    if (!TarnCommStringWrite(frame, 4, 1)) return false;
    unsigned got = TarnCommResultCharCount();
    // Fails when no reply came, or when the reply is the two-byte refusal ending 0xFA.
    if (got == 0 || (got == 2 && TarnCommResultChar(1) == 0xFA)) return false;
    n = TarnCommResultChar(0);
    // For example, N = 5 with PEC gives want = 5 + 1 + 1 = 7, while N = 0 without PEC gives 256 +
    // 0 + 1 = 257.
    const unsigned want = (n ? n : 256u) + trailer + 1;
    acc.clear();
    // Index 0 is N and is skipped. The copy stops at want, so surplus bytes in the first result
    // are never taken as data.
    for (unsigned i = 1; i < got && acc.size() < want; ++i) acc.push_back(TarnCommResultChar(i));
    while (acc.size() < want) {
        // Asks only for what is still missing. A read that returns nothing ends the loop with a
        // failure, so the loop cannot spin forever.
        TarnCommStringRead(want - static_cast<unsigned>(acc.size()), 200);
        unsigned more = TarnCommResultCharCount();
        if (more == 0) return false;
        for (unsigned i = 0; i < more && acc.size() < want; ++i)
            acc.push_back(TarnCommResultChar(i));
    }
    // acc holds exactly want bytes here, so back() is the status position.
    return acc.back() == kB0;
}

bool BlockArgsOk(const char* fn, uint8_t* count, uint8_t* buffer, unsigned bufsize) {
    // count and buffer must be non-null and bufsize at least 1 before any command is sent.
    if (count && buffer && bufsize > 0) return true;
    ListFailure("FAILED: %s needs a count, a buffer and a buffer size of at least 1", fn);
    return false;
}

// Native block read, 0xA0 0x07 or (pec) 0xA0 0x08. The PEC the module passes on
// covers aW, cmd, aR, N and the data.
bool NativeBlockRead(bool pec, uint8_t addr, uint8_t cmd, uint8_t* count, uint8_t* buffer,
                     unsigned bufsize) {
    const char* name = pec ? "TarnSMBusReadBlockPEC_native" : "TarnSMBusReadBlock_native";
    ListCall("%s(addr=0x%2.2x, cmd=0x%2.2x, bufsize=%u)", name, addr, cmd, bufsize);
    if (!BlockArgsOk(name, count, buffer, bufsize)) return false;
    // For example, address 0x51 and command 0x8B give A0 07 50 8B; the frame is always 4 bytes.
    const uint8_t f[] = {0xA0, static_cast<uint8_t>(pec ? 0x08 : 0x07), WriteAddr(addr), cmd};
    uint8_t n = 0;
    std::vector<uint8_t> acc;  // data[, PEC], status
    // On failure *count is set to 0, so the caller does not see a stale count.
    if (!GatherBlock(f, pec ? 1 : 0, n, acc)) {
        *count = 0;
        return Outcome(false);
    }
    const unsigned total = n ? n : 256;
    if (pec) {
        // The PEC covers the address written, the command, the read address and N as received,
        // followed by the full data, starting from 0.
        std::vector<uint8_t> covered = {WriteAddr(addr), cmd, ReadAddr(addr), n};
        covered.insert(covered.end(), acc.begin(), acc.begin() + total);
        const uint8_t expected = PEC_crc8(covered.data(), static_cast<unsigned>(covered.size()), 0);
        // acc is laid out as data, PEC, status, so the byte at index total is the received PEC.
        if (acc[total] != expected) {
            *count = 0;
            ListFailure("PEC FAILED: --- received_PEC 0x%2.2X != PEC_accumulator 0x%2.2X",
                        acc[total], expected);
            return false;
        }
    }
    // Bytes beyond bufsize are dropped, but *count still reports N; for example N = 40 with
    // bufsize 32 copies 32 bytes and reports 40.
    const unsigned keep = total < bufsize ? total : bufsize;
    std::memcpy(buffer, acc.data(), keep);
    *count = n;
    DumpBlock(pec ? "TarnSMBusReadBlockPEC databuf " : "TarnSMBusReadBlock databuf ", buffer, keep);
    ListOutcome("received %d bytes", n);
    return true;
}

}  // namespace

extern "C" {

// ---- Quick command --------------------------------------------------------

TARN_EXPORT bool TARN_API TarnSMBusQuick_portable(uint8_t addr) {
    TARN_LOCK();
    ListCall("TarnSMBusQuick_portable(addr=0x%2.2x)", addr);
    Portable t;
    // The address goes out exactly as given, so its bit 0 decides a write or a read quick command.
    t.Start().Write(addr);
    // A read quick command fetches one unacknowledged byte. Its data is then dropped, and only the
    // status bytes decide the result.
    if (addr & 1) t.Read(false);
    return Outcome(t.Stop().Run());
}

TARN_EXPORT bool TARN_API TarnSMBusQuick_native(uint8_t addr) {
    TARN_LOCK();
    // The frame is A0 03 addr, answered by the single byte 0xB0.
    if (HasNative(kQuick)) {
        ListCall("TarnSMBusQuick_native(addr=0x%2.2x)", addr);
        const uint8_t f[] = {0xA0, 0x03, addr};
        return Outcome(SendExpect(f, 3, 1, 1, kB0));
    }
    // This probe always uses the write address, even when the address passed has its read bit set.
    if (HasNative(kWriteReadStop)) {  // a write-address probe
        ListCall("TarnSMBusQuick_native(addr=0x%2.2x)", addr);
        return Outcome(WriteReadStop(addr, {}, 0, nullptr));
    }
    // Without either native command, the portable form handles the call, including its own
    // listing.
    return TarnSMBusQuick_portable(addr);
}

TARN_EXPORT bool TARN_API TarnSMBusQuick(uint8_t addr) {
    TARN_LOCK();
    // gNativeDispatch picks the branch on each call. The native forms fall back to portable per
    // command bit.
    return gNativeDispatch ? TarnSMBusQuick_native(addr) : TarnSMBusQuick_portable(addr);
}

// ---- Send / receive byte ----------------------------------------------------

TARN_EXPORT bool TARN_API TarnSMBusSendByte_portable(uint8_t addr, uint8_t cmd) {
    TARN_LOCK();
    ListCall("TarnSMBusSendByte_portable(addr=0x%2.2x, cmd=0x%2.2x)", addr, cmd);
    return Outcome(PortableWrite(addr, {cmd}));
}

TARN_EXPORT bool TARN_API TarnSMBusSendByte_native(uint8_t addr, uint8_t cmd) {
    TARN_LOCK();
    if (!HasNative(kWriteReadStop)) return TarnSMBusSendByte_portable(addr, cmd);
    ListCall("TarnSMBusSendByte_native(addr=0x%2.2x, cmd=0x%2.2x)", addr, cmd);
    return Outcome(WriteReadStop(addr, {cmd}, 0, nullptr));
}

TARN_EXPORT bool TARN_API TarnSMBusSendByte(uint8_t addr, uint8_t cmd) {
    TARN_LOCK();
    return gNativeDispatch ? TarnSMBusSendByte_native(addr, cmd)
                           : TarnSMBusSendByte_portable(addr, cmd);
}

TARN_EXPORT bool TARN_API TarnSMBusReceiveByte_portable(uint8_t addr, uint8_t* data) {
    TARN_LOCK();
    ListCall("TarnSMBusReceiveByte_portable(addr=0x%2.2x)", addr);
    Portable t;
    // The sequence is start, aR, one unacknowledged read, stop. The byte is taken only after Run
    // succeeded.
    bool ok = t.Start().Write(ReadAddr(addr)).Read(false).Stop().Run();
    return OutcomeByte(ok, ok ? t.data()[0] : 0, data);
}

TARN_EXPORT bool TARN_API TarnSMBusReceiveByte_native(uint8_t addr, uint8_t* data) {
    TARN_LOCK();
    if (!HasNative(kWriteReadStop)) return TarnSMBusReceiveByte_portable(addr, data);
    ListCall("TarnSMBusReceiveByte_native(addr=0x%2.2x)", addr);
    uint8_t v = 0;
    // With no write bytes, the frame only reads the byte after aW.
    bool ok = WriteReadStop(addr, {}, 1, &v);
    return OutcomeByte(ok, v, data);
}

TARN_EXPORT bool TARN_API TarnSMBusReceiveByte(uint8_t addr, uint8_t* data) {
    TARN_LOCK();
    return gNativeDispatch ? TarnSMBusReceiveByte_native(addr, data)
                           : TarnSMBusReceiveByte_portable(addr, data);
}

// ---- Write byte / word ---------------------------------------------------------

TARN_EXPORT bool TARN_API TarnSMBusWriteByte_portable(uint8_t addr, uint8_t cmd, uint8_t data) {
    TARN_LOCK();
    ListCall("TarnSMBusWriteByte_portable(addr=0x%2.2x, cmd=0x%2.2x, cmd=0x%2.2x)", addr, cmd,
             data);
    return Outcome(PortableWrite(addr, {cmd, data}));
}

TARN_EXPORT bool TARN_API TarnSMBusWriteByte_native(uint8_t addr, uint8_t cmd, uint8_t data) {
    TARN_LOCK();
    if (!HasNative(kWriteReadStop)) return TarnSMBusWriteByte_portable(addr, cmd, data);
    ListCall("TarnSMBusWriteByte_native(addr=0x%2.2x, cmd=0x%2.2x, data=0x%2.2x)", addr, cmd, data);
    return Outcome(WriteReadStop(addr, {cmd, data}, 0, nullptr));
}

TARN_EXPORT bool TARN_API TarnSMBusWriteByte(uint8_t addr, uint8_t cmd, uint8_t data) {
    TARN_LOCK();
    return gNativeDispatch ? TarnSMBusWriteByte_native(addr, cmd, data)
                           : TarnSMBusWriteByte_portable(addr, cmd, data);
}

TARN_EXPORT bool TARN_API TarnSMBusWriteWord_portable(uint8_t addr, uint8_t cmd, uint16_t data) {
    TARN_LOCK();
    ListCall("TarnSMBusWriteWord_portable(addr=0x%2.2x, cmd=0x%2.2x, data=0x%4.4x)", addr, cmd,
             data);
    // The word goes low byte first, after the command.
    return Outcome(PortableWrite(addr, {cmd, Lo(data), Hi(data)}));
}

TARN_EXPORT bool TARN_API TarnSMBusWriteWord_native(uint8_t addr, uint8_t cmd, uint16_t data) {
    TARN_LOCK();
    if (!HasNative(kWriteReadStop)) return TarnSMBusWriteWord_portable(addr, cmd, data);
    ListCall("TarnSMBusWriteWord_native(addr=0x%2.2x, cmd=0x%2.2x, data=0x%4.4x)", addr, cmd, data);
    return Outcome(WriteReadStop(addr, {cmd, Lo(data), Hi(data)}, 0, nullptr));
}

TARN_EXPORT bool TARN_API TarnSMBusWriteWord(uint8_t addr, uint8_t cmd, uint16_t data) {
    TARN_LOCK();
    return gNativeDispatch ? TarnSMBusWriteWord_native(addr, cmd, data)
                           : TarnSMBusWriteWord_portable(addr, cmd, data);
}

// ---- Read byte / word, process call ----------------------------------------------

TARN_EXPORT bool TARN_API TarnSMBusReadByte_portable(uint8_t addr, uint8_t cmd, uint8_t* data) {
    TARN_LOCK();
    ListCall("TarnSMBusReadByte_portable(addr=0x%2.2x, cmd=0x%2.2x)", addr, cmd);
    uint8_t v = 0;
    // The sequence is start, aW, cmd, repeated start, aR, one read, stop, all in one string.
    bool ok = PortableWriteRead(addr, {cmd}, 1, &v);
    return OutcomeByte(ok, v, data);
}

TARN_EXPORT bool TARN_API TarnSMBusReadByte_native(uint8_t addr, uint8_t cmd, uint8_t* data) {
    TARN_LOCK();
    if (!HasNative(kWriteReadStop)) return TarnSMBusReadByte_portable(addr, cmd, data);
    ListCall("TarnSMBusReadByte_native(addr=0x%2.2x, cmd=0x%2.2x)", addr, cmd);
    uint8_t v = 0;
    bool ok = WriteReadStop(addr, {cmd}, 1, &v);
    return OutcomeByte(ok, v, data);
}

TARN_EXPORT bool TARN_API TarnSMBusReadByte(uint8_t addr, uint8_t cmd, uint8_t* data) {
    TARN_LOCK();
    return gNativeDispatch ? TarnSMBusReadByte_native(addr, cmd, data)
                           : TarnSMBusReadByte_portable(addr, cmd, data);
}

TARN_EXPORT bool TARN_API TarnSMBusReadWord_portable(uint8_t addr, uint8_t cmd, uint16_t* data) {
    TARN_LOCK();
    ListCall("TarnSMBusReadWord_portable(addr=0x%2.2x, cmd=0x%2.2x)", addr, cmd);
    uint8_t lh[2] = {0, 0};
    bool ok = PortableWriteRead(addr, {cmd}, 2, lh);
    return OutcomeWord(ok, lh, data);
}

TARN_EXPORT bool TARN_API TarnSMBusReadWord_native(uint8_t addr, uint8_t cmd, uint16_t* data) {
    TARN_LOCK();
    if (!HasNative(kWriteReadStop)) return TarnSMBusReadWord_portable(addr, cmd, data);
    ListCall("TarnSMBusReadWord_native(addr=0x%2.2x, cmd=0x%2.2x)", addr, cmd);
    uint8_t lh[2] = {0, 0};
    bool ok = WriteReadStop(addr, {cmd}, 2, lh);
    return OutcomeWord(ok, lh, data);
}

TARN_EXPORT bool TARN_API TarnSMBusReadWord(uint8_t addr, uint8_t cmd, uint16_t* data) {
    TARN_LOCK();
    return gNativeDispatch ? TarnSMBusReadWord_native(addr, cmd, data)
                           : TarnSMBusReadWord_portable(addr, cmd, data);
}

TARN_EXPORT bool TARN_API TarnSMBusProcessCall_portable(uint8_t addr, uint8_t cmd, uint16_t data,
                                                        uint16_t* result) {
    TARN_LOCK();
    ListCall("TarnSMBusProcessCall_portable(addr=0x%2.2x, cmd=0x%2.2x, data=0x%4.4x)", addr, cmd,
             data);
    uint8_t lh[2] = {0, 0};
    // The word is written low byte first, then the two-byte result is read back in the same
    // transaction.
    bool ok = PortableWriteRead(addr, {cmd, Lo(data), Hi(data)}, 2, lh);
    return OutcomeWord(ok, lh, result);
}

TARN_EXPORT bool TARN_API TarnSMBusProcessCall_native(uint8_t addr, uint8_t cmd, uint16_t data,
                                                      uint16_t* result) {
    TARN_LOCK();
    if (!HasNative(kWriteReadStop)) return TarnSMBusProcessCall_portable(addr, cmd, data, result);
    ListCall("TarnSMBusProcessCall_native(addr=0x%2.2x, cmd=0x%2.2x, data=0x%4.4x)", addr, cmd,
             data);
    uint8_t lh[2] = {0, 0};
    bool ok = WriteReadStop(addr, {cmd, Lo(data), Hi(data)}, 2, lh);
    return OutcomeWord(ok, lh, result);
}

TARN_EXPORT bool TARN_API TarnSMBusProcessCall(uint8_t addr, uint8_t cmd, uint16_t data,
                                               uint16_t* result) {
    TARN_LOCK();
    return gNativeDispatch ? TarnSMBusProcessCall_native(addr, cmd, data, result)
                           : TarnSMBusProcessCall_portable(addr, cmd, data, result);
}

// ---- Block write ---------------------------------------------------------------

TARN_EXPORT bool TARN_API TarnSMBusWriteBlock_portable(uint8_t addr, uint8_t cmd, unsigned count,
                                                       const uint8_t* data) {
    TARN_LOCK();
    ListCall("TarnSMBusWriteBlock_portable(addr=0x%2.2x, cmd=0x%2.2x, count=%u)", addr, cmd, count);
    // Null data with a nonzero count fails before anything is sent or dumped.
    if (count > 0 && !data) return Outcome(false);
    DumpBlock("TarnSMBusWriteBlock_portable databuf ", data, count);
    Portable t;
    // The count byte is truncated to 8 bits, so 256 goes on the bus as 0x00.
    t.Start().Write(WriteAddr(addr)).Write(cmd).Write(static_cast<uint8_t>(count));
    return Outcome(t.Write(data, count).Stop().Run());
}

TARN_EXPORT bool TARN_API TarnSMBusWriteBlock_native(uint8_t addr, uint8_t cmd, unsigned count,
                                                     const uint8_t* data) {
    TARN_LOCK();
    // The native frames cannot say "no data" (their count 0 means 256), so an
    // empty block always goes the portable way.
    std::vector<uint8_t> f;
    // count 0 skips both native branches (count > 0 here, count >= 1 below) and ends in the
    // portable form.
    if (HasNative(kWriteBlock) && count > 0) {
        ListCall("TarnSMBusWriteBlock_native(addr=0x%2.2x, cmd=0x%2.2x, count=%u)", addr, cmd,
                 count);
        if (count > 256) {
            ListFailure(
                "FAILED: TarnSMBusWriteBlock_native count=%u: the module's block write carries at "
                "most 256 bytes",
                count);
            return false;
        }
        if (!data) return Outcome(false);
        // The frame is A0 06 aW cmd N, then the data. A count of 256 becomes N = 0, which the
        // module reads as 256.
        f = {0xA0, 0x06, WriteAddr(addr), cmd, static_cast<uint8_t>(count)};
        f.insert(f.end(), data, data + count);
        // Zeros pad the frame to 261 bytes (a 5-byte header plus 256 data bytes); for example
        // count 3 is followed by 253 zeros.
        f.resize(261, 0x00);
    } else if (HasNative(kWriteReadStop) && count >= 1 && count <= 253) {
        // Here the block goes as a WriteReadStop frame whose write count is count + 2 (cmd, N and
        // the data). The limit of 253 keeps that count within one byte.
        ListCall("TarnSMBusWriteBlock_native(addr=0x%2.2x, cmd=0x%2.2x, count=%u)", addr, cmd,
                 count);
        if (!data) return Outcome(false);
        f = {0xA0,
             0x05,
             static_cast<uint8_t>(count + 2),
             0x00,
             WriteAddr(addr),
             cmd,
             static_cast<uint8_t>(count)};
        f.insert(f.end(), data, data + count);
        // Zeros pad the frame to 263 bytes (a 7-byte header plus 256 data bytes).
        f.resize(263, 0x00);
    } else {
        return TarnSMBusWriteBlock_portable(addr, cmd, count, data);
    }
    DumpBlock("TarnSMBusWriteBlock_native databuf ", data, count);
    // Either frame is answered by the single byte 0xB0.
    return Outcome(SendExpect(f, 1, kB0));
}

TARN_EXPORT bool TARN_API TarnSMBusWriteBlock(uint8_t addr, uint8_t cmd, unsigned count,
                                              const uint8_t* data) {
    TARN_LOCK();
    return gNativeDispatch ? TarnSMBusWriteBlock_native(addr, cmd, count, data)
                           : TarnSMBusWriteBlock_portable(addr, cmd, count, data);
}

// ---- Block read -----------------------------------------------------------------

TARN_EXPORT bool TARN_API TarnSMBusReadBlock_portable(uint8_t addr, uint8_t cmd, uint8_t* count,
                                                      uint8_t* buffer, unsigned bufsize) {
    TARN_LOCK();
    ListCall("TarnSMBusReadBlock_portable(addr=0x%2.2x, cmd=0x%2.2x, bufsize=%u)", addr, cmd,
             bufsize);
    if (!BlockArgsOk("TarnSMBusReadBlock_portable", count, buffer, bufsize)) return false;
    Portable head;
    // The first byte read is the block count, acknowledged because data follows. The rest is read
    // step by step, so that reading can stop at the buffer's end.
    head.Start().Write(WriteAddr(addr)).Write(cmd).Restart().Write(ReadAddr(addr)).Read(true);
    if (!head.Run()) {
        // A stop goes out even after a failure, so the bus is not left inside the transaction.
        StepStop();
        return Outcome(false);
    }
    const uint8_t n = head.data()[0];
    const unsigned total = n ? n : 256;
    // One byte at a time; the last one wanted (by the device or by the buffer)
    // is not acknowledged.
    for (unsigned i = 0;; ++i) {
        // For example, total 3 with bufsize 10 reads at i = 0, 1, 2, leaving the third
        // unacknowledged. Total 5 with bufsize 2 stores 2 bytes and still reports a count of 5.
        bool more = total > i + 1 && bufsize > i + 1;
        if (!Step(0xA2, more ? 0x01 : 0x00, kB2, &buffer[i])) {
            StepStop();
            return Outcome(false);
        }
        if (!more) break;
    }
    // *count is set only after the stop; failure paths leave it untouched.
    StepStop();
    *count = n;
    ListOutcome("received %d bytes", n);
    return true;
}

TARN_EXPORT bool TARN_API TarnSMBusReadBlock_native(uint8_t addr, uint8_t cmd, uint8_t* count,
                                                    uint8_t* buffer, unsigned bufsize) {
    TARN_LOCK();
    if (!HasNative(kReadBlock))
        return TarnSMBusReadBlock_portable(addr, cmd, count, buffer, bufsize);
    return NativeBlockRead(false, addr, cmd, count, buffer, bufsize);
}

TARN_EXPORT bool TARN_API TarnSMBusReadBlock(uint8_t addr, uint8_t cmd, uint8_t* count,
                                             uint8_t* buffer, unsigned bufsize) {
    TARN_LOCK();
    return gNativeDispatch ? TarnSMBusReadBlock_native(addr, cmd, count, buffer, bufsize)
                           : TarnSMBusReadBlock_portable(addr, cmd, count, buffer, bufsize);
}

TARN_EXPORT bool TARN_API TarnSMBusReadBlockPEC_portable(uint8_t addr, uint8_t cmd, uint8_t*,
                                                         uint8_t*, unsigned) {
    TARN_LOCK();
    // No bytes are sent, and count and buffer are left unchanged.
    ListCall("TarnSMBusReadBlockPEC_portable(addr=0x%2.2x, cmd=0x%2.2x)", addr, cmd);
    // Without the module's command the PEC cannot be read back in one transaction.
    return Outcome(false);
}

TARN_EXPORT bool TARN_API TarnSMBusReadBlockPEC_native(uint8_t addr, uint8_t cmd, uint8_t* count,
                                                       uint8_t* buffer, unsigned bufsize) {
    TARN_LOCK();
    // The fallback listed at this point always fails, because the portable PEC read sends nothing.
    if (!HasNative(kReadBlockPEC))
        return TarnSMBusReadBlockPEC_portable(addr, cmd, count, buffer, bufsize);
    return NativeBlockRead(true, addr, cmd, count, buffer, bufsize);
}

TARN_EXPORT bool TARN_API TarnSMBusReadBlockPEC(uint8_t addr, uint8_t cmd, uint8_t* count,
                                                uint8_t* buffer, unsigned bufsize) {
    TARN_LOCK();
    return gNativeDispatch ? TarnSMBusReadBlockPEC_native(addr, cmd, count, buffer, bufsize)
                           : TarnSMBusReadBlockPEC_portable(addr, cmd, count, buffer, bufsize);
}

// ---- Combined transfer ------------------------------------------------------------

TARN_EXPORT bool TARN_API TarnI2CWriteAndReadBytes_portable(uint8_t addr, unsigned nWrite,
                                                            unsigned nRead,
                                                            const uint8_t* writeData,
                                                            uint8_t* readBuffer,
                                                            unsigned* received) {
    TARN_LOCK();
    // own stands in for a null received pointer, so got can always be written.
    unsigned own = 0;
    unsigned& got = received ? *received : own;
    got = 0;
    ListCall("TarnI2CWriteAndReadBytes_portable(addr=0x%2.2x, nWrite=%u, nRead=%u)", addr, nWrite,
             nRead);
    if ((nWrite > 0 && !writeData) || (nRead > 0 && !readBuffer)) return Outcome(false);
    // Each step is its own exchange, so a failure shows which basic command went wrong.
    if (!Step(0xA0, 0x00, kB0)) return Outcome(false);
    bool ok = true;
    if (nWrite > 0) {
        // The sequence is aW and the write bytes, then a repeated start and aR only when reads
        // follow.
        ok = Step(0xA1, WriteAddr(addr), kB1);
        for (unsigned i = 0; ok && i < nWrite; ++i) ok = Step(0xA1, writeData[i], kB1);
        if (ok && nRead > 0) ok = Step(0xA0, 0x01, kB0) && Step(0xA1, ReadAddr(addr), kB1);
    } else {
        // With no write bytes, the address carries the read bit if reads follow. With neither
        // reads nor writes, this is a write-address probe.
        ok = Step(0xA1, nRead > 0 ? ReadAddr(addr) : WriteAddr(addr), kB1);
    }
    for (unsigned i = 0; ok && i < nRead; ++i) {
        // got always equals i here, so the bytes land in order. Every read is acknowledged except
        // the last.
        ok = Step(0xA2, i + 1 < nRead ? 0x01 : 0x00, kB2, &readBuffer[got]);
        if (ok) ++got;
    }
    // After a failed step the stop is still sent, and got reports the bytes read before the
    // failure.
    if (!ok) {
        StepStop();
        return Outcome(false);
    }
    // If the stop itself fails, the result is false although got already counts every byte read.
    if (!Step(0xA3, 0x00, kB3)) return Outcome(false);
    ListOutcome("received %d bytes", got);
    return true;
}

TARN_EXPORT bool TARN_API TarnI2CWriteAndReadBytes_native(uint8_t addr, unsigned nWrite,
                                                          unsigned nRead, const uint8_t* writeData,
                                                          uint8_t* readBuffer, unsigned* received) {
    TARN_LOCK();
    // Like every native form, step by step where the module lacks the command;
    // also when the counts do not fit the frame's single bytes.
    if (!HasNative(kWriteReadStop) || nWrite > 255 || nRead > 255)
        return TarnI2CWriteAndReadBytes_portable(addr, nWrite, nRead, writeData, readBuffer,
                                                 received);
    // This is placed after the fallback, because the portable form zeroes received itself.
    unsigned own = 0;
    unsigned& got = received ? *received : own;
    got = 0;
    ListCall("TarnI2CWriteAndReadBytes_native(addr=0x%2.2x, nWrite=%u, nRead=%u)", addr, nWrite,
             nRead);
    if ((nWrite > 0 && !writeData) || (nRead > 0 && !readBuffer)) return Outcome(false);
    // readBuffer is filled only on success, and got stays 0 when the frame fails.
    if (!WriteReadStop(addr, writeData, nWrite, nRead, readBuffer)) return Outcome(false);
    got = nRead;
    ListOutcome("received %d bytes", got);
    return true;
}

TARN_EXPORT bool TARN_API TarnI2CWriteAndReadBytes(uint8_t addr, unsigned nWrite, unsigned nRead,
                                                   const uint8_t* writeData, uint8_t* readBuffer,
                                                   unsigned* received) {
    TARN_LOCK();
    return gNativeDispatch ? TarnI2CWriteAndReadBytes_native(addr, nWrite, nRead, writeData,
                                                             readBuffer, received)
                           : TarnI2CWriteAndReadBytes_portable(addr, nWrite, nRead, writeData,
                                                               readBuffer, received);
}

// ---- Fixed-address helpers -----------------------------------------------------------

TARN_EXPORT bool TARN_API TarnSMBusAlertResponse(uint8_t* data) {
    TARN_LOCK();
    // 0x18 is the SMBus Alert Response Address in 8-bit form, read through the dispatching
    // receive-byte call.
    return TarnSMBusReceiveByte(0x18, data);
}

TARN_EXPORT bool TARN_API TarnSMBusWriteToHost(uint8_t cmd, uint16_t data) {
    TARN_LOCK();
    // 0x10 is the SMBus host address in 8-bit form, written through the dispatching write-word
    // call.
    return TarnSMBusWriteWord(0x10, cmd, data);
}

// ---- PMBus group command ---------------------------------------------------------------

TARN_EXPORT bool TARN_API TarnPMBusGroupCommand(uint8_t n, const uint8_t* addresses,
                                                const uint8_t* writeCounts, const uint8_t* hasPEC,
                                                const uint8_t* const* writeData) {
    TARN_LOCK();
    ListCall("TarnPMBusGroupCommand(num_devices=%d, ...)", n);
    // The group command has no portable form, so it refuses unless dispatch is on and both native
    // commands are present.
    if (!gNativeDispatch) {
        ListFailure("FAILED: TarnPMBusGroupCommand requires newer firmware ");
        return false;
    }
    if (!HasNative(kWriteReadStop)) {
        ListFailure(
            "FAILED: TarnPMBusGroupCommand requires firmware command 0xA0 0x05 "
            "TARN_i2cStart_WriteReadStop ");
        return false;
    }
    if (!HasNative(kPMBusNoStop)) {
        ListFailure(
            "FAILED: TarnPMBusGroupCommand requires firmware command 0xA0 0x09 "
            "TARN_i2cStart_PMBusWriteReadNoStop ");
        return false;
    }
    // A segment's write count is one byte: 255 data bytes and a PEC do not fit, and a
    // wrapped count would leave the module reading the rest as further commands.
    bool argsOk = n > 0 && addresses && writeCounts && hasPEC && writeData;
    // Every device needs data when its count is nonzero, and its count plus PEC must fit one byte;
    // for example 255 bytes with a PEC make 256 and are refused.
    for (unsigned i = 0; argsOk && i < n; ++i)
        argsOk =
            (writeCounts[i] == 0 || writeData[i]) && writeCounts[i] + (hasPEC[i] ? 1u : 0u) <= 255;
    if (!argsOk) {
        ListFailure("FAIL: TarnPMBusGroupCommand(num_devices=%d, ...)", n);
        return false;
    }

    // Every device but the last is written without a stop, so the group ends
    // under one stop.
    std::vector<std::vector<uint8_t>> segments;
    size_t total = 0;
    for (unsigned i = 0; i < n; ++i) {
        const unsigned w = writeCounts[i];
        const bool pec = hasPEC[i] != 0;
        const uint8_t aW = WriteAddr(addresses[i]);
        ListMore("deviceIndex=%d: address=0x%2.2x, num_write_bytes=%d, has_PEC=%d...", i,
                 addresses[i], w, pec);
        // A segment is A0, 09 (no stop) or 05 for the last device, the write count including any
        // PEC, read count 0, aW, the data, then the PEC if set.
        std::vector<uint8_t> s = {0xA0, static_cast<uint8_t>(i + 1 < n ? 0x09 : 0x05),
                                  static_cast<uint8_t>(w + (pec ? 1 : 0)), 0x00, aW};
        for (unsigned j = 0; j < w; ++j) {
            ListMore("   write_data[%d][%d] = 0x%2.2x", i, j, writeData[i][j]);
            s.push_back(writeData[i][j]);
        }
        if (pec) {
            // Over the address as it goes on the bus, then the bytes written.
            uint8_t crc = PEC_crc8(&aW, 1, 0);
            crc = PEC_crc8(writeData[i], w, crc);
            ListMore("   PEC_checksum = 0x%2.2x", crc);
            s.push_back(crc);
        }
        total += s.size();
        segments.push_back(std::move(s));
    }

    bool ok = true;
    // Up to 200 bytes, every segment goes in one string awaiting n reply bytes. SendExpect checks
    // only the count and that the last byte is 0xB0.
    if (total <= 200) {
        std::vector<uint8_t> all;
        for (const auto& s : segments) all.insert(all.end(), s.begin(), s.end());
        ok = SendExpect(all, n, kB0);
    } else {
        // Beyond 200 bytes, each segment goes alone and awaits one 0xB0. A failing device does not
        // stop the rest, but it makes the whole result false.
        for (unsigned i = 0; i < n; ++i) {
            if (!SendExpect(segments[i], 1, kB0)) {
                ListMore("device %d failed; continuing...", i);
                ok = false;
            }
        }
    }
    if (ok)
        ListOutcome("SUCCESS: TarnPMBusGroupCommand(num_devices=%d, ...)", n);
    else
        ListOutcome("FAIL: TarnPMBusGroupCommand(num_devices=%d, ...)", n);
    return ok;
}

}  // extern "C"
