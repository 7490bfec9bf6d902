// The command interpreter against the virtual kit: the interface module through
// the D2XX library, and the bridge board on a pseudo-terminal.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>
#include <ctime>
#include <iterator>
#include <memory>

#include "AppTestSupport.h"
#include "AppValues.h"
#include "DeviceAccess.h"
#include "SystemManager.h"
#include "ToolsTestSupport.h"
#include "frmMainPage.h"
#include "processCommand.h"

using toolstest::Reply;
using toolstest::ReplyRecorder;
using toolstest::tracedWrites;

namespace {

// One interpreter line and the single reply it must produce: the reply text, including the leading
// tab the interpreter puts before output, and its success flag.
struct Case {
    const char* line;
    const char* reply;
    bool success;
};

// Runs the cases in order through one recorder, so state a line leaves behind, such as a register
// value or an open bus transaction, carries into the next case.
void expectReplies(ReplyRecorder& recorder, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const std::vector<Reply> replies = recorder.run(QString::fromUtf8(c.line));
        // ASSERT_EQ here returns only from this helper and skips the remaining cases; it also
        // keeps replies[0] below from indexing an empty vector.
        ASSERT_EQ(replies.size(), 1u) << c.line;
        // The reply's command is the line exactly as entered, with its case and spacing kept.
        EXPECT_EQ(replies[0].command, QString::fromUtf8(c.line));
        EXPECT_EQ(replies[0].text, QString::fromUtf8(c.reply)) << c.line;
        EXPECT_EQ(replies[0].success, c.success) << c.line;
    }
}

// Each test gets its own sandbox named "module", with the virtual interface module. SetUp stops
// the test at once if connectAdapter fails, and TearDown disconnects so the next test starts
// unconnected.
class ModuleInterpreter : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(connectAdapter()); }
    void TearDown() override { disconnectAdapter(); }
    // Counts the FT_Write calls traced so far; tests compare it before and after a line to tell
    // whether anything reached the D2XX library.
    int writes() const { return tracedWrites(sandbox.traceFile()).size(); }

    apptest::Sandbox sandbox{"module"};
    ReplyRecorder recorder;
};

TEST_F(ModuleInterpreter, RegisterCommandsRoundTripInAnyCase) {
    // Address, register and data are hex, with or without 0x and in any case. Replies are
    // lowercase hex without leading zeros, so word 0x0808 reads back as 808. In the width case,
    // register 0x110 keeps its low byte 0x10 and data 0x1A5 becomes 0xA5, which the next read
    // returns. Address 0x30 answers nothing, so reads and writes there fail with the command's own
    // text.
    expectReplies(recorder, {
                                {"WriteByte 2A 10 FF", "", true},
                                {"readbyte 2a 10", "\tff", true},
                                {"writebyte 2a 10 3c", "", true},
                                {"READBYTE 0x2A 0x10", "\t3c", true},
                                // Values are cut to their width.
                                {"writebyte 2a 110 1a5", "", true},
                                {"readbyte 2a 10", "\ta5", true},
                                {"writeword 2a 05 1234", "", true},
                                {"ReadWord 2a 05", "\t1234", true},
                                {"readword 2a 03", "\t808", true},
                                {"readbyte 30 00", "\tReadByte failed.", false},
                                {"writeword 30 10 1", "\tWriteWord failed.", false},
                            });
}

TEST_F(ModuleInterpreter, RegisterCommandsAnnounceTheirTransfers) {
    // Each event is recorded as command (1 for a write, 0 for a read), register, bit width, data
    // and a success flag of 1 or 0.
    std::vector<std::vector<uint32_t>> events;
    QObject context;  // ends the connection with this test
    QObject::connect(SystemManager::instance(), &SystemManager::sig_commEvent, &context,
                     [&](uint8_t cmd, uint8_t reg, uint8_t size, uint32_t data, uint8_t ok) {
                         events.push_back({cmd, reg, size, data, ok});
                     });
    recorder.run("writebyte 2a 10 ff");  // written to the device, then read back
    recorder.run("readword 2a 03");
    recorder.run("readbyte 30 7");
    recorder.run("readbyte 2a zz");  // refused: no transfer, no event
    // Three lines make four events because the write is followed by its read-back. The failed read
    // at 0x30 reports data 0 and flag 0, and the refused line adds no event.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0], (std::vector<uint32_t>{1, 0x10, 8, 0xFF, 1}));
    EXPECT_EQ(events[1], (std::vector<uint32_t>{0, 0x10, 8, 0xFF, 1}));
    EXPECT_EQ(events[2], (std::vector<uint32_t>{0, 0x03, 16, 0x0808, 1}));
    EXPECT_EQ(events[3], (std::vector<uint32_t>{0, 0x07, 8, 0, 0}));
}

// A device in PEC mode acknowledges a write without PEC and drops it: the
// read-back tells, and the write is reported failed. Once a read of 0x02 has
// shown the mode, the device's writes and reads carry PEC.
TEST_F(ModuleInterpreter, AWriteTheDeviceRefusedIsReportedFailed) {
    std::vector<std::vector<uint32_t>> events;
    QObject context;
    QObject::connect(SystemManager::instance(), &SystemManager::sig_commEvent, &context,
                     [&](uint8_t cmd, uint8_t reg, uint8_t size, uint32_t data, uint8_t ok) {
                         events.push_back({cmd, reg, size, data, ok});
                     });
    // Writes 0x21 to register 0x02 as a raw byte list, which puts the device in PEC mode while
    // AppValues still says it is off.
    recorder.run("WRBytes 2a 2 1 02 21");  // PEC on, past the program's knowledge
    ASSERT_FALSE(AppValues::pecEnabled());
    // Only the events of the next write matter here, so the events of the raw transfer are
    // dropped.
    events.clear();
    expectReplies(recorder, {{"writebyte 2a 10 5a",
                              "\tWriteByte failed: register 10 reads back ff.", false}});
    // The first event is the write itself, reported failed (flag 0) because its read-back did not
    // match. ASSERT_GE keeps events[0] from indexing an empty vector.
    ASSERT_GE(events.size(), 1u);
    EXPECT_EQ(events[0], (std::vector<uint32_t>{1, 0x10, 8, 0x5A, 0}));

    // Reading register 0x02 shows 21, from which the program learns the PEC mode, so pecEnabled
    // turns true.
    expectReplies(recorder, {{"readbyte 2a 02", "\t21", true}});
    EXPECT_TRUE(AppValues::pecEnabled());
    const int before = writes();
    expectReplies(recorder, {{"writebyte 2a 10 5a", "", true}, {"ReadByte 2A 10", "\t5a", true}});
    // More FT_Write calls after the PEC write and read show they reached the library, and this
    // time the read-back matches.
    EXPECT_GT(writes(), before);
    // Other addresses stay plain SMBus transfers.
    expectReplies(recorder, {{"writebyte 30 10 5a", "\tWriteByte failed.", false}});
}

TEST_F(ModuleInterpreter, ByteListsAndPrimitivesReachTheBus) {
    // SendRaw takes the number of reply bytes first. WRBytes takes the address, the write count
    // and the read count, so writing 03 and reading two bytes returns the 08 08 that readword 2a
    // 03 shows as 808.
    expectReplies(recorder, {
                                {"SendRaw 1 A0 00", "\tB0 ", true},
                                {"SendRaw 0 A3 00", "\tB3 ", true},
                                {"WRBytes 2a 1 2 03", "\t08 08 ", true},
                                {"wrbytes 2a 1 0 12", "\t0F ", true},
                                {"Write8 2a", "\tNACK", false},  // no START: not acknowledged
                            });
    // Read register 0x12 by hand: START, address, register, repeated START, read.
    EXPECT_TRUE(recorder.run("I2CStart").empty());
    // After I2CStart, the address byte 2a and the register byte 12 are both acknowledged.
    expectReplies(recorder, {{"Write8 2a", "\tACK", true}, {"write8 12", "\tACK", true}});
    EXPECT_TRUE(recorder.run("I2CRepeatedStart").empty());
    // 2b is 2a with its low bit set, the read direction. Receive8 0 reads one byte without
    // acknowledging it, which is what the Debug page's NACK button sends, and the byte shows as f.
    expectReplies(recorder, {{"Write8 2b", "\tACK", true}, {"Receive8 0", "\tf", true}});
    // These bus primitives produce no reply line here.
    EXPECT_TRUE(recorder.run("i2cstop").empty());
}

TEST_F(ModuleInterpreter, SendRawWarnsWhenTheReplyIsShort) {
    // Two result bytes expected, the module answers one: the wait runs out.
    expectReplies(recorder, {{"SendRaw 2 A0 00",
                              "\tB0 \n\tWarning: length of response does not match the return "
                              "bytes value.",
                              false}});
}

TEST_F(ModuleInterpreter, SpiGpioAndSpeeds) {
    // SetI2CSpeed codes are hex (30 and 0x24 are both accepted), and SetSPISpeed takes decimal
    // kHz. WriteGPIO and ReadGPIO take a decimal pin and level, and reading pin 6 returns the
    // level just written.
    expectReplies(recorder, {
                                {"SetI2CSpeed 30", "\tI2C speed changed", true},
                                {"seti2cspeed 0x24", "\tI2C speed changed", true},
                                {"setspispeed 1000", "\tSPI speed changed", true},
                                {"setspiconfig 3", "\tSPI config changed", true},
                                {"spiCsAssert", "\tCS asserted", true},
                                {"spiCsDeassert", "\tCS deasserted", true},
                                {"writegpio 6 1", "", true},
                                {"readgpio 6", "\t1", true},
                                {"writegpio 6 0", "", true},
                                {"readgpio 6", "\t0", true},
                                // Pins outside 1-8 reach nothing.
                                {"writegpio 9 1", "\tWriteGPIO failed.", false},
                            });
    // spiCsPin and spiPulse8 answer with no reply line.
    EXPECT_TRUE(recorder.run("spiCsPin 9").empty());
    EXPECT_TRUE(recorder.run("spiPulse8").empty());
    const std::vector<Reply> spi = recorder.run("spiTransfer 2 5a a5");
    ASSERT_EQ(spi.size(), 1u);
    EXPECT_TRUE(spi[0].success);
    // The bytes clocked back are not fixed, so only their form is checked: two uppercase hex
    // bytes, each followed by a space.
    EXPECT_TRUE(QRegExp("\t[0-9A-F]{2} [0-9A-F]{2} ").exactMatch(spi[0].text))
        << spi[0].text.toStdString();
}

TEST_F(ModuleInterpreter, ArgumentErrorsAreAnsweredAndSendNothing) {
    // Counted before the bad lines; none of them may add an FT_Write.
    const int before = writes();
    // Counts are hex. In WRBytes 2a 1 190 01 the read count 0x190 is 400, one past the limit. In
    // WRBytes 2a 3 1 01 02 and spitransfer 3 01 02 the count asks for three bytes where two are
    // given. Each bad line is answered with a usage text, a text naming the first bad argument, or
    // the command's failure text.
    expectReplies(recorder,
                  {
                      // Too few arguments: what the command takes.
                      {"writebyte 2A 10",
                       "\tSyntax error. Usage: WriteByte <address> <register> <data> (hex)", false},
                      {"frobnicate 1 2", "\tSyntax error.", false},
                      {"wait", "\tSyntax error. Usage: wait <milliseconds> (decimal)", false},
                      {"WRBYTES 2a 1 1",
                       "\tSyntax error. Usage: WRBytes <address> <write count> <read count> "
                       "<byte> ... (hex)",
                       false},
                      // The script language's own, when they reach the interpreter.
                      {"setaddress", "\tSyntax error. Usage: SetAddress <address> (hex)", false},
                      {"autoread on", "\tSyntax error. Usage: AutoRead <0 or 1> (decimal)", false},
                      {"readbyte 2A ZZ", "\tReadByte invalid register parameter.", false},
                      // Checked in order: address, register, data.
                      {"ReadByte ZZ ZZ", "\tReadByte invalid address parameter.", false},
                      {"ReadWord q 1", "\tReadWord invalid address parameter.", false},
                      {"readword 2a -1", "\tReadWord invalid register parameter.", false},
                      {"WriteByte 2a 10 zz", "\tWriteByte invalid data parameter.", false},
                      {"WriteByte g 10 zz", "\tWriteByte invalid address parameter.", false},
                      {"WriteWord 2a xx zz", "\tWriteWord invalid register parameter.", false},
                      {"writeword 2a 1 12345z", "\tWriteWord invalid data parameter.", false},
                      {"write8 zz", "\tSyntax Error.", false},
                      {"receive8 x", "\tSyntax Error.", false},
                      {"writegpio a 1", "\tSyntax Error.", false},
                      {"writegpio 257 1", "\tSyntax Error.", false},  // not pin 1 in disguise
                      {"readgpio x", "\tSyntax error.", false},
                      {"seti2cspeed zz", "\tI2C speed change failed.", false},
                      {"setspispeed fast", "\tSPI speed change failed.", false},
                      {"setspiconfig 1ff", "\tSPI config change failed.", false},
                      {"sendraw 1 zz", "\tSendRaw failed.", false},
                      {"spitransfer 0 01", "\tSpiTransfer failed.", false},
                      // More bytes to clock than were given (the Debug page's count with
                      // two blanks between bytes): nothing made up is sent.
                      {"spitransfer 3 01 02", "\tSpiTransfer failed.", false},
                      {"WRBytes 2a 3 1 01 02", "\tWRBytes failed.", false},
                      {"WRBytes 2a 1 190 01", "\tWRBytes failed.", false},  // read > 399
                  });
    // Comments and blank lines get no reply at all.
    for (const char* line : {"#", "# a comment", "#writebyte 2a 10 ff", "", "   "})
        EXPECT_TRUE(recorder.run(line).empty()) << line;
    // A bad CS pin also gets no reply, and like every line here it sends nothing.
    EXPECT_TRUE(recorder.run("spiCsPin x").empty());
    EXPECT_EQ(writes(), before);
}

TEST(Interpreter, HelpListsEveryCommandWithItsArgumentsAndShowsOne) {
    // No sandbox or adapter is set up; help answers without one.
    apptest::app();
    ReplyRecorder recorder;
    const std::vector<Reply> list = recorder.run("help");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].success);
    const QStringList lines = list[0].text.split('\n');
    // The whole list comes as one reply, and each of its lines starts with a tab.
    for (const QString& line : lines) EXPECT_TRUE(line.startsWith('\t')) << qPrintable(line);
    // Every word the interpreter and the script language take, with its arguments.
    const char* listed[] = {"SetAddress <address> (hex)",
                            "ReadAll",
                            "WriteRegister <register> <value> (hex)",
                            "ReadRegister <register> (hex)",
                            "AutoRead <0 or 1> (decimal)",
                            "StatusMsgA",
                            "StatusMsgB",
                            "WriteByte <address> <register> <data> (hex)",
                            "WriteWord <address> <register> <word>",
                            "ReadByte <address> <register> (hex)",
                            "ReadWord",
                            "SendRaw <reply count> <byte> ...",
                            "spiTransfer <count> <byte> ...",
                            "WRBytes <address> <write count> <read count>",
                            "Write8 <byte> (hex)",
                            "Receive8 <ack",
                            "WriteGPIO <pin 1-8> <0 or 1> (decimal)",
                            "ReadGPIO <pin",
                            "spiPulse8",
                            "I2CStart",
                            "I2CRepeatedStart",
                            "I2CStop",
                            "SetI2CSpeed <code> (hex)",
                            "SetSPISpeed <kHz> (decimal)",
                            "SetSPIConfig <mode> (hex)",
                            "spiCsPin <pin> (decimal)",
                            "spiCsAssert",
                            "spiCsDeassert",
                            "wait <milliseconds> (decimal)",
                            "echo <text>",
                            "help [<command>]",
                            "# ..."};
    // filter matches substrings case-sensitively, so each entry must occur in exactly one line.
    // Partial entries such as "Receive8 <ack" and "ReadWord" check only the start of their line.
    for (const char* entry : listed)
        EXPECT_EQ(lines.filter(QString("\t") + entry).size(), 1) << entry;
    // The reply holds exactly one line besides the entries, so the count also catches any line the
    // array does not list.
    EXPECT_EQ(lines.size(), 1 + int(std::size(listed)));

    // One command, any case, with an example.
    expectReplies(recorder,
                  {
                      {"help writebyte",
                       "\tWriteByte <address> <register> <data> (hex)\n"
                       "\t  write a byte register; at the device's address in its PEC mode, and "
                       "read back\n\t  Example: WriteByte 2A 10 3F",
                       true},
                      {"HELP setaddress",
                       "\tSetAddress <address> (hex)\n\t  the device's 8-bit bus address (7-bit "
                       "0x15 is 2A)\n\t  Example: SetAddress 2A",
                       true},
                      {"help frobnicate", "\tNo command \"frobnicate\"; help lists them.", false},
                  });
    // Words split at any Unicode blank here too (one tokeniser for all).
    expectReplies(recorder, {{"help\u00A0I2CStop",
                              "\tI2CStop\n\t  an I2C stop condition\n\t  Example: I2CStop", true}});
}

TEST_F(ModuleInterpreter, ByteListsStopAtTheirCapacityOrTheFirstNonHexToken) {
    // Each " A3 00" adds two bytes, so 150 repeats give 300 bytes, which the test expects to be
    // cut to kMaxRawBytes.
    QString line = "SendRaw 1";
    for (int i = 0; i < 150; ++i) line += " A3 00";  // 300 bytes of I2C stops
    const int before = writes();
    recorder.run(line);
    const QStringList sent = tracedWrites(sandbox.traceFile()).mid(before);
    ASSERT_FALSE(sent.isEmpty());
    // Joins the new FT_Write lines and keeps the tokens of exactly two lowercase hex digits, taken
    // as the bytes written, so their count is the number of raw bytes sent.
    const QStringList bytes = sent.join(' ').split(' ').filter(QRegExp("^[0-9a-f]{2}$"));
    EXPECT_EQ(bytes.size(), processCommand::kMaxRawBytes);

    // Reading stops at "zz": only A3 00 goes out.
    expectReplies(recorder, {{"SendRaw 1 A3 00 zz A0 00", "\tB3 ", true}});
    // wrbytes reads at most 399 bytes: a write count of 400 asks for more than that.
    line = "WRBytes 2a 190 1";
    for (int i = 0; i < 450; ++i) line += " 00";
    const int beforeWr = writes();
    expectReplies(recorder, {{line.toLatin1().constData(), "\tWRBytes failed.", false}});
    EXPECT_EQ(writes(), beforeWr);
}

TEST(Interpreter, EchoCutsTheLineAsReceived) {
    apptest::app();
    ReplyRecorder recorder;
    expectReplies(recorder, {
                                {"echo hello world", "\thello world", true},
                                {"ECHO \"a  b\"", "\t\"a  b\"", true},
                                {"echo", "\t", true},
                                {"  echo indented", "\tindented", true},
                                // Any blank separates the command word, as the
                                // reply is cut with QChar::isSpace.
                                {"echo\u00a0hi", "\thi", true},
                                {"\u3000echo\u2003hi", "\thi", true},
                            });
}

TEST(Interpreter, UnconnectedAdapterFailsWithTheCommandsOwnTexts) {
    apptest::Sandbox sandbox;  // no devices, nothing connected
    ReplyRecorder recorder;
    // Each command fails with its own text. receive8 still replies with a byte value, 0, but flags
    // it failed.
    expectReplies(recorder, {
                                {"readbyte 2a 10", "\tReadByte failed.", false},
                                {"writebyte 2a 10 1", "\tWriteByte failed.", false},
                                {"sendraw 1 a0 00", "\tSendRaw failed.", false},
                                {"wrbytes 2a 1 1 00", "\tWRBytes failed.", false},
                                {"spitransfer 1 00", "\tSpiTransfer failed.", false},
                                {"write8 00", "\tWrite8 failed.", false},
                                {"receive8 1", "\t0", false},
                                {"spicsassert", "\tCS assert failed.", false},
                                {"spicsdeassert", "\tCS deassert failed.", false},
                            });
}

TEST(Interpreter, WaitKeepsTimersRunningButHoldsAutoReadOff) {
    apptest::app();
    ReplyRecorder recorder;
    int ticks = 0, autoReadTicks = 0;
    // A 20 ms timer that only counts ticks, to show whether the event loop runs during the wait.
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(20);
    // An auto-read tick inside a script's wait would put a read-all between
    // its lines, e.g. inside an I2CStart ... I2CStop sequence.
    QTimer* autoRead = frmMainPage::autoReadTimer();
    // Hands processCommand the auto-read control so the wait can hold auto-read off.
    processCommand::instance()->setAutoRead(frmMainPage::autoReadControl());
    // Using timer as the context ends this connection when timer goes out of scope, while autoRead
    // lives on.
    QObject::connect(autoRead, &QTimer::timeout, &timer, [&] { ++autoReadTicks; });
    autoRead->start(20);
    QElapsedTimer clock;
    clock.start();
    // CPU time of the process, compared with wall time below to tell a sleeping wait from a busy
    // one.
    const std::clock_t cpuBefore = std::clock();
    EXPECT_TRUE(recorder.run("wait 400").empty());
    const double cpuMs = 1000.0 * (std::clock() - cpuBefore) / CLOCKS_PER_SEC;
    const qint64 wallMs = clock.elapsed();
    // The line waits the full 400 ms before it returns, and it gives no reply.
    EXPECT_GE(wallMs, 400);
    EXPECT_GE(ticks, 5);  // about 20 expected: the window stays alive
    // Auto-read must not fire during the wait, yet its timer must be active again once the line
    // returns.
    EXPECT_EQ(autoReadTicks, 0);
    EXPECT_TRUE(autoRead->isActive()) << "auto-read resumes after the wait";
    EXPECT_LT(cpuMs, wallMs * 0.5);  // a spinning wait would use all of it
    // The auto-read timer belongs to frmMainPage, not to this test, so it is stopped here rather
    // than left firing.
    autoRead->stop();
}

// The bridge board on a pseudo-terminal, served by vkit-serial.
class BridgeInterpreter : public ::testing::Test {
  protected:
    // Starts the named virtual board on a pseudo-terminal, connects, and checks the adapter type
    // detected. Its ASSERTs return only from this helper, so tests call it inside
    // ASSERT_NO_FATAL_FAILURE to stop there.
    void connectBoard(const char* board, uint8_t expectedType) {
        board_ = std::make_unique<apptest::VkitSerial>(board);
        ASSERT_TRUE(board_->started());
        ASSERT_TRUE(connectAdapter());
        ASSERT_EQ(SystemManager::instance()->adapterType(), expectedType);
    }
    // gtest runs TearDown before the members are destroyed, so the adapter is disconnected while
    // the board still serves.
    void TearDown() override { disconnectAdapter(); }

    // A sandbox without the "module" name, so no interface module is present; connectBoard checks
    // that the adapter found is the expected bridge type.
    apptest::Sandbox sandbox;
    std::unique_ptr<apptest::VkitSerial> board_;
    ReplyRecorder recorder;
};

TEST_F(BridgeInterpreter, PacketBridgeServesTheRegisterAndListCommands) {
    // The packet bridge answers register, word and list commands with the same texts as the
    // interface module, and a register written before the speed change still reads back after it.
    ASSERT_NO_FATAL_FAILURE(connectBoard("wren-packet", kAdapterBridgePacket));
    expectReplies(recorder, {
                                {"WriteByte 2a 10 5a", "", true},
                                {"readbyte 2A 10", "\t5a", true},
                                {"readword 2a 03", "\t808", true},
                                {"WRBytes 2a 1 2 03", "\t08 08 ", true},
                                {"SetI2CSpeed 30", "\tI2C speed changed", true},
                                {"readbyte 2a 10", "\t5a", true},
                                {"receive8 1", "\t0", false},  // no such request on the bridge
                                // The data, not the reply packet's length and status
                                // (nothing drives MISO on the board: 0xFF).
                                {"spiTransfer 2 5a a5", "\tFF FF ", true},
                            });
}

TEST_F(BridgeInterpreter, TextBridgeHasNoSpi) {
    // The text bridge takes register writes and reads but refuses spiTransfer with its failure
    // text.
    ASSERT_NO_FATAL_FAILURE(connectBoard("wren-text", kAdapterBridgeText));
    expectReplies(recorder, {
                                {"writebyte 2a 10 77", "", true},
                                {"ReadByte 2a 10", "\t77", true},
                                {"spiTransfer 1 00", "\tSpiTransfer failed.", false},
                            });
}

}  // namespace
