#include "processCommand.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QThread>
#include <algorithm>
#include <vector>

#include "AppValues.h"
#include "AutoReadControl.h"
#include "CommandText.h"
#include "DeviceAccess.h"
#include "SystemManager.h"

namespace {

struct Reply {
    QString text;
    bool success;
};

struct Line {
    QStringList args;  // the tokens after the command word
    QString text;      // the line as received
};

Reply ok(const QString& text = QString()) {
    return {text, true};
}
Reply fail(const char* text) {
    return {QString::fromLatin1(text), false};
}

uint8_t low8(uint32_t v) {
    return static_cast<uint8_t>(v);
}

bool hex(const QString& token, uint32_t& value) {
    return parseHexValue(token, value);
}

// Pins, speeds and the like are not truncated: a value that does not fit reads
// as unreadable rather than quietly naming another pin.
bool dec(const QString& token, uint32_t& value, uint32_t maxValue) {
    return parseDecValue(token, value, maxValue);
}

QString hexValue(uint32_t v) {
    return QString::number(v, 16);
}

QString hexBytes(const uint8_t* bytes, size_t count) {
    QString text;
    for (size_t i = 0; i < count; ++i)
        text += QStringLiteral("%1 ").arg(bytes[i], 2, 16, QLatin1Char('0')).toUpper();
    return text;
}

// Bytes from args[first] on, up to the first token that is not hexadecimal or
// `limit` bytes, whichever comes first.
std::vector<uint8_t> byteList(const QStringList& args, int first, int limit) {
    std::vector<uint8_t> bytes;
    for (int i = first; i < args.size() && static_cast<int>(bytes.size()) < limit; ++i) {
        uint32_t v;
        if (!hex(args[i], v)) break;
        bytes.push_back(low8(v));
    }
    return bytes;
}

// ---- register transfers ------------------------------------------------------

struct RegisterCommand {
    const char* name;  // as shown in its replies
    uint8_t bits;
};
constexpr RegisterCommand kByte{"Byte", 8};
constexpr RegisterCommand kWord{"Word", 16};

Reply invalid(const char* op, const RegisterCommand& c, const char* what) {
    return {QStringLiteral("\t%1%2 invalid %3 parameter.").arg(op, c.name, what), false};
}

void announce(uint8_t cmd, uint8_t reg, uint8_t bits, uint32_t data, bool ok) {
    emit SystemManager::instance()->sig_commEvent(cmd, reg, bits, data, ok ? 1 : 0);
}

bool isTarget(uint32_t address) {
    return (address & 0xFE) == (AppValues::deviceAddress() & 0xFE);
}

// A byte read at the device's address goes in the device's PEC mode.
bool readTargetByte(uint8_t address, uint8_t reg, uint8_t& value) {
    return AppValues::pecEnabled() ? smbusReadBytePEC(address, reg, value)
                                   : smbusReadByte(address, reg, value);
}

// A byte written to the device goes in its PEC mode, and is read back: a device
// that refuses a write (a PEC it does not expect, or one missing) still
// acknowledges every byte, so only the register itself tells whether it took it.
Reply writeTargetByte(uint8_t address, uint8_t reg, uint8_t data) {
    const bool sent = AppValues::pecEnabled() ? smbusWriteBytePEC(address, reg, data)
                                              : smbusWriteByte(address, reg, data);
    uint8_t back = 0;
    const bool readBack = sent && readTargetByte(address, reg, back);
    const bool taken = readBack && back == data;
    announce(kCommRegisterWrite, reg, 8, data, taken);
    if (readBack) SystemManager::instance()->setCachedValue(reg, back);
    if (sent) announce(kCommRegisterRead, reg, 8, readBack ? back : 0, readBack);
    if (taken) return ok();
    if (readBack)
        return {QStringLiteral("\tWriteByte failed: register %1 reads back %2.")
                    .arg(hexValue(reg), hexValue(back)),
                false};
    return fail("\tWriteByte failed.");
}

Reply writeRegister(const QStringList& a, const RegisterCommand& c) {
    uint32_t address, reg, data;
    if (!hex(a[0], address)) return invalid("Write", c, "address");
    if (!hex(a[1], reg)) return invalid("Write", c, "register");
    if (!hex(a[2], data)) return invalid("Write", c, "data");
    data &= c.bits == 8 ? 0xFFu : 0xFFFFu;
    if (c.bits == 8 && isTarget(address))
        return writeTargetByte(low8(address), low8(reg), low8(data));
    const bool done = c.bits == 8 ? smbusWriteByte(low8(address), low8(reg), low8(data))
                                  : smbusWriteWord(low8(address), low8(reg), uint16_t(data));
    announce(kCommRegisterWrite, low8(reg), c.bits, data, done);
    if (done) return ok();
    return {QStringLiteral("\tWrite%1 failed.").arg(c.name), false};
}

Reply readRegister(const QStringList& a, const RegisterCommand& c) {
    uint32_t address, reg;
    if (!hex(a[0], address)) return invalid("Read", c, "address");
    if (!hex(a[1], reg)) return invalid("Read", c, "register");
    uint32_t value = 0;
    bool done;
    if (c.bits == 8) {
        uint8_t v = 0;
        done = isTarget(address) ? readTargetByte(low8(address), low8(reg), v)
                                 : smbusReadByte(low8(address), low8(reg), v);
        value = v;
    } else {
        uint16_t v = 0;
        done = smbusReadWord(low8(address), low8(reg), v);
        value = v;
    }
    if (!done) value = 0;  // as the facade's own reads report a failure
    announce(kCommRegisterRead, low8(reg), c.bits, value, done);
    if (done) return ok(QLatin1Char('\t') + hexValue(value));
    return {QStringLiteral("\tRead%1 failed.").arg(c.name), false};
}

// ---- byte lists ----------------------------------------------------------------

Reply sendRaw(const Line& line) {
    const QStringList& a = line.args;
    uint32_t resultCount;
    const std::vector<uint8_t> bytes = byteList(a, 1, processCommand::kMaxRawBytes);
    // Nothing readable to send is refused before anything reaches the adapter.
    if (!hex(a[0], resultCount) || bytes.empty()) return fail("\tSendRaw failed.");
    if (resultCount == 0) resultCount = 1;
    if (!rawWrite(bytes.data(), static_cast<unsigned>(bytes.size()), resultCount))
        return fail("\tSendRaw failed.");
    const unsigned received = resultCharCount();
    QString text = QStringLiteral("\t");
    for (unsigned i = 0; i < received; ++i) {
        const uint8_t b = resultChar(i);
        text += hexBytes(&b, 1);
    }
    if (received == resultCount) return ok(text);
    return {text + QStringLiteral(
                       "\n\tWarning: length of response does not match the return bytes value."),
            false};
}

Reply spiTransferCommand(const Line& line) {
    const QStringList& a = line.args;
    uint32_t count;
    const std::vector<uint8_t> out = byteList(a, 1, processCommand::kMaxRawBytes);
    // A count beyond the bytes given would clock out bytes nobody typed.
    if (!hex(a[0], count) || count < 1 || count > out.size()) return fail("\tSpiTransfer failed.");
    // The packet bridge returns its whole reply packet here, header included.
    std::vector<uint8_t> in(std::max<size_t>(count, 256));
    if (!spiTransfer(count, out.data(), in.data(), in.size())) return fail("\tSpiTransfer failed.");
    const uint8_t* data = in.data();
    size_t received = count;
    if (SystemManager::instance()->adapterType() == kAdapterBridgePacket) {
        // Length, status and one more byte precede the data; print only what came.
        constexpr size_t kHeader = 3;
        received = std::min<size_t>(count, in[0] >= 2 ? in[0] - 2u : 0u);
        data += kHeader;
    }
    return ok(QLatin1Char('\t') + hexBytes(data, received));
}

Reply wrBytes(const Line& line) {
    const QStringList& a = line.args;
    uint32_t address, writeCount, readCount;
    const std::vector<uint8_t> out = byteList(a, 3, processCommand::kMaxWrBytes);
    if (!hex(a[0], address) || !hex(a[1], writeCount) || !hex(a[2], readCount))
        return fail("\tWRBytes failed.");
    if (readCount == 0) readCount = 1;
    // Never write bytes that were not given, nor read more than the buffer holds.
    if (writeCount > out.size() || readCount > static_cast<uint32_t>(processCommand::kMaxWrBytes))
        return fail("\tWRBytes failed.");
    std::vector<uint8_t> in(readCount);
    unsigned received = 0;
    if (!i2cWriteRead(low8(address), writeCount, readCount, out.data(), in.data(), &received))
        return fail("\tWRBytes failed.");
    return ok(QLatin1Char('\t') + hexBytes(in.data(), std::min<size_t>(received, readCount)));
}

// ---- primitives, GPIO, speeds ----------------------------------------------------

Reply write8Command(const Line& line) {
    const QStringList& a = line.args;
    uint32_t byte;
    if (!hex(a[0], byte)) return fail("\tSyntax Error.");
    bool acknowledged = false;
    if (!write8(low8(byte), &acknowledged)) return fail("\tWrite8 failed.");
    // The receiver's answer is the point of a hand-made transfer.
    return acknowledged ? ok(QStringLiteral("\tACK")) : fail("\tNACK");
}

Reply receive8Command(const Line& line) {
    const QStringList& a = line.args;
    uint32_t ack;
    if (!hex(a[0], ack)) return fail("\tSyntax Error.");
    uint8_t value = 0;
    const bool done = receive8(low8(ack), value);
    return {QLatin1Char('\t') + hexValue(value), done};
}

Reply writeGpioCommand(const Line& line) {
    const QStringList& a = line.args;
    uint32_t pin, value;
    if (!dec(a[0], pin, 0xFF) || !dec(a[1], value, 0xFF)) return fail("\tSyntax Error.");
    if (!writeGPIO(low8(pin), low8(value), 2)) return fail("\tWriteGPIO failed.");
    return ok();
}

Reply readGpioCommand(const Line& line) {
    const QStringList& a = line.args;
    uint32_t pin;
    if (!dec(a[0], pin, 0xFF)) return fail("\tSyntax error.");
    return ok(readGPIO(low8(pin), 2) ? QStringLiteral("\t1") : QStringLiteral("\t0"));
}

Reply setI2cSpeedCommand(const Line& line) {
    const QStringList& a = line.args;
    uint32_t code;
    if (hex(a[0], code) && code <= 0xFF && setI2CSpeed(low8(code)))
        return ok(QStringLiteral("\tI2C speed changed"));
    return fail("\tI2C speed change failed.");
}

Reply setSpiSpeedCommand(const Line& line) {
    const QStringList& a = line.args;
    uint32_t kHz;
    if (dec(a[0], kHz, 0x7FFFFFFF) && spiSetSpeed(static_cast<int>(kHz)))
        return ok(QStringLiteral("\tSPI speed changed"));
    return fail("\tSPI speed change failed.");
}

Reply setSpiConfigCommand(const Line& line) {
    const QStringList& a = line.args;
    uint32_t mode;
    if (hex(a[0], mode) && mode <= 0xFF && spiSetMode(low8(mode)))
        return ok(QStringLiteral("\tSPI config changed"));
    return fail("\tSPI config change failed.");
}

Reply spiCsPinCommand(const Line& line) {
    const QStringList& a = line.args;
    uint32_t pin;
    if (dec(a[0], pin, 0xFF)) spiSetCSPin(low8(pin));
    return {};
}

Reply csCommand(bool assert) {
    if (spiCSAssert(assert))
        return ok(assert ? QStringLiteral("\tCS asserted") : QStringLiteral("\tCS deasserted"));
    return assert ? fail("\tCS assert failed.") : fail("\tCS deassert failed.");
}

Reply waitCommand(const Line& line) {
    const QStringList& a = line.args;
    uint32_t ms;
    if (!dec(a[0], ms, 0x7FFFFFFF)) return {};
    // A window shows that a script is waiting, not hanging.
    emit processCommand::instance()->sig_waiting(static_cast<int>(ms));
    waitProcessingEvents(static_cast<int>(ms));
    emit processCommand::instance()->sig_waiting(0);
    return {};
}

// The reply is cut from the line as received, so quoted runs of blanks survive.
Reply echoCommand(const Line& line) {
    const QString& text = line.text;
    int start = 0;
    while (start < text.size() && isCommandBlank(text[start])) ++start;
    return ok(QLatin1Char('\t') + text.mid(start + 5));
}

// ---- the table ----------------------------------------------------------------

Reply writeByteLine(const Line& l) {
    return writeRegister(l.args, kByte);
}
Reply writeWordLine(const Line& l) {
    return writeRegister(l.args, kWord);
}
Reply readByteLine(const Line& l) {
    return readRegister(l.args, kByte);
}
Reply readWordLine(const Line& l) {
    return readRegister(l.args, kWord);
}
Reply csAssertLine(const Line&) {
    return csCommand(true);
}
Reply csDeassertLine(const Line&) {
    return csCommand(false);
}
// The bus conditions and the SPI pulse report nothing, also when they fail.
Reply spiPulse8Line(const Line&) {
    spiPulse8();
    return {};
}
Reply i2cStartLine(const Line&) {
    i2cStart();
    return {};
}
Reply i2cRepeatedStartLine(const Line&) {
    i2cRepeatedStart();
    return {};
}
Reply i2cStopLine(const Line&) {
    i2cStop();
    return {};
}

Reply helpLine(const Line& l);

enum Replies : bool { kSilent = false, kReplies = true };

// What "help" says of a command: its name as written in the documents, its
// arguments (with the number base), what it does and an example line.
struct Help {
    const char* name;
    const char* usage;
    const char* summary;
    const char* example;
};

struct Command {
    int minArgs;
    Reply (*run)(const Line&);
    Replies replies;
    Help help;
};

const Command kCommands[] = {
    {3,
     writeByteLine,
     kReplies,
     {"WriteByte", "<address> <register> <data> (hex)",
      "write a byte register; at the device's address in its PEC mode, and read back",
      "WriteByte 2A 10 3F"}},
    {3,
     writeWordLine,
     kReplies,
     {"WriteWord", "<address> <register> <word> (hex)", "write a word register, low byte first",
      "WriteWord 2A 05 1234"}},
    {2,
     readByteLine,
     kReplies,
     {"ReadByte", "<address> <register> (hex)", "read a byte register", "ReadByte 2A 10"}},
    {2,
     readWordLine,
     kReplies,
     {"ReadWord", "<address> <register> (hex)", "read a word register", "ReadWord 2A 05"}},
    {2,
     sendRaw,
     kReplies,
     {"SendRaw", "<reply count> <byte> ... (hex)",
      "send bytes to the interface module and show its reply bytes", "SendRaw 1 A0 00"}},
    {2,
     spiTransferCommand,
     kReplies,
     {"spiTransfer", "<count> <byte> ... (hex)", "clock bytes out on SPI, show the bytes in",
      "spiTransfer 2 A5 5A"}},
    {4,
     wrBytes,
     kReplies,
     {"WRBytes", "<address> <write count> <read count> <byte> ... (hex)",
      "write bytes to an I2C device, then read from it", "WRBytes 2A 1 2 03"}},
    {1,
     write8Command,
     kReplies,
     {"Write8", "<byte> (hex)", "one byte on the I2C bus; replies ACK or NACK",
      "I2CStart, then Write8 2A"}},
    {1,
     receive8Command,
     kReplies,
     {"Receive8", "<ack: 1 or 0> (hex)", "read one byte from the I2C bus, acknowledged or not",
      "Receive8 0"}},
    {2,
     writeGpioCommand,
     kReplies,
     {"WriteGPIO", "<pin 1-8> <0 or 1> (decimal)", "drive a GPIO pin", "WriteGPIO 6 1"}},
    {1,
     readGpioCommand,
     kReplies,
     {"ReadGPIO", "<pin 1-8> (decimal)", "read a GPIO pin: 1 or 0", "ReadGPIO 3"}},
    {0, spiPulse8Line, kSilent, {"spiPulse8", "", "eight SPI clocks", "spiPulse8"}},
    {0, i2cStartLine, kSilent, {"I2CStart", "", "an I2C start condition", "I2CStart"}},
    {0,
     i2cRepeatedStartLine,
     kSilent,
     {"I2CRepeatedStart", "", "an I2C repeated start", "I2CRepeatedStart"}},
    {0, i2cStopLine, kSilent, {"I2CStop", "", "an I2C stop condition", "I2CStop"}},
    {1,
     setI2cSpeedCommand,
     kReplies,
     {"SetI2CSpeed", "<code> (hex)", "I2C speed: 30 = 100 kHz, 24 = 400 kHz", "SetI2CSpeed 24"}},
    {1,
     setSpiSpeedCommand,
     kReplies,
     {"SetSPISpeed", "<kHz> (decimal)", "SPI clock rate", "SetSPISpeed 1000"}},
    {1,
     setSpiConfigCommand,
     kReplies,
     {"SetSPIConfig", "<mode> (hex)", "SPI mode bits: 4 MSB first, 2 CPOL, 1 CPHA",
      "SetSPIConfig 4"}},
    {1,
     spiCsPinCommand,
     kSilent,
     {"spiCsPin", "<pin> (decimal)", "the SPI chip-select pin", "spiCsPin 9"}},
    {0, csAssertLine, kReplies, {"spiCsAssert", "", "SPI chip select active", "spiCsAssert"}},
    {0,
     csDeassertLine,
     kReplies,
     {"spiCsDeassert", "", "SPI chip select inactive", "spiCsDeassert"}},
    {1,
     waitCommand,
     kSilent,
     {"wait", "<milliseconds> (decimal)", "pause a script; the auto-read waits too", "wait 500"}},
    {0, echoCommand, kReplies, {"echo", "<text>", "print the text", "echo \"step 2 done\""}},
    {0,
     helpLine,
     kReplies,
     {"help", "[<command>]", "list the commands, or show one with an example", "help WriteByte"}},
};

// The script language's own commands: the window (or the headless runner)
// runs them before a line reaches the interpreter, which sees them only when
// their arguments are missing or do not convert.
const Help kScriptCommands[] = {
    {"SetAddress", "<address> (hex)", "the device's 8-bit bus address (7-bit 0x15 is 2A)",
     "SetAddress 2A"},
    {"ReadAll", "", "read registers 0x00-0x2E", "ReadAll"},
    {"WriteRegister", "<register> <value> (hex)",
     "write a register at the device's address (nothing is sent in demo mode)",
     "WriteRegister 10 3F"},
    {"ReadRegister", "<register> (hex)", "read a register at the device's address",
     "ReadRegister 2"},
    {"AutoRead", "<0 or 1> (decimal)", "auto-read off or on", "AutoRead 0"},
    {"StatusMsgA", "[\"<text>\"]", "text in the first status field; none clears it",
     "StatusMsgA \"PEC test\""},
    {"StatusMsgB", "[\"<text>\"]", "text in the second status field; none clears it", "StatusMsgB"},
};

QString synopsis(const Help& h) {
    return *h.usage ? QStringLiteral("%1 %2").arg(QLatin1String(h.name), QLatin1String(h.usage))
                    : QLatin1String(h.name);
}

const Help* findHelp(const QString& word) {
    for (const Command& c : kCommands)
        if (word.compare(QLatin1String(c.help.name), Qt::CaseInsensitive) == 0) return &c.help;
    for (const Help& h : kScriptCommands)
        if (word.compare(QLatin1String(h.name), Qt::CaseInsensitive) == 0) return &h;
    return nullptr;
}

// One command a line, arguments included: the console is narrow; "help
// <command>" says what one does.
QString helpList() {
    QStringList lines{QStringLiteral("\tCommands (\"help <command>\" shows one):")};
    for (const Help& h : kScriptCommands) lines << QLatin1Char('\t') + synopsis(h);
    for (const Command& c : kCommands) lines << QLatin1Char('\t') + synopsis(c.help);
    lines << QStringLiteral("\t# ... (a comment)");
    return lines.join(QLatin1Char('\n'));
}

Reply helpLine(const Line& l) {
    if (l.args.isEmpty()) return ok(helpList());
    const Help* h = findHelp(l.args[0]);
    if (!h) return {QStringLiteral("\tNo command \"%1\"; help lists them.").arg(l.args[0]), false};
    return ok(QStringLiteral("\t%1\n\t  %2\n\t  Example: %3")
                  .arg(synopsis(*h), QLatin1String(h->summary), QLatin1String(h->example)));
}

}  // namespace

processCommand* processCommand::instance() {
    static processCommand* interpreter = new processCommand;
    return interpreter;
}

void processCommand::slt_commandHandler(QString command) {
    Line line{tokenizeCommandLine(command), command};
    if (line.args.isEmpty()) return;
    const QString word = line.args.takeFirst().toLower();
    for (const Command& c : kCommands) {
        if (word != QString::fromLatin1(c.help.name).toLower() || line.args.size() < c.minArgs)
            continue;
        const Reply reply = c.run(line);
        if (c.replies) emit sig_commandProcessed(command, reply.text, reply.success);
        return;
    }
    if (word.startsWith(QLatin1Char('#'))) return;
    // A known command that came short says what it takes.
    QString text = QStringLiteral("\tSyntax error.");
    if (const Help* h = findHelp(word)) text += QStringLiteral(" Usage: ") + synopsis(*h);
    emit sig_commandProcessed(command, text, false);
}

void waitProcessingEvents(int ms) {
    // The auto-read is held off meanwhile: its read-all must not put bus traffic
    // between the lines of a scripted sequence, e.g. inside I2CStart ... I2CStop.
    AutoReadControl* autoRead = processCommand::instance()->autoRead();
    const bool resumeAutoRead = autoRead && autoRead->isRunning();
    if (autoRead) autoRead->stop();
    // Short enough that repaints and the other timers stay lively, long enough
    // that the wait costs next to no CPU.
    constexpr int kSliceMs = 10;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        const qint64 left = ms - clock.elapsed();
        if (left <= 0) break;
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(left, kSliceMs)));
    }
    if (resumeAutoRead) autoRead->start();
}
