// vx7100-cli through its command line, as a bench script runs it: against the
// virtual kit's D2XX library loaded by name and vkit-serial boards on
// pseudo-terminals, with the exit codes and files a caller relies on.
#include <gtest/gtest.h>
#include <signal.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <map>
#include <utility>
#include <vector>

#include "AppTestSupport.h"
#include "AppValues.h"
#include "DeviceAccess.h"
#include "MainWindow.h"
#include "RegMap.h"
#include "SystemManager.h"

namespace {

constexpr int kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitNoAdapter = 3, kExitNoAck = 4,
              kExitPec = 5;

struct CliResult {
    int code = -1;
    QString out;
    QString err;
};

QProcessEnvironment cliEnvironment(const std::map<QString, QString>& overrides) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A sanitized build: Qt's end-of-process allocations are not ours to report.
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    for (const auto& [key, value] : overrides) env.insert(key, value);
    return env;
}

void startCli(QProcess& p, const QStringList& args, const std::map<QString, QString>& env) {
    p.setProcessEnvironment(cliEnvironment(env));
    p.start(TARN_BIN_DIR "/vx7100-cli", args);
}

// The sandbox (apptest::Sandbox) gives the environment: the virtual D2XX
// library, a private virtual ports directory, its working folder.
CliResult runCli(const QStringList& args, const std::map<QString, QString>& env = {}) {
    QProcess p;
    startCli(p, args, env);
    CliResult r;
    if (!p.waitForStarted(10000) || !p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

QString writeFile(const apptest::Sandbox& box, const QString& name, const QByteArray& text) {
    const QString path = box.path(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text);
    return path;
}

// ---- One command ------------------------------------------------------------------

struct CommandCase {
    const char* devices;  // VKIT_DEVICES
    QStringList args;
    int code;
    const char* out;  // standard output, exactly
    const char* err;  // a part of standard error
};

TEST(Command, RepliesAndExitCodesTellWhatHappened) {
    apptest::Sandbox box;
    const std::vector<CommandCase> cases = {
        {"module", {"readbyte", "2a", "00"}, kExitOk, "61\n", ""},
        // Words with blanks stay one token; one argument is a whole line.
        {"module", {"echo", "a  b"}, kExitOk, "\"a  b\"\n", ""},
        {"module", {"statusmsga", "two  words"}, kExitOk, "two  words\n", ""},
        {"module", {"echo x  \"y  z\""}, kExitOk, "x  \"y  z\"\n", ""},
        {"module", {"writebyte 2a 10 3c"}, kExitOk, "", ""},
        {"module", {"readregister", "0"}, kExitOk, "61\n", ""},
        {"module", {"wait", "1"}, kExitOk, "", ""},
        // Nothing answers at 0x30: no acknowledge.
        {"module", {"readbyte", "30", "00"}, kExitNoAck, "", "No acknowledge"},
        {"module",
         {"--address", "0x30", "writeregister", "10", "3c"},
         kExitNoAck,
         "",
         "Write of register 0x10 failed"},
        {"", {"readbyte", "2a", "00"}, kExitNoAdapter, "", "no adapter found"},
        {"",
         {"--adapter", "wren-text", "readbyte", "2a", "00"},
         kExitNoAdapter,
         "",
         "no WRENLINK bridge found in text mode"},
        // Typos reach nobody.
        {"module",
         {"readbyte", "2a", "zz"},
         kExitUsage,
         "",
         "ReadByte invalid register parameter."},
        {"module", {"frobnicate", "1"}, kExitUsage, "", "Syntax error."},
        // PEC: learnt from register 0x02, so a chip in PEC mode takes the write;
        // told wrong, the write is refused, and a PEC read of a chip without
        // PEC fails its check.
        {"module:pec=1", {"writebyte", "2a", "10", "55"}, kExitOk, "", ""},
        {"module:pec=1", {"readbyte", "2a", "02"}, kExitOk, "21\n", ""},
        {"module:pec=1",
         {"--pec", "off", "writebyte", "2a", "10", "55"},
         kExitFailed,
         "",
         "reads back"},
        {"module", {"--pec", "on", "readbyte", "2a", "04"}, kExitPec, "", "PEC check failed"},
    };
    for (const CommandCase& c : cases) {
        const CliResult r = runCli(c.args, {{"VKIT_DEVICES", c.devices}});
        const QString what = c.args.join(' ') + " on " + c.devices + "\n" + r.err;
        EXPECT_EQ(r.code, c.code) << qPrintable(what);
        EXPECT_EQ(r.out, QString::fromUtf8(c.out)) << qPrintable(what);
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.err))) << qPrintable(what);
    }
}

TEST(Command, BadArgumentsAreRefusedBeforeAnythingIsSent) {
    apptest::Sandbox box("module");
    const QString missing = box.path("missing.scr");
    const std::vector<std::pair<QStringList, const char*>> cases = {
        {{"--address", "0x15", "readbyte", "2a", "0"}, "for the 7-bit address 0x15 give 0x2A"},
        {{"--address", "0x100", "readbyte", "2a", "0"}, "8 bits"},
        {{"--address", "2x", "readbyte", "2a", "0"}, "hexadecimal"},
        {{"--adapter", "usb", "readbyte", "2a", "0"}, "--adapter takes"},
        {{"--pec", "maybe", "readbyte", "2a", "0"}, "--pec takes"},
        {{"--port"}, "--port needs a value"},
        {{"--frob", "readbyte", "2a", "0"}, "unknown option --frob"},
        {{}, "no command given"},
        {{"run"}, "which script file"},
        {{"run", "a.scr", "b.scr"}, "one script file only"},
        {{"dump", "--json", "--csv"}, "not both"},
        {{"watch"}, "--period MS is required"},
        {{"watch", "--period", "5"}, "--period takes milliseconds"},
        {{"watch", "--period", "-100"}, "--period takes milliseconds"},
    };
    for (const auto& [args, message] : cases) {
        const CliResult r = runCli(args);
        EXPECT_EQ(r.code, kExitUsage) << qPrintable(args.join(' '));
        EXPECT_TRUE(r.err.contains(message)) << qPrintable(args.join(' ') + "\n" + r.err);
        EXPECT_TRUE(r.err.contains("--help")) << qPrintable(args.join(' '));
    }
    // None of them opened the adapter, so nothing reached the device.
    QFile trace(box.traceFile());
    const QByteArray calls = trace.open(QIODevice::ReadOnly) ? trace.readAll() : QByteArray();
    EXPECT_FALSE(calls.contains("FT_Write")) << calls.constData();

    // Files that cannot be used are found once connected, before any command.
    for (const QStringList& args :
         {QStringList{"run", missing}, QStringList{"dump", "--map", box.path("none.xml")},
          QStringList{"watch", "--period", "100", "--csv", box.path("no/such/folder/w.csv")}}) {
        const CliResult r = runCli(args);
        EXPECT_EQ(r.code, kExitUsage) << qPrintable(args.join(' ') + "\n" + r.err);
    }

    const CliResult help = runCli({"--help"});
    EXPECT_EQ(help.code, kExitOk);
    for (const char* word : {"run", "dump", "watch", "--keep-going", "--adapter", "--port",
                             "--address", "7-bit", "Exit status", "no acknowledge", "PEC"})
        EXPECT_TRUE(help.out.contains(word)) << word;
}

// Each adapter on a pseudo-terminal, found by its identity or named by its port:
// a given port is taken for what its ids say, never for a bridge it is not.
TEST(Command, EachAdapterOnItsPortAndBySearch) {
    apptest::Sandbox box;
    for (const char* kind : {"wren-packet", "wren-text", "module"}) {
        apptest::VkitSerial board(kind);
        ASSERT_TRUE(board.started()) << kind;
        const QString port = QString::fromStdString(board.Path());
        const std::map<QString, QString> noUsb = {{"VKIT_DEVICES", ""}};
        for (const QStringList& how : {QStringList{"--port", port}, QStringList{"--adapter", kind},
                                       QStringList{"--adapter", kind, "--port", port}}) {
            const CliResult r = runCli(how + QStringList{"-v", "readbyte", "2a", "00"}, noUsb);
            EXPECT_EQ(r.code, kExitOk) << kind << qPrintable(" " + how.join(' ') + "\n" + r.err);
            EXPECT_EQ(r.out, "61\n") << kind << qPrintable(" " + how.join(' '));
        }
        // The module's port named as a bridge is not taken for one. (The other
        // way round the module search tries every baud rate: slow, not tested.)
        if (QByteArray(kind) != "module") continue;
        const CliResult wrong =
            runCli({"--adapter", "wren-packet", "--port", port, "readbyte", "2a", "00"}, noUsb);
        EXPECT_EQ(wrong.code, kExitNoAdapter) << kind << qPrintable("\n" + wrong.err);
    }
}

// ---- Script files -------------------------------------------------------------------

TEST(Run, StopsAtTheFirstFailingLineUnlessToldToKeepGoing) {
    apptest::Sandbox box("module");
    const QString script = writeFile(box, "setup.scr",
                                     "# bench setup\n"
                                     "SetAddress 2A\n"
                                     "writebyte 2a 10 11\n"
                                     "\n"
                                     "writebyte 2a zz 01\n"
                                     "writebyte 2a 11 22\n"
                                     "readbyte 2a 11\n");
    const CliResult stopped = runCli({"run", script});
    EXPECT_EQ(stopped.code, kExitUsage) << qPrintable(stopped.err);
    EXPECT_TRUE(stopped.err.contains("setup.scr:5: WriteByte invalid register parameter."))
        << qPrintable(stopped.err);
    EXPECT_FALSE(stopped.out.contains("readbyte 2a 11"));
    EXPECT_TRUE(stopped.out.endsWith(
        "setup.scr: 3 of 5 commands run, 2 succeeded, 1 failed; stopped at line 5 "
        "(--keep-going runs on)\n"))
        << qPrintable(stopped.out);

    const CliResult all = runCli({"run", "--keep-going", "setup.scr"});  // from the working folder
    EXPECT_EQ(all.code, kExitUsage);
    EXPECT_TRUE(all.out.contains("7: readbyte 2a 11\n    22\n")) << qPrintable(all.out);
    EXPECT_TRUE(all.out.endsWith("setup.scr: 5 of 5 commands run, 4 succeeded, 1 failed\n"))
        << qPrintable(all.out);

    // A device that stops answering is a failure of its own kind.
    const QString nack = writeFile(box, "nack.scr", "writebyte 2a 10 11\nreadbyte 30 00\n");
    const CliResult r = runCli({"run", nack});
    EXPECT_EQ(r.code, kExitNoAck) << qPrintable(r.err);
    EXPECT_EQ(runCli({"run", writeFile(box, "good.scr", "readbyte 2a 00\n")}).code, kExitOk);
}

// The same script file leaves the chip in the same state run from the GUI and
// from the runner: both go through one script language and one interpreter.
TEST(Run, SameScriptSameDeviceStateAsTheGui) {
    apptest::Sandbox box("module");
    const QString script = writeFile(box, "state.scr",
                                     "SetAddress 2A\n"
                                     "AutoRead 0\n"
                                     "writeregister 10 3c\n"
                                     "WriteByte 2A 04 40\n"
                                     "wrbytes 2a 3 1 13 25 04\n"
                                     "# PEC on: the lines after it go with PEC\n"
                                     "WriteByte 2A 02 21\n"
                                     "WriteByte 2A 1B 04\n"
                                     "writeregister 20 07\n"
                                     "readregister 10\n"
                                     "StatusMsgA \"bench ready\"\n");

    // The runner on a board of its own (vkit-serial keeps the chip between runs).
    std::vector<int> cliState;
    {
        apptest::VkitSerial board("module");
        ASSERT_TRUE(board.started());
        const QStringList port = {"--adapter", "module", "--port",
                                  QString::fromStdString(board.Path())};
        const CliResult run = runCli(port + QStringList{"run", script});
        ASSERT_EQ(run.code, kExitOk) << qPrintable(run.out + run.err);
        const CliResult dump = runCli(port + QStringList{"dump", "--json"});
        ASSERT_EQ(dump.code, kExitOk) << qPrintable(dump.err);
        const QJsonObject doc = QJsonDocument::fromJson(dump.out.toUtf8()).object();
        EXPECT_TRUE(doc["pec"].toBool());
        for (const QJsonValue& reg : doc["registers"].toArray())
            cliState.push_back(reg.toObject()["ok"].toBool() ? reg.toObject()["value"].toInt()
                                                             : -1);
    }
    ASSERT_EQ(cliState.size(), 47u);

    // The window on the D2XX module, an identical chip from power-on.
    MainWindow w;
    ASSERT_TRUE(apptest::waitFor([] { return isAdapterConnected(); }, 20000));
    w.runScript(script);
    EXPECT_TRUE(AppValues::pecEnabled());
    for (int reg = 0; reg < 47; ++reg)
        EXPECT_EQ(int(readRegisterSized(reg, 8, AppValues::pecEnabled() ? 1 : 0)), cliState[reg])
            << "register 0x" << std::hex << reg;
    // The script did change the chip.
    EXPECT_EQ(cliState[0x10], 0x3C);
    EXPECT_EQ(cliState[0x02], 0x21);
    EXPECT_EQ(cliState[0x13], 0x25);
    EXPECT_EQ(cliState[0x14], 0x04);
    EXPECT_EQ(cliState[0x1B], 0x04);
    EXPECT_EQ(cliState[0x20], 0x07);
}

// ---- Register dump --------------------------------------------------------------------

TEST(Dump, JsonNamesEveryRegisterFromTheShippedMapAndDecodesFaults) {
    apptest::Sandbox box;
    const RegMap shipped = loadRegMapXml(TARN_SOURCE_DIR "/resources/VX7100_registerMap.xml");
    ASSERT_EQ(shipped.regList.size(), 47);
    for (const auto& [devices, open] : std::vector<std::pair<const char*, std::vector<int>>>{
             {"module", {}}, {"module:open=1+3", {1, 3}}}) {
        const CliResult r = runCli({"dump", "--json"}, {{"VKIT_DEVICES", devices}});
        ASSERT_EQ(r.code, kExitOk) << devices << qPrintable(r.err);
        const QJsonArray regs = QJsonDocument::fromJson(r.out.toUtf8())["registers"].toArray();
        ASSERT_EQ(regs.size(), 47) << devices;
        for (int i = 0; i < 47; ++i) {
            const QJsonObject reg = regs[i].toObject();
            EXPECT_EQ(reg["address"].toString(), QString::asprintf("0x%02X", i));
            EXPECT_EQ(reg["name"].toString(), shipped.regList[i].title) << i;
            EXPECT_TRUE(reg["ok"].toBool()) << i;
        }
        EXPECT_EQ(regs[0].toObject()["value"].toInt(), 0x61);
        const QJsonArray openFields = regs[0x17].toObject()["fields"].toArray();
        ASSERT_EQ(openFields.size(), 6) << devices;
        for (int ch = 1; ch <= 6; ++ch) {
            const QJsonObject f = openFields[ch - 1].toObject();
            EXPECT_EQ(f["name"].toString(), QString("OPEN%1").arg(ch));
            const bool injected = std::find(open.begin(), open.end(), ch) != open.end();
            EXPECT_EQ(f["value"].toInt(), injected ? 1 : 0) << devices << " OPEN" << ch;
        }
    }
}

TEST(Dump, CsvAndTableCarryTheSameValuesAndAnotherMapNamesThem) {
    apptest::Sandbox box("module:open=2");
    const CliResult csv = runCli({"dump", "--csv"});
    ASSERT_EQ(csv.code, kExitOk) << qPrintable(csv.err);
    const QStringList rows = csv.out.split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(rows[0], "address,name,value,field,bits,field_value");
    EXPECT_TRUE(rows.contains("0x00,DEV_ID,0x61,DEV_ID,7:0,0x61"));
    EXPECT_TRUE(rows.contains("0x17,OPEN,0x02,OPEN2,1,0x1"));
    const CliResult table = runCli({"dump"});
    EXPECT_TRUE(table.out.contains(QRegularExpression("\n0x17  OPEN +0x02 +OPEN1=0x0 OPEN2=0x1 ")))
        << qPrintable(table.out);

    // An IP-XACT map names them its way; a register it lacks is still read.
    const QString ipxact = writeFile(
        box, "map.xml",
        "<?xml version=\"1.0\"?>\n"
        "<ipxact:component xmlns:ipxact=\"http://www.accellera.org/XMLSchema/IPXACT/1685-2014\">"
        "<ipxact:memoryMaps><ipxact:memoryMap><ipxact:name>m</ipxact:name>"
        "<ipxact:addressBlock><ipxact:name>regs</ipxact:name>"
        "<ipxact:baseAddress>0</ipxact:baseAddress><ipxact:range>256</ipxact:range>"
        "<ipxact:width>8</ipxact:width>"
        "<ipxact:register><ipxact:name>ID</ipxact:name>"
        "<ipxact:addressOffset>0x0</ipxact:addressOffset><ipxact:size>8</ipxact:size>"
        "<ipxact:field><ipxact:name>FAMILY</ipxact:name><ipxact:bitOffset>4</ipxact:bitOffset>"
        "<ipxact:bitWidth>4</ipxact:bitWidth></ipxact:field></ipxact:register>"
        "</ipxact:addressBlock></ipxact:memoryMap></ipxact:memoryMaps></ipxact:component>\n");
    const CliResult other = runCli({"dump", "--csv", "--map", ipxact});
    ASSERT_EQ(other.code, kExitOk) << qPrintable(other.err);
    EXPECT_TRUE(other.out.contains("\n0x00,ID,0x61,FAMILY,7:4,0x6\n")) << qPrintable(other.out);
    EXPECT_TRUE(other.out.contains("\n0x17,,0x02,,,\n")) << qPrintable(other.out);
}

// ---- Watch -------------------------------------------------------------------------------

// Ctrl+C (or SIGTERM) during a watch ends it with status 0 and leaves a CSV
// file of whole rows, the last one included.
TEST(Watch, InterruptLeavesACompleteCsvFile) {
    apptest::Sandbox box("module");
    for (int sig : {SIGINT, SIGTERM}) {
        const QString csv = box.path(QString("watch-%1.csv").arg(sig));
        QProcess p;
        startCli(p, {"watch", "--period", "20", "--csv", csv}, {});
        ASSERT_TRUE(p.waitForStarted(10000));
        // Wait for a few rows, then interrupt wherever the program is.
        QElapsedTimer clock;
        clock.start();
        auto rows = [&] {
            QFile f(csv);
            return f.open(QIODevice::ReadOnly) ? f.readAll().count('\n') : 0;
        };
        while (rows() < 4 && clock.elapsed() < 30000 && p.state() == QProcess::Running)
            QThread::msleep(20);
        ASSERT_GE(rows(), 4) << qPrintable(QString::fromUtf8(p.readAllStandardError()));
        ::kill(static_cast<pid_t>(p.processId()), sig);
        ASSERT_TRUE(p.waitForFinished(20000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), kExitOk) << qPrintable(QString::fromUtf8(p.readAllStandardError()));

        QFile f(csv);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        ASSERT_TRUE(text.endsWith('\n'));
        const QList<QByteArray> lines = text.left(text.size() - 1).split('\n');
        ASSERT_GE(lines.size(), 4);
        EXPECT_TRUE(lines[0].startsWith("time,IOUT1"));
        for (const QByteArray& line : lines)
            EXPECT_EQ(line.count(','), lines[0].count(',')) << line.constData();
        // Rows in time order, one per sample.
        EXPECT_LT(lines[1].left(24), lines.last().left(24));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        EXPECT_EQ(out.count('\n'), lines.size()) << "one printed line per row and a heading";
    }
}

}  // namespace
