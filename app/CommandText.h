// Text forms shared by the script language, the dialogs and the command
// interpreter: the command-line tokeniser and the number conversions.
#pragma once
#include <QString>
#include <QStringList>
#include <cstdint>

// Splits a command line into tokens. The line is cut at every double quote;
// the pieces alternate between outside and inside quotes, starting outside.
// Outside pieces split at runs of blanks (empty parts dropped); each inside
// piece is one token with its spaces kept.
QStringList tokenizeCommandLine(const QString& line);

// A character that separates words of a command line: any Unicode white space
// (a no-break space pasted from a document as well as an ASCII blank), the
// zero-width space and the byte-order mark.
bool isCommandBlank(QChar c);

// Hexadecimal text with an optional "0x"/"0X" prefix, any case, at most
// maxValue. Returns false (and leaves out alone) for anything else.
bool parseHexValue(const QString& text, uint32_t& out, uint32_t maxValue = 0xFFFFFFFFu);

// Decimal text, at most maxValue.
bool parseDecValue(const QString& text, uint32_t& out, uint32_t maxValue = 0xFFFFFFFFu);
