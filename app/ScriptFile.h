// Script files (".scr"): the exported form of the device state and the
// atomic write that keeps a failed save from leaving half a script behind.
#pragma once
#include <QString>
#include <cstdint>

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

}  // namespace ScriptFile
