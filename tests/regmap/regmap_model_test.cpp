// The register-map readers and field arithmetic: own format, IP-XACT in its
// literal and namespaced readings, the word-processor clean-up, and hostile files.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <ostream>

#include "RegMap.h"

// Readable QStrings in failure messages.
void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Each test, or each loop pass, makes its own Files, so every written file sits in a fresh
// temporary folder. QTemporaryDir removes that folder and its contents when the Files object goes
// out of scope.
class Files {
  public:
    // The file is created or overwritten. A failed open is only an EXPECT, so the test goes on and
    // the loader under test reports the problem. The path is returned whether or not the write
    // succeeded.
    QString write(const QString& name, const QByteArray& content) {
        const QString path = dir_.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return path;
    }
    // Builds the path without creating anything. This serves the missing-file case, and with an
    // empty name the folder itself.
    QString path(const QString& name) const { return dir_.filePath(name); }

  private:
    QTemporaryDir dir_;
};

// TARN_SOURCE_DIR is joined to the literal at compile time, so it must expand to a string literal.
// The result points at the checked-in fixture files.
QString data(const char* name) {
    return QString(TARN_SOURCE_DIR "/tests/regmap/data/") + name;
}

// "pos/size/title/index/writeable" of every field, for compact comparisons.
QStringList fieldSummary(const RegRecord& r) {
    // Entries follow the order of r.fields, so comparing summaries also checks field order and the
    // renumbered indexes.
    QStringList out;
    for (const FieldDef& f : r.fields)
        out << QString("%1/%2/%3/%4/%5")
                   .arg(f.fieldPos)
                   .arg(f.fieldSize)
                   .arg(f.title)
                   .arg(f.fieldIndex)
                   .arg(f.isWriteable);
    return out;
}

// The address goes in as raw text, so malformed addresses reach the reader unchanged. The fields
// argument is raw XML placed inside the record. Title and description are fixed to "R" and "d".
QByteArray ownRecord(const QString& address, int size, const QString& fields = QString()) {
    return QString(
               "<regRecord regAddress=\"%1\" title=\"R\" description=\"d\" registerSize=\"%2\">"
               "%3</regRecord>")
        .arg(address)
        .arg(size)
        .arg(fields)
        .toUtf8();
}

// Wraps raw record XML in the own-format root element, after an XML declaration.
QByteArray ownFile(const QByteArray& records) {
    return "<?xml version=\"1.0\"?>\n<OrvaneRegMapFile>" + records + "</OrvaneRegMapFile>\n";
}

// The spirit: prefix is used without any namespace declaration. Such files are read by the literal
// reading rather than by namespace.
QByteArray literalIpxact(const QByteArray& blocks) {
    return "<?xml version=\"1.0\"?>\n<spirit:component><spirit:memoryMaps><spirit:memoryMap>" +
           blocks + "</spirit:memoryMap></spirit:memoryMaps></spirit:component>\n";
}

// Name and base address are copied verbatim, so any number form can be passed as text.
QByteArray block(const char* name, const char* base, const QByteArray& registers) {
    return QByteArray("<spirit:addressBlock><spirit:name>") + name +
           "</spirit:name><spirit:baseAddress>" + base + "</spirit:baseAddress>" + registers +
           "</spirit:addressBlock>";
}

// The offset is text, so its parsing is what gets tested. The size is written as a decimal number.
QByteArray reg(const char* name, const char* offset, int size, const QByteArray& fields = {}) {
    return QByteArray("<spirit:register><spirit:name>") + name +
           "</spirit:name><spirit:addressOffset>" + offset +
           "</spirit:addressOffset><spirit:size>" + QByteArray::number(size) + "</spirit:size>" +
           fields + "</spirit:register>";
}

// The access defaults to read-write, which the field summaries show as writeable 1.
QByteArray field(const char* name, int pos, int width, const char* access = "read-write") {
    return QByteArray("<spirit:field><spirit:name>") + name + "</spirit:name><spirit:bitOffset>" +
           QByteArray::number(pos) + "</spirit:bitOffset><spirit:bitWidth>" +
           QByteArray::number(width) + "</spirit:bitWidth><spirit:access>" + access +
           "</spirit:access></spirit:field>";
}

}  // namespace

// ---- Own format ------------------------------------------------------------------

TEST(OwnFormat, AddressesAndWidths) {
    // Each case gives the input text, the expected addressValid, the numeric value, isAccessible()
    // and addressText().
    struct Case {
        const char* address;
        bool valid;
        uint32_t expected;
        bool accessible;
        const char* shown;
    };
    // Unprefixed text is hexadecimal and surrounding spaces are trimmed. An empty address is valid
    // and reads 0, shown as "0x00". The 17-digit value overflows and counts as invalid, shown as
    // "?". 1FA parses but is expected not to be accessible.
    const Case cases[] = {
        {"1A", true, 0x1A, true, "0x1A"},   {"0x1A", true, 0x1A, true, "0x1A"},
        {" 2e ", true, 0x2E, true, "0x2E"}, {"1FA", true, 0x1FA, false, "0x1FA"},
        {"", true, 0, true, "0x00"},        {"zz", false, 0, false, "?"},
        {"-1", false, 0, false, "?"},       {"123456789ABCDEF01", false, 0, false, "?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        Files files;
        // The same file name is reused on every pass, but each pass writes it into a new folder.
        const RegMap map = loadRegMapXml(files.write("m.xml", ownFile(ownRecord(c.address, 8))));
        ASSERT_EQ(map.regList.size(), 1);
        const RegRecord& r = map.regList[0];
        EXPECT_EQ(r.addressValid, c.valid);
        EXPECT_EQ(r.regAddress, c.expected);
        EXPECT_EQ(r.isAccessible(), c.accessible);
        EXPECT_EQ(r.addressText(), c.shown);
        // Only an address that is no number is worth a message; 1FA is shown as it is.
        EXPECT_EQ(map.messages.size(), c.valid ? 0 : 1);
    }
}

// Records are found under any root and at any depth. Only fieldDef elements directly inside a
// record become its fields. The entity-encoded description comes back decoded but still holds the
// Word conditional, unlike the IP-XACT reading below.
TEST(OwnFormat, RecordsAtAnyDepthFieldsAsListedDescriptionsUntouched) {
    Files files;
    const QByteArray content =
        "<?xml version=\"1.0\"?><AnyRoot><group>"
        "<regRecord regAddress=\"02\" title=\"CFG1\" "
        "description=\"&lt;p&gt;A&lt;!--[if gte mso 9]&gt;x[endif]--&gt;B&lt;/p&gt;\" "
        "registerSize=\"8\">"
        "<fieldDef fieldIndex=\"0\" fieldPos=\"0\" title=\"PSEN\" description=\"p\" "
        "fieldSize=\"1\" "
        "isWriteable=\"1\"/>"
        "<note/><wrap><fieldDef fieldIndex=\"9\" fieldPos=\"3\" title=\"Nested\" "
        "fieldSize=\"1\"/></wrap>"
        "<fieldDef fieldIndex=\"1\" fieldPos=\"1\" title=\"ENA\" fieldSize=\"1\" "
        "isWriteable=\"1\"/>"
        "</regRecord></group>"
        "<regRecord regAddress=\"10\" title=\"WIDE\" registerSize=\"16\"/>"
        "</AnyRoot>";
    const RegMap map = loadRegMapXml(files.write("m.xml", content));
    ASSERT_EQ(map.regList.size(), 2);
    EXPECT_TRUE(map.messages.isEmpty());
    // The largest registerSize over all records, here 16 from WIDE against 8 from CFG1.
    EXPECT_EQ(map.maxRegisterSize, 16);
    const RegRecord& cfg = map.regList[0];
    EXPECT_EQ(cfg.title, "CFG1");
    EXPECT_EQ(cfg.description, "<p>A<!--[if gte mso 9]>x[endif]-->B</p>");
    EXPECT_TRUE(cfg.blockName.isEmpty());
    // No fillers in the own format; nested fieldDefs are no fields of this record.
    EXPECT_EQ(fieldSummary(cfg), QStringList({"0/1/PSEN/0/1", "1/1/ENA/1/1"}));
    // "10" is hexadecimal in this format, so 0x10 and not 10.
    EXPECT_EQ(map.regList[1].regAddress, 0x10u);
    EXPECT_TRUE(map.regList[1].fields.isEmpty());
}

// A map of one 4-bit register still reports 8, so eight is a floor. A 16-bit record raises it.
TEST(OwnFormat, MaxRegisterSizeStartsAtEight) {
    Files files;
    EXPECT_EQ(loadRegMapXml(files.write("a.xml", ownFile(ownRecord("0", 4)))).maxRegisterSize, 8);
    EXPECT_EQ(loadRegMapXml(files.write("b.xml", ownFile(ownRecord("0", 8) + ownRecord("1", 16))))
                  .maxRegisterSize,
              16);
}

// Two records carry the same fieldIndex twice and the third is well formed. The bad records keep
// their file order, B then A, and are renumbered 0 and 1. isWriteable is absent and reads 0. All
// of this produces a single message counting the two affected registers.
TEST(OwnFormat, FieldIndexesRenumberedWithOneMessage) {
    Files files;
    const QByteArray bad =
        "<fieldDef fieldIndex=\"3\" fieldPos=\"4\" title=\"B\" fieldSize=\"4\"/>"
        "<fieldDef fieldIndex=\"3\" fieldPos=\"0\" title=\"A\" fieldSize=\"4\"/>";
    const RegMap map = loadRegMapXml(
        files.write("m.xml", ownFile(ownRecord("1", 8, bad) + ownRecord("2", 8, bad) +
                                     ownRecord("3", 8,
                                               "<fieldDef fieldIndex=\"0\" fieldPos=\"0\" "
                                               "title=\"OK\" fieldSize=\"8\"/>"))));
    ASSERT_EQ(map.regList.size(), 3);
    EXPECT_EQ(fieldSummary(map.regList[0]), QStringList({"4/4/B/0/0", "0/4/A/1/0"}));
    EXPECT_EQ(fieldSummary(map.regList[1]), QStringList({"4/4/B/0/0", "0/4/A/1/0"}));
    ASSERT_EQ(map.messages.size(), 1);
    EXPECT_TRUE(map.messages[0].text.contains("In 2 register(s)"))
        << map.messages[0].text.toStdString();
    EXPECT_EQ(map.messages[0].title, "Open XML sequence");
}

// The cases cover clipping to the register. pos 6 size 4 in 8 bits keeps bits 6 and 7, giving 6/2.
// pos 9 lies past the end, so the position is held at 8 with size 0.
TEST(OwnFormat, FieldsCutToTheirRegister) {
    struct Case {
        int regSize, pos, size;
        const char* expected;
    };
    const Case cases[] = {
        {8, 6, 4, "6/2"},  {8, 9, 3, "8/0"},     {8, 0, 8, "0/8"},
        {16, 8, 8, "8/8"}, {8, 255, 255, "8/0"}, {8, 300, 1, "8/0"},  // 300 saturates, then is cut
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        Files files;
        const QString f = QString(
                              "<fieldDef fieldIndex=\"0\" fieldPos=\"%1\" title=\"F\" "
                              "fieldSize=\"%2\"/>")
                              .arg(c.pos)
                              .arg(c.size);
        const RegMap map =
            loadRegMapXml(files.write("m.xml", ownFile(ownRecord("1", c.regSize, f))));
        ASSERT_EQ(map.regList.size(), 1);
        const FieldDef& d = map.regList[0].fields[0];
        EXPECT_EQ(QString("%1/%2").arg(d.fieldPos).arg(d.fieldSize), c.expected);
        // A case counts as cut when the expected pos/size differs from the input. For example {8,
        // 0, 8} stays 0/8 and must produce no message.
        const bool cut = QString(c.expected) != QString("%1/%2").arg(c.pos).arg(c.size);
        EXPECT_EQ(map.messages.size(), cut ? 1 : 0);
    }
}

// An own root with no regRecord falls through to the IP-XACT reader. That reader finds no address
// blocks and reports under its own title.
TEST(OwnFormat, WithoutRecordsItIsReadAsIpxact) {
    Files files;
    const RegMap map = loadRegMapXml(
        files.write("m.xml", "<?xml version=\"1.0\"?><OrvaneRegMapFile></OrvaneRegMapFile>"));
    EXPECT_TRUE(map.regList.isEmpty());
    ASSERT_EQ(map.messages.size(), 1);
    EXPECT_EQ(map.messages[0].title, "Open IPXACT sequence");
    EXPECT_EQ(map.messages[0].text, "No address blocks found. The file may be corrupt.");

    // An IP-XACT file given to the own reader is read as IP-XACT.
    const RegMap ipx = loadRegMapXml(data("ipxact2009_tool.xml"));
    EXPECT_EQ(ipx.regList.size(), 5);
    // fileName keeps the path exactly as it was passed in.
    EXPECT_EQ(ipx.fileName, data("ipxact2009_tool.xml"));
}

// ---- IP-XACT, literal reading (no namespace declared) ------------------------------

TEST(IpxactLiteral, FieldsFillersAndAddresses) {
    // Unused bits get "Undefined" fillers, which are not writeable. The fillers come after the
    // real fields with the next indexes. EMPTY has no fields and gets one filler over all 8 bits.
    // A read-only field reads writeable 0, while write-only reads 1. OVER is cut to bits 6 and 7.
    // PAST lands at 8/0 and leaves the whole register to a filler. WRAP is at base 0x10 plus 0xF8,
    // which is 0x108.
    Files files;
    const QByteArray content = literalIpxact(
        block("Config", "0x00",
              reg("CFG1", "0x02", 8, field("PSEN", 0, 1) + field("ENA", 1, 1)) +
                  reg("EMPTY", "03", 8) +
                  reg("SPLIT", "4", 8, field("A", 0, 1) + field("B", 4, 1, "read-only")) +
                  reg("OVER", "5", 8, field("W", 6, 4, "write-only")) +
                  reg("PAST", "6", 8, field("P", 9, 3)) + reg("DEC", "16", 8)) +
        block("High", "0x10", reg("WRAP", "0xF8", 8)));
    const RegMap map = loadIpxact(files.write("i.xml", content));
    // No messages are expected here, although OVER and PAST were cut. In the own format each cut
    // gives a message.
    EXPECT_TRUE(map.messages.isEmpty()) << map.messageText().toStdString();
    ASSERT_EQ(map.regList.size(), 7);

    struct Expect {
        const char* title;
        uint32_t address;
        bool accessible;
        QStringList fields;
    };
    const Expect expected[] = {
        {"CFG1", 0x02, true, {"0/1/PSEN/0/1", "1/1/ENA/1/1", "2/6/Undefined/2/0"}},
        {"EMPTY", 0x03, true, {"0/8/Undefined/0/0"}},
        {"SPLIT", 0x04, true, {"0/1/A/0/1", "4/1/B/1/0", "1/3/Undefined/2/0", "5/3/Undefined/3/0"}},
        {"OVER", 0x05, true, {"6/2/W/0/1", "0/6/Undefined/1/0"}},
        {"PAST", 0x06, true, {"8/0/P/0/1", "0/8/Undefined/1/0"}},
        {"DEC", 0x16, true, {"0/8/Undefined/0/0"}},  // literal reading: hexadecimal
        {"WRAP", 0x108, false, {"0/8/Undefined/0/0"}},
    };
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(expected[i].title);
        const RegRecord& r = map.regList[i];
        EXPECT_EQ(r.title, expected[i].title);
        EXPECT_EQ(r.regAddress, expected[i].address);
        EXPECT_EQ(r.isAccessible(), expected[i].accessible);
        EXPECT_EQ(fieldSummary(r), expected[i].fields);
    }
    EXPECT_EQ(map.regList[0].blockName, "Config");
    EXPECT_EQ(map.regList[6].blockName, "High");
    EXPECT_EQ(map.regList[6].addressText(), "0x108");
    // Every filler carries this fixed description.
    EXPECT_EQ(map.regList[0].fields[2].description, "No valid field information provided.");
}

// The empty block gives one message and no rows, and the block after it is still read. startsWith
// allows the message to carry more text after this sentence.
TEST(IpxactLiteral, BlockWithoutRegistersIsReportedAndSkipped) {
    Files files;
    const RegMap map = loadIpxact(files.write(
        "i.xml", literalIpxact(block("Empty", "0", "") + block("Later", "0", reg("R", "1", 8)))));
    ASSERT_EQ(map.regList.size(), 1);
    EXPECT_EQ(map.regList[0].title, "R");
    ASSERT_EQ(map.messages.size(), 1);
    EXPECT_TRUE(map.messages[0].text.startsWith(
        "No register entries found in address block. The file may be corrupt."));
    EXPECT_EQ(map.messages[0].title, "Open IPXACT sequence");
}

// In IP-XACT descriptions the entity-encoded Word conditional, from its opening through
// [endif]-->, is dropped, leaving "AB".
TEST(IpxactLiteral, DescriptionsLoseWordConditionals) {
    Files files;
    const QByteArray r =
        "<spirit:register><spirit:name>R</spirit:name><spirit:description>A&lt;!--[if gte mso "
        "9]&gt;junk&lt;![endif]--&gt;B</spirit:description><spirit:addressOffset>1</"
        "spirit:addressOffset><spirit:size>8</spirit:size></spirit:register>";
    const RegMap map = loadIpxact(files.write("i.xml", literalIpxact(block("B", "0", r))));
    ASSERT_EQ(map.regList.size(), 1);
    EXPECT_EQ(map.regList[0].description, "AB");
}

// A well-formed file with no addressBlock gives one message and no registers.
TEST(IpxactLiteral, NoBlocks) {
    Files files;
    const RegMap map = loadIpxact(files.write("i.xml", "<?xml version=\"1.0\"?><a><b/></a>"));
    EXPECT_TRUE(map.regList.isEmpty());
    ASSERT_EQ(map.messages.size(), 1);
    EXPECT_EQ(map.messages[0].text, "No address blocks found. The file may be corrupt.");
}

// ---- IP-XACT, namespaced files ---------------------------------------------------

TEST(IpxactStandard, ToolWritten2009) {
    // loadRegMapXml recognises the namespaced IP-XACT file itself and reads it. The fields stay in
    // file order, 1, 0, 5. The gaps, bits 2 to 4 and bits 6 to 7, follow as fillers with indexes 3
    // and 4.
    const RegMap map = loadRegMapXml(data("ipxact2009_tool.xml"));
    EXPECT_TRUE(map.messages.isEmpty()) << map.messageText().toStdString();
    ASSERT_EQ(map.regList.size(), 5);
    const RegRecord& cfg = map.regList[0];
    EXPECT_EQ(cfg.regAddress, 0x02u);
    EXPECT_EQ(cfg.description, "Configuration 1 register");
    // Out-of-order fields keep their order; PSEN inherits the block's access.
    EXPECT_EQ(fieldSummary(cfg), QStringList({"1/1/ENA/0/1", "0/1/PSEN/1/1", "5/1/PEC_EN/2/1",
                                              "2/3/Undefined/3/0", "6/2/Undefined/4/0"}));
    EXPECT_EQ(map.regList[1].regAddress, 0x04u);
    EXPECT_EQ(fieldSummary(map.regList[1]), QStringList({"0/8/Undefined/0/0"}));
    // Decimal offset 28, and a field inheriting the register's read-only access.
    EXPECT_EQ(map.regList[2].regAddress, 0x1Cu);
    EXPECT_EQ(fieldSummary(map.regList[2]), QStringList({"0/1/OT/0/0", "1/7/Undefined/1/0"}));
    // Registers in a register file: block base + file offset + register offset.
    EXPECT_EQ(map.regList[3].regAddress, 0x22u);
    EXPECT_EQ(map.regList[4].regAddress, 0x23u);
    EXPECT_EQ(map.regList[3].blockName, "Measure");
    EXPECT_EQ(map.maxRegisterSize, 8);
}

TEST(IpxactStandard, HandWritten2014) {
    const RegMap map = loadRegMapXml(data("ipxact2014_hand.xml"));
    ASSERT_EQ(map.regList.size(), 4);
    EXPECT_EQ(map.maxRegisterSize, 16);
    const RegRecord& ton = map.regList[0];
    EXPECT_EQ(ton.regAddress, 0x12u);
    EXPECT_EQ(ton.registerSize, 16);
    // A 16-bit register with HIGH at 8/8 and LOW at 0/4 leaves bits 4 to 7 as the only filler.
    EXPECT_EQ(fieldSummary(ton), QStringList({"8/8/HIGH/0/1", "0/4/LOW/1/1", "4/4/Undefined/2/0"}));
    EXPECT_EQ(map.regList[1].regAddress, 0x1Au);  // 'h10 + decimal 10
    EXPECT_EQ(map.regList[2].regAddress, 0x1FAu);
    EXPECT_FALSE(map.regList[2].isAccessible());
    // An expression is not evaluated: the row stays, without an address.
    EXPECT_FALSE(map.regList[3].addressValid);
    EXPECT_FALSE(map.regList[3].isAccessible());
    // The unevaluated expression is the single message, and it names the offending text.
    ASSERT_EQ(map.messages.size(), 1);
    EXPECT_TRUE(map.messages[0].text.contains("OFFSET_PARAM + 1"));
}

TEST(IpxactStandard, AnyPrefixDefaultNamespaceAnd2022AccessPolicies) {
    struct Case {
        const char* name;
        QByteArray content;
    };
    const QByteArray body =
        "<{p}addressBlock><{p}name>B</{p}name><{p}baseAddress>#10</{p}baseAddress>"
        "<{p}register><{p}name>R</{p}name><{p}addressOffset>0x0F</{p}addressOffset>"
        "<{p}size>8</{p}size><{p}field><{p}name>F</{p}name><{p}bitOffset>'d2</{p}bitOffset>"
        "<{p}bitWidth>3</{p}bitWidth>{access}</{p}field></{p}register></{p}addressBlock>";
    // root must be the opening tag of x:component, because the closing tag is fixed. access is raw
    // XML already in the target prefix, or empty for no access element.
    auto make = [&](const char* root, const char* prefix, const char* access) {
        QByteArray b = body;
        b.replace("{access}", access);
        b.replace("{p}", prefix);
        return QByteArray("<?xml version=\"1.0\"?>") + root + b + "</x:component>";
    };
    const Case cases[] = {
        {"SPIRIT 1.4 as sp:",
         make("<x:component xmlns:x=\"urn:other\" "
              "xmlns:sp=\"http://www.spiritconsortium.org/XMLSchema/SPIRIT/1.4\">",
              "sp:", "<sp:access>read-write</sp:access>")},
        {"SPIRIT 1.5 default namespace",
         make("<x:component xmlns:x=\"urn:other\" "
              "xmlns=\"http://www.spiritconsortium.org/XMLSchema/SPIRIT/1.5\">",
              "", "<access>read-write</access>")},
        {"2022 access policy",
         make("<x:component xmlns:x=\"urn:other\" "
              "xmlns:ipxact=\"http://www.accellera.org/XMLSchema/IPXACT/1685-2022\">",
              "ipxact:",
              "<ipxact:fieldAccessPolicies><ipxact:fieldAccessPolicy><ipxact:access>read-write</"
              "ipxact:access></ipxact:fieldAccessPolicy></ipxact:fieldAccessPolicies>")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Files files;
        const RegMap map = loadIpxact(files.write("i.xml", c.content));
        EXPECT_TRUE(map.messages.isEmpty()) << map.messageText().toStdString();
        ASSERT_EQ(map.regList.size(), 1);
        // Field F at 'd2, which is bit 2, with width 3 covers bits 2 to 4. That leaves fillers at
        // 0/2 and 5/3.
        EXPECT_EQ(map.regList[0].regAddress, 0x1Fu);  // #10 + 0x0F
        EXPECT_EQ(fieldSummary(map.regList[0]),
                  QStringList({"2/3/F/0/1", "0/2/Undefined/1/0", "5/3/Undefined/2/0"}));
    }

    // The spirit prefix bound to another namespace is not IP-XACT.
    Files files;
    // The spirit prefix is declared here, but for a foreign URI. Neither reading takes the blocks,
    // so the file ends in the no-blocks message.
    const RegMap other = loadIpxact(files.write(
        "o.xml", make("<x:component xmlns:x=\"urn:other\" xmlns:spirit=\"urn:not-ipxact\">",
                      "spirit:", "")));
    EXPECT_TRUE(other.regList.isEmpty());
    ASSERT_EQ(other.messages.size(), 1);
    EXPECT_EQ(other.messages[0].text, "No address blocks found. The file may be corrupt.");
}

// parseIpxactNumber returns whether the text parsed and writes the value through its second
// argument. The accepted forms are decimal with an optional sign and padding, 0x or #, and
// Verilog-style 'h, 'd, 'b and 'o with an optional width and s. Underscores are allowed in the
// Verilog forms. K and M multiply by 1024 and 2^20, also after hex, so 0x2K is 2 × 1024 = 0x800.
// Plain "1F" is rejected, unlike the literal reading.
TEST(IpxactStandard, NumberForms) {
    struct Case {
        const char* text;
        bool ok;
        uint64_t value;
    };
    const Case cases[] = {
        {"16", true, 16},
        {" +16 ", true, 16},
        {"0x1F", true, 0x1F},
        {"0X1f", true, 0x1F},
        {"#1F", true, 0x1F},
        {"'h1F", true, 0x1F},
        {"8'hff", true, 0xFF},
        {"'sh10", true, 0x10},
        {"'d12", true, 12},
        {"'b1010", true, 10},
        {"'o17", true, 15},
        {"16'hdead_beef", true, 0xDEADBEEF},
        {"4K", true, 4096},
        {"1m", true, 1u << 20},
        {"0x2K", true, 0x800},
        {"1F", false, 0},
        {"", false, 0},
        {"-1", false, 0},
        {"A + 1", false, 0},
        {"'h", false, 0},
        {"'x12", false, 0},
        {"8'b102", false, 0},
        {"1_000", false, 0},
        {"0x", false, 0},
        {"99999999999999999999", false, 0},
        {"'h1_0000_0000_0000_0000", false, 0},
        {"17179869184T", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The seed makes a successful parse visibly overwrite the value. The value is not checked
        // after a failure.
        uint64_t value = 12345;
        EXPECT_EQ(parseIpxactNumber(c.text, value), c.ok);
        if (c.ok) {
            EXPECT_EQ(value, c.value);
        }
    }
}

// ---- Clean-up and field arithmetic -----------------------------------------------------

TEST(StripWordConditionals, Cases) {
    struct Case {
        const char* in;
        const char* out;
    };
    // The expected results include some less obvious ones. A closing [endif]--> with no opening
    // before it still drops the text before it. Two separate conditionals are each removed and the
    // text between them stays.
    const Case cases[] = {
        {"A<!--[if gte mso 9]>x<![endif]-->B", "AB"},
        {"plain <b>html</b>", "plain <b>html</b>"},
        {"", ""},
        {"A<!--[if gte mso 9]>x[endif]-->y[endif]-->B", "AB"},  // up to the last [endif]-->
        {"1<!--[if gte mso 9]>a[endif]-->2<!--[if gte mso 10]>b[endif]-->3", "123"},
        {"A<!--[if gte mso 9]>unterminated", "A 9]>unterminated"},  // only the opening goes
        {"A[endif]-->B", "B"},
        {"<!--[if GTE mso 9]>case[endif]-->", ""},  // the opening compares case-sensitively
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(stripWordConditionals(c.in), c.out);
    }
}

// insert replaces bits pos to pos+size−1 with entry masked to size. So 3 into one bit at 1 acts
// like 1: 0x05 | 0x02 = 0x07. 0x1F into 4 bits at 4 of 0x0A gives 0xF0 | 0x0A = 0xFA. A pos of 64
// or more leaves the value unchanged. A size of 70 behaves as 64, so the whole value becomes the
// entry.
TEST(FieldArithmetic, InsertExtractFormat) {
    struct Case {
        uint64_t value;
        unsigned pos, size;
        uint64_t entry, written;
    };
    const Case cases[] = {
        {0x05, 1, 1, 1, 0x07},   {0x05, 1, 1, 3, 0x07},        {0x0A, 4, 4, 0x1F, 0xFA},
        {0xFF, 0, 8, 0, 0x00},   {0x1234, 8, 8, 0xAB, 0xAB34}, {0x1, 63, 1, 1, 0x8000000000000001},
        {0x1, 64, 1, 1, 0x1},    {0x1, 200, 8, 0xFF, 0x1},     {0, 0, 64, ~0ull, ~0ull},
        {0xF0, 0, 70, 0x3, 0x3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " pos " << c.pos << " size " << c.size);
        const uint64_t written = regfield::insert(c.value, c.pos, c.size, c.entry);
        EXPECT_EQ(written, c.written);
        // Reading back gives the entry cut to size, except past bit 63, where extract yields 0.
        EXPECT_EQ(regfield::extract(written, c.pos, c.size),
                  c.pos >= 64 ? 0 : c.entry & regfield::mask(c.size));
    }

    struct Format {
        unsigned size;
        uint64_t value;
        const char* text;
    };
    // formatField shows size/4 hex digits, rounded up and zero-padded: 8 bits of 0xA give "0x0A"
    // and 12 bits of 1 give "0x001". A size of 0 or above 16 gives a null string.
    const Format formats[] = {
        {1, 1, "0x1"},       {4, 0xF, "0xF"},  {5, 0x1F, "0x1F"},      {8, 0xA, "0x0A"},
        {9, 0x1FF, "0x1FF"}, {12, 1, "0x001"}, {13, 0x1FFF, "0x1FFF"}, {16, 0xBEEF, "0xBEEF"},
        {0, 0, ""},          {17, 1, ""},
    };
    for (const Format& f : formats) {
        SCOPED_TRACE(f.size);
        EXPECT_EQ(regfield::formatField(f.value, f.size), f.text);
        // The empty results must be null QStrings, not just empty ones.
        EXPECT_EQ(regfield::formatField(f.value, f.size).isNull(), QString(f.text).isEmpty());
    }
    // The expected text gives 8 bits two digits and 16 bits four. A 4-bit register is also
    // expected with four digits.
    EXPECT_EQ(regfield::formatRegister(0x7, 8), "0x07");
    EXPECT_EQ(regfield::formatRegister(0x7, 16), "0x0007");
    EXPECT_EQ(regfield::formatRegister(0x7, 4), "0x0007");
}

// ---- Hostile files -----------------------------------------------------------------------

TEST(HostileFiles, EndWithAMessage) {
    // Every hostile input must end with no registers, exactly one message under the own-format
    // title, and maxRegisterSize still at its floor of 8.
    Files files;
    QByteArray deep = "<?xml version=\"1.0\"?>";
    // 100000 open elements exceed the nesting limit named in the expected message.
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    for (int i = 0; i < 100000; ++i) deep += "</a>";
    // Each entity repeats the one before it ten times, starting from 10 characters. So &i; would
    // expand to 10^9 characters. The reader must refuse the declarations rather than expand them.
    const QByteArray laughs =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE r [\n<!ENTITY a \"aaaaaaaaaa\">\n"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n<!ENTITY c "
        "\"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n<!ENTITY e "
        "\"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">\n"
        "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">\n<!ENTITY g "
        "\"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">\n"
        "<!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">\n<!ENTITY i "
        "\"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">\n"
        "]>\n<OrvaneRegMapFile><regRecord regAddress=\"1\" title=\"&i;\" registerSize=\"8\"/>"
        "</OrvaneRegMapFile>";
    // The file holds a small own-format header, and resize then extends it with zeros past
    // kMaxRegMapFileBytes. The size check must fire before any parsing.
    const QString huge = files.path("huge.xml");
    {
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<?xml version=\"1.0\"?><OrvaneRegMapFile>");
        ASSERT_TRUE(f.resize(kMaxRegMapFileBytes + 4096));  // sparse: costs no disk
    }
    struct Case {
        const char* name;
        QString path;
        const char* expect;
    };
    // An empty name makes path() return the temporary folder itself, which cannot be opened as a
    // file. "unclosed" keeps only the first 60 bytes of a valid file. &nbsp; is an entity with no
    // declaration.
    const Case cases[] = {
        {"missing", files.path("nothing-here.xml"), "Could not open "},
        {"folder", files.path(""), "Could not open "},
        {"empty", files.write("empty.xml", ""), "Error parsing. The file may be corrupt."},
        {"unclosed", files.write("bad.xml", ownFile(ownRecord("1", 8)).left(60)),
         "Error parsing. The file may be corrupt."},
        {"binary", files.write("bin.xml", QByteArray("\x00\xff\xfe<\x01", 5)),
         "Error parsing. The file may be corrupt."},
        {"undeclared entity", files.write("ent.xml", "<a>&nbsp;</a>"),
         "Error parsing. The file may be corrupt."},
        {"deep", files.write("deep.xml", deep), "nested deeper than 256"},
        {"entities", files.write("laughs.xml", laughs), "declares XML entities"},
        {"huge", huge, "larger than 32 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RegMap map = loadRegMapXml(c.path);
        EXPECT_TRUE(map.regList.isEmpty());
        ASSERT_EQ(map.messages.size(), 1);
        EXPECT_TRUE(map.messages[0].text.contains(c.expect)) << map.messages[0].text.toStdString();
        EXPECT_EQ(map.messages[0].title, "Open XML sequence");
        EXPECT_EQ(map.maxRegisterSize, 8);
    }
    // The IP-XACT reader guards itself the same way.
    const RegMap ipx = loadIpxact(files.path("deep.xml"));
    ASSERT_EQ(ipx.messages.size(), 1);
    EXPECT_EQ(ipx.messages[0].title, "Open IPXACT sequence");
}

// "x" makes every address unreadable. Field B at bit 4 with size 9 overruns the 8-bit register,
// and the fieldIndex values are out of order.
TEST(HostileFiles, TenThousandRegistersAndManyProblemsInOneMessage) {
    Files files;
    QByteArray records;
    for (int i = 0; i < 10000; ++i) {
        // Every record: an unreadable address and fields out of order.
        records +=
            ownRecord(QString("x%1").arg(i), 8,
                      "<fieldDef fieldIndex=\"1\" fieldPos=\"0\" title=\"A\" fieldSize=\"4\"/>"
                      "<fieldDef fieldIndex=\"0\" fieldPos=\"4\" title=\"B\" fieldSize=\"9\"/>");
    }
    const RegMap map = loadRegMapXml(files.write("many.xml", ownFile(records)));
    ASSERT_EQ(map.regList.size(), 10000);
    // B stays second after renumbering and is cut from 9 to 4 bits, 8 − 4.
    EXPECT_EQ(map.regList[9999].fields[1].fieldSize, 4);
    // The 10002 messages are 10000 for the addresses, 1 for the renumbering and 1 for the cuts.
    EXPECT_EQ(map.messages.size(), 10002);  // one per address, one renumbering, one cut
    const QString text = map.messageText();
    // The text lists 20 messages and one summary line, 21 lines joined by 20 newlines. 10002 − 20
    // leaves 9982 for the summary.
    EXPECT_EQ(text.count('\n'), 20);
    EXPECT_TRUE(text.endsWith("... and 9982 more."));

    // The same count through the IP-XACT reader.
    QByteArray regs;
    // Offsets are the unprefixed hex text of i, which the literal reading takes as hexadecimal. So
    // 9999 is written as "270f" and read back as 9999.
    for (int i = 0; i < 10000; ++i)
        regs += reg("R", QByteArray::number(i, 16), 8, field("F", 0, 1));
    const RegMap ipx =
        loadIpxact(files.write("many-ipx.xml", literalIpxact(block("B", "0", regs))));
    ASSERT_EQ(ipx.regList.size(), 10000);
    EXPECT_EQ(ipx.regList[9999].regAddress, 9999u);
}
