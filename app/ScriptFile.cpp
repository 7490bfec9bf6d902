#include "ScriptFile.h"

#include <QFileInfo>
#include <QSaveFile>

#include "AppValues.h"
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

}  // namespace ScriptFile
