/*
 * Turns the argument list, without the program name, into an Options value in one left-to-right
 * pass. Global options come first, then a command word that picks the form. The words after it go
 * to the run, dump or watch parser, or are kept as they stand as one console command. Each parser
 * stops at the first problem, puts a one-line reason in error and returns false. Option values
 * come in "--name VALUE" or "--name=VALUE" form through takeValue, which moves the caller's index.
 * joinCommandWords rebuilds a command line from the kept words, and usageText is the text printed
 * for --help.
 */
#include "CliOptions.h"

#include <QRegularExpression>

#include "CommandText.h"

namespace cli {
namespace {

// The value of an option given as "--name VALUE" or "--name=VALUE"; false
// (with the reason) when it is missing.
bool takeValue(const QStringList& args, int& i, const QString& name, QString& value,
               QString& error) {
    const QString& arg = args[i];
    // The "=" form never consumes the next word; "--port=" yields an empty value, which callers
    // reject on their own.
    if (arg.startsWith(name + '=')) {
        value = arg.mid(name.size() + 1);
        return true;
    }
    // The value must be the next word, so an option that ends the list, such as a final "--map",
    // fails here.
    if (i + 1 >= args.size()) {
        error = QStringLiteral("%1 needs a value").arg(name);
        return false;
    }
    // Advancing the caller's index makes its loop skip the consumed value rather than read it as
    // an option or a command.
    value = args[++i];
    return true;
}

bool isOption(const QString& arg, const char* name) {
    const QLatin1String n(name);
    // Matching the exact name or "name=" keeps "--mapfile" from passing as "--map".
    return arg == n || arg.startsWith(n + QLatin1Char('='));
}

bool parseRunArgs(const QStringList& args, int i, Options& o, QString& error) {
    for (; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == "--keep-going") {
            o.keepGoing = true;
        } else if (a.startsWith("--") && a.size() > 2) {
            error = QStringLiteral("run: unknown option %1").arg(a);
            return false;
        } else if (o.scriptPath.isEmpty()) {
            o.scriptPath = a;
        } else {
            error = QStringLiteral("run: one script file only (%1 is extra)").arg(a);
            return false;
        }
    }
    if (o.scriptPath.isEmpty()) {
        error = QStringLiteral("run: which script file?");
        return false;
    }
    return true;
}

bool parseDumpArgs(const QStringList& args, int i, Options& o, QString& error) {
    // Both flags are collected and checked after the loop, so "--csv --json" is refused in either
    // order, while repeating the same flag is harmless.
    bool json = false, csv = false;
    for (; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == "--json") {
            json = true;
        } else if (a == "--csv") {
            csv = true;
        } else if (isOption(a, "--map")) {
            if (!takeValue(args, i, "--map", o.mapPath, error)) return false;
            // Reached with "--map=", the only way takeValue yields an empty name.
            if (o.mapPath.isEmpty()) {
                error = QStringLiteral("dump: --map needs a file name");
                return false;
            }
        } else {
            error = QStringLiteral("dump: unexpected %1").arg(a);
            return false;
        }
    }
    if (json && csv) {
        error = QStringLiteral("dump: --json or --csv, not both");
        return false;
    }
    // Neither flag leaves the table form; for example "dump --json" gives Json.
    o.format = json ? Options::Format::Json : csv ? Options::Format::Csv : Options::Format::Table;
    return true;
}

bool parseWatchArgs(const QStringList& args, int i, Options& o, QString& error) {
    bool havePeriod = false;
    for (; i < args.size(); ++i) {
        const QString& a = args[i];
        // A fresh value for each word, so a failed option never sees text left from an earlier
        // one.
        QString value;
        if (isOption(a, "--period")) {
            if (!takeValue(args, i, "--period", value, error)) return false;
            uint32_t ms = 0;
            // The range is 10 to 86,400,000 ms (one day): "--period 5" is refused and
            // "--period=1000" gives 1000.
            if (!parseDecValue(value, ms) || ms < uint32_t(kMinPeriodMs) ||
                ms > uint32_t(kMaxPeriodMs)) {
                error = QStringLiteral("watch: --period takes milliseconds, %1 to %2 (not \"%3\")")
                            .arg(kMinPeriodMs)
                            .arg(kMaxPeriodMs)
                            .arg(value);
                return false;
            }
            // The upper bound fits in int, so the cast cannot overflow.
            o.periodMs = static_cast<int>(ms);
            havePeriod = true;
        } else if (isOption(a, "--csv")) {
            if (!takeValue(args, i, "--csv", o.csvPath, error)) return false;
            if (o.csvPath.isEmpty()) {
                error = QStringLiteral("watch: --csv needs a file name");
                return false;
            }
        } else {
            error = QStringLiteral("watch: unexpected %1").arg(a);
            return false;
        }
    }
    // The period has no default, so "watch" or "watch --csv out.csv" alone is refused.
    if (!havePeriod) {
        error = QStringLiteral("watch: --period MS is required");
        return false;
    }
    return true;
}

}  // namespace

bool parseBusAddress(const QString& text, uint8_t& address, QString& error) {
    uint32_t v = 0;
    if (!parseHexValue(text, v)) {
        error = QStringLiteral("--address takes a hexadecimal bus address such as 0x2A, not \"%1\"")
                    .arg(text);
        return false;
    }
    // For example 0x1FF is refused here, before the parity check.
    if (v > 0xFF) {
        error = QStringLiteral("--address 0x%1 does not fit in 8 bits").arg(v, 0, 16);
        return false;
    }
    // An odd value is read as a 7-bit address: 0x15 is refused with the advice to give 0x2A.
    if (v & 1) {
        // The program's addresses are 8-bit bus addresses, as in "readbyte 2a 04".
        error = QString::asprintf(
            "--address 0x%02X is odd: it takes the 8-bit bus address (the 7-bit address "
            "shifted left, read/write bit 0)",
            v);
        // The 8-bit form is suggested only while doubling still fits in 8 bits; for 0x81 the
        // doubled value would be 0x102, so no suggestion is added.
        if (v <= 0x7F)
            error += QString::asprintf("; for the 7-bit address 0x%02X give 0x%02X", v, v << 1);
        return false;
    }
    // After these checks only even values 0x02 to 0xFE reach the assignment.
    if (v == 0) {
        error = QStringLiteral("--address 0x00 is the general call address, not a device");
        return false;
    }
    address = static_cast<uint8_t>(v);
    return true;
}

bool parseOptions(const QStringList& args, Options& o, QString& error) {
    // Resetting first keeps fields from an earlier call or a caller's setup out of the result.
    o = Options();
    int i = 0;
    for (; i < args.size(); ++i) {
        const QString& a = args[i];
        QString value;
        // Help and version return at once, so anything after them, even bad options, is never
        // checked.
        if (a == "-h" || a == "--help") {
            o.mode = Options::Mode::Help;
            return true;
        } else if (a == "--version") {
            o.mode = Options::Mode::Version;
            return true;
        } else if (a == "-v" || a == "--verbose") {
            o.verbose = true;
        } else if (isOption(a, "--adapter")) {
            if (!takeValue(args, i, "--adapter", value, error)) return false;
            if (value == "auto")
                o.adapter = Options::Adapter::Auto;
            else if (value == "module")
                o.adapter = Options::Adapter::Module;
            else if (value == "wren-packet")
                o.adapter = Options::Adapter::WrenPacket;
            else if (value == "wren-text")
                o.adapter = Options::Adapter::WrenText;
            else {
                error = QStringLiteral(
                            "--adapter takes auto, module, wren-packet or wren-text, not \"%1\"")
                            .arg(value);
                return false;
            }
        } else if (isOption(a, "--port")) {
            if (!takeValue(args, i, "--port", o.port, error)) return false;
            if (o.port.isEmpty()) {
                error = QStringLiteral("--port needs a serial port's path");
                return false;
            }
        } else if (isOption(a, "--address")) {
            if (!takeValue(args, i, "--address", value, error)) return false;
            if (!parseBusAddress(value, o.address, error)) return false;
        } else if (isOption(a, "--pec")) {
            if (!takeValue(args, i, "--pec", value, error)) return false;
            if (value == "auto")
                o.pec = Options::Pec::Auto;
            else if (value == "on")
                o.pec = Options::Pec::On;
            else if (value == "off")
                o.pec = Options::Pec::Off;
            else {
                error = QStringLiteral("--pec takes auto, on or off, not \"%1\"").arg(value);
                return false;
            }
        } else if (a == "--") {
            ++i;
            break;
        } else if (a.startsWith("--") || (a.startsWith('-') && a.size() == 2 && !a[1].isDigit())) {
            error = QStringLiteral("unknown option %1").arg(a);
            return false;
        } else {
            // The first word that is not an option starts the form.
            break;
        }
    }
    // Reached when only options were given, as in "vx7100-cli -v", or when "--" is the last word.
    if (i >= args.size()) {
        error = QStringLiteral("no command given");
        return false;
    }
    const QString word = args[i];
    if (word == "run") {
        o.mode = Options::Mode::Run;
        return parseRunArgs(args, i + 1, o, error);
    }
    if (word == "dump") {
        o.mode = Options::Mode::Dump;
        return parseDumpArgs(args, i + 1, o, error);
    }
    if (word == "watch") {
        o.mode = Options::Mode::Watch;
        return parseWatchArgs(args, i + 1, o, error);
    }
    // Any other word is a console command; the kept words include the command word itself, and it
    // is not checked here.
    o.mode = Options::Mode::Command;
    o.command = args.mid(i);
    return true;
}

QString joinCommandWords(const QStringList& words) {
    // One argument is the line as typed at the console, quotes and all.
    if (words.size() == 1) return words[0];
    // Several words are joined with spaces: {"writebyte", "2a", "10"} gives "writebyte 2a 10", and
    // {"echo", "a b"} gives echo "a b".
    QStringList parts;
    for (const QString& w : words) {
        // An empty word becomes "" so it stays a token instead of disappearing between spaces.
        const bool blank = w.isEmpty() || w.contains(QRegularExpression(QStringLiteral("\\s")));
        // A word that already holds a double quote is passed through unwrapped.
        parts << (blank && !w.contains('"') ? '"' + w + '"' : w);
    }
    return parts.join(' ');
}

QString usageText() {
    // The exit status list matches the ExitCode values in CliOptions.h, and the option list
    // matches what parseOptions accepts.
    return QStringLiteral(
        "Usage: vx7100-cli [OPTIONS] COMMAND [ARGUMENTS...]\n"
        "       vx7100-cli [OPTIONS] run [--keep-going] FILE.scr\n"
        "       vx7100-cli [OPTIONS] dump [--map FILE] [--json | --csv]\n"
        "       vx7100-cli [OPTIONS] watch --period MS [--csv FILE]\n"
        "\n"
        "Drives the VX7100 evaluation kit without a window, in the command language of\n"
        "VX7100EVkit's console and script files.\n"
        "\n"
        "Forms:\n"
        "  COMMAND ...       one console command, e.g. 'readbyte 2a 04', 'writebyte 2a 10 3f',\n"
        "                    'seti2cspeed 24', 'readregister 4'; prints the reply. Given\n"
        "                    as one quoted argument it is the line as typed at the console\n"
        "  run FILE.scr      runs a script file line by line and prints a summary; stops at\n"
        "                    the first failing line unless --keep-going is given\n"
        "  dump              reads every register and prints it with the names and fields\n"
        "                    of the register map (own format or IP-XACT); --map FILE takes\n"
        "                    another map, --json or --csv print for machines\n"
        "  watch             reads the measured values (IOUT1-6, VBSTMON, VSENSE) and the\n"
        "                    fault registers every MS milliseconds until SIGINT (Ctrl+C) or\n"
        "                    SIGTERM; --csv FILE also writes them there, every row whole\n"
        "\n"
        "Options:\n"
        "  --adapter auto|module|wren-packet|wren-text\n"
        "                    the adapter to use (default auto: the bridge board in packet\n"
        "                    mode, then in text mode, then the interface module)\n"
        "  --port PATH       use only this serial port (e.g. /dev/ttyUSB0); without it the\n"
        "                    adapter is searched (the module on FTDI USB, then serial);\n"
        "                    with auto the port is what its USB ids say (bridge or module)\n"
        "  --address ADDR    the device's 8-bit bus address in hexadecimal: the 7-bit\n"
        "                    address shifted left, read/write bit 0, so even (default 0x2A,\n"
        "                    7-bit 0x15); the same form the commands take\n"
        "  --pec auto|on|off SMBus PEC: auto (default) reads it from register 0x02 bit 5\n"
        "  -v, --verbose     show the adapter search and protocol messages\n"
        "  -h, --help        show this text\n"
        "  --version         show the version\n"
        "\n"
        "Exit status:\n"
        "  0  success (watch: ended by SIGINT or SIGTERM)\n"
        "  1  a command failed (a write the device refused, a failed SPI or GPIO command)\n"
        "  2  bad arguments, a syntax error in a command, or a file that cannot be used\n"
        "  3  no adapter found, or the adapter went away\n"
        "  4  the device did not answer (no acknowledge at its address, or a garbled reply)\n"
        "  5  a reply failed its PEC check\n"
        "A script run ends with the status of its first failing line.\n");
}

}  // namespace cli
