/*
 * Connects to one adapter (the WRENLINK bridge in its packet or text protocol, or the interface
 * module), optionally held to one port, then runs one mode: a single command, a script file, a
 * register dump or a periodic watch. Each command line runs through ScriptFile::runLine with a
 * CliHost standing in for the window. A LineMonitor built just before the line collects the
 * interpreter's replies and failed register transfers, and turns them into an exit code and
 * messages. run() sets the device address, must connect before any mode runs, and disconnects
 * after every mode.
 */
#include "Cli.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "AppValues.h"
#include "DataFile.h"
#include "DeviceAccess.h"
#include "DeviceAdapter.h"
#include "RegMap.h"
#include "ScriptFile.h"
#include "SystemManager.h"
#include "TARNCOMM.h"
#include "TrendModel.h"
#include "WrenComm.h"
#include "WrenCommBridge.h"
#include "platform/PortLister.h"
#include "processCommand.h"

namespace cli {
namespace {

// The mode register that --pec auto reads once after connecting.
constexpr uint8_t kRegConfig = 0x02;
// That is 47 registers, which readAllRegisters and dump read in turn.
constexpr uint8_t kLastRegister = 0x2E;  // registers 0x00..0x2E
// dump looks for this file when --map is not given.
const char kRegisterMapFile[] = "VX7100_registerMap.xml";

// Flushes after every write so command output keeps pace with the stderr diagnostics and reaches a
// pipe while a long watch runs.
void out(const QString& text) {
    std::fputs(text.toUtf8().constData(), stdout);
    std::fflush(stdout);
}
// Callers pass the bare message: the program prefix and the newline are added here.
void err(const QString& text) {
    std::fputs(("vx7100-cli: " + text + '\n').toUtf8().constData(), stderr);
}

// At least two upper-case hex digits: 0x5 gives "0x05" and 0x2E gives "0x2E". A wider value keeps
// all its digits, so 0x123 gives "0x123".
QString hex2(uint32_t v) {
    return QString::asprintf("0x%02X", v);
}

// The interpreter's reply without its layout tabs: "\tff" -> "ff".
QString replyText(QString text) {
    text.replace(QStringLiteral("\n\t"), QStringLiteral("\n"));
    if (text.startsWith('\t')) text.remove(0, 1);
    return text;
}

// Decides whether a failed reply gets the usage exit code. "syntax error" matches in any case; "
// invalid " must match exactly, spaces included.
bool isSyntaxReply(const QString& text) {
    return text.contains(QLatin1String("syntax error"), Qt::CaseInsensitive) ||
           text.contains(QLatin1String(" invalid "));
}

// ---- What one line did -----------------------------------------------------------

// Watches one line (or one read) from construction on: the interpreter's
// replies, register transfers that failed, and the facade's fault counts.
class LineMonitor : public QObject {
  public:
    // One sig_commandProcessed emission, in the order the interpreter sent them.
    struct Reply {
        QString text;
        bool success;
    };
    // A register read or write whose comm event reported failure.
    struct FailedTransfer {
        uint8_t cmd;
        uint8_t reg;
    };

    // The fault counters are captured first, so exitCode compares only faults that come after this
    // point. Both connections use the monitor as their context, so they end when it is destroyed.
    // That is why each line or read builds a fresh monitor.
    LineMonitor() : start_(transferFaults()) {
        connect(processCommand::instance(), &processCommand::sig_commandProcessed, this,
                [this](QString, QString text, bool success) {
                    replies_.push_back({text, success});
                });
        connect(SystemManager::instance(), &SystemManager::sig_commEvent, this,
                [this](uint8_t cmd, uint8_t reg, uint8_t, uint32_t, uint8_t ok) {
                    // Only register reads and writes with a zero ok flag are recorded; events for
                    // any other command are ignored.
                    if ((cmd == kCommRegisterRead || cmd == kCommRegisterWrite) && !ok)
                        failed_.push_back({cmd, reg});
                });
    }

    const std::vector<Reply>& replies() const { return replies_; }

    // A line fails if any reply was unsuccessful or any register transfer failed, even when every
    // reply succeeded.
    bool failed() const {
        for (const Reply& r : replies_)
            if (!r.success) return true;
        return !failed_.empty();
    }

    // The checks run in priority order. A syntax-error reply gives kExitUsage even when the
    // adapter is also gone. A missing adapter outranks PEC, and PEC outranks no-acknowledge. When
    // no counter moved, the result is the generic kExitFailed.
    int exitCode() const {
        if (!failed()) return kExitOk;
        for (const Reply& r : replies_)
            if (!r.success && isSyntaxReply(r.text)) return kExitUsage;
        if (!isAdapterConnected()) return kExitNoAdapter;
        const TransferFaults now = transferFaults();
        if (now.pecMismatches != start_.pecMismatches) return kExitPec;
        if (now.failed != start_.failed) return kExitNoAck;
        return kExitFailed;
    }

    // Why the line failed, for a failed line: the failed replies, or the
    // failed transfers when no reply told of them, then the cause.
    QStringList failureTexts() const {
        QStringList texts;
        for (const Reply& r : replies_)
            if (!r.success) texts << replyText(r.text);
        // Transfer messages appear only when no reply failed. For example, a failed read of
        // register 5 gives "Read of register 0x05 failed."
        if (texts.isEmpty())
            for (const FailedTransfer& f : failed_)
                texts << (f.cmd == kCommRegisterRead ? QStringLiteral("Read")
                                                     : QStringLiteral("Write")) +
                             QStringLiteral(" of register ") + hex2(f.reg) +
                             QStringLiteral(" failed.");
        // The cause comes from exitCode. Usage errors and generic failures add no line of their
        // own.
        switch (exitCode()) {
            case kExitNoAdapter:
                texts << QStringLiteral("The adapter is gone.");
                break;
            case kExitNoAck:
                texts << QStringLiteral(
                             "No acknowledge: nothing answered at the bus address, or the "
                             "adapter's reply was garbled (the device is at %1, 8-bit form).")
                             .arg(hex2(AppValues::deviceAddress()));
                break;
            case kExitPec:
                texts << QStringLiteral(
                             "PEC check failed: the reply's PEC byte does not match its data "
                             "(PEC is %1 here; see --pec).")
                             .arg(AppValues::pecEnabled() ? "on" : "off");
                break;
            default:
                break;
        }
        return texts;
    }

  private:
    // The fault counters as they stood when the monitor was built.
    TransferFaults start_;
    std::vector<Reply> replies_;
    std::vector<FailedTransfer> failed_;
};

// ---- The script language's effects without a window ---------------------------

class CliHost final : public ScriptHost {
  public:
    // Reads 0x00 through 0x2E one at a time and discards the values.
    void readAllRegisters() override {
        for (int r = 0; r <= kLastRegister; ++r) readRegister(static_cast<uint8_t>(r));
    }
    // An 8-bit read with PEC requested as the current setting says. The sized result is cut to its
    // low byte.
    uint8_t readRegister(uint8_t reg) override {
        return static_cast<uint8_t>(readRegisterSized(reg, 8, AppValues::pecEnabled() ? 1 : 0));
    }
    bool writeRegister(uint8_t reg, uint8_t value) override {
        return writeRegisterSized(reg, 8, value, AppValues::pecEnabled() ? 1 : 0);
    }
    void setAutoRead(bool) override {}  // nothing reads on a timer here
    // Both message kinds share one slot, so a later message in the same line replaces an earlier
    // one and only the last is printed.
    void showStatusMessageA(const QString& text) override { status_ = text; }
    void showStatusMessageB(const QString& text) override { status_ = text; }
    // The interpreter's reply arrives through sig_commandProcessed, which an active LineMonitor
    // records.
    void passToInterpreter(const QString& line) override {
        processCommand::instance()->slt_commandHandler(line);
    }

    // A status message the last line set, taken once.
    QString takeStatus() {
        // Returns a null string when nothing was set since the last call, because clear() makes
        // status_ null again. Callers test with isNull, so a message set explicitly to an empty
        // string still prints as an empty line.
        QString s = status_;
        status_.clear();
        return s;
    }

  private:
    QString status_;
};

// ---- Connecting ------------------------------------------------------------------

// --port: the one port the searches may see. The programs find their serial
// adapters through the port lister, which also reads a virtual ports
// directory whose entries give a port its identity; a private directory with
// only this port, and only it listed, makes every search find exactly it.
class PortPin {
  public:
    // Called once for each candidate adapter. The first call creates the private directory and
    // points the two environment variables at it for the rest of the process. Every call rewrites
    // the single entry, port.port, with that candidate's USB ids, so the lister sees the port as
    // that kind of adapter. The directory is removed when the PortPin is destroyed.
    bool pin(const QString& path, uint16_t vid, uint16_t pid, QString& error) {
        if (!QFileInfo::exists(path)) {
            error = QStringLiteral("--port %1: no such file").arg(path);
            return false;
        }
        if (!dir_) {
            dir_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/vx7100-cli-XXXXXX");
            if (!dir_->isValid()) {
                error =
                    QStringLiteral("cannot create a temporary folder: %1").arg(dir_->errorString());
                return false;
            }
            qputenv("TARN_VIRTUAL_PORTS_DIR", QFile::encodeName(dir_->path()));
            qputenv("TARN_SERIAL_PORTS", "virtual");
        }
        QFile entry(dir_->filePath("port.port"));
        if (!entry.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
            error =
                QStringLiteral("cannot write %1: %2").arg(entry.fileName(), entry.errorString());
            return false;
        }
        // An absolute path, so the entry does not depend on the working folder.
        QByteArray text = "path=" + QFile::encodeName(QFileInfo(path).absoluteFilePath()) + '\n';
        text += "description=Orvane interface module or bridge (--port)\n";
        // Ids are written only when the candidate has some. The packet bridge gives
        // "vid=0x1F00\npid=0x2012\n"; the module (0, 0) gives no id lines.
        if (vid || pid) text += QString::asprintf("vid=0x%04X\npid=0x%04X\n", vid, pid).toLatin1();
        entry.write(text);
        return true;
    }

  private:
    std::unique_ptr<QTemporaryDir> dir_;
};

// The USB ids the port lister knows for the port at path (a USB serial port,
// or a virtual port registered with them); 0 when it knows none.
void portIds(const QString& path, uint16_t& vid, uint16_t& pid) {
    // Paths are compared in canonical form so that a symbolic link and its target match. Only the
    // first listed port with USB ids and that path counts. When none matches, vid and pid keep
    // whatever the caller put in them.
    const QString wanted = QFileInfo(path).canonicalFilePath();
    for (const platform::PortInfo& p : platform::ListSerialPorts()) {
        if (!p.hasUsbIds || QFileInfo(QString::fromStdString(p.path)).canonicalFilePath() != wanted)
            continue;
        vid = p.vid;
        pid = p.pid;
        return;
    }
}

// The adapter type is set before open() so that adapterOfType returns that kind. A pinned module
// port with no board yet connected is first opened over RS232.
bool openAdapterOfType(uint8_t type, bool serialOnly) {
    SystemManager::instance()->setAdapterType(type);
    // The module on the given port only: the USB search would find other boards.
    if (type == kAdapterInterfaceModule && serialOnly && !TarnBoardConnected())
        TarnBoardConnectAnyRS232();
    return adapterOfType(type)->open();
}

// Any type that is not one of the two bridge types is named as the module.
QString adapterName(uint8_t type) {
    switch (type) {
        case kAdapterBridgePacket:
            return QStringLiteral("WRENLINK bridge, packet protocol");
        case kAdapterBridgeText:
            return QStringLiteral("WRENLINK bridge, text protocol");
        default:
            return QStringLiteral("interface module");
    }
}

// Builds the candidate list and tries the candidates in order, stopping at the first that opens.
// When a port was given, it is pinned with each candidate's ids before that candidate is tried. A
// pinning error returns kExitUsage, and no open adapter returns kExitNoAdapter. PEC is set up only
// after a connection succeeds.
int connectDevice(const Options& o, PortPin& pin) {
    struct Candidate {
        uint8_t type;
        uint16_t vid, pid;
    };
    std::vector<Candidate> candidates;
    using A = Options::Adapter;
    const Candidate packet{kAdapterBridgePacket, WrenCommBridge::kVendorId,
                           WrenCommBridge::kProductId};
    const Candidate text{kAdapterBridgeText, WrenComm::kVendorId, WrenComm::kProductId};
    const Candidate module{kAdapterInterfaceModule, 0, 0};
    if (o.adapter == A::Auto && !o.port.isEmpty()) {
        // The searches know a bridge by its USB ids, and the text protocol
        // cannot tell a bridge from any other port: a given port is tried as
        // what its ids say it is, and as the module (which answers with its
        // banner) otherwise, as the searches would.
        uint16_t vid = 0, pid = 0;
        // vid and pid stay 0 when the lister knows no ids for the port. Packet ids lead to tries
        // as packet then text, text ids lead to a try as text only, and anything else to a try as
        // the module only.
        portIds(o.port, vid, pid);
        const bool isPacket = vid == packet.vid && pid == packet.pid;
        const bool isText = vid == text.vid && pid == text.pid;
        if (isPacket) candidates.push_back(packet);
        if (isPacket || isText) candidates.push_back(text);
        if (!isPacket && !isText) candidates.push_back(module);
    } else {
        // Without a port, Auto tries packet, then text, then module; a named adapter is the only
        // one tried.
        if (o.adapter == A::Auto || o.adapter == A::WrenPacket) candidates.push_back(packet);
        if (o.adapter == A::Auto || o.adapter == A::WrenText) candidates.push_back(text);
        if (o.adapter == A::Auto || o.adapter == A::Module) candidates.push_back(module);
    }

    bool connected = false;
    for (const Candidate& c : candidates) {
        QString error;
        // A pinning error ends the whole search, because every later candidate would write the
        // same entry.
        if (!o.port.isEmpty() && !pin.pin(o.port, c.vid, c.pid, error)) {
            err(error);
            return kExitUsage;
        }
        // serialOnly is true whenever a port was given.
        if (openAdapterOfType(c.type, !o.port.isEmpty())) {
            connected = true;
            break;
        }
    }
    if (!connected) {
        // As connectAdapter leaves it: the module's type after a failed search.
        SystemManager::instance()->setAdapterType(kAdapterInterfaceModule);
        // `where` is " on " followed by the port as given, or empty.
        const QString where = o.port.isEmpty() ? QString() : " on " + o.port;
        QString which;
        switch (o.adapter) {
            case A::Module:
                which = QStringLiteral("no interface module found");
                break;
            case A::WrenPacket:
                which = QStringLiteral("no WRENLINK bridge found in packet mode");
                break;
            case A::WrenText:
                which = QStringLiteral("no WRENLINK bridge found in text mode");
                break;
            default:
                which = QStringLiteral(
                    "no adapter found (tried the WRENLINK bridge in packet and text mode, then "
                    "the interface module)");
        }
        // With Auto and a port, only one or two candidates were tried, so both the message and the
        // hint are replaced.
        if (o.adapter == A::Auto && !o.port.isEmpty()) which = QStringLiteral("no adapter found");
        QString hint = QStringLiteral(
            ". Is it plugged in, and its driver library found (TARN_FTD2XX_LIBRARY)? --verbose "
            "shows the search.");
        if (o.adapter == A::Auto && !o.port.isEmpty())
            hint = QStringLiteral(
                ": a port without a bridge's USB ids is tried as the interface module; name a "
                "bridge with --adapter wren-packet or wren-text.");
        err(which + where + hint);
        return kExitNoAdapter;
    }
    // Goes to stderr, so stdout holds only what the modes print.
    if (o.verbose)
        err(QStringLiteral("connected: %1, %2")
                .arg(adapterName(SystemManager::instance()->adapterType()),
                     interfaceBanner().trimmed()));

    switch (o.pec) {
        case Options::Pec::On:
            AppValues::setPecEnabled(true);
            break;
        case Options::Pec::Off:
            AppValues::setPecEnabled(false);
            break;
        case Options::Pec::Auto: {
            // A plain read of the mode register sets the facade's PEC mode from
            // bit 5; a device that does not answer leaves PEC off, and the
            // command says why it fails.
            uint8_t value = 0;
            // The result and the return value are unused: only the read's effect on the PEC
            // setting counts here.
            smbusReadByte(AppValues::deviceAddress(), kRegConfig, value);
            break;
        }
    }
    return kExitOk;
}

// ---- One command -------------------------------------------------------------------

int runCommand(const Options& o) {
    // The monitor is built before the line runs so it sees every reply. The status message prints
    // first, then each successful non-empty reply on stdout. Failures go to stderr, and the
    // monitor's exit code is returned.
    const QString line = joinCommandWords(o.command);
    CliHost host;
    LineMonitor monitor;
    ScriptFile::runLine(line, host);
    const QString status = host.takeStatus();
    if (!status.isNull()) out(status + '\n');
    for (const LineMonitor::Reply& r : monitor.replies())
        if (r.success && !r.text.isEmpty()) out(replyText(r.text) + '\n');
    if (!monitor.failed()) return kExitOk;
    for (const QString& text : monitor.failureTexts()) err(text);
    return monitor.exitCode();
}

// ---- A script file -------------------------------------------------------------------

bool isCommandLine(const QString& line) {
    // Trimmed first, so an indented "#" still marks a comment.
    const QString t = line.trimmed();
    return !t.isEmpty() && !t.startsWith('#');  // blanks and comments do nothing
}

// The file is read twice. The first pass counts command lines for the summary's total, and the
// second runs them. A callback that returns false stops the pass. The exit code is the first
// failing line's code, even if later lines fail differently.
int runScript(const Options& o) {
    // On a command line a relative name means the working folder.
    const QString path = QFileInfo(o.scriptPath).absoluteFilePath();
    int total = 0;
    // This pass runs nothing, so it never stops early.
    const bool readable = ScriptFile::forEachLine(path, [&](int, const QString& line) {
        if (isCommandLine(line)) ++total;
        return true;
    });
    if (!readable) {
        err(o.scriptPath + QStringLiteral(": no such script file, or it does not open"));
        return kExitUsage;
    }
    const QString name = QFileInfo(o.scriptPath).fileName();
    CliHost host;
    // stoppedAt records the line where running stopped; it stays 0 when every line ran.
    int commands = 0, failed = 0, firstFailureCode = kExitOk, stoppedAt = 0;
    ScriptFile::forEachLine(path, [&](int number, const QString& line) {
        if (!isCommandLine(line)) return true;
        ++commands;
        out(QString::number(number) + ": " + line.trimmed() + '\n');
        // A monitor per line keeps each line's replies and fault counts apart. The shared host is
        // emptied by takeStatus every time.
        LineMonitor monitor;
        ScriptFile::runLine(line, host);
        const QString status = host.takeStatus();
        if (!status.isNull()) out("    " + status + '\n');
        for (const LineMonitor::Reply& r : monitor.replies())
            if (r.success && !r.text.isEmpty())
                out("    " + replyText(r.text).replace('\n', QStringLiteral("\n    ")) + '\n');
        if (!monitor.failed()) return true;
        ++failed;
        for (const QString& text : monitor.failureTexts())
            err(name + ':' + QString::number(number) + ": " + text);
        if (firstFailureCode == kExitOk) firstFailureCode = monitor.exitCode();
        // Without an adapter every later line would fail the same way.
        if (o.keepGoing && monitor.exitCode() != kExitNoAdapter) return true;
        stoppedAt = number;
        return false;
    });
    // For example, ten command lines with the fourth failing give "4 of 10 commands run, 3
    // succeeded, 1 failed", followed by the stop note.
    QString summary = name + QStringLiteral(": %1 of %2 commands run, %3 succeeded, %4 failed")
                                 .arg(commands)
                                 .arg(total)
                                 .arg(commands - failed)
                                 .arg(failed);
    // The --keep-going hint is added only when it was not given. With it, a stop always means the
    // adapter was lost.
    if (stoppedAt)
        summary += QStringLiteral("; stopped at line %1%2")
                       .arg(stoppedAt)
                       .arg(o.keepGoing ? QString() : QStringLiteral(" (--keep-going runs on)"));
    out(summary + '\n');
    return firstFailureCode;
}

// ---- Register dump -------------------------------------------------------------------

struct DumpField {
    QString name;
    // pos is the field's lowest bit and size its bit count, as bitsText shows.
    int pos, size;
    bool writable;
};
// One row of the dump. Address, name and width come from the map, with an 8-bit nameless default;
// ok and value are filled in by the read.
struct DumpRegister {
    uint32_t address;
    QString name;
    int size = 8;
    std::vector<DumpField> fields;
    bool ok = false;
    uint32_t value = 0;
};

// Quotes only a cell that holds a comma, quote, CR or LF, and doubles inner quotes: a"b becomes
// "a""b".
QString csvCell(const QString& text) {
    if (!text.contains(QRegularExpression(QStringLiteral("[,\"\\r\\n]")))) return text;
    QString quoted = text;
    quoted.replace('"', QStringLiteral("\"\""));
    return '"' + quoted + '"';
}

// A one-bit field at bit 3 gives "3"; pos 4 with size 3 gives "6:4", highest bit first.
QString bitsText(const DumpField& f) {
    return f.size == 1 ? QString::number(f.pos)
                       : QStringLiteral("%1:%2").arg(f.pos + f.size - 1).arg(f.pos);
}

// Finds and loads the map, then builds the register list. Each register is read at its own width,
// and the result prints as JSON, CSV or a table. The first failed read's messages print after the
// output, and its code is returned.
int dump(const Options& o) {
    QString mapPath = o.mapPath;
    if (mapPath.isEmpty()) {
        mapPath =
            StartUp::findDataFile(kRegisterMapFile, StartUp::DataFileSearch::WorkingFolderFirst);
        if (mapPath.isEmpty()) {
            err(QStringLiteral("the register map %1 was not found beside the program or in "
                               "its data folder; give one with --map FILE")
                    .arg(kRegisterMapFile));
            return kExitUsage;
        }
    } else if (!QFileInfo(mapPath).isFile()) {
        err(QStringLiteral("--map %1: no such file").arg(mapPath));
        return kExitUsage;
    }
    const RegMap map = loadRegMapXml(mapPath);
    // The map's messages are reported but do not stop the dump.
    for (const RegMapMessage& m : map.messages) err(QStringLiteral("%1: %2").arg(m.title, m.text));

    // The device's registers, named from the map; registers of the map outside
    // them are read too when the device could have them.
    std::vector<DumpRegister> regs;
    // The 47 device registers, which stay nameless and 8-bit until the map names them.
    for (uint32_t r = 0; r <= kLastRegister; ++r) regs.push_back({r, QString(), 8, {}});
    bool any = false;
    for (const RegRecord& rec : map.regList) {
        // Registers the map marks as not accessible are skipped entirely. If none are accessible,
        // the dump ends with a usage error.
        if (!rec.isAccessible()) continue;
        any = true;
        DumpRegister* d = nullptr;
        // When two entries share an address, the last one matches. Registers not yet listed are
        // appended after 0x2E in map order.
        for (DumpRegister& x : regs)
            if (x.address == rec.regAddress) d = &x;
        if (!d) {
            regs.push_back({rec.regAddress, QString(), 8, {}});
            d = &regs.back();
        }
        d->name = rec.title;
        d->size = rec.registerSize;
        for (const FieldDef& f : rec.fields)
            if (f.title != QLatin1String("Undefined"))
                d->fields.push_back({f.title, f.fieldPos, f.fieldSize, f.isWriteable != 0});
    }
    if (!any) {
        err(QStringLiteral("%1: the register map lists no register the device could have")
                .arg(mapPath));
        return kExitUsage;
    }

    int code = kExitOk;
    QStringList failures;
    // Only the first failed read's code and texts are kept. After an adapter loss, the remaining
    // registers keep ok false and value 0.
    for (DumpRegister& d : regs) {
        LineMonitor monitor;
        d.value = readRegisterSized(static_cast<uint8_t>(d.address), static_cast<uint8_t>(d.size),
                                    AppValues::pecEnabled() ? 1 : 0);
        d.ok = !monitor.failed();
        if (!d.ok && code == kExitOk) {
            code = monitor.exitCode();
            failures = monitor.failureTexts();
        }
        // No adapter: every other read would fail alike.
        if (!d.ok && code == kExitNoAdapter) break;
    }

    auto fieldValue = [](const DumpRegister& d, const DumpField& f) {
        return static_cast<uint32_t>(regfield::extract(d.value, f.pos, f.size));
    };
    if (o.format == Options::Format::Json) {
        QJsonArray list;
        for (const DumpRegister& d : regs) {
            QJsonObject r;
            r["address"] = hex2(d.address);
            r["name"] = d.name;
            r["size"] = d.size;
            r["ok"] = d.ok;
            // A failed read prints null for the register value and for every field value.
            r["value"] = d.ok ? QJsonValue(static_cast<qint64>(d.value)) : QJsonValue();
            QJsonArray fields;
            for (const DumpField& f : d.fields) {
                QJsonObject jf;
                jf["name"] = f.name;
                jf["bits"] = bitsText(f);
                jf["writable"] = f.writable;
                jf["value"] =
                    d.ok ? QJsonValue(static_cast<qint64>(fieldValue(d, f))) : QJsonValue();
                fields.append(jf);
            }
            r["fields"] = fields;
            list.append(r);
        }
        QJsonObject doc;
        doc["adapter"] = adapterName(SystemManager::instance()->adapterType());
        doc["address"] = hex2(AppValues::deviceAddress());
        doc["pec"] = AppValues::pecEnabled();
        doc["map"] = mapPath;
        doc["registers"] = list;
        out(QString::fromUtf8(QJsonDocument(doc).toJson(QJsonDocument::Indented)));
    } else if (o.format == Options::Format::Csv) {
        out(QStringLiteral("address,name,value,field,bits,field_value\n"));
        for (const DumpRegister& d : regs) {
            const QString value = d.ok ? regfield::formatRegister(d.value, d.size) : QString();
            const QString head =
                QStringLiteral("%1,%2,%3").arg(hex2(d.address), csvCell(d.name), value);
            // A register without fields gets one row with three empty field cells. Otherwise there
            // is one row per field, each repeating the register's cells.
            if (d.fields.empty()) out(head + ",,,\n");
            for (const DumpField& f : d.fields)
                out(QStringLiteral("%1,%2,%3,%4\n")
                        .arg(head, csvCell(f.name), bitsText(f),
                             d.ok ? regfield::formatField(fieldValue(d, f), f.size) : QString()));
        }
    } else {
        // At least 4 wide, so the "Name" heading fits.
        int width = 4;
        for (const DumpRegister& d : regs) width = std::max(width, int(d.name.size()));
        out(QStringLiteral("Reg   ") + QStringLiteral("Name").leftJustified(width) +
            QStringLiteral("  Value   Fields\n"));
        for (const DumpRegister& d : regs) {
            QStringList fields;
            for (const DumpField& f : d.fields)
                fields << f.name + '=' +
                              (d.ok ? regfield::formatField(fieldValue(d, f), f.size)
                                    : QStringLiteral("?"));
            const QString value =
                d.ok ? regfield::formatRegister(d.value, d.size) : QStringLiteral("failed");
            const QString row =
                hex2(d.address).leftJustified(4) + "  " +
                (d.name.isEmpty() ? QStringLiteral("-") : d.name).leftJustified(width) + "  " +
                value.leftJustified(6) + "  " + fields.join(' ');
            // Trimming drops the padding left at the end of a row without fields.
            out(row.trimmed() + '\n');
        }
    }
    for (const QString& text : failures) err(text);
    return code;
}

// ---- Watch ---------------------------------------------------------------------------------

// SIGINT and SIGTERM reach the event loop through a socket pair: the handler
// only writes one byte (async-signal-safe); everything else runs on the loop.
int g_signalPair[2] = {-1, -1};

// errno is saved and restored because write can change it while the interrupted code may still
// rely on it. The write end is non-blocking, so the handler never blocks; a lost byte is ignored.
void onStopSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(g_signalPair[0], &byte, 1);
    errno = saved;
}

bool installStopSignals() {
    // SA_RESTART lets system calls the signal interrupts resume instead of failing with EINTR. Any
    // failing socketpair or sigaction call makes the result false.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPair) != 0) return false;
    ::fcntl(g_signalPair[0], F_SETFL, O_NONBLOCK);
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0 &&
           ::sigaction(SIGTERM, &action, nullptr) == 0;
}

// Registers of one sweep: the fault registers, then the measured values,
// whose last read closes the trend sample.
constexpr uint8_t kWatchRegisters[] = {0x17, 0x18, 0x19, 0x1C, 0x21, 0x22,
                                       0x23, 0x24, 0x25, 0x26, 0x27, 0x28};

// Opens the CSV (truncating it) and writes its header. It then routes comm events into the trend
// model and prints a column line. One sweep runs at once, then one every periodMs on the event
// loop, until a signal, a lost adapter or a failed write stops it. A final flush and check run
// after the loop.
int watch(const Options& o) {
    if (!installStopSignals()) {
        err(QStringLiteral("cannot install the signal handlers"));
        return kExitFailed;
    }
    QFile csv;
    TrendModel trend(16);
    if (!o.csvPath.isEmpty()) {
        csv.setFileName(o.csvPath);
        if (!csv.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
            err(QStringLiteral("--csv %1: %2").arg(o.csvPath, csv.errorString()));
            return kExitUsage;
        }
    }
    int code = kExitOk;
    // A row goes out whole and at once: an interrupted watch leaves whole rows.
    QTimer timer;
    bool stopping = false;
    // Only the first nonzero code is kept. The stopping flag keeps sweeps from running and, before
    // exec, keeps the loop from starting.
    auto stop = [&](int exitCode) {
        if (code == kExitOk) code = exitCode;
        stopping = true;
        timer.stop();
        QCoreApplication::exit(0);
    };
    auto writeRow = [&](const QString& row) {
        if (!csv.isOpen()) return;
        const QByteArray bytes = (row + '\n').toUtf8();
        if (csv.write(bytes) != bytes.size() || !csv.flush()) {
            err(QStringLiteral("--csv %1: %2").arg(o.csvPath, csv.errorString()));
            stop(kExitFailed);
        }
    };
    writeRow(trend.csvHeader());
    // The header write alone can already have failed and stopped the watch.
    if (stopping) return code;

    QObject::connect(SystemManager::instance(), &SystemManager::sig_commEvent, &trend,
                     &TrendModel::slt_commEvent);
    QStringList names;
    for (int s = 0; s < TrendModel::kSeries; ++s)
        names << TrendModel::seriesName(s) + (TrendModel::isMillivolts(s) ? "/mV" : "/mA");
    out("time " + names.join(' ') + '\n');

    timer.setInterval(o.periodMs);
    bool sweeping = false;
    auto sweep = [&] {
        // Bridge transfers run the event loop while they wait: no sweep in a sweep.
        if (sweeping || stopping) return;
        sweeping = true;
        // A new sample is detected by comparing the trend's revision before and after the sweep.
        const quint64 before = trend.revision();
        LineMonitor monitor;
        for (uint8_t reg : kWatchRegisters)
            readRegisterSized(reg, 8, AppValues::pecEnabled() ? 1 : 0);
        trend.flush();
        sweeping = false;
        if (monitor.failed()) {
            for (const QString& text : monitor.failureTexts()) err(text);
            // Failures other than a lost adapter are reported, and watching goes on.
            if (monitor.exitCode() == kExitNoAdapter) {
                stop(kExitNoAdapter);
                return;
            }
        }
        // A sweep that added no sample prints and writes nothing.
        if (trend.revision() == before || trend.size() == 0) return;
        const TrendModel::Sample& s = trend.at(trend.size() - 1);
        writeRow(trend.csvRow(s));
        QStringList values;
        // Bit i of known says whether series i has a value. Unknown series print "-", the others
        // convert to two decimals.
        for (int i = 0; i < TrendModel::kSeries; ++i)
            values << ((s.known >> i) & 1
                           ? QString::number(TrendModel::convert(i, s.codes[i]), 'f', 2)
                           : QStringLiteral("-"));
        // Sample times print in UTC, ISO form with milliseconds.
        out(QDateTime::fromMSecsSinceEpoch(s.msecs, Qt::UTC).toString(Qt::ISODateWithMs) + ' ' +
            values.join(' ') + '\n');
    };
    QObject::connect(&timer, &QTimer::timeout, sweep);

    QSocketNotifier notifier(g_signalPair[1], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        char byte = 0;
        // The byte is read to drain the socket. The notifier is disabled so that further signals
        // do not call stop again.
        [[maybe_unused]] ssize_t n = ::read(g_signalPair[1], &byte, 1);
        notifier.setEnabled(false);
        stop(kExitOk);
    });

    // The first sweep runs at once rather than one period later. If it already stopped the watch,
    // for example on a lost adapter, the event loop never starts.
    sweep();
    if (!stopping) {
        timer.start();
        QCoreApplication::exec();
    }
    timer.stop();
    if (csv.isOpen()) {
        // This closing check catches write errors that writeRow did not see.
        if (!csv.flush() || csv.error() != QFileDevice::NoError) {
            err(QStringLiteral("--csv %1: %2").arg(o.csvPath, csv.errorString()));
            if (code == kExitOk) code = kExitFailed;
        }
        csv.close();
    }
    return code;
}

}  // namespace

int run(const Options& o) {
    // Set before connecting, since --pec auto reads the device at this address.
    AppValues::setDeviceAddress(o.address);
    // Lives until run returns, so the private ports directory stays in place while the mode works.
    PortPin pin;
    const int connected = connectDevice(o, pin);
    // A failed connection returns before any mode and without disconnecting.
    if (connected != kExitOk) return connected;

    int code = kExitOk;
    switch (o.mode) {
        case Options::Mode::Command:
            code = runCommand(o);
            break;
        case Options::Mode::Run:
            code = runScript(o);
            break;
        case Options::Mode::Dump:
            code = dump(o);
            break;
        case Options::Mode::Watch:
            code = watch(o);
            break;
        // Any other mode does nothing and still exits with kExitOk.
        default:
            break;
    }
    disconnectAdapter();
    return code;
}

}  // namespace cli
