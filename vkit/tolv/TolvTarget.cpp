// The TOLV targets on the pins of the bit-bang JTAG adapter: a TAP with a 3-bit IR,
// the SYSPROG register that picks the engine behind the 10-bit ICDEBUG register, the
// ROM bootloader (reached by a reset with SYSPROG_SRC_JTAG), a background-debug
// engine while the application runs, and 64 KiB of flash.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <vector>

#include "common/Boards.h"
#include "tolv/JtagTap.h"

namespace vkit {

namespace {

// Adapter pins (the bit-bang byte).
constexpr uint8_t kPinTms = 0x04, kPinReset = 0x10, kPinTck = 0x20, kPinTdi = 0x40, kPinTdo = 0x80;

// Instruction codes are 3 bits wide; the TAP loads kIrBypass011 on construction and on device
// reset, and the values below are the codes UpdateDr and DrLength act on.
constexpr int kIrLength = 3;
constexpr int kIrIcdebug = 2, kIrBypass011 = 3, kIrSysprog = 4;
constexpr uint32_t kSysprogNop = 0, kSysprogJtag = 1;

// These occupy the low two bits of every ICDEBUG capture; a byte rides in bits 2-9 only when the
// status is kStatusValid.
constexpr uint32_t kStatusBusy = 2, kStatusValid = 3;
// One kPrompt is queued when the bootloader starts and as the end marker of each command or
// finished erase or write.
constexpr uint8_t kPrompt = 0x3E;
constexpr uint32_t kFlashSize = 0x10000;

// Status flags and error codes of the bootloader.
constexpr uint8_t kFlagEepromBusy = 0x80, kFlagWordModeSupported = 0x04, kFlagWordMode = 0x02,
                  kFlagPasswordLock = 0x01;
// The last error is held in error_ and sent as the second byte of the 0x04 status reply; later
// commands overwrite it.
enum : uint8_t {
    kErrNone = 0,
    kErrFamilyNotSupported = 1,
    kErrInvalidCommand = 2,
    kErrNoPasswordMatch = 3,
    kErrBadParameter = 4,
    kErrVerifyFailed = 5,
    kErrWordModeNotSupported = 7,
};
// The 32 bytes from 0x20 are the password: any of them not 0xFF locks loads at bootloader start,
// and command 0x03 compares against them.
constexpr uint32_t kPasswordAddress = 0x20, kPasswordLength = 32;

// Each families byte is a bitmask indexed by the high nibble of a command; the fixed lengths,
// sizes and versions are sent as-is by the identification commands.
struct Profile {
    const char* kind;
    uint8_t families76543210, familiesFEDCBA98, fixedCodeLength, fixedDataLength;
    uint16_t codeSize, dataSize, loaderVersion, romVersion;
    bool wordModeSupported;
    const char* banner;
};

const Profile kProfiles[] = {
    {"tolva1", 0x7F, 0x40, 0x00, 0x01, 0x7FFF, 0x00FF, 0x0103, 0x0A11, true,
     "TOLVA1 ROM bootloader v1.03"},
    {"tolvb2", 0x05, 0xBA, 0x10, 0x04, 0x7FFF, 0x01FF, 0x0201, 0x0B22, false,
     "TOLVB2 ROM bootloader v2.01"},
};

// CRC-16/ARC, the target's own computation.
uint16_t Crc16(const uint8_t* data, size_t length) {
    // Bitwise, least significant bit first, zero start and no final XOR; commands 0x30 and 0xB0
    // send the result low byte first.
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

// 64 KiB of flash; kept in a file when the kit has a state directory. Programming
// only clears bits, as in real flash; the master erase sets them all.
class Flash {
  public:
    // A new or short file fails the full-size read, so the image is reset to erased and written
    // out whole; later opens then read back the full flash.
    explicit Flash(const std::string& path) : bytes_(kFlashSize, 0xFF) {
        if (path.empty()) return;
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) return;
        if (::pread(fd_, bytes_.data(), kFlashSize, 0) != static_cast<ssize_t>(kFlashSize)) {
            std::fill(bytes_.begin(), bytes_.end(), 0xFF);
            Persist(0, kFlashSize);
        }
    }
    ~Flash() {
        if (fd_ >= 0) ::close(fd_);
    }
    Flash(const Flash&) = delete;
    Flash& operator=(const Flash&) = delete;

    // There is no range check; Load keeps a + n within kFlashSize before using it.
    uint8_t& operator[](uint32_t a) { return bytes_[a]; }
    const uint8_t* Data() const { return bytes_.data(); }
    void Erase() {
        std::fill(bytes_.begin(), bytes_.end(), 0xFF);
        Persist(0, kFlashSize);
    }
    // Only the touched range is written back; write errors are ignored and the in-memory copy
    // stays current.
    void Persist(uint32_t address, uint32_t count) {
        if (fd_ >= 0 && count)
            (void)!::pwrite(fd_, bytes_.data() + address, count, static_cast<off_t>(address));
    }

  private:
    std::vector<uint8_t> bytes_;
    int fd_ = -1;
};

// A value of -1 turns the numeric fault options off.
struct Options {
    long flakyAddress = -1;  // a cell whose first program fails (keeps its old value)
    bool noPrompt = false;   // the bootloader never answers on ICDEBUG
    bool debugLocked = false;
    long eraseMs = 600;
    long writeUsPerByte = 40;
    long busyCaptures = 1;   // captures that show busy after each command
    bool extraZero = false;  // one zero ahead of size and version values
    std::string banner;
    bool keepSysprog = false;  // Test-Logic-Reset leaves SYSPROG as it is
    long silentAfter = -1;     // DR scans after which the target stops answering
    int tdoStuck = -1;         // TDO held at 0 or 1 whatever the TAP shifts
};

// The target is also its TAP's Device, so the TAP's capture and update calls land in the private
// overrides below.
class TolvTarget : public BitBangTarget, private JtagTap::Device {
  public:
    using Clock = std::chrono::steady_clock;

    TolvTarget(const Profile& profile, const Options& options, const std::string& flashPath,
               const std::string& cpuPath)
        : profile_(profile),
          options_(options),
          flash_(flashPath),
          cpuPath_(cpuPath),
          tap_({kPinTck, kPinTms, kPinTdi}, kIrLength, kIrBypass011, *this) {
        // The file shows the CPU as running the application from the start, before any reset is
        // seen.
        Report();
    }

    void Drive(uint8_t pins, uint8_t outputMask) override {
        if (silent_) return;  // a dead target ignores its pins
        // nRESET has a pull-up; undriven JTAG inputs read low.
        const bool resetHigh = !(outputMask & kPinReset) || (pins & kPinReset);
        // A falling nRESET holds the CPU and reloads the IR; the rising edge starts the bootloader
        // or the application, depending on SYSPROG at that moment.
        if (!resetHigh && resetHigh_) {
            SetCpu(Cpu::Held);
            tap_.ResetInstruction();
        } else if (resetHigh && !resetHigh_) {
            StartCpu();
        }
        resetHigh_ = resetHigh;
        // Masking passes only driven pins to the TAP, so an undriven TCK, TMS or TDI reads as 0.
        tap_.Drive(static_cast<uint8_t>(pins & outputMask));
    }

    uint8_t Inputs() const override {
        // A stuck TDO overrides everything, including a silent target.
        if (options_.tdoStuck >= 0) return options_.tdoStuck ? kPinTdo : 0;
        if (silent_) return 0;
        return tap_.Tdo() ? kPinTdo : 0;
    }

  private:
    // Debug: the application halted by its background-debug engine (BG_CMD_DEBUG)
    // until DBG_CMD_RETURN lets it go on.
    enum class Cpu { Held, Bootloader, Application, Debug };

    // The CPU's state goes to dev<index>-cpu.txt in the state directory, so that a
    // test can see what the target runs once the host is done with it.
    void SetCpu(Cpu cpu) {
        if (cpu == cpu_) return;
        cpu_ = cpu;
        Report();
    }
    void Report() const {
        if (cpuPath_.empty()) return;
        // The names follow the order of the Cpu values, so they must change together.
        static const char* const kNames[] = {"held", "bootloader", "application", "debug"};
        const std::string text = std::string("cpu=") + kNames[static_cast<int>(cpu_)] +
                                 (silent_ ? "\nsilent=1\n" : "\n");
        const int fd = ::open(cpuPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return;
        (void)!::write(fd, text.data(), text.size());
        ::close(fd);
    }

    // --- TAP data registers ----------------------------------------------------
    int DrLength(int ir) const override {
        // ICDEBUG carries 8 data bits above the 2 status bits; every other instruction, bypass
        // included, gets a one-bit register.
        if (ir == kIrIcdebug) return 10;
        if (ir == kIrSysprog) return 3;
        return 1;
    }

    uint32_t CaptureDr(int ir, bool resumed, uint32_t shifting) override {
        // Only fresh captures count toward silentAfter; resuming Shift-DR does not. Example:
        // silentAfter 0 silences the target at its first capture.
        if (!resumed && options_.silentAfter >= 0 && ++drScans_ > options_.silentAfter) {
            silent_ = true;  // from now on no pin reaches it and TDO stays low
            Report();
            return 0;
        }
        // ICDEBUG is captured afresh even on resume, so status and queue advance every time.
        if (ir == kIrIcdebug) return CaptureIcdebug();
        if (resumed) return shifting;
        return ir == kIrSysprog ? sysprog_ : 0;
    }

    void UpdateDr(int ir, uint32_t value) override {
        if (ir == kIrSysprog) sysprog_ = value & 7;
        if (ir != kIrIcdebug) return;
        // The byte sits in bits 2-9, the same place CaptureIcdebug puts it. Example: a shifted
        // 0x17 carries byte 0x05.
        const uint8_t byte = static_cast<uint8_t>((value >> 2) & 0xFF);
        // A byte reaches the bootloader only when it was started from SYSPROG_SRC_JTAG and prompts
        // are enabled; a held CPU ignores ICDEBUG writes.
        if (cpu_ == Cpu::Bootloader && jtagSource_ && !options_.noPrompt)
            BootloaderReceive(byte);
        else if (cpu_ == Cpu::Application || cpu_ == Cpu::Debug)
            DebugReceive(byte);
    }

    void TapReset() override {
        // With keepSysprog set, a value written before Test-Logic-Reset still picks the bootloader
        // at the next reset.
        if (!options_.keepSysprog) sysprog_ = kSysprogNop;
    }

    // --- CPU ------------------------------------------------------------------
    void StartCpu() {
        // Whatever was queued before the reset is dropped, and no capture shows busy at the start.
        output_.clear();
        busyLeft_ = 0;
        if (sysprog_ != kSysprogNop) {
            // The ROM bootloader; it talks on ICDEBUG only when started for JTAG.
            SetCpu(Cpu::Bootloader);
            jtagSource_ = sysprog_ == kSysprogJtag;
            frame_.clear();
            error_ = kErrNone;
            erasing_ = false;
            writeEnd_ = Clock::time_point{};
            wordMode_ = false;
            // The lock depends on the flash contents at each bootloader start, so a master erase
            // followed by a reset leaves it clear.
            passwordLock_ = PasswordProgrammed();
            output_.push_back(kPrompt);
        } else {
            SetCpu(Cpu::Application);
            debugReply_ = options_.debugLocked ? 1 : 0;
        }
    }

    bool PasswordProgrammed() {
        for (uint32_t i = 0; i < kPasswordLength; ++i)
            if (flash_[kPasswordAddress + i] != 0xFF) return true;
        return false;
    }

    bool Writing(Clock::time_point now) const { return now < writeEnd_; }

    // Finishes what the passing of time has finished.
    void Advance(Clock::time_point now) {
        // Each operation that time has completed queues exactly one prompt; this runs on every
        // ICDEBUG capture and on the status command, since no timer drives it.
        if (erasing_ && now >= eraseEnd_) {
            erasing_ = false;
            output_.push_back(kPrompt);
        }
        if (writePending_ && !Writing(now)) {
            writePending_ = false;
            output_.push_back(kPrompt);
        }
    }

    uint32_t CaptureIcdebug() {
        const auto now = Clock::now();
        // A held CPU shows nothing: no status bits and no data.
        if (cpu_ == Cpu::Held) return 0;
        if (cpu_ == Cpu::Application || cpu_ == Cpu::Debug) {
            if (busyLeft_ > 0) {
                --busyLeft_;
                return kStatusBusy;
            }
            // Example: debugReply_ 0x1F is captured as 0x7F.
            return static_cast<uint32_t>(debugReply_) << 2 | kStatusValid;
        }
        if (!jtagSource_ || options_.noPrompt) return 0;
        Advance(now);
        // The busy countdown is spent before a running write is checked, so a capture can show
        // busy for both reasons in turn.
        if (busyLeft_ > 0) {
            --busyLeft_;
            return kStatusBusy;
        }
        if (Writing(now)) return kStatusBusy;
        // An empty queue captures as 0, which is neither busy nor valid, so the host keeps
        // polling.
        if (output_.empty()) return 0;
        const uint8_t b = output_.front();
        output_.pop_front();
        return static_cast<uint32_t>(b) << 2 | kStatusValid;
    }

    // --- Background-debug engine (application running) ---------------------------
    void DebugReceive(uint8_t cmd) {
        constexpr uint8_t kDebugEnter = 0x1F, kDebugNop = 0x20, kDebugReturn = 0x27;
        const uint8_t lockState = options_.debugLocked ? 1 : 0;
        // A no-op or return answers with the lock state (1 when locked), entering echoes its own
        // code, and any other command answers 0.
        if (cmd == kDebugReturn || cmd == kDebugNop)
            debugReply_ = lockState;
        else if (cmd == kDebugEnter)
            debugReply_ = kDebugEnter;
        else
            debugReply_ = 0;
        // A locked engine cannot be left: the application stays halted.
        if (cmd == kDebugEnter) SetCpu(Cpu::Debug);
        if (cmd == kDebugReturn && !options_.debugLocked) SetCpu(Cpu::Application);
        // Command 0 changes the reply to 0 but starts no busy period.
        if (cmd != 0) busyLeft_ = options_.busyCaptures;
    }

    // --- ROM bootloader ------------------------------------------------------------
    // Bytes a command takes in all, once its first bytes are known; 0 = not yet known.
    static size_t FrameLength(const std::vector<uint8_t>& f) {
        // Example: a 0x10 frame with f[1] = 3 takes 4 + 3 = 7 bytes: command, count, address low
        // and high, then three data bytes. Only one byte is known at first, so these return 0
        // until the count arrives.
        switch (f[0]) {
            case 0x03:
                return 1 + kPasswordLength;
            case 0x0A:
                return 2;
            case 0x30:
                return 6;
            case 0xB0:
                return 5;
            case 0x10:
            case 0x50:
            case 0x90:
            case 0xD0:
                return f.size() >= 2 ? 4u + f[1] : 0;
            default:
                return 1;
        }
    }

    void BootloaderReceive(uint8_t byte) {
        // Zeros are skipped only between frames; inside a frame a zero is data.
        if (frame_.empty() && byte == 0x00) return;  // NOP: clocks the reply out
        frame_.push_back(byte);
        const size_t length = FrameLength(frame_);
        if (length == 0 || frame_.size() < length) return;
        std::vector<uint8_t> frame;
        frame.swap(frame_);
        Execute(frame);
    }

    bool Supported(uint8_t cmd) const {
        // Example: 0x90 is family 9, bit 1 of familiesFEDCBA98; for tolvb2 (0xBA) that bit is set,
        // while 0x50 tests bit 5 of 0x05 and is refused.
        const int family = cmd >> 4;
        return family < 8 ? (profile_.families76543210 >> family) & 1
                          : (profile_.familiesFEDCBA98 >> (family - 8)) & 1;
    }

    void Reply(std::initializer_list<uint8_t> value, bool valueMayHaveZero = false) {
        output_.push_back(kPrompt);
        // The extra zero goes only where the caller passes true, which is the size and version
        // replies.
        if (valueMayHaveZero && options_.extraZero) output_.push_back(0);
        output_.insert(output_.end(), value.begin(), value.end());
        output_.push_back(kPrompt);
    }

    void Done() { output_.push_back(kPrompt); }

    uint8_t Flags(Clock::time_point now) const {
        uint8_t f = 0;
        if (erasing_ || Writing(now)) f |= kFlagEepromBusy;
        if (profile_.wordModeSupported) f |= kFlagWordModeSupported;
        if (wordMode_) f |= kFlagWordMode;
        if (passwordLock_) f |= kFlagPasswordLock;
        return f;
    }

    // Commands 0x01-0x0D run whatever the family bits say; only those left over are checked
    // against the profile.
    void Execute(const std::vector<uint8_t>& f) {
        const auto now = Clock::now();
        const uint8_t cmd = f[0];
        // The busy countdown restarts for every command; Load then sets it to zero and lets the
        // write time stand for it.
        output_.clear();  // a new command drops what the last one left unread
        busyLeft_ = options_.busyCaptures;
        auto lo = [](uint32_t v) { return static_cast<uint8_t>(v & 0xFF); };
        auto hi = [](uint32_t v) { return static_cast<uint8_t>((v >> 8) & 0xFF); };
        switch (cmd) {
            case 0x01:  // exit to the application
                // Clearing SYSPROG makes the next reset start the application too. No prompt
                // follows, and the queue was just cleared.
                sysprog_ = kSysprogNop;
                SetCpu(Cpu::Application);
                debugReply_ = options_.debugLocked ? 1 : 0;
                return;
            // The whole flash is erased at once; only the prompt waits for eraseMs, and the status
            // flags show busy until then.
            case 0x02:
                error_ = kErrNone;
                flash_.Erase();
                passwordLock_ = false;
                erasing_ = true;
                eraseEnd_ = now + std::chrono::milliseconds(options_.eraseMs);
                return;  // the prompt comes when the erase is over
            case 0x03: {
                bool match = true;
                // The compare covers all 32 bytes; a match clears the lock until the next
                // bootloader start.
                for (uint32_t i = 0; i < kPasswordLength; ++i)
                    match = match && flash_[kPasswordAddress + i] == f[1 + i];
                error_ = match ? kErrNone : kErrNoPasswordMatch;
                if (match) passwordLock_ = false;
                return Done();
            }
            case 0x04: {
                // Advance runs first so an operation that has just finished does not show as busy
                // in the flags.
                Advance(now);
                return Reply({Flags(now), error_});
            }
            case 0x05:
                return Reply({profile_.families76543210, profile_.familiesFEDCBA98,
                              profile_.fixedCodeLength, profile_.fixedDataLength});
            case 0x06:
                return Reply({lo(profile_.codeSize), hi(profile_.codeSize)}, true);
            case 0x07:
                return Reply({lo(profile_.dataSize), hi(profile_.dataSize)}, true);
            case 0x08:
                return Reply({lo(profile_.loaderVersion), hi(profile_.loaderVersion)}, true);
            case 0x09:
                return Reply({lo(profile_.romVersion), hi(profile_.romVersion)}, true);
            case 0x0A:
                if (!profile_.wordModeSupported) {
                    error_ = kErrWordModeNotSupported;
                } else {
                    error_ = kErrNone;
                    // Only bit 0 of the parameter is used.
                    wordMode_ = f[1] & 1;
                }
                return Done();
            case 0x0D: {
                const std::string& banner =
                    options_.banner.empty() ? std::string(profile_.banner) : options_.banner;
                output_.push_back(kPrompt);
                output_.insert(output_.end(), banner.begin(), banner.end());
                return Done();
            }
            default:
                break;
        }
        if (!Supported(cmd)) {
            // An unlisted command of family 0 is invalid; any other unsupported one reports its
            // family.
            error_ = (cmd >> 4) == 0 ? kErrInvalidCommand : kErrFamilyNotSupported;
            return Done();
        }
        switch (cmd) {
            case 0x10:
            case 0x50:
            case 0x90:
            case 0xD0:
                // 0x50 and 0xD0 verify; 0x90 and above must use the fixed code length.
                return Load(f, cmd == 0x50 || cmd == 0xD0, cmd >= 0x90, now);
            case 0x30: {
                const uint32_t a = f[2] | f[3] << 8, n = f[4] | f[5] << 8;
                // The range is clipped to the flash: a = 0xFFF0 with n = 0x40 gives a CRC over 16
                // bytes.
                const uint32_t end = std::min(a + n, kFlashSize);
                error_ = kErrNone;
                const uint16_t crc = Crc16(flash_.Data() + a, end - a);
                return Reply({lo(crc), hi(crc)});
            }
            case 0xB0: {
                error_ = kErrNone;
                const uint16_t crc = Crc16(flash_.Data(), kFlashSize);
                return Reply({lo(crc), hi(crc)});
            }
            default:
                error_ = kErrInvalidCommand;  // dump, verify and erase by range are not modelled
                return Done();
        }
    }

    void Load(const std::vector<uint8_t>& f, bool verify, bool fixed, Clock::time_point now) {
        const uint32_t n = f[1], a = f[2] | f[3] << 8;
        // Parameters are checked before the password lock, so a bad length reports
        // kErrBadParameter even on a locked target.
        if ((fixed && n != profile_.fixedCodeLength) || a + n > kFlashSize) {
            error_ = kErrBadParameter;
            return Done();
        }
        if (passwordLock_) {
            error_ = kErrNoPasswordMatch;
            return Done();
        }
        error_ = kErrNone;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t addr = a + i;
            const uint8_t value = f[4 + i];
            // The flaky cell fails only once, and only when the write would really change it; a
            // write of its present value, or one made after the cell was erased back, succeeds.
            const bool fails = static_cast<long>(addr) == options_.flakyAddress && !flakyUsed_ &&
                               (flash_[addr] & value) != flash_[addr];
            if (fails)
                flakyUsed_ = true;
            else
                flash_[addr] &= value;
            // Programming can only clear bits, so verify fails wherever a requested 1 meets a 0
            // already in flash, and at a failed flaky cell.
            if (verify && flash_[addr] != value) error_ = kErrVerifyFailed;
        }
        flash_.Persist(a, n);
        // Example: 16 bytes at 40 µs each keep the target busy for 640 µs; Advance then queues the
        // prompt.
        writeEnd_ = now + std::chrono::microseconds(options_.writeUsPerByte * n);
        writePending_ = true;
        busyLeft_ = 0;  // the write itself shows busy
    }

    // profile_ refers into kProfiles, which outlives every target.
    const Profile& profile_;
    Options options_;
    Flash flash_;
    std::string cpuPath_;
    // Members are built in declaration order, so flash_ and options_ are ready before the TAP can
    // call back into this object.
    JtagTap tap_;
    long drScans_ = 0;
    bool silent_ = false;

    bool resetHigh_ = true;
    // With resetHigh_ true as well, the target counts as already out of reset and running its
    // application.
    Cpu cpu_ = Cpu::Application;
    uint32_t sysprog_ = kSysprogNop;
    long busyLeft_ = 0;

    // Bootloader
    bool jtagSource_ = false;
    // Bytes wait here for ICDEBUG captures, oldest first; each capture takes one.
    std::deque<uint8_t> output_;
    // The command being assembled until FrameLength says it is complete.
    std::vector<uint8_t> frame_;
    uint8_t error_ = kErrNone;
    bool wordMode_ = false;
    bool passwordLock_ = false;
    bool erasing_ = false;
    Clock::time_point eraseEnd_;
    Clock::time_point writeEnd_;
    bool writePending_ = false;
    bool flakyUsed_ = false;

    // Debug engine
    uint8_t debugReply_ = 0;
};

// An absent key leaves value unchanged and succeeds. The default passed to GetInt is min - 1,
// outside the range, so getting it back counts as an error.
bool ReadNumber(const DeviceSpec& spec, const char* key, long min, long max, long& value,
                std::string& error) {
    if (!spec.Has(key)) return true;
    const long v = spec.GetInt(key, min - 1);
    if (v < min || v > max) {
        error = spec.kind + ": " + key + "='" + spec.Get(key) + "' is not a number from " +
                std::to_string(min) + " to " + std::to_string(max);
        return false;
    }
    value = v;
    return true;
}

}  // namespace

std::unique_ptr<BitBangTarget> MakeTolvTarget(const DeviceSpec& spec, std::string& error) {
    const Profile* profile = nullptr;
    // Profiles are matched by exact kind; an unknown kind yields no target and an error.
    for (const Profile& p : kProfiles)
        if (spec.kind == p.kind) profile = &p;
    if (!profile) {
        error = "not a TOLV target: '" + spec.kind + "'";
        return nullptr;
    }
    Options o;
    long flag = 0;
    // Each boolean reuses flag, which is reset to 0 before each read because ReadNumber leaves it
    // alone when the key is absent.
    if (!ReadNumber(spec, "flaky", 0, kFlashSize - 1, o.flakyAddress, error)) return nullptr;
    if (!ReadNumber(spec, "noprompt", 0, 1, flag, error)) return nullptr;
    o.noPrompt = flag;
    flag = 0;
    if (!ReadNumber(spec, "locked", 0, 1, flag, error)) return nullptr;
    o.debugLocked = flag;
    flag = 0;
    if (!ReadNumber(spec, "extrazero", 0, 1, flag, error)) return nullptr;
    o.extraZero = flag;
    if (!ReadNumber(spec, "erase_ms", 0, 120000, o.eraseMs, error)) return nullptr;
    if (!ReadNumber(spec, "write_us", 0, 100000, o.writeUsPerByte, error)) return nullptr;
    if (!ReadNumber(spec, "busy", 0, 1000, o.busyCaptures, error)) return nullptr;
    o.banner = spec.GetEscaped("banner");
    flag = 0;
    if (!ReadNumber(spec, "keep_sysprog", 0, 1, flag, error)) return nullptr;
    o.keepSysprog = flag;
    if (!ReadNumber(spec, "silent_after", 0, 100000000, o.silentAfter, error)) return nullptr;
    // Without a "tdo" key this stays -1, which means TDO follows the TAP.
    long tdo = -1;
    if (!ReadNumber(spec, "tdo", 0, 1, tdo, error)) return nullptr;
    o.tdoStuck = static_cast<int>(tdo);

    std::string flashPath, cpuPath;
    const char* dir = std::getenv("VKIT_STATE_DIR");
    // Without the environment variable, or for an unindexed device, both paths stay empty: the
    // flash lives only in memory and no CPU file is written.
    if (dir && *dir && spec.index >= 0) {
        const std::string prefix = std::string(dir) + "/dev" + std::to_string(spec.index);
        flashPath = prefix + "-flash.bin";
        cpuPath = prefix + "-cpu.txt";
    }
    return std::make_unique<TolvTarget>(*profile, o, flashPath, cpuPath);
}

}  // namespace vkit
