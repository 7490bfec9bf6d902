// The module's I2C settings: clock stretching and bus timing (extended command
// 0xA0 0x04, newer firmware only), bus speed, and script execution.
#include "TARNCOMM.h"
#include "TarnBus.h"
#include "TarnLibrary.h"

using namespace tarn::bus;

namespace {

// Maps timing parameters 0x10..0x1B to their listing names; for example 0x12 gives the SCLLOW
// name. Any other value gives an empty string, so the listing shows only the hex.
const char* TimingName(uint8_t p) {
    static const char* const kNames[] = {
        "TARN_i2cStart_option_I2C_timing_SUSTA",
        "TARN_i2cStart_option_I2C_timing_HDSTA",
        "TARN_i2cStart_option_I2C_timing_SCLLOW",
        "TARN_i2cStart_option_I2C_timing_SCLHIGH",
        "TARN_i2cStart_option_I2C_timing_SUDAT",
        "TARN_i2cStart_option_I2C_timing_HDDAT",
        "TARN_i2cStart_option_I2C_timing_SUSTO",
        "TARN_i2cStart_option_I2C_timing_BUF",
        "TARN_i2cStart_option_I2C_timing_SCLLOW_TxData",
        "TARN_i2cStart_option_I2C_timing_SCLLOW_RxData",
        "TARN_i2cStart_option_I2C_timing_SCLLOW_TxACK",
        "TARN_i2cStart_option_I2C_timing_SCLLOW_RxACK",
    };
    // The bound comes from the table's length, so adding a name extends the accepted range by one.
    return (p >= 0x10 && p < 0x10 + sizeof kNames / sizeof kNames[0]) ? kNames[p - 0x10] : "";
}

// Firmware gate of the option commands; refuses with the given text.
bool FirmwareAtLeast(uint8_t build, const char* refusal) {
    // The check is against firmware 1.5.build. Refusal text goes to both the listing and the
    // trace, and no command is sent.
    if (TarnBoardConfirmFirmwareVersion(1, 5, build)) return true;
    ListFailure("%s", refusal);
    return false;
}

// Sends an option command; false (with the text in the listing and trace) when it could not be
// sent.
bool SendOption(const uint8_t* f, unsigned len, unsigned rx, const char* sendFailure) {
    if (TarnCommStringWrite(f, len, rx)) return true;
    ListFailure("%s", sendFailure);
    return false;
}

// The option commands answer value, 0xB0; anything else (the refusal
// "04 FA" of firmware without the option, a short or stray reply) is a failure.
bool OptionReplyGood() {
    // Byte 0 is the option value and byte 1 is the status. A two-byte refusal ending 0xFA fails
    // here because its second byte is not 0xB0.
    return TarnCommResultCharCount() == 2 && TarnCommResultChar(1) == 0xB0;
}

}  // namespace

extern "C" {

TARN_EXPORT bool TARN_API TarnI2CClockStretchDisable(bool disable) {
    TARN_LOCK();
    ListCall("TarnI2CClockStretchDisable(%d /* %s I2C clock stretch */ )", disable ? 1 : 0,
             disable ? "disable" : "enable");
    if (!FirmwareAtLeast(44,
                         "TarnI2CClockStretchDisable not supported; requires firmware "
                         "01.05.44."))
        return false;
    // The third byte names the clock-stretch option (0x01). The fourth byte is the new setting:
    // 0x80 disables stretching and 0x00 enables it.
    const uint8_t f[] = {0xA0, 0x04, 0x01, static_cast<uint8_t>(disable ? 0x80 : 0x00)};
    // The module answers value, 0xB0; both are awaited so that none is left behind.
    if (!SendOption(f, sizeof f, 2, "TarnI2CClockStretchDisable failed TarnCommStringWrite."))
        return false;
    // A reply that was sent and received but not good is listed only as "FAILED"; unlike a send
    // failure, it is not traced.
    if (!OptionReplyGood()) {
        ListOutcome("FAILED");
        return false;
    }
    ListOutcome("TarnI2CClockStretchDisable(%s)", disable ? "true" : "false");
    return true;
}

TARN_EXPORT uint8_t TARN_API TarnI2CGetClockStretchOption(void) {
    TARN_LOCK();
    ListCall("TarnI2CGetClockStretchOption()");
    if (!FirmwareAtLeast(44,
                         "TarnI2CGetClockStretchOption not supported; requires firmware "
                         "01.05.44."))
        return 0;
    // 0x81 is option 0x01 with bit 7 set, which is the read form, the same way the timing Get ORs
    // 0x80 into its parameter.
    const uint8_t f[] = {0xA0, 0x04, 0x81};
    if (!SendOption(f, sizeof f, 2, "TarnI2CGetClockStretchOption() failed TarnCommStringWrite."))
        return 0;
    if (!OptionReplyGood()) {
        ListOutcome("FAILED");
        return 0;
    }
    // The value is the first reply byte. A return of 0 cannot be told apart from the failure
    // returns above.
    uint8_t v = TarnCommResultChar(0);
    ListOutcome("TarnI2CGetClockStretchOption() = 0x%2.2X", v);
    return v;
}

TARN_EXPORT bool TARN_API TARNI2C_timing_Adjust_Get(uint8_t parameter, uint8_t* value) {
    TARN_LOCK();
    ListCall("TARNI2C_timing_Adjust_Get(0x%2.2x %s)", parameter, TimingName(parameter));
    if (!FirmwareAtLeast(45,
                         "TARNI2C_timing_Adjust_Get not supported; requires firmware "
                         "01.05.45."))
        return false;
    // The read form sets bit 7; for example parameter 0x12 is sent as 0x92.
    const uint8_t f[] = {0xA0, 0x04, static_cast<uint8_t>(parameter | 0x80)};
    if (!SendOption(f, sizeof f, 2, "TARNI2C_timing_Adjust_Get() failed TarnCommStringWrite."))
        return false;
    if (!OptionReplyGood()) {
        ListOutcome("FAILED");
        return false;
    }
    uint8_t v = TarnCommResultChar(0);
    // value may be null; the byte is then only listed.
    if (value) *value = v;
    ListOutcome("TARNI2C_timing_Adjust_Get(0x%2.2x %s) = 0x%2.2X", parameter, TimingName(parameter),
                v);
    return true;
}

TARN_EXPORT bool TARN_API TARNI2C_timing_Adjust_Set(uint8_t parameter, uint8_t value) {
    TARN_LOCK();
    ListCall("TARNI2C_timing_Adjust_Set(0x%2.2x %s, 0x%2.2x)", parameter, TimingName(parameter),
             value);
    if (!FirmwareAtLeast(45,
                         "TARNI2C_timing_Adjust_Set not supported; requires firmware "
                         "01.05.45."))
        return false;
    // The write form sends the parameter as passed, followed by the new value.
    const uint8_t f[] = {0xA0, 0x04, parameter, value};
    if (!SendOption(f, sizeof f, 2, "TARNI2C_timing_Adjust_Set() failed TarnCommStringWrite."))
        return false;
    // Outcome writes the "success" or "FAILED" line itself, so this path needs no ListOutcome of
    // its own.
    return Outcome(OptionReplyGood());
}

TARN_EXPORT bool TARN_API TarnI2CSetSpeed(uint8_t code) {
    TARN_LOCK();
    // The names serve only the listing. Any code is sent; unknown ones are listed without a rate.
    const char* rate = code == 0x24   ? "400kHz"
                       : code == 0x30 ? "100kHz"
                       : code == 0x35 ? "32kHz"
                                      : nullptr;
    if (rate)
        ListCall("TarnI2CSetSpeed(%s)", rate);
    else
        ListCall("TarnI2CSetSpeed");
    // The module echoes the speed it took; anything else is a refusal.
    bool ok = TarnComm2ByteWrite(0xA6, code, 2) && TarnCommResultCharCount() == 2 &&
              TarnCommResultChar(1) == 0xB6 && TarnCommResultChar(0) == code;
    // Success needs exactly two bytes: the code echoed first, then 0xB6.
    return Outcome(ok);
}

TARN_EXPORT bool TARN_API TarnScriptExecEx(uint8_t scriptOffset, uint8_t repeatCount,
                                           uint8_t flags) {
    TARN_LOCK();
    ListCall("TarnScriptExecEx(ScriptOffset=0x%2.2x, RepeatCount=0x%2.2x, flags=0x%4.4x)",
             scriptOffset, repeatCount, flags);
    // The frame is 0xA9, offset, repeat, flags. Three bytes are awaited and at least three must
    // arrive, but their contents are not checked.
    const uint8_t f[] = {0xA9, scriptOffset, repeatCount, flags};
    bool ok = TarnCommStringWrite(f, sizeof f, 3) && TarnCommResultCharCount() >= 3;
    return Outcome(ok);
}

}  // extern "C"
