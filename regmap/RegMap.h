// The register-map model and its two file readers: the program's own
// "OrvaneRegMapFile" format and the register part of IP-XACT (IEEE 1685).
// Qt Core and Qt Xml only, so a program without widgets can read maps too.
// Nothing is ever written back: both formats are read-only here.
#pragma once
#include <QString>
#include <QStringList>
#include <QVector>
#include <cstdint>

// One bit field of a register. `fieldIndex` equals the field's position in its
// register's `fields` (the readers make it so).
struct FieldDef {
    uint8_t fieldIndex = 0;
    uint8_t fieldPos = 0;  // least significant bit of the field
    QString title;         // "Undefined" marks a filler
    QString description;   // HTML
    uint8_t isWriteable = 0;
    uint8_t fieldSize = 0;  // bits; fieldPos + fieldSize never exceeds registerSize
};

// One register. The address is kept as the file gives it: the device has
// registers 0x00..0xFF only, and a row outside that range (or whose address is
// no number) is shown but never read or written.
struct RegRecord {
    uint32_t regAddress = 0;
    QString title;
    QString description;  // HTML
    uint8_t registerSize = 0;
    QVector<FieldDef> fields;
    QString blockName;  // IP-XACT address block; empty for the own format
    bool addressValid = true;

    // A device register the program may read and write: an address 0x00..0xFF
    // and a width of 1 to 16 bits (wider registers are display-only).
    bool isAccessible() const;
    // "0x1A", or every digit of an address above 0xFF ("0x1FA"); "?" when the
    // file's address is no number.
    QString addressText() const;
};

// A problem met while loading, in the words and title of the reader that met it.
struct RegMapMessage {
    QString title;
    QString text;
};

struct RegMap {
    QString fileName;
    QVector<RegRecord> regList;   // file order
    uint8_t maxRegisterSize = 8;  // widest register met, at least 8
    QVector<RegMapMessage> messages;

    // All messages as one text for one message box (long lists shortened).
    QString messageText() const;
    QString messageTitle() const;
};

// Limits against hostile or broken files: they end with a message, not with a
// crash, an exhausted memory or a hang.
constexpr qint64 kMaxRegMapFileBytes = 32 * 1024 * 1024;
constexpr int kMaxRegMapNesting = 256;

// Reads the own format; a document without any "regRecord" element is handed to
// loadIpxact. Fields are renumbered to their list position and cut to their
// register's width, each with one message for the whole map.
RegMap loadRegMapXml(const QString& fileName);

// Reads the registers of every address block of an IP-XACT file. Element names
// are matched by namespace (SPIRIT 1.4/1.5, IEEE 1685-2009/2014/2022, any
// prefix); a file that declares none of these is read by its literal "spirit:"
// names with addresses in hexadecimal.
RegMap loadIpxact(const QString& fileName);

// Removes the "<!--[if gte mso ... [endif]-->" blocks word processors leave in
// exported HTML.
QString stripWordConditionals(const QString& text);

// Field arithmetic, safe for any width and position (no shift of 64 or more).
namespace regfield {
uint64_t mask(unsigned size);
uint64_t extract(uint64_t value, unsigned pos, unsigned size);
// value with the field replaced by fieldValue (cut to the field's width).
uint64_t insert(uint64_t value, unsigned pos, unsigned size, uint64_t fieldValue);
// "0x%01X" for 1..4 bits, "0x%02X" for 5..8, "0x%03X" for 9..12, "0x%04X" for
// 13..16; a null string for other sizes.
QString formatField(uint64_t fieldValue, unsigned size);
// "0x%02X" for a register of 8 bits, "0x%04X" otherwise.
QString formatRegister(uint32_t value, unsigned registerSize);
}  // namespace regfield

// Number forms of IP-XACT files that declare a standard namespace: decimal,
// "0x"/"0X" or "#" hexadecimal, Verilog literals ("'h1F", "8'hff", "'d12",
// "'b1010", "'o17", underscores allowed) and the 2009 scale suffixes K, M, G, T.
// False for anything else (expressions, parameters).
bool parseIpxactNumber(const QString& text, uint64_t& value);
