// Script files: a ".scr" file read as Run Script reads it (ScriptFile::forEachLine)
// and every line run by the script language (ScriptFile::runLine), its own
// commands on the facade and the rest handed to the command interpreter, on
// the adapter the program starts with (nothing connected).
#include <QString>
#include <QStringList>
#include <cstdint>

#include "DeviceAccess.h"
#include "FuzzSupport.h"
#include "InterpreterFuzz.h"
#include "QtFuzzSupport.h"
#include "ScriptFile.h"

namespace {

// What the main window does for the script language, on the facade.
class FuzzHost : public ScriptHost {
  public:
    void readAllRegisters() override {
        for (uint8_t reg = 0; reg <= 0x2E; ++reg) readByte(reg);
    }
    uint8_t readRegister(uint8_t reg) override { return readByte(reg); }
    bool writeRegister(uint8_t reg, uint8_t value) override { return writeByte(reg, value); }
    void setAutoRead(bool) override {}
    void showStatusMessageA(const QString&) override {}
    void showStatusMessageB(const QString&) override {}
    void passToInterpreter(const QString& line) override { fuzzsupport::Interpret(line); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::InitQt();
    static const QString path = QString::fromStdString(fuzzsupport::ScratchPath("input.scr"));
    fuzzsupport::WriteFile(path.toStdString(), data, size);
    FuzzHost host;
    ScriptFile::forEachLine(path, [&host](int number, const QString& line) {
        ScriptFile::runLine(line, host);
        return number < 64;
    });
    return 0;
}
