// The command line of vx7100-cli: global options, then one of the forms
//   COMMAND...                      one line of the GUI's command language
//   run [--keep-going] FILE.scr     a script file
//   dump [--map FILE] [--json|--csv]
//   watch --period MS [--csv FILE]
// Parsing only: no device, no file is touched here.
#pragma once
#include <QString>
#include <QStringList>
#include <cstdint>

namespace cli {

// Exit codes, documented in --help and the man page.
enum ExitCode : int {
    kExitOk = 0,
    kExitFailed = 1,     // a command failed (refused write, failed SPI, ...)
    kExitUsage = 2,      // bad arguments, a syntax error, a file that cannot be used
    kExitNoAdapter = 3,  // no adapter found, or it went away
    kExitNoAck = 4,      // the device did not answer (no acknowledge)
    kExitPec = 5,        // a reply failed its PEC check
};

struct Options {
    enum class Adapter { Auto, Module, WrenPacket, WrenText };
    enum class Pec { Auto, On, Off };
    enum class Mode { Command, Run, Dump, Watch, Help, Version };
    enum class Format { Table, Json, Csv };

    Adapter adapter = Adapter::Auto;
    QString port;            // a serial port's path; empty: search
    uint8_t address = 0x2A;  // 8-bit bus address (7-bit address << 1)
    Pec pec = Pec::Auto;
    bool verbose = false;

    Mode mode = Mode::Help;
    QStringList command;  // Mode::Command: the words as given
    QString scriptPath;   // Mode::Run
    bool keepGoing = false;
    QString mapPath;  // Mode::Dump; empty: the shipped map
    Format format = Format::Table;
    int periodMs = 0;  // Mode::Watch
    QString csvPath;
};

// Watch periods accepted, in milliseconds.
constexpr int kMinPeriodMs = 10;
constexpr int kMaxPeriodMs = 24 * 3600 * 1000;

// args without the program name. False with a one-line reason for bad arguments.
bool parseOptions(const QStringList& args, Options& options, QString& error);

// "0x2A", "2a", "0X2a": an even 8-bit bus address 0x02..0xFE. False with the
// reason otherwise (an odd value is taken for a 7-bit address and the 8-bit
// form suggested).
bool parseBusAddress(const QString& text, uint8_t& address, QString& error);

// The words of a one-command form as one command line: a word with blanks or
// nothing in it is quoted, so the tokeniser gives it back as one token. A
// single word is the line as typed ("readbyte 2a 04" given in one argument).
QString joinCommandWords(const QStringList& words);

QString usageText();

}  // namespace cli
