#include "CommandText.h"

bool isCommandBlank(QChar c) {
    // isSpace: ASCII blanks and Unicode's separators (no-break, em, ideographic
    // space ...). The zero-width ones, and a byte-order mark an editor left at
    // the start of a script, separate words too, rather than glue to them.
    return c.isSpace() || c == QChar(0x200B) || c == QChar(0xFEFF);
}

QStringList tokenizeCommandLine(const QString& line) {
    QStringList tokens;
    const QStringList pieces = line.split(QLatin1Char('"'));
    for (int i = 0; i < pieces.size(); ++i) {
        if (i % 2) {
            tokens += pieces[i];
            continue;
        }
        const QString& piece = pieces[i];
        int start = -1;
        for (int k = 0; k <= piece.size(); ++k) {
            const bool blank = k == piece.size() || isCommandBlank(piece[k]);
            if (!blank && start < 0) start = k;
            if (blank && start >= 0) {
                tokens += piece.mid(start, k - start);
                start = -1;
            }
        }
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
