/*
 * Loads register maps for display and editing from XML, in either a register-map format of its own
 * or IP-XACT, and provides the bit arithmetic on their fields. readDocument screens each file for
 * size, entity declarations and nesting before the DOM parser sees it. loadRegMapXml collects
 * regRecord elements and, finding none, hands the file to loadIpxact. loadIpxact walks the
 * document once to gather blocks, register files and registers with their namespace scopes, then
 * builds records with computed addresses and gap-filling fields. Problems go into RegMap::messages
 * instead of stopping the load.
 */
#include "RegMap.h"

#include <QDomDocument>
#include <QDomElement>
#include <QDomNamedNodeMap>
#include <QFile>
#include <QHash>
#include <QXmlStreamReader>
#include <algorithm>
#include <bitset>
#include <limits>

namespace {

constexpr char kOwnTitle[] = "Open XML sequence";
constexpr char kIpxactTitle[] = "Open IPXACT sequence";
constexpr char kParseError[] = "Error parsing. The file may be corrupt.";
constexpr char kNoBlocks[] = "No address blocks found. The file may be corrupt.";
constexpr char kNoRegisters[] =
    "No register entries found in address block. The file may be corrupt.";
constexpr char kFillerTitle[] = "Undefined";
constexpr char kFillerDescription[] = "No valid field information provided.";
constexpr int kMessagesShown = 20;
constexpr unsigned kMaxBits = 255;  // sizes and positions are 8-bit members

void addMessage(RegMap& map, const char* title, const QString& text) {
    map.messages.push_back({QString::fromLatin1(title), text});
}

// Opens and parses a map file into doc. Refuses, with a message, what would
// make the DOM parser exhaust memory or stack: oversized files, entity
// declarations (exponential expansion) and absurd nesting.
bool readDocument(const QString& fileName, const char* title, QDomDocument& doc, RegMap& map) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        addMessage(map, title, "Could not open " + fileName);
        return false;
    }
    // read(n) sets n bytes aside first: a regular file is read with a buffer of
    // its own size, not 32 MiB for every map (the extra byte shows a file past
    // the limit).
    const qint64 limit = file.isSequential()
                             ? kMaxRegMapFileBytes + 1
                             : qMin<qint64>(file.size(), kMaxRegMapFileBytes) + 1;
    // A regular file exactly at the limit is asked for one byte more, comes back at the limit and
    // passes; a longer file returns limit+1 bytes and is refused. Sequential devices report no
    // size, so they always ask for the full limit plus one.
    const QByteArray bytes = file.read(limit);
    file.close();
    if (bytes.size() > kMaxRegMapFileBytes) {
        addMessage(map, title,
                   QString("The file is larger than %1 MiB; it is not read as a register map.")
                       .arg(kMaxRegMapFileBytes / (1024 * 1024)));
        return false;
    }

    // A streaming pre-pass checks the raw text before any DOM is built, so entity declarations or
    // deep nesting never reach setContent.
    QXmlStreamReader scan(bytes);
    scan.setNamespaceProcessing(false);  // prefixes are resolved by the readers
    int depth = 0;
    while (!scan.atEnd()) {
        switch (scan.readNext()) {
            case QXmlStreamReader::DTD:
                // The raw DTD text is searched as well, so a declaration is caught even when
                // entityDeclarations comes back empty.
                if (!scan.entityDeclarations().isEmpty() ||
                    scan.text().contains(QLatin1String("<!ENTITY"))) {
                    addMessage(map, title,
                               "The file declares XML entities, which register maps do not use; "
                               "it is not read.");
                    return false;
                }
                break;
            case QXmlStreamReader::StartElement:
                // depth counts open elements and the root is depth 1, so nesting exactly
                // kMaxRegMapNesting deep still passes.
                if (++depth > kMaxRegMapNesting) {
                    addMessage(map, title,
                               QString("Elements are nested deeper than %1 levels. The file may "
                                       "be corrupt.")
                                   .arg(kMaxRegMapNesting));
                    return false;
                }
                break;
            case QXmlStreamReader::EndElement:
                --depth;
                break;
            default:
                break;
        }
    }
    // Pre-pass errors, such as unbalanced tags, are reported with the reader's line and column and
    // stop the load before the DOM parse.
    if (scan.hasError()) {
        addMessage(map, title,
                   QString("%1\nLine %2, column %3: %4")
                       .arg(kParseError)
                       .arg(scan.lineNumber())
                       .arg(scan.columnNumber())
                       .arg(scan.errorString()));
        return false;
    }

    QString error;
    int line = 0;
    int column = 0;
    // Namespace processing stays off here too, so tag names keep their prefixes, which isIpx
    // relies on.
    if (!doc.setContent(bytes, false, &error, &line, &column)) {
        addMessage(map, title,
                   QString("%1\nLine %2, column %3: %4")
                       .arg(kParseError)
                       .arg(line)
                       .arg(column)
                       .arg(error));
        return false;
    }
    return true;
}

// Elements below root (root excluded) in document order, without recursion.
template <typename Visit>
void forEachDescendant(const QDomElement& root, Visit visit) {
    // Pre-order walk: go to the first child when there is one, otherwise climb until a node with a
    // next sibling turns up. Reaching root while climbing ends the walk, so root's own siblings
    // are never visited.
    QDomNode node = root.firstChild();
    while (!node.isNull()) {
        if (node.isElement()) visit(node.toElement());
        if (node.hasChildNodes()) {
            node = node.firstChild();
            continue;
        }
        while (!node.isNull() && node.nextSibling().isNull()) {
            node = node.parentNode();
            if (node == root) node = QDomNode();
        }
        if (!node.isNull()) node = node.nextSibling();
    }
}

// An unsigned number of the file; empty text reads as 0 (an absent attribute
// is no error), other text that does not convert fails.
bool readUnsigned(const QString& raw, int base, uint64_t& value) {
    // Example: " 1F " in base 16 gives 0x1F and true; "" gives 0 and true; "-1", "+5" or "xyz"
    // give 0 and false.
    const QString text = raw.trimmed();
    value = 0;
    if (text.isEmpty()) return true;
    if (text.startsWith('-') || text.startsWith('+')) return false;
    bool ok = false;
    value = text.toULongLong(&ok, base);
    if (!ok) value = 0;
    return ok;
}

// Values above kMaxBits saturate, e.g. 300 becomes 255, so the 8-bit members never wrap.
uint8_t bits8(uint64_t value) {
    return static_cast<uint8_t>(value > kMaxBits ? kMaxBits : value);
}

// Sizes and positions: text that does not convert reads as 0.
uint8_t readBits(const QString& text, int base) {
    // The conversion result is ignored here because readUnsigned has already set value to 0 on
    // failure.
    uint64_t value = 0;
    readUnsigned(text, base, value);
    return bits8(value);
}

void setAddress(RegRecord& reg, bool ok, uint64_t value) {
    // An address that failed to parse or exceeds 32 bits, e.g. 0x100000000, marks the register
    // invalid and stores 0.
    reg.addressValid = ok && value <= std::numeric_limits<uint32_t>::max();
    reg.regAddress = reg.addressValid ? static_cast<uint32_t>(value) : 0;
}

void noteBadAddress(RegMap& map, const char* title, const RegRecord& reg, const QString& text) {
    addMessage(map, title,
               QString("Register \"%1\": the address \"%2\" is not a number; the register is "
                       "shown but never read or written.")
                   .arg(reg.title, text.trimmed()));
}

// Own format: fields keep the file's order; each gets its list position as its
// index and is cut to the register's width.
void normaliseFields(RegRecord& reg, int& renumbered, int& clamped) {
    // fieldIndex is overwritten with the list position whatever the file said; renumbered counts
    // registers, not fields, in which any index changed.
    bool anyRenumbered = false;
    for (int i = 0; i < reg.fields.size(); ++i) {
        FieldDef& f = reg.fields[i];
        if (f.fieldIndex != i) {
            f.fieldIndex = static_cast<uint8_t>(i);
            anyRenumbered = true;
        }
        const unsigned end = unsigned(f.fieldPos) + f.fieldSize;
        // Example in an 8-bit register: pos 6 size 4 (end 10) is cut to size 2, and pos 12 becomes
        // pos 8 with size 0; each such field adds one to clamped.
        if (f.fieldPos > reg.registerSize || end > reg.registerSize) {
            if (f.fieldPos > reg.registerSize) f.fieldPos = reg.registerSize;
            f.fieldSize = static_cast<uint8_t>(reg.registerSize - f.fieldPos);
            ++clamped;
        }
    }
    // More than 256 fields cannot all carry their position in 8 bits.
    if (reg.fields.size() > 256) anyRenumbered = true;
    if (anyRenumbered) ++renumbered;
}

// ---- IP-XACT ------------------------------------------------------------------

using NsScope = QHash<QString, QString>;  // prefix ("" = default) -> namespace

bool isStandardNamespace(const QString& uri) {
    // Only the URI prefix is compared, so any schema version under either base URI counts as
    // standard.
    return uri.startsWith(QLatin1String("http://www.spiritconsortium.org/XMLSchema/SPIRIT/")) ||
           uri.startsWith(QLatin1String("http://www.accellera.org/XMLSchema/IPXACT/"));
}

// scope extended by the element's own xmlns declarations.
NsScope scopeOf(const QDomElement& e, const NsScope& parent, bool* declaresStandard = nullptr) {
    // Copies parent and overlays the element's xmlns (default) and xmlns:p declarations, a
    // redeclared prefix replacing the inherited one. declaresStandard is only ever set to true,
    // never cleared, so callers can gather it over many elements.
    NsScope scope = parent;
    const QDomNamedNodeMap attributes = e.attributes();
    for (int i = 0; i < attributes.count(); ++i) {
        const QDomAttr a = attributes.item(i).toAttr();
        const QString name = a.name();
        QString prefix;
        if (name == QLatin1String("xmlns"))
            prefix = QString();
        else if (name.startsWith(QLatin1String("xmlns:")))
            prefix = name.mid(6);
        else
            continue;
        scope.insert(prefix, a.value());
        if (declaresStandard && isStandardNamespace(a.value())) *declaresStandard = true;
    }
    return scope;
}

// Whether e is the IP-XACT element `local`: in a standard namespace under any
// prefix, or literally "spirit:<local>" with the prefix left undeclared.
bool isIpx(const QDomElement& e, const NsScope& scope, const QString& local) {
    // Example: "ipxact:register" matches when ipxact maps to a standard URI, and "spirit:register"
    // also matches with spirit undeclared. An unprefixed "register" matches only under a standard
    // default namespace, and a prefix bound to any other URI never matches.
    const QString tag = e.tagName();
    const int colon = tag.indexOf(':');
    const QString prefix = colon < 0 ? QString() : tag.left(colon);
    // With no colon, colon is -1 and midRef(0) compares the whole tag.
    if (tag.midRef(colon + 1) != local) return false;
    const auto it = scope.constFind(prefix);
    if (it != scope.constEnd()) return isStandardNamespace(it.value());
    return prefix == QLatin1String("spirit");
}

QDomElement ipxChild(const QDomElement& parent, const NsScope& scope, const QString& local) {
    for (QDomElement c = parent.firstChildElement(); !c.isNull(); c = c.nextSiblingElement()) {
        // Each child gets its own scope, since a child may redeclare the prefix it uses.
        if (isIpx(c, scopeOf(c, scope), local)) return c;
    }
    return QDomElement();
}

QString ipxText(const QDomElement& parent, const NsScope& scope, const QString& local) {
    // A missing child gives a null element whose text is empty, so absent values read as empty
    // strings.
    return ipxChild(parent, scope, local).text();
}

// A block found during the walk, kept with its scope so that its name, baseAddress and access
// children can be read after the walk.
struct IpxBlock {
    QDomElement element;
    NsScope scope;
    QString name;
    QString baseText;
};

// block indexes the blocks list; fileOffsets lists the outermost register file first, as the walk
// appends offsets on the way down.
struct IpxRegister {
    QDomElement element;
    NsScope scope;
    int block = -1;
    QStringList fileOffsets;  // addressOffset texts of the enclosing register files
};

// Numbers of the file: the standard's forms when the file declares a standard
// namespace, otherwise hexadecimal (addresses) or decimal (sizes) as the
// literal reading has it.
struct IpxNumbers {
    bool standard = false;
    // In standard mode empty text is 0 and accepted, and other text must parse as an IP-XACT
    // number; in literal mode text is hexadecimal, so "10" means 0x10.
    bool address(const QString& text, uint64_t& value) const {
        if (!standard) return readUnsigned(text, 16, value);
        value = 0;
        return text.trimmed().isEmpty() || parseIpxactNumber(text, value);
    }
    // Unlike address, failure is not reported: unparseable text counts as 0 bits, and larger
    // values saturate at kMaxBits.
    uint8_t bits(const QString& text) const {
        uint64_t value = 0;
        if (!standard) return readBits(text, 10);
        if (!text.trimmed().isEmpty() && !parseIpxactNumber(text, value)) value = 0;
        return bits8(value);
    }
};

}  // namespace

// ---- RegRecord / RegMap -------------------------------------------------------------

bool RegRecord::isAccessible() const {
    // True only for an address that fits one byte and a width of 1 to 16 bits; e.g. address 0x1FF
    // or size 32 gives false.
    return addressValid && regAddress <= 0xFF && registerSize >= 1 && registerSize <= 16;
}

QString RegRecord::addressText() const {
    if (!addressValid) return QStringLiteral("?");
    // At least two digits: 5 gives "0x05", 0x1234 gives "0x1234".
    return QString::asprintf("0x%02X", regAddress);
}

QString RegMap::messageText() const {
    QStringList lines;
    // Example: 23 messages give the first 20 texts followed by "... and 3 more.".
    for (int i = 0; i < messages.size() && i < kMessagesShown; ++i) lines << messages[i].text;
    if (messages.size() > kMessagesShown)
        lines << QString("... and %1 more.").arg(messages.size() - kMessagesShown);
    return lines.join('\n');
}

QString RegMap::messageTitle() const {
    // Only the first message's title is used, so a mixed list takes its title from whichever
    // problem came first.
    return messages.isEmpty() ? QString() : messages.first().title;
}

// ---- Readers ----------------------------------------------------------------------

RegMap loadRegMapXml(const QString& fileName) {
    RegMap map;
    map.fileName = fileName;
    QDomDocument doc("OrvaneRegMapFile");
    if (!readDocument(fileName, kOwnTitle, doc, map)) return map;

    const QDomElement root = doc.documentElement();
    QVector<QDomElement> records;
    // regRecord elements are gathered at any depth, not only among root's children.
    forEachDescendant(root, [&](const QDomElement& e) {
        if (e.tagName() == QLatin1String("regRecord")) records.push_back(e);
    });
    // With no regRecord anywhere the file is treated as IP-XACT; loadIpxact reads and screens the
    // file again and returns its own map.
    if (records.isEmpty()) return loadIpxact(fileName);

    int renumbered = 0;
    int clamped = 0;
    map.regList.reserve(records.size());
    for (const QDomElement& e : records) {
        RegRecord reg;
        reg.title = e.attribute("title");
        reg.description = e.attribute("description");
        const QString addressText = e.attribute("regAddress");
        uint64_t address = 0;
        const bool addressOk = readUnsigned(addressText, 16, address);
        setAddress(reg, addressOk, address);
        // A bad address is reported but the register is still added, so the list keeps the file's
        // order.
        if (!reg.addressValid) noteBadAddress(map, kOwnTitle, reg, addressText);
        reg.registerSize = readBits(e.attribute("registerSize"), 10);
        if (reg.registerSize > map.maxRegisterSize) map.maxRegisterSize = reg.registerSize;

        // Only direct fieldDef children of the record are read.
        for (QDomElement f = e.firstChildElement("fieldDef"); !f.isNull();
             f = f.nextSiblingElement("fieldDef")) {
            FieldDef field;
            field.fieldIndex = readBits(f.attribute("fieldIndex"), 10);
            field.fieldPos = readBits(f.attribute("fieldPos"), 10);
            field.title = f.attribute("title");
            field.description = f.attribute("description");
            field.fieldSize = readBits(f.attribute("fieldSize"), 10);
            // isWriteable is read as a decimal number, so "1" is writeable while "true" fails to
            // convert and becomes 0.
            field.isWriteable = readBits(f.attribute("isWriteable"), 10);
            reg.fields.push_back(field);
        }
        normaliseFields(reg, renumbered, clamped);
        map.regList.push_back(reg);
    }
    if (renumbered > 0)
        addMessage(map, kOwnTitle,
                   QString("In %1 register(s) the fieldIndex values were not 0, 1, 2, ... in "
                           "file order; the fields were renumbered in file order.")
                       .arg(renumbered));
    if (clamped > 0)
        addMessage(map, kOwnTitle,
                   QString("%1 field(s) reached past their register's width and were cut to it.")
                       .arg(clamped));
    return map;
}

RegMap loadIpxact(const QString& fileName) {
    RegMap map;
    map.fileName = fileName;
    QDomDocument doc("IPXACT XML Document");
    if (!readDocument(fileName, kIpxactTitle, doc, map)) return map;

    // One walk in document order: blocks, register files and registers, each
    // with the namespace declarations in scope.
    struct Frame {
        QDomElement element;
        NsScope scope;
        int block;
        QStringList fileOffsets;
    };
    IpxNumbers numbers;
    QVector<IpxBlock> blocks;
    QVector<IpxRegister> registers;
    const QDomElement root = doc.documentElement();
    // The root's declarations seed the scope. Every scopeOf call in the walk may set
    // numbers.standard, and the walk finishes before any number is parsed, so one standard
    // declaration anywhere in the file switches all numbers to the standard forms.
    const NsScope rootScope = scopeOf(root, NsScope(), &numbers.standard);
    QVector<Frame> stack;
    // Children are pushed, then reversed in place, so takeLast pops the first child next and the
    // walk runs in document order without recursion.
    auto pushChildren = [&stack](const Frame& parent) {
        const int first = stack.size();
        for (QDomElement c = parent.element.firstChildElement(); !c.isNull();
             c = c.nextSiblingElement())
            stack.push_back({c, parent.scope, parent.block, parent.fileOffsets});
        std::reverse(stack.begin() + first, stack.end());
    };
    pushChildren({root, rootScope, -1, {}});
    while (!stack.isEmpty()) {
        Frame frame = stack.takeLast();
        frame.scope = scopeOf(frame.element, frame.scope, &numbers.standard);
        // A new address block starts with no register-file offsets, and each registerFile adds its
        // offset for everything below it. registerFile and register count only inside a block, and
        // the walk still descends into every element, registers' own children included.
        if (isIpx(frame.element, frame.scope, "addressBlock")) {
            blocks.push_back({frame.element, frame.scope,
                              ipxText(frame.element, frame.scope, "name"),
                              ipxText(frame.element, frame.scope, "baseAddress")});
            frame.block = blocks.size() - 1;
            frame.fileOffsets.clear();
        } else if (frame.block >= 0 && isIpx(frame.element, frame.scope, "registerFile")) {
            frame.fileOffsets << ipxText(frame.element, frame.scope, "addressOffset");
        } else if (frame.block >= 0 && isIpx(frame.element, frame.scope, "register")) {
            registers.push_back({frame.element, frame.scope, frame.block, frame.fileOffsets});
        }
        pushChildren(frame);
    }

    if (blocks.isEmpty()) {
        addMessage(map, kIpxactTitle, kNoBlocks);
        return map;
    }

    QVector<QVector<int>> byBlock(blocks.size());
    // Groups register indices by block, keeping document order within each block.
    for (int i = 0; i < registers.size(); ++i) byBlock[registers[i].block].push_back(i);

    for (int b = 0; b < blocks.size(); ++b) {
        const IpxBlock& block = blocks[b];
        // A block without registers is reported, with its name when it has one, and produces no
        // records.
        if (byBlock[b].isEmpty()) {
            const QString where =
                block.name.isEmpty() ? QString() : QString(" (block \"%1\")").arg(block.name);
            addMessage(map, kIpxactTitle, kNoRegisters + where);
            continue;
        }
        uint64_t base = 0;
        const bool baseOk = numbers.address(block.baseText, base);
        const QString blockAccess = ipxText(block.element, block.scope, "access");

        for (int index : byBlock[b]) {
            const IpxRegister& r = registers[index];
            RegRecord reg;
            reg.blockName = block.name;
            reg.title = ipxText(r.element, r.scope, "name");
            reg.description = stripWordConditionals(ipxText(r.element, r.scope, "description"));
            reg.registerSize = numbers.bits(ipxText(r.element, r.scope, "size"));
            if (reg.registerSize > map.maxRegisterSize) map.maxRegisterSize = reg.registerSize;

            // Address: block base + enclosing register files + register offset.
            const QString offsetText = ipxText(r.element, r.scope, "addressOffset");
            // Example: base 0x1000, one register file at 0x20 and register offset 0x4 give 0x1024.
            // badText keeps the first part that fails to parse or would push the sum past 32 bits,
            // or the base text when the base itself failed.
            uint64_t address = base;
            bool ok = baseOk;
            QString badText = baseOk ? QString() : block.baseText;
            QStringList parts = r.fileOffsets;
            parts << offsetText;
            for (const QString& part : parts) {
                uint64_t offset = 0;
                if (!numbers.address(part, offset)) {
                    if (ok) badText = part;
                    ok = false;
                } else if (offset > std::numeric_limits<uint32_t>::max() ||
                           address + offset > std::numeric_limits<uint32_t>::max()) {
                    if (ok) badText = part;
                    ok = false;
                } else {
                    address += offset;
                }
            }
            setAddress(reg, ok, address);
            if (!reg.addressValid) noteBadAddress(map, kIpxactTitle, reg, badText);

            const QString registerAccess = ipxText(r.element, r.scope, "access");
            // One bit per possible position 0..kMaxBits; fields are clamped to registerSize before
            // marking, so every set bit lies below it.
            std::bitset<kMaxBits + 1> covered;
            int counter = 0;
            for (QDomElement c = r.element.firstChildElement(); !c.isNull();
                 c = c.nextSiblingElement()) {
                const NsScope scope = scopeOf(c, r.scope);
                if (!isIpx(c, scope, "field")) continue;
                FieldDef field;
                // Indices follow the order of field elements, and the fillers continue the same
                // counter after them.
                field.fieldIndex = static_cast<uint8_t>(counter++);
                field.fieldPos = numbers.bits(ipxText(c, scope, "bitOffset"));
                // Example in a 16-bit register: bitOffset 12 with bitWidth 8 keeps position 12 and
                // is cut to width 4.
                if (field.fieldPos > reg.registerSize) field.fieldPos = reg.registerSize;
                field.title = ipxText(c, scope, "name");
                field.description = stripWordConditionals(ipxText(c, scope, "description"));
                field.fieldSize = numbers.bits(ipxText(c, scope, "bitWidth"));
                if (unsigned(field.fieldPos) + field.fieldSize > reg.registerSize)
                    field.fieldSize = static_cast<uint8_t>(reg.registerSize - field.fieldPos);
                QString access = ipxText(c, scope, "access");
                // Inheritance applies only in standard mode; in literal mode a field without its
                // own access is read-only.
                if (numbers.standard && access.isEmpty()) {
                    // IEEE 1685-2022 keeps it in an access policy; older files
                    // inherit it from the register or the block.
                    const QDomElement policies = ipxChild(c, scope, "fieldAccessPolicies");
                    if (!policies.isNull()) {
                        const NsScope ps = scopeOf(policies, scope);
                        const QDomElement policy = ipxChild(policies, ps, "fieldAccessPolicy");
                        if (!policy.isNull())
                            access = ipxText(policy, scopeOf(policy, ps), "access");
                    }
                    if (access.isEmpty()) access = registerAccess;
                    if (access.isEmpty()) access = blockAccess;
                }
                // Any access text containing "write", such as "read-write", "write-only" or
                // "writeOnce", marks the field writeable; "read-only" does not.
                field.isWriteable = access.contains(QLatin1String("write")) ? 1 : 0;
                for (unsigned bit = field.fieldPos;
                     bit < unsigned(field.fieldPos) + field.fieldSize; ++bit)
                    covered.set(bit);
                reg.fields.push_back(field);
            }
            // Bits no field covers become read-only "Undefined" fillers, one per contiguous gap.
            // Example: an 8-bit register with fields on bits 0..1 and 4..5 gets fillers at
            // position 2 size 2 and position 6 size 2.
            for (unsigned bit = 0; bit < reg.registerSize;) {
                if (covered.test(bit)) {
                    ++bit;
                    continue;
                }
                unsigned run = 0;
                while (bit + run < reg.registerSize && !covered.test(bit + run)) ++run;
                FieldDef filler;
                filler.fieldIndex = static_cast<uint8_t>(counter++);
                filler.fieldPos = static_cast<uint8_t>(bit);
                filler.title = kFillerTitle;
                filler.description = kFillerDescription;
                filler.fieldSize = static_cast<uint8_t>(run);
                filler.isWriteable = 0;
                reg.fields.push_back(filler);
                bit += run;
            }
            map.regList.push_back(reg);
        }
    }
    return map;
}

// Removes conditional comment blocks that start with "<!--[if gte mso". The text is split at each
// opener, and every piece keeps only what follows its last closer. Example: "A<!--[if gte mso
// 9]>x<![endif]-->B" becomes "AB"; a piece with no closer is kept whole.
QString stripWordConditionals(const QString& text) {
    static const QString open = QStringLiteral("<!--[if gte mso");
    static const QString close = QStringLiteral("[endif]-->");
    QString result;
    const QStringList pieces = text.split(open, Qt::KeepEmptyParts);
    for (const QString& piece : pieces) {
        const int end = piece.lastIndexOf(close);
        result += end < 0 ? piece : piece.mid(end + close.size());
    }
    return result;
}

// ---- Field arithmetic -----------------------------------------------------------------

namespace regfield {

uint64_t mask(unsigned size) {
    // mask(3) is 0x7; sizes of 64 or more give all ones, avoiding a shift by the full width.
    return size >= 64 ? ~uint64_t(0) : (uint64_t(1) << size) - 1;
}

uint64_t extract(uint64_t value, unsigned pos, unsigned size) {
    // Example: extract(0xAB, 4, 4) is 0xA; positions of 64 or more give 0 instead of an
    // out-of-range shift.
    if (pos >= 64) return 0;
    return (value >> pos) & mask(size);
}

uint64_t insert(uint64_t value, unsigned pos, unsigned size, uint64_t fieldValue) {
    if (pos >= 64) return value;
    // Bits of fieldValue beyond size are dropped by the mask: insert(0xAB, 4, 4, 0x15) gives 0x5B.
    const uint64_t m = mask(size) << pos;
    return (value & ~m) | ((fieldValue << pos) & m);
}

QString formatField(uint64_t fieldValue, unsigned size) {
    if (size < 1 || size > 16) return QString();
    // One hex digit per started nibble: size 5 gives 2 digits, so 0x1F prints "0x1F"; sizes
    // outside 1..16 give an empty string.
    const int digits = int((size + 3) / 4);
    return QString::asprintf("0x%0*X", digits, unsigned(fieldValue & mask(size)));
}

QString formatRegister(uint32_t value, unsigned registerSize) {
    // Width 8 prints two digits; every other width prints at least four.
    return registerSize == 8 ? QString::asprintf("0x%02X", value)
                             : QString::asprintf("0x%04X", value);
}

}  // namespace regfield

// ---- IP-XACT numbers ------------------------------------------------------------------

namespace {

// Underscores are skipped; a digit not below base, e.g. '9' in base 8, fails, as does text made
// only of underscores. The check before each step rejects any value*base+d above 2^64-1.
bool digitsToNumber(const QString& digits, int base, uint64_t& value) {
    if (digits.isEmpty()) return false;
    value = 0;
    bool any = false;
    for (QChar ch : digits) {
        if (ch == '_') continue;
        int d = -1;
        if (ch >= '0' && ch <= '9')
            d = ch.unicode() - '0';
        else if (ch >= 'a' && ch <= 'f')
            d = ch.unicode() - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F')
            d = ch.unicode() - 'A' + 10;
        if (d < 0 || d >= base) return false;
        if (value > (std::numeric_limits<uint64_t>::max() - uint64_t(d)) / uint64_t(base))
            return false;
        value = value * uint64_t(base) + uint64_t(d);
        any = true;
    }
    return any;
}

}  // namespace

bool parseIpxactNumber(const QString& raw, uint64_t& value) {
    QString text = raw.trimmed();
    value = 0;
    // A leading '+' is dropped; '-' fails later because it is no digit.
    if (text.startsWith('+')) text.remove(0, 1);
    if (text.isEmpty()) return false;

    // Verilog literal: [size]'[s]<base><digits>
    const int tick = text.indexOf('\'');
    // Examples: "8'hFF" is 255, "'b1010" is 10 and "4'sd7" is 7; the size part before the tick may
    // be empty but must be digits only.
    if (tick >= 0) {
        const QString size = text.left(tick);
        for (QChar ch : size)
            if (!ch.isDigit()) return false;
        QString rest = text.mid(tick + 1);
        if (rest.startsWith('s') || rest.startsWith('S')) rest.remove(0, 1);
        if (rest.isEmpty()) return false;
        int base = 0;
        switch (rest[0].toLower().unicode()) {
            case 'h':
                base = 16;
                break;
            case 'd':
                base = 10;
                break;
            case 'o':
                base = 8;
                break;
            case 'b':
                base = 2;
                break;
            default:
                return false;
        }
        const QString digits = rest.mid(1);
        // A digit string starting with '_' is refused, e.g. "8'h_FF".
        if (digits.startsWith('_')) return false;
        return digitsToNumber(digits, base, value);
    }

    // 2009 scaled integers: a K/M/G/T suffix multiplies by 2^10 ... 2^40.
    unsigned shift = 0;
    // last is taken before any prefix is removed. A hex value ending in A..F never has a suffix,
    // so "0x1F" is 31, while "0x10K" is 16 << 10 = 16384.
    const QChar last = text.back().toUpper();
    int base = 10;
    QString digits = text;
    if (digits.startsWith(QLatin1String("0x")) || digits.startsWith(QLatin1String("0X"))) {
        base = 16;
        digits = digits.mid(2);
    } else if (digits.startsWith('#')) {
        base = 16;
        digits = digits.mid(1);
    }
    if (base == 10 || !(last >= 'A' && last <= 'F')) {
        // Decimal examples: "4K" is 4096 and "2M" is 2097152.
        if (last == 'K') shift = 10;
        if (last == 'M') shift = 20;
        if (last == 'G') shift = 30;
        if (last == 'T') shift = 40;
        if (shift) digits.chop(1);
    }
    if (digits.contains('_')) return false;  // only Verilog literals take underscores
    if (!digitsToNumber(digits, base, value)) return false;
    // The scaled value must still fit in 64 bits, so with suffix T any value of 2^24 or more is
    // refused.
    if (shift && value > (std::numeric_limits<uint64_t>::max() >> shift)) return false;
    value <<= shift;
    return true;
}
