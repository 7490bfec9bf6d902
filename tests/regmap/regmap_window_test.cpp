// The "RegMap" tab in the main window against the virtual kit: an interface
// module with a VX7100, reached through the virtual D2XX library by name.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTreeView>
#include <algorithm>

#include "AppManager.h"
#include "AppTestSupport.h"
#include "AppValues.h"
#include "DeviceAccess.h"
#include "MainWindow.h"
#include "RegMapEditor.h"
#include "SystemManager.h"

void PrintTo(const QString& s, std::ostream* os);  // regmap_editor_test.cpp

using apptest::Sandbox;
using apptest::waitFor;

namespace {

const QString kShippedMap = TARN_SOURCE_DIR "/resources/VX7100_registerMap.xml";

QString labelText(const QWidget& w, const char* name) {
    const QLabel* label = w.findChild<QLabel*>(name);
    return label ? label->text() : QString("<no %1>").arg(name);
}

class ModuleRegMap : public ::testing::Test {
  protected:
    void SetUp() override {
        // The working folder's copy is the one the window loads.
        ASSERT_TRUE(QFile::copy(kShippedMap, QDir::current().filePath("VX7100_registerMap.xml")));
        AppManager::instance()->loadSettings();
        window = std::make_unique<MainWindow>();
        ASSERT_TRUE(
            waitFor([&] { return labelText(*window, "statusLabelC").endsWith("EVKit: Connected"); },
                    20000));
        editor = window->regMapPage();
        ASSERT_NE(editor, nullptr);
        model = qobject_cast<QStandardItemModel*>(
            editor->findChild<QTreeView*>("treeView_registers")->model());
    }

    int rowOf(uint8_t address) {
        for (int r = 0; r < editor->regList().size(); ++r)
            if (editor->regList()[r].regAddress == address) return r;
        return -1;
    }
    QModelIndex field(uint8_t address, const QString& title) {
        QStandardItem* reg = model->item(rowOf(address), 0);
        for (int i = 0; reg && i < reg->rowCount(); ++i)
            if (reg->child(i, 1)->text() == title) return reg->child(i, 1)->index();
        return QModelIndex();
    }
    void clickBit(int bit) {
        auto* grid = editor->findChild<QTableView*>("tableView_bits");
        emit grid->clicked(grid->model()->index(1, editor->gridBits() - 1 - bit));
    }
    void set(const QString& text) {
        auto* entry = editor->findChild<QLineEdit*>("lineEdit_fieldValue");
        entry->setText(text);
        emit entry->returnPressed();
    }
    // The chip's register, read through the facade in the current PEC mode.
    uint8_t chip(uint8_t reg) {
        return uint8_t(readRegisterSized(reg, 8, AppValues::pecEnabled() ? 1 : 0));
    }

    Sandbox box{"module"};
    std::unique_ptr<MainWindow> window;
    RegMapEditor* editor = nullptr;
    QStandardItemModel* model = nullptr;
};

}  // namespace

TEST_F(ModuleRegMap, ShippedMapInItsTab) {
    auto* tabs = window->findChild<QTabWidget*>("tabWidget");
    // The editor sits in its tab, inside the scroll area that lets it shrink.
    int regMapTab = -1;
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->widget(i) == editor || tabs->widget(i)->isAncestorOf(editor)) regMapTab = i;
    ASSERT_GE(regMapTab, 0);
    EXPECT_EQ(tabs->tabText(regMapTab), "RegMap");
    EXPECT_EQ(tabs->tabText(regMapTab + 1), "Debug");
    EXPECT_TRUE(editor->loadMessage().isEmpty()) << editor->loadMessage().toStdString();

    // 47 registers 0x00-0x2E of 8 bits, fields covering every bit once, named
    // as the device control page names them.
    ASSERT_EQ(editor->regList().size(), 47);
    EXPECT_EQ(editor->maxRegisterSize(), 8);
    for (int r = 0; r < 47; ++r) {
        const RegRecord& reg = editor->regList()[r];
        SCOPED_TRACE(reg.title.toStdString());
        EXPECT_EQ(reg.regAddress, uint32_t(r));
        EXPECT_EQ(reg.registerSize, 8);
        EXPECT_FALSE(reg.title.isEmpty());
        unsigned covered = 0;
        for (int i = 0; i < reg.fields.size(); ++i) {
            const FieldDef& f = reg.fields[i];
            EXPECT_EQ(f.fieldIndex, i);
            const unsigned bits = ((1u << f.fieldSize) - 1) << f.fieldPos;
            EXPECT_EQ(covered & bits, 0u) << f.title.toStdString();
            covered |= bits;
        }
        EXPECT_EQ(covered, 0xFFu);
    }
    struct Named {
        uint8_t reg;
        const char* title;
        int pos, size, writeable;
    };
    const Named named[] = {
        {0x02, "PSEN", 0, 1, 1},         {0x02, "ENA", 1, 1, 1},     {0x02, "PEC_EN", 5, 1, 1},
        {0x03, "HDIM_THRH", 0, 2, 1},    {0x04, "ISET", 0, 7, 1},    {0x0D, "TON2_L", 2, 2, 1},
        {0x12, "TON_MASTER", 4, 1, 1},   {0x13, "FPWM", 4, 3, 1},    {0x13, "SLEDT", 0, 2, 1},
        {0x14, "SLDET_dis", 6, 1, 1},    {0x15, "TDIM", 0, 3, 1},    {0x1A, "BSTUVMASK", 4, 1, 1},
        {0x1B, "PEC_ERR_MASK", 6, 1, 1}, {0x1C, "BSTUV", 4, 1, 0},   {0x1D, "PEC_ERR", 6, 1, 0},
        {0x20, "I_MM_dis", 7, 1, 1},     {0x21, "VBSTMON", 0, 8, 0}, {0x2B, "DIM_TON_L", 0, 2, 0},
    };
    for (const Named& n : named) {
        SCOPED_TRACE(n.title);
        const RegRecord& reg = editor->regList()[n.reg];
        auto it = std::find_if(reg.fields.begin(), reg.fields.end(),
                               [&](const FieldDef& f) { return f.title == n.title; });
        ASSERT_NE(it, reg.fields.end());
        EXPECT_EQ(it->fieldPos, n.pos);
        EXPECT_EQ(it->fieldSize, n.size);
        EXPECT_EQ(it->isWriteable, n.writeable);
    }
}

TEST_F(ModuleRegMap, SetWritesTheFieldIntoThatRegister) {
    ASSERT_TRUE(writeByte(0x02, 0x05));
    editor->slt_treeviewItemSelect(field(0x02, "ENA"));
    EXPECT_EQ(labelText(*editor, "label_registerValue"), "0x05");
    set("1");
    EXPECT_EQ(chip(0x02), 0x07);
    EXPECT_EQ(labelText(*editor, "label_registerValue"), "0x07");  // the read-back

    // Another register selected by its row, then a field clicked in the grid:
    // its own value is merged, never that of 0x02.
    ASSERT_TRUE(writeByte(0x03, 0x08));
    editor->slt_treeviewItemSelect(model->index(rowOf(0x03), 1));
    EXPECT_EQ(labelText(*editor, "label_registerValue"), "0x08");
    clickBit(2);
    EXPECT_EQ(labelText(*editor, "label_fieldName"), "HDIM");
    set("1");
    EXPECT_EQ(chip(0x03), 0x0C);
    EXPECT_EQ(chip(0x02), 0x07);
}

TEST_F(ModuleRegMap, WritesWithPecOn) {
    QSignalSpy events(SystemManager::instance(), &SystemManager::sig_commEvent);
    editor->slt_treeviewItemSelect(field(0x02, "PEC_EN"));
    set("1");
    EXPECT_TRUE(AppValues::pecEnabled());
    EXPECT_EQ(chip(0x02) & 0x20, 0x20);

    // With PEC on, the next field goes out with PEC and the chip takes it.
    editor->slt_treeviewItemSelect(field(0x03, "HDIM"));
    events.clear();
    set("1");
    bool writeOk = false;
    for (const QList<QVariant>& e : events)
        if (e[0].value<uint8_t>() == kCommRegisterWrite && e[1].value<uint8_t>() == 0x03)
            writeOk = e[4].value<uint8_t>() != 0;
    EXPECT_TRUE(writeOk);
    EXPECT_EQ(chip(0x03) & 0x04, 0x04);
    EXPECT_EQ(chip(0x1D) & 0x40, 0);  // no PEC error flagged

    // Switching PEC off from the map: written with PEC, read back without.
    editor->slt_treeviewItemSelect(field(0x02, "PEC_EN"));
    set("0");
    EXPECT_FALSE(AppValues::pecEnabled());
    EXPECT_EQ(chip(0x02) & 0x20, 0);
    EXPECT_EQ(labelText(*window, "statusLabelC"), "<font color='black'>EVKit: Connected");
}
