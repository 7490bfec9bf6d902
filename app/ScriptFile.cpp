#include "ScriptFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "AppValues.h"
#include "CommandText.h"
#include "SystemManager.h"

namespace ScriptFile {
namespace {
// The device's writable setting registers, in the order they are replayed.
constexpr uint8_t kExportedRegisters[] = {0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,
                                          0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11,
                                          0x12, 0x13, 0x14, 0x15, 0x1A, 0x1B, 0x20};
}  // namespace

QString exportText(bool autoRead) {
    const uint8_t address = AppValues::deviceAddress();
    QString text = QString::asprintf("AutoRead %d\n", autoRead ? 1 : 0);
    text += QString::asprintf("SetAddress %02X\n", address);
    for (uint8_t reg : kExportedRegisters)
        text += QString::asprintf("WriteByte %02X %02X %02X\n", address, reg,
                                  SystemManager::instance()->cachedValue(reg));
    return text;
}

bool writeAtomically(const QString& path, const QString& text, QString* error) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        if (error) *error = file.errorString();
        return false;
    }
    const QByteArray bytes = text.toUtf8();
    // The bytes sit in the file's buffer until flushed, and a flush that fails
    // inside commit() (a full disk) is not reported by it: the short file would
    // replace the old one. Flush first, and commit only what was written whole.
    if (file.write(bytes) != bytes.size() || !file.flush() ||
        file.error() != QFileDevice::NoError || !file.commit()) {
        if (error) *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

QString withScriptExtension(const QString& path) {
    if (path.isEmpty() || !QFileInfo(path).suffix().isEmpty()) return path;
    return path + QStringLiteral(".scr");
}

namespace {
// The script language's own commands; false when the line is not one of them
// (or one whose numbers do not convert).
bool runOwnCommand(const QString& line, ScriptHost& host) {
    const QStringList tokens = tokenizeCommandLine(line);
    if (tokens.isEmpty()) return true;  // blanks only: nothing to do
    const QString command = tokens[0].toLower();
    const int args = tokens.size() - 1;
    uint32_t a = 0;
    uint32_t b = 0;

    if (command == "setaddress") {
        if (args < 1 || !parseHexValue(tokens[1], a, 0xFF)) return false;
        AppValues::setDeviceAddress(static_cast<uint8_t>(a));
    } else if (command == "readall") {
        host.readAllRegisters();
    } else if (command == "writeregister") {
        if (args < 2 || !parseHexValue(tokens[1], a, 0xFF) || !parseHexValue(tokens[2], b, 0xFF))
            return false;
        host.writeRegister(static_cast<uint8_t>(a), static_cast<uint8_t>(b));
    } else if (command == "readregister") {
        if (args < 1 || !parseHexValue(tokens[1], a, 0xFF)) return false;
        const uint8_t value = host.readRegister(static_cast<uint8_t>(a));
        host.passToInterpreter("echo " + QString::number(value, 16));
    } else if (command == "autoread") {
        if (args < 1 || !parseDecValue(tokens[1], a)) return false;
        host.setAutoRead(a != 0);
        AppValues::setAutoRead(a != 0);
    } else if (command == "statusmsga") {
        AppValues::setStatusMessageA(args >= 1 ? tokens[1] : QString());
        host.showStatusMessageA(AppValues::statusMessageA());
    } else if (command == "statusmsgb") {
        AppValues::setStatusMessageB(args >= 1 ? tokens[1] : QString());
        host.showStatusMessageB(AppValues::statusMessageB());
    } else {
        return false;
    }
    return true;
}
}  // namespace

void runLine(const QString& line, ScriptHost& host) {
    if (line.isEmpty()) return;
    if (!runOwnCommand(line, host)) host.passToInterpreter(line);
}

bool forEachLine(const QString& path, const std::function<bool(int, const QString&)>& run) {
    const QFileInfo info(QDir(AppValues::homeDirectory()), path);
    if (!info.exists() || !info.isFile()) return false;
    QFile file(info.absoluteFilePath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
    for (int number = 1; !file.atEnd(); ++number) {
        QString line = QString::fromUtf8(file.readLine());
        while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
        if (!run(number, line)) break;
    }
    return true;
}

}  // namespace ScriptFile
