// Prints a register map as the program's readers (regmapcore) read it, in the
// line form tarncomm_test.py prints the Python reader's map, so the two can be
// compared line by line.
#include <cstdio>

#include "RegMap.h"

namespace {

// Tabs and newlines are escaped because a tab separates columns and a newline ends a record.
// Doubling the backslash keeps a literal backslash followed by "n" apart from an escaped newline.
// Bytes of UTF-8 multi-byte characters match none of the cases and pass through unchanged.
QByteArray escaped(const QString& text) {
    QByteArray out;
    for (const char c : text.toUtf8()) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: regmap_dump FILE\n");
        return 2;
    }
    const RegMap map = loadRegMapXml(QString::fromLocal8Bit(argv[1]));
    // The size line is printed first, before any register.
    std::printf("S\t%u\n", unsigned(map.maxRegisterSize));
    for (const RegRecord& r : map.regList) {
        // Addresses are lowercase hex with no prefix or padding, so 0x1FA prints as "1fa"; a
        // record without a valid address prints "?".
        const QByteArray address =
            r.addressValid ? QByteArray::number(r.regAddress, 16) : QByteArray("?");
        std::printf("R\t%s\t%s\t%u\t%s\t%s\n", address.constData(), escaped(r.title).constData(),
                    unsigned(r.registerSize), escaped(r.blockName).constData(),
                    escaped(r.description).constData());
        // Field lines follow their register's line, so each belongs to the R line printed just
        // before it.
        for (const FieldDef& f : r.fields)
            std::printf("F\t%u\t%u\t%u\t%u\t%s\t%s\n", unsigned(f.fieldIndex), unsigned(f.fieldPos),
                        unsigned(f.fieldSize), unsigned(f.isWriteable),
                        escaped(f.title).constData(), escaped(f.description).constData());
    }
    for (const RegMapMessage& m : map.messages)
        std::printf("M\t%s\t%s\n", escaped(m.title).constData(), escaped(m.text).constData());
    return 0;
}
