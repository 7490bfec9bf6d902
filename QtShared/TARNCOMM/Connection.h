// The transports to the interface module: an abstract Connection and its kinds
// (serial port, FTDI D2XX USB, none), with the module's reset-and-banner
// identification and the byte-level Write/Read with their time-outs.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <functional>

// Connection types; the values are part of the library's interface.
enum ConnectionType : int32_t {
    ct_None = 0,
    ct_TARN232 = 1,
    ct_ZIZUVIR = 2,
    ct_LARKSMB = 3,  // reserved for an SMBus adapter
};
// "ct_None", "ct_TARN232", "ct_ZIZUVIR", "ct_LARKSMB", else "ct_???".
const char* ConnectionTypeName(int32_t type);

// Library-wide settings (process-wide, unsynchronised like the rest of the library).
extern uint32_t gnRESET_HOLD_msec;
extern uint32_t gnRESET_RELEASE_msec;
extern uint32_t gnREAD_IDLE_TIMEOUT_msec;
extern uint32_t gnGROSS_READSTRING_TIMEOUT_msec;
extern bool gAutoBaudFlag;
extern uint32_t gnBaudRate;
extern const uint32_t gRS232BaudList[];  // 0-terminated
extern const uint32_t gUSBBaudList[];    // 0-terminated
// Required banner prefix: up to 32 characters and a terminator; "" accepts any banner.
extern char gszBannerPrefix[33];

class Connection {
  public:
    static constexpr unsigned kPortNameSize = 16;
    static constexpr unsigned kBannerSize = 256;
    static constexpr unsigned kResultSize = 2000;

    virtual ~Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    virtual bool Try_Open_Port(uint32_t port) = 0;
    virtual bool Try_Open_Port_Send_CR(uint32_t port) = 0;
    virtual void Close() = 0;
    virtual int CommRTS(bool level) = 0;
    virtual int CommCTS() = 0;
    virtual int CommDSR() = 0;
    virtual int CommDCD() = 0;
    virtual int CommRI() = 0;
    virtual bool Hold_Reset() = 0;
    virtual bool Release_Reset() = 0;
    // Sends all bytes, then (minReply > 0) reads the reply. true = the bytes left the host.
    virtual bool Write(const uint8_t* bytes, uint32_t count, uint32_t minReply);
    // Write with RTS at `level` while the bytes are sent.
    virtual bool WriteFramedByRTS(const uint8_t* bytes, uint32_t count, uint32_t minReply,
                                  bool level);
    // Reads at least minCount bytes, ending early after 200 ms idle or 500 ms in all;
    // a time-out is no failure. false when the port failed (a lost connection
    // is closed at once: no waiting out the time-outs).
    virtual bool Read(uint32_t minCount);
    // Connect with bAutoPortFlag clear: opens the same port again, by its
    // identity where the transport has one (device path, serial number), and
    // fails when that port is gone. The base opens the same port index.
    virtual bool Try_Reopen_Port() { return Try_Open_Port(port); }
    virtual bool IsConnected() { return bConnected; }

    // Resets the firmware and captures the banner it prints.
    bool Reset();
    // Reset for firmware that prints its banner on a carriage return.
    bool Reset_Send_CR();
    // Repairs the banner (leading NUL, garbage before the prefix) and tests the prefix.
    bool Valid_Firmware_Banner();

    int32_t Type() const { return type; }
    const char* TypeName() const { return ConnectionTypeName(type); }
    uint32_t Port() const { return port; }
    const char* PortName() const { return szPortName; }
    const char* Banner() const { return szFirmwareBanner; }
    const uint8_t* ResultBuffer() const { return reinterpret_cast<const uint8_t*>(szResultBuffer); }
    uint32_t ResultCount() const { return nResultCount; }
    uint8_t ResultChar(uint32_t i) const {
        return i < nResultCount ? static_cast<uint8_t>(szResultBuffer[i]) : 0;
    }
    // Ends the validity of the last reply (a command that could not even be sent).
    void ClearResult() { nResultCount = 0; }

  protected:
    explicit Connection(ConnectionType t);

    // Trace line with the library prefix and "<ClassName>::".
    void Trace(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    virtual const char* ClassName() const = 0;
    // Formats the port name, bounded by szPortName.
    void SetPortName(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    // When the fixed-rate attempt is repeated with the other reset polarity.
    enum class Retry { Never, ResetFailed, ResetOrBanner, Anything };
    // The rate-and-banner search shared by both transports: the auto-baud list
    // (each rate with both reset polarities) or one attempt at gnBaudRate.
    bool Baud_And_Banner(const char* fn, bool sendCR, const uint32_t* list, const char* fixedVerb,
                         Retry retry, bool& resetOnDTRhigh,
                         const std::function<bool(uint32_t)>& setBaud);
    // Transport primitives under Write and Read.
    virtual bool Handle_Valid() const = 0;
    virtual const void* Handle_Id() const = 0;  // for the trace
    virtual void Trace_Modem_Status() = 0;      // logs a failure only
    // Sends all bytes in one call; logs and returns false on failure or nothing sent.
    virtual bool Send(const uint8_t* bytes, uint32_t count) = 0;
    // Waits up to waitMs for input (no busy waiting) and takes up to `room` bytes:
    // bytes taken, 0 when none arrived, -1 on a failure (logged).
    virtual long Fetch(uint8_t* buf, uint32_t room, uint32_t waitMs) = 0;
    struct ReadTexts {
        const char* idle;
        const char* gross;
        const char* grossNothing;  // the time-out struck while nothing was queued
    };
    virtual ReadTexts Read_Texts() const = 0;
    bool Write_Common(const uint8_t* bytes, uint32_t count, uint32_t minReply, int rtsFrame);
    // Drops input left over from an earlier exchange (a late or over-long
    // reply), so it cannot pass for the next command's reply. After a reply
    // that timed out, or when leftovers are found, it also waits for the line
    // to fall idle (gnREAD_IDLE_TIMEOUT_msec, at most
    // gnGROSS_READSTRING_TIMEOUT_msec). false when the port failed.
    bool Discard_Stale_Input();

    int32_t type;
    uint32_t port = 0;
    bool bConnected = false;
    char szPortName[kPortNameSize];
    char szFirmwareBanner[kBannerSize];
    char szResultBuffer[kResultSize];
    uint32_t nResultCount = 0;

  private:
    bool Reset_Common(bool sendCR);
    void Repair_Leading_Null(bool fromReset);
    // Read for at least minCount bytes; `untilIdle` reads on after that until
    // the line is idle (the banner, however slowly it trickles in). `owed`: a
    // reply to a command (or the banner) is awaited, so one cut by the overall
    // time-out may still arrive.
    bool Read_Common(uint32_t minCount, bool untilIdle, bool owed);
    // The last read ended on the overall time-out: more of its reply may follow.
    bool replyMayFollow_ = false;
};

// Nothing connected: every operation answers 0/false and touches no hardware.
class Null_Connection : public Connection {
  public:
    Null_Connection() : Connection(ct_None) {}
    bool Try_Open_Port(uint32_t p) override {
        port = p;
        return false;
    }
    bool Try_Open_Port_Send_CR(uint32_t p) override {
        port = p;
        return false;
    }
    void Close() override {}
    int CommRTS(bool level) override { return level ? 1 : 0; }
    int CommCTS() override { return 0; }
    int CommDSR() override { return 0; }
    int CommDCD() override { return 0; }
    int CommRI() override { return 0; }
    bool Hold_Reset() override { return false; }
    bool Release_Reset() override { return false; }
    bool Write(const uint8_t*, uint32_t, uint32_t) override { return false; }
    bool WriteFramedByRTS(const uint8_t*, uint32_t, uint32_t, bool) override { return false; }
    bool Read(uint32_t) override { return false; }

  protected:
    const char* ClassName() const override { return "Null_Connection"; }
    bool Handle_Valid() const override { return false; }
    const void* Handle_Id() const override { return nullptr; }
    void Trace_Modem_Status() override {}
    bool Send(const uint8_t*, uint32_t) override { return false; }
    long Fetch(uint8_t*, uint32_t, uint32_t) override { return -1; }
    ReadTexts Read_Texts() const override { return {"", "", ""}; }
};
