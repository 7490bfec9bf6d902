// Script files (".scr") and their language: the exported form of the device
// state, the atomic write that keeps a failed save from leaving half a script
// behind, and the few commands the language runs itself before it hands every
// other line to the command interpreter. Qt Core only, so the GUI and the
// headless runner run a script alike.
#pragma once
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

// What the script language's own commands do outside the device core: the
// device access page's register access (which knows demo mode), the window's
// auto-read switch and status fields, and the way a line reaches the command
// interpreter. The main window provides one; the headless runner another.
class ScriptHost {
  public:
    virtual ~ScriptHost() = default;
    virtual void readAllRegisters() = 0;
    virtual uint8_t readRegister(uint8_t reg) = 0;
    virtual bool writeRegister(uint8_t reg, uint8_t value) = 0;
    // Called before the application value autoRead is set.
    virtual void setAutoRead(bool on) = 0;
    // Called after the application value statusMessageA / B is set.
    virtual void showStatusMessageA(const QString& text) = 0;
    virtual void showStatusMessageB(const QString& text) = 0;
    virtual void passToInterpreter(const QString& line) = 0;
};

namespace ScriptFile {

// "AutoRead", "SetAddress" and one "WriteByte" line per writable register,
// carrying the register cache's values.
QString exportText(bool autoRead);

// Writes text to path through a temporary file renamed into place. Returns
// false (the old file untouched) when any step fails; error gets the reason.
bool writeAtomically(const QString& path, const QString& text, QString* error = nullptr);

// The name a chosen script file is saved under: ".scr" added when the name has
// no extension, so that Run Script's filter lists it.
QString withScriptExtension(const QString& path);

// Runs one line of the script language: "setaddress", "readall",
// "writeregister", "readregister", "autoread", "statusmsga", "statusmsgb" here;
// an empty line does nothing; any other line, and one of these whose number
// does not convert or whose arguments are missing, goes to the interpreter as
// typed.
void runLine(const QString& line, ScriptHost& host);

// Reads a script file line by line, each decoded as UTF-8 without its line
// end, and hands it with its number (from 1) to `run` before the next one is
// read; `run` returns false to stop. A relative path is taken from the home
// folder. False when the path is no file or does not open.
bool forEachLine(const QString& path, const std::function<bool(int, const QString&)>& run);

}  // namespace ScriptFile
