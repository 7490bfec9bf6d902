// RegMapEditor on its own: its read and write requests are caught with signal
// spies and the facade's events are fed to slt_commEvent, as the main window's
// direct connections deliver them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTreeView>
#include <ostream>

#include "AppTestSupport.h"
#include "RegMapEditor.h"

void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

// A small map: CFG1 (8 bits, 0x02), TEN (16 bits, 0x10), FAR (0x1FA), CFG2 (0x03).
const char kMap[] = R"(<?xml version="1.0"?>
<OrvaneRegMapFile>
  <regRecord regAddress="02" title="CFG1" description="c" registerSize="8">
    <fieldDef fieldIndex="0" fieldPos="0" title="PSEN" description="&lt;b&gt;phase&lt;/b&gt;" fieldSize="1" isWriteable="1"/>
    <fieldDef fieldIndex="1" fieldPos="1" title="ENA" description="boost" fieldSize="1" isWriteable="1"/>
    <fieldDef fieldIndex="2" fieldPos="2" title="Undefined" description="u" fieldSize="2" isWriteable="0"/>
    <fieldDef fieldIndex="3" fieldPos="4" title="HI" description="high" fieldSize="4" isWriteable="1"/>
  </regRecord>
  <regRecord regAddress="10" title="TEN" description="t" registerSize="16">
    <fieldDef fieldIndex="0" fieldPos="0" title="LOW" description="l" fieldSize="8" isWriteable="1"/>
    <fieldDef fieldIndex="1" fieldPos="8" title="HIGH" description="h" fieldSize="8" isWriteable="1"/>
  </regRecord>
  <regRecord regAddress="1FA" title="FAR" description="f" registerSize="8">
    <fieldDef fieldIndex="0" fieldPos="0" title="ALL" description="a" fieldSize="8" isWriteable="1"/>
  </regRecord>
  <regRecord regAddress="03" title="CFG2" description="c2" registerSize="8">
    <fieldDef fieldIndex="0" fieldPos="0" title="THR" description="t" fieldSize="2" isWriteable="1"/>
    <fieldDef fieldIndex="1" fieldPos="2" title="HDIM" description="h" fieldSize="1" isWriteable="1"/>
  </regRecord>
</OrvaneRegMapFile>
)";

enum Row { kCfg1 = 0, kTen = 1, kFar = 2, kCfg2 = 3 };

class Editor : public ::testing::Test {
  protected:
    void SetUp() override {
        apptest::app();
        editor = std::make_unique<RegMapEditor>(write("map.xml", kMap));
        reads = std::make_unique<QSignalSpy>(editor.get(), &RegMapEditor::sig_readRegisterSized);
        writes = std::make_unique<QSignalSpy>(editor.get(), &RegMapEditor::sig_WriteRegisterSized);
    }

    QString write(const QString& name, const QByteArray& content) {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(content);
        return f.fileName();
    }
    QStandardItemModel* treeModel() { return qobject_cast<QStandardItemModel*>(tree()->model()); }
    QTreeView* tree() { return editor->findChild<QTreeView*>("treeView_registers"); }
    QStandardItemModel* gridModel() {
        return qobject_cast<QStandardItemModel*>(
            editor->findChild<QTableView*>("tableView_bits")->model());
    }
    QString label(const char* name) { return editor->findChild<QLabel*>(name)->text(); }
    QPushButton* button(const char* name) { return editor->findChild<QPushButton*>(name); }

    // The tree's index of a register row, or of its field shown in that position.
    QModelIndex registerIndex(int row) { return treeModel()->index(row, 1); }
    QModelIndex fieldIndex(int row, const QString& title) {
        QStandardItem* reg = treeModel()->item(row, 0);
        for (int i = 0; i < reg->rowCount(); ++i)
            if (reg->child(i, 1)->text() == title) return reg->child(i, 1)->index();
        return QModelIndex();
    }
    void selectField(int row, const QString& title) {
        editor->slt_treeviewItemSelect(fieldIndex(row, title));
    }
    // A grid cell of the value row, by bit number.
    QModelIndex bitCell(int bit) { return gridModel()->index(1, editor->gridBits() - 1 - bit); }
    void event(uint8_t cmd, uint8_t reg, uint8_t size, uint32_t data, bool ok = true) {
        editor->slt_commEvent(cmd, reg, size, data, ok ? 1 : 0);
    }
    void set(const QString& text) {
        editor->findChild<QLineEdit*>("lineEdit_fieldValue")->setText(text);
        editor->slt_setFieldClicked();
    }
    QString lastRead() {
        if (reads->isEmpty()) return "none";
        const QList<QVariant> r = reads->takeLast();
        return QString::asprintf("%02X/%d", r[0].value<uint8_t>(), r[1].value<uint8_t>());
    }
    QStringList takeWrites() {
        QStringList out;
        for (const QList<QVariant>& w : *writes)
            out << QString::asprintf("%02X=%04X/%d", w[0].value<uint8_t>(), w[1].value<uint16_t>(),
                                     w[2].value<uint8_t>());
        writes->clear();
        return out;
    }

    QTemporaryDir dir;
    std::unique_ptr<RegMapEditor> editor;
    std::unique_ptr<QSignalSpy> reads;
    std::unique_ptr<QSignalSpy> writes;
};

}  // namespace

TEST_F(Editor, TreeGridAndShades) {
    ASSERT_EQ(treeModel()->rowCount(), 4);
    EXPECT_EQ(treeModel()->horizontalHeaderItem(0)->text(), "Address");
    EXPECT_EQ(treeModel()->item(kCfg1, 0)->text(), "0x02");
    EXPECT_EQ(treeModel()->item(kCfg1, 1)->text(), "CFG1");
    EXPECT_EQ(treeModel()->item(kFar, 0)->text(), "0x1FA");
    // Fields listed from the last to the first.
    QStandardItem* cfg = treeModel()->item(kCfg1, 0);
    ASSERT_EQ(cfg->rowCount(), 4);
    EXPECT_EQ(cfg->child(0, 1)->text(), "HI");
    EXPECT_EQ(cfg->child(0, 0)->text(), "[7:4]");
    EXPECT_EQ(cfg->child(3, 1)->text(), "PSEN");
    EXPECT_EQ(cfg->child(3, 1)->data(RegMapEditor::kKeyRole).toUInt(), 0x10000000u);
    EXPECT_EQ(treeModel()->item(kTen, 0)->data(RegMapEditor::kKeyRole).toUInt(), 0x20000100u);

    // The widest register sets the grid: 16 bit columns, MSB on the left.
    EXPECT_EQ(editor->gridBits(), 16);
    EXPECT_EQ(gridModel()->columnCount(), 16);
    EXPECT_EQ(gridModel()->item(0, 0)->text(), "15");
    EXPECT_EQ(gridModel()->item(0, 15)->text(), " 0");

    selectField(kCfg1, "ENA");
    auto shade = [&](int bit) {
        return gridModel()->itemFromIndex(bitCell(bit))->background().color();
    };
    EXPECT_EQ(shade(0), QColor(230, 230, 230));  // PSEN
    EXPECT_EQ(shade(1), QColor(161, 180, 220));  // ENA, highlighted
    EXPECT_EQ(gridModel()->item(0, 15 - 1)->background().color(), QColor(203, 212, 235));
    EXPECT_EQ(shade(2), QColor(255, 255, 255));  // Undefined
    EXPECT_EQ(shade(4), QColor(230, 230, 230));  // HI: the fourth field, the cycle restarts
    EXPECT_EQ(shade(8), QColor(255, 255, 255));  // beyond the register
    EXPECT_EQ(label("label_fieldName"), "ENA");
    EXPECT_EQ(label("label_registerName"), "0x02 - CFG1");
    EXPECT_EQ(editor->findChild<QTextEdit*>("textEdit_description")->toPlainText(), "boost");

    // Value cells carry the field's key; an 8-bit register leaves the upper eight blank.
    EXPECT_EQ(bitCell(1).data(RegMapEditor::kKeyRole).toUInt(), 0x10000001u);
    event(0, 0x02, 8, 0xA5);
    EXPECT_EQ(bitCell(0).data().toString(), "1");
    EXPECT_EQ(bitCell(1).data().toString(), "0");
    EXPECT_EQ(bitCell(8).data().toString(), " ");
    EXPECT_EQ(label("label_registerValue"), "0xA5");
    EXPECT_EQ(label("label_fieldValue"), "0x0");
    // Clicking the HI cells selects HI.
    editor->slt_tableviewItemSelect(bitCell(6));
    EXPECT_EQ(label("label_fieldName"), "HI");
    EXPECT_EQ(label("label_fieldValue"), "0xA");
}

TEST_F(Editor, SetMergesTheFieldIntoTheRegistersLastRead) {
    struct Case {
        int row;
        const char* field;
        uint8_t address;
        uint8_t size;
        uint32_t value;
        const char* entry;
        const char* written;  // empty: nothing written
    };
    const Case cases[] = {
        {kCfg1, "ENA", 0x02, 8, 0x05, "1", "02=0007/8"},
        {kCfg1, "ENA", 0x02, 8, 0x05, "3", "02=0007/8"},  // cut to the field's width
        {kCfg1, "HI", 0x02, 8, 0x0A, "1F", "02=00FA/8"},
        {kCfg1, "HI", 0x02, 8, 0xFF, "0x0", "02=000F/8"},
        {kCfg1, "PSEN", 0x02, 8, 0x00, " 1 ", "02=0001/8"},
        {kTen, "HIGH", 0x10, 16, 0x1234, "AB", "10=AB34/16"},
        {kCfg1, "ENA", 0x02, 8, 0x05, "xyz", ""},  // not hexadecimal
        {kCfg1, "ENA", 0x02, 8, 0x05, "-1", ""},
        {kCfg1, "ENA", 0x02, 8, 0x05, "", ""},
        {kCfg1, "ENA", 0x02, 8, 0x05, "1FFFFFFFFFFFFFFFF", ""},  // more than 64 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.field << " " << c.entry);
        selectField(c.row, c.field);
        EXPECT_EQ(lastRead(), QString::asprintf("%02X/%d", c.address, c.size));
        event(0, c.address, c.size, c.value);
        takeWrites();
        set(c.entry);
        EXPECT_EQ(takeWrites(),
                  QString(c.written).isEmpty() ? QStringList() : QStringList(c.written));
        EXPECT_TRUE(editor->findChild<QLineEdit*>("lineEdit_fieldValue")->text().isEmpty());
    }
}

TEST_F(Editor, SetNeverUsesAnotherRegistersValue) {
    selectField(kCfg1, "ENA");
    event(0, 0x02, 8, 0x05);
    EXPECT_EQ(label("label_registerValue"), "0x05");

    // Selecting the register row of CFG2 shows CFG2, not the value of CFG1.
    editor->slt_treeviewItemSelect(registerIndex(kCfg2));
    EXPECT_EQ(lastRead(), "03/8");
    EXPECT_EQ(label("label_registerValue"), "not read");
    // Its read fails: the display keeps no value of another register.
    event(0, 0x03, 8, 0, false);
    EXPECT_EQ(label("label_registerValue"), "not read");
    EXPECT_TRUE(label("label_status").contains("Reading 0x03 failed"));

    // A grid click reads; Set without a value reads first and writes nothing.
    editor->slt_tableviewItemSelect(bitCell(2));
    EXPECT_EQ(label("label_fieldName"), "HDIM");
    EXPECT_EQ(lastRead(), "03/8");
    set("1");
    EXPECT_EQ(lastRead(), "03/8");
    EXPECT_TRUE(takeWrites().isEmpty());
    EXPECT_TRUE(label("label_status").contains("0x03 could not be read: nothing was written"));

    // Once CFG2 reads (even while a register row is selected), Set merges into it.
    editor->slt_treeviewItemSelect(registerIndex(kCfg2));
    event(0, 0x03, 8, 0x08);
    EXPECT_EQ(label("label_registerValue"), "0x08");
    editor->slt_tableviewItemSelect(bitCell(2));
    set("1");
    EXPECT_EQ(takeWrites(), QStringList({"03=000C/8"}));
}

TEST_F(Editor, ReadFirstWhenTheReadAnswersAtOnce) {
    // The main window carries a read out while the signal is emitted.
    QObject::connect(editor.get(), &RegMapEditor::sig_readRegisterSized, editor.get(),
                     [this](uint8_t reg, uint8_t size) { event(0, reg, size, 0x40); });
    selectField(kCfg2, "HDIM");
    event(1, 0x03, 8, 0, false);  // a failed write: the last value no longer counts
    reads->clear();
    set("1");
    EXPECT_EQ(reads->size(), 2);  // the read first, then the read-back
    EXPECT_EQ(takeWrites(), QStringList({"03=0044/8"}));
}

TEST_F(Editor, WidthsOfEventsAndRegisters) {
    selectField(kTen, "HIGH");
    EXPECT_EQ(lastRead(), "10/16");
    event(0, 0x10, 16, 0xBEEF);
    EXPECT_EQ(label("label_registerValue"), "0xBEEF");
    EXPECT_EQ(label("label_fieldValue"), "0xBE");
    EXPECT_EQ(bitCell(15).data().toString(), "1");
    // A byte read of the same address (auto-read, say) does not overwrite it...
    event(0, 0x10, 8, 0x12);
    EXPECT_EQ(label("label_registerValue"), "0xBEEF");
    // ...but it is no word value of this register either: Set reads first.
    set("00");
    EXPECT_TRUE(takeWrites().isEmpty());
    event(0, 0x10, 16, 0xBEEF);
    set("00");
    EXPECT_EQ(takeWrites(), QStringList({"10=00EF/16"}));

    // Events of other operations and failed ones change nothing.
    event(4, 0x10, 16, 0x1111);
    event(0, 0x10, 16, 0x2222, false);
    EXPECT_EQ(label("label_registerValue"), "0xBEEF");
}

TEST_F(Editor, RegistersOutsideTheDeviceAreNeverAccessed) {
    editor->slt_treeviewItemSelect(fieldIndex(kFar, "ALL"));
    EXPECT_EQ(label("label_registerName"), "0x1FA - FAR");
    EXPECT_TRUE(reads->isEmpty());
    EXPECT_FALSE(button("pushButton_set")->isEnabled());
    EXPECT_FALSE(button("pushButton_read")->isEnabled());
    editor->slt_readButtonPressed();
    set("12");
    EXPECT_TRUE(reads->isEmpty());
    EXPECT_TRUE(takeWrites().isEmpty());
    // An event of register 0xFA is not this row's.
    event(0, 0xFA, 8, 0x33);
    EXPECT_EQ(label("label_registerValue"), "not read");
}

TEST_F(Editor, EmptyMapAndMapChanges) {
    // A missing file: an empty editor with an 8-bit grid and a message, not modal.
    RegMapEditor empty(dir.filePath("missing.xml"));
    EXPECT_TRUE(empty.regList().isEmpty());
    EXPECT_EQ(empty.gridBits(), 8);
    EXPECT_EQ(empty.currentRegisterSize(), 8);
    EXPECT_TRUE(empty.loadMessage().startsWith("Could not open "));
    QCoreApplication::processEvents();
    auto* box = empty.findChild<QMessageBox*>("regMapLoadMessage");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_TRUE(box->text().startsWith("Could not open "));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    QSignalSpy emptyWrites(&empty, &RegMapEditor::sig_WriteRegisterSized);
    empty.slt_registerRead(0x12);
    empty.slt_commEvent(0, 0x02, 8, 0x12, 1);
    empty.slt_setFieldClicked();
    empty.slt_readButtonPressed();
    empty.slt_tableviewItemSelect(QModelIndex());
    EXPECT_TRUE(emptyWrites.isEmpty());

    // A map of another width rebuilds the grid; the selection starts again.
    selectField(kTen, "LOW");
    editor->slt_changeDatasheetFile(
        write("narrow.xml", "<m><regRecord regAddress=\"5\" title=\"N\" registerSize=\"8\"/></m>"));
    EXPECT_EQ(editor->gridBits(), 8);
    EXPECT_EQ(editor->selectionKey(), RegMapEditor::noSelectionKey);
    EXPECT_EQ(treeModel()->rowCount(), 1);
    editor->slt_changeDatasheetFile(write("again.xml", kMap));
    EXPECT_EQ(editor->gridBits(), 16);
    EXPECT_TRUE(editor->loadMessage().isEmpty());
}

TEST_F(Editor, RowsBeyond255AndRenumberedFields) {
    QByteArray records;
    for (int i = 0; i < 300; ++i)
        records += QString(
                       "<regRecord regAddress=\"%1\" title=\"R%2\" registerSize=\"8\">"
                       "<fieldDef fieldIndex=\"7\" fieldPos=\"4\" title=\"B\" fieldSize=\"4\"/>"
                       "<fieldDef fieldIndex=\"7\" fieldPos=\"0\" title=\"A\" fieldSize=\"4\"/>"
                       "</regRecord>")
                       .arg(i % 0x2F, 0, 16)
                       .arg(i)
                       .toUtf8();
    editor->slt_changeDatasheetFile(write("many.xml", "<m>" + records + "</m>"));
    ASSERT_EQ(treeModel()->rowCount(), 300);
    EXPECT_TRUE(editor->loadMessage().contains("renumbered"));

    // Row 299 = 0x12B: its key carries 0x2B, the row itself is in its own role.
    selectField(299, "A");
    EXPECT_EQ(editor->selectionKey(), 0x10000000u + 0x2B00u + 1u);
    EXPECT_EQ(label("label_registerName"), QString::asprintf("0x%02X - R299", 299 % 0x2F));
    EXPECT_EQ(label("label_fieldName"), "A");
    event(0, 299 % 0x2F, 8, 0x9C);
    EXPECT_EQ(label("label_fieldValue"), "0xC");
    set("3");
    EXPECT_EQ(takeWrites(), QStringList({QString::asprintf("%02X=0093/8", 299 % 0x2F)}));
    // A grid click finds row 299's field too (not row 0x2B's).
    editor->slt_tableviewItemSelect(bitCell(7));
    EXPECT_EQ(label("label_registerName"), QString::asprintf("0x%02X - R299", 299 % 0x2F));
    EXPECT_EQ(label("label_fieldName"), "B");
}

TEST_F(Editor, OtpModeWritesWithoutReading) {
    editor->slt_OTPmodeChanged(true);
    event(1, 0x02, 8, 0x30);
    selectField(kCfg1, "ENA");
    EXPECT_TRUE(reads->isEmpty());
    EXPECT_EQ(label("label_registerValue"), "0x30");
    set("1");
    EXPECT_TRUE(reads->isEmpty());
    EXPECT_EQ(takeWrites(), QStringList({"02=0032/8"}));
    EXPECT_EQ(label("label_registerValue"), "0x32");
}
