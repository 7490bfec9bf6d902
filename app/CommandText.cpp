#include "CommandText.h"

#include <QRegularExpression>

QStringList tokenizeCommandLine(const QString& line) {
    static const QRegularExpression kBlanks(QStringLiteral("\\s+"));
    QStringList tokens;
    const QStringList pieces = line.split(QLatin1Char('"'));
    for (int i = 0; i < pieces.size(); ++i) {
        if (i % 2 == 0)
            tokens += pieces[i].split(kBlanks, Qt::SkipEmptyParts);
        else
            tokens += pieces[i];
    }
    return tokens;
}

namespace {

bool parseValue(QString text, int base, uint32_t& out, uint32_t maxValue) {
    text = text.trimmed();
    if (base == 16 && text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) text.remove(0, 2);
    // toULongLong accepts a sign and inner prefixes; insist on plain digits.
    for (QChar c : text) {
        const bool digit = base == 16 ? QString("0123456789abcdefABCDEF").contains(c) : c.isDigit();
        if (!digit) return false;
    }
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok, base);
    if (!ok || value > maxValue) return false;
    out = static_cast<uint32_t>(value);
    return true;
}

}  // namespace

bool parseHexValue(const QString& text, uint32_t& out, uint32_t maxValue) {
    return parseValue(text, 16, out, maxValue);
}

bool parseDecValue(const QString& text, uint32_t& out, uint32_t maxValue) {
    return parseValue(text, 10, out, maxValue);
}
