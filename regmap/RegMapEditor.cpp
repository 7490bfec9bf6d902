/*
 * Shows a loaded register map as a tree of registers and their fields, a two-row grid of bit
 * numbers and bit values, value labels and an HTML description, and turns the user's clicks into
 * register read and write signals. The constructor and slt_changeDatasheetFile load the map and
 * rebuild the grid and tree. Clicks on either view resolve a row and field from item data and go
 * through select, which paints the fields, shows a known value or "not read", and may request a
 * read. Answers arrive through slt_commEvent, which fills a cache of values per device address and
 * redraws the selected register, or through slt_registerRead. In OTP mode no reads are requested,
 * and Set merges into the value currently shown.
 */
#include "RegMapEditor.h"

#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTextEdit>
#include <QTimer>
#include <QTreeView>

namespace {

const QColor kWhite(255, 255, 255);
// Field shades, cycled by field index so that neighbouring fields differ.
const QColor kShades[] = {QColor(230, 230, 230), QColor(200, 200, 200), QColor(170, 170, 170)};
const QColor kHighlightValue(161, 180, 220);
const QColor kHighlightNumber(203, 212, 235);
// Must match the filler title the readers give; such fields stay white but can still be clicked.
constexpr char kFillerTitle[] = "Undefined";
constexpr char kTreeStyle[] =
    "QTreeView { border: 1px solid gray; }"
    "QTreeView::item:hover { background: #e7ebf6; }"
    "QTreeView::item:selected { background: #0067b9; color: white; }";
constexpr char kValueStyle[] = "QLabel { background-color: white; }";
constexpr char kUnknownText[] = "not read";

QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// File text shown in a label: never interpreted as rich text.
QLabel* valueLabel(const char* name, QWidget* parent, bool white) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    if (white) label->setStyleSheet(kValueStyle);
    return label;
}

// The access width a register is read and written with: 8 or 16 bits, 0 for
// registers the program does not access.
uint8_t accessWidth(const RegRecord& reg) {
    if (!reg.isAccessible()) return 0;
    return reg.registerSize <= 8 ? 8 : 16;
}

// Bit range of a field for the tree, e.g. pos 3, size 4 gives "[6:3]"; a field cut to zero width
// shows "[-]".
QString bitsText(const FieldDef& f) {
    if (f.fieldSize == 0) return QStringLiteral("[-]");
    if (f.fieldSize == 1) return QString("[%1]").arg(f.fieldPos);
    return QString("[%1:%2]").arg(int(f.fieldPos) + f.fieldSize - 1).arg(f.fieldPos);
}

// Only the low byte is printed; it is used only for the selected accessible register, whose
// address is at most 0xFF.
QString hexAddress(const RegRecord& reg) {
    return QString::asprintf("0x%02X", reg.regAddress & 0xFF);
}

}  // namespace

// Order matters: buildLayout creates the views and models that loadMap's results are drawn into,
// buildGrid needs the map's widest register, and the load message comes last.
RegMapEditor::RegMapEditor(const QString& fileName, QWidget* parent) : QWidget(parent) {
    // The signals' argument types by their spelled names, for queued
    // connections and signal spies.
    qRegisterMetaType<uint8_t>("uint8_t");
    qRegisterMetaType<uint16_t>("uint16_t");
    qRegisterMetaType<uint32_t>("uint32_t");
    buildLayout();
    loadMap(fileName);
    m_currentRegisterSize = m_map.regList.isEmpty() ? 8 : m_map.regList.first().registerSize;
    buildGrid();
    buildTree();
    updateButtons();

    connect(m_tree, &QTreeView::clicked, this, &RegMapEditor::slt_treeviewItemSelect);
    connect(m_grid, &QTableView::clicked, this, &RegMapEditor::slt_tableviewItemSelect);
    connect(m_read, &QPushButton::clicked, this, &RegMapEditor::slt_readButtonPressed);
    connect(m_set, &QPushButton::clicked, this, &RegMapEditor::slt_setFieldClicked);
    connect(m_entry, &QLineEdit::returnPressed, this, &RegMapEditor::slt_setFieldClicked);
    showLoadMessage();
}

// ---- Construction ------------------------------------------------------------------

void RegMapEditor::buildLayout() {
    // The tree model made here is only a placeholder that buildTree replaces. The grid has fixed
    // row heights and no scroll bars, so every bit column is always visible.
    auto* grid = new QGridLayout(this);

    m_tree = new QTreeView(this);
    m_tree->setObjectName("treeView_registers");
    m_tree->setStyleSheet(kTreeStyle);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_treeModel = new QStandardItemModel(this);
    m_tree->setModel(m_treeModel);

    m_grid = new QTableView(this);
    m_grid->setObjectName("tableView_bits");
    m_grid->horizontalHeader()->hide();
    m_grid->verticalHeader()->hide();
    m_grid->horizontalHeader()->setMinimumSectionSize(1);
    m_grid->horizontalHeader()->setDefaultSectionSize(32);
    m_grid->verticalHeader()->setMinimumSectionSize(1);
    m_grid->verticalHeader()->setDefaultSectionSize(25);
    m_grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_grid->setShowGrid(true);
    m_grid->setSelectionMode(QAbstractItemView::NoSelection);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setFocusPolicy(Qt::NoFocus);
    m_grid->setMaximumHeight(62);
    m_gridModel = new QStandardItemModel(this);
    m_grid->setModel(m_gridModel);

    m_registerName = valueLabel("label_registerName", this, false);
    m_registerValue = valueLabel("label_registerValue", this, false);
    m_registerValue->setMaximumWidth(360);
    m_fieldName = valueLabel("label_fieldName", this, true);
    m_fieldValue = valueLabel("label_fieldValue", this, true);
    // Red, wrapped, plain-text line for I/O errors and reasons a register is not accessed.
    m_status = new QLabel(this);
    m_status->setObjectName("label_status");
    m_status->setTextFormat(Qt::PlainText);
    m_status->setStyleSheet("QLabel { color: red; }");
    m_status->setWordWrap(true);

    m_read = new QPushButton("Read", this);
    m_read->setObjectName("pushButton_read");
    m_set = new QPushButton("Set", this);
    m_set->setObjectName("pushButton_set");
    m_entry = new QLineEdit(this);
    m_entry->setObjectName("lineEdit_fieldValue");
    m_entry->setMaximumWidth(60);
    m_description = new QTextEdit(this);
    m_description->setObjectName("textEdit_description");
    m_description->setReadOnly(true);
    m_description->setMinimumHeight(250);

    // The tree spans all eight rows of columns 0-1; everything else sits in columns 2-4.
    grid->addWidget(m_tree, 0, 0, 8, 2);
    grid->addWidget(caption("Register", this), 0, 2);
    grid->addWidget(m_registerName, 0, 3, 1, 2);
    grid->addWidget(caption("Register Hex", this), 1, 2);
    grid->addWidget(m_registerValue, 1, 3);
    grid->addWidget(caption("Bit Values", this), 2, 2);
    grid->addWidget(m_grid, 3, 2, 1, 3);
    grid->addWidget(caption("Field Name", this), 4, 2);
    grid->addWidget(caption("Field Hex", this), 4, 3);
    grid->addWidget(caption("Update Field", this), 4, 4);
    grid->addWidget(m_fieldName, 5, 2);
    auto* readRow = new QHBoxLayout;
    readRow->addWidget(m_fieldValue, 1);
    readRow->addWidget(m_read);
    grid->addLayout(readRow, 5, 3);
    auto* setRow = new QHBoxLayout;
    setRow->addWidget(new QLabel("0x", this));
    setRow->addWidget(m_entry);
    setRow->addWidget(m_set);
    setRow->addStretch(1);
    grid->addLayout(setRow, 5, 4);
    grid->addWidget(caption("Field Description", this), 6, 2);
    grid->addWidget(m_status, 6, 3, 1, 2);
    grid->addWidget(m_description, 7, 2, 1, 3);
    grid->setRowStretch(7, 1);
    grid->setColumnMinimumWidth(0, 200);
    grid->setColumnMinimumWidth(2, 200);
    grid->setColumnMinimumWidth(3, 200);
    grid->setColumnStretch(0, 2);
    grid->setColumnStretch(1, 1);
}

// Only replaces the map; callers must reset the selection and rebuild the tree and grid
// themselves.
void RegMapEditor::loadMap(const QString& fileName) {
    m_fileName = fileName;
    m_map = loadRegMapXml(fileName);
}

void RegMapEditor::showLoadMessage() {
    if (m_map.messages.isEmpty()) return;
    // Not modal, one per load, and shown once the event loop runs: loading must
    // neither stack boxes nor hold up the program's start.
    const QMessageBox::Icon icon =
        m_map.regList.isEmpty() ? QMessageBox::Critical : QMessageBox::Warning;
    const QString title = m_map.messageTitle();
    const QString text = m_map.messageText();
    // Title and text are copied into the lambda, so the box shows this load's messages even if
    // another map is loaded first; the box deletes itself when closed.
    QTimer::singleShot(0, this, [this, icon, title, text] {
        auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok, this);
        box->setObjectName("regMapLoadMessage");
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::NonModal);
        box->show();
    });
}

// Packs the low 8 bits of the row into bits 8-15, and for a field adds the field's index, e.g. row
// 2, fieldIndex 5 gives fieldKeyFlag + 0x200 + 5. Row and field must be valid indices.
uint32_t RegMapEditor::keyFor(int row, int field) const {
    const uint32_t rowBits = uint32_t(row & 0xFF) << 8;
    if (field < 0) return registerKeyFlag + rowBits;
    return fieldKeyFlag + rowBits + m_map.regList[row].fields[field].fieldIndex;
}

// Both columns of a row carry the same key, row and field, so a click on either selects the same
// thing; register rows carry field -1.
void RegMapEditor::buildTree() {
    auto* model = new QStandardItemModel(this);
    model->setHorizontalHeaderLabels({"Address", "Name"});
    QStandardItem* root = model->invisibleRootItem();
    auto item = [](const QString& text, uint32_t key, int row, int field) {
        auto* it = new QStandardItem(text);
        it->setEditable(false);
        it->setData(key, kKeyRole);
        it->setData(row, kRowRole);
        it->setData(field, kFieldRole);
        return it;
    };
    for (int r = 0; r < m_map.regList.size(); ++r) {
        const RegRecord& reg = m_map.regList[r];
        const uint32_t key = keyFor(r, -1);
        QList<QStandardItem*> row{item(reg.addressText(), key, r, -1), item(reg.title, key, r, -1)};
        // Fields are added in reverse list order under the address item.
        for (int i = reg.fields.size() - 1; i >= 0; --i) {
            const uint32_t fieldKey = keyFor(r, i);
            row[0]->appendRow({item(bitsText(reg.fields[i]), fieldKey, r, i),
                               item(reg.fields[i].title, fieldKey, r, i)});
        }
        root->appendRow(row);
    }
    // The view is switched before the old model is deleted. setModel does not delete the previous
    // selection model, so it is deleted here.
    QStandardItemModel* old = m_treeModel;
    QItemSelectionModel* oldSelection = m_tree->selectionModel();
    m_treeModel = model;
    m_tree->setModel(model);
    delete oldSelection;
    delete old;
    m_tree->setColumnWidth(0, 130);
    m_tree->setColumnWidth(1, 70);
}

void RegMapEditor::buildGrid() {
    // The grid has as many columns as the widest register, clamped between 8 and kMaxGridBits;
    // column c shows bit m_gridBits-1-c, so bit 0 is at the right.
    m_gridBits = qBound(8, int(m_map.maxRegisterSize), kMaxGridBits);
    m_gridModel->clear();
    m_gridModel->setRowCount(2);
    m_gridModel->setColumnCount(m_gridBits);
    for (int c = 0; c < m_gridBits; ++c) {
        const int bit = m_gridBits - 1 - c;
        for (int r = 0; r < 2; ++r) {
            auto* cell = new QStandardItem(r == 0 ? QString::asprintf("%2d", bit) : "0");
            cell->setFlags(Qt::ItemIsEnabled);
            cell->setTextAlignment(Qt::AlignCenter);
            cell->setBackground(kWhite);
            // Key 0 carries no field flag, so cells of no field ignore clicks until paintFields
            // assigns them.
            cell->setData(0u, kKeyRole);
            m_gridModel->setItem(r, c, cell);
        }
    }
    m_grid->setMinimumHeight(52);
}

// ---- Selection and display -------------------------------------------------------------

const RegRecord* RegMapEditor::selectedRegister() const {
    // Null when nothing is selected (m_row is -1 after a load) or the row is out of range.
    if (m_row < 0 || m_row >= m_map.regList.size()) return nullptr;
    return &m_map.regList[m_row];
}

// First resets every cell and clears its key and roles, so bits outside any field of this register
// cannot be clicked. Then it shades each field's bits and tags them with the field's key, row and
// index. Example: pos 4, size 3 on an 8-bit grid covers bits 4-6, which are columns 3, 2 and 1.
// Bits at or beyond the grid width are skipped.
void RegMapEditor::paintFields(int row) {
    for (int c = 0; c < m_gridBits; ++c) {
        for (int r = 0; r < 2; ++r) m_gridModel->item(r, c)->setBackground(kWhite);
        QStandardItem* cell = m_gridModel->item(1, c);
        cell->setData(0u, kKeyRole);
        cell->setData(QVariant(), kRowRole);
        cell->setData(QVariant(), kFieldRole);
    }
    const RegRecord& reg = m_map.regList[row];
    for (int i = 0; i < reg.fields.size(); ++i) {
        const FieldDef& f = reg.fields[i];
        const QColor shade = f.title == QLatin1String(kFillerTitle) ? kWhite : kShades[i % 3];
        for (int bit = f.fieldPos; bit < int(f.fieldPos) + f.fieldSize && bit < m_gridBits; ++bit) {
            QStandardItem* cell = m_gridModel->item(1, m_gridBits - 1 - bit);
            cell->setBackground(shade);
            cell->setData(keyFor(row, i), kKeyRole);
            cell->setData(row, kRowRole);
            cell->setData(i, kFieldRole);
        }
    }
}

void RegMapEditor::highlightField(int row, int field) {
    const FieldDef& f = m_map.regList[row].fields[field];
    // Marks the field in both rows: the value cells and the bit-number cells above them.
    for (int bit = f.fieldPos; bit < int(f.fieldPos) + f.fieldSize && bit < m_gridBits; ++bit) {
        const int c = m_gridBits - 1 - bit;
        m_gridModel->item(1, c)->setBackground(kHighlightValue);
        m_gridModel->item(0, c)->setBackground(kHighlightNumber);
    }
}

// Precondition: row is valid and field is -1 or a valid index. The register size is set before any
// value is shown, because showValue and showUnknownValue draw only that many bits.
void RegMapEditor::select(int row, int field, bool read) {
    m_row = row;
    m_field = field;
    const RegRecord& reg = m_map.regList[row];
    m_selectionKey = keyFor(row, field);
    m_currentRegisterSize = reg.registerSize;

    m_registerName->setText(reg.addressText() + " - " + reg.title);
    m_fieldName->clear();
    m_description->clear();
    m_fieldValue->clear();
    setStatus(QString());
    paintFields(row);
    if (field >= 0) {
        m_fieldName->setText(reg.fields[field].title);
        m_description->setHtml(reg.fields[field].description);
        highlightField(row, field);
    }

    // The display always belongs to the selected register.
    uint16_t value = 0;
    // In OTP mode the cached value is shown whatever its width; otherwise only a value cached with
    // the register's access width counts.
    if (m_otpMode && reg.isAccessible())
        slt_registerRead(m_regValueCache.value(uint8_t(reg.regAddress)).value);
    else if (knownValue(reg, value))
        showValue(value);
    else
        showUnknownValue();

    // Reasons are checked in order: no address, an address above 0xFF, otherwise the width. A read
    // is requested only for accessible registers outside OTP mode.
    if (!reg.isAccessible()) {
        if (!reg.addressValid)
            setStatus("This register has no address: it is never read or written.");
        else if (reg.regAddress > 0xFF)
            setStatus(reg.addressText() +
                      " is beyond the device's registers 0x00-0xFF: it is never read or written.");
        else
            setStatus(QString("A register of %1 bits is shown only: it is never read or written.")
                          .arg(reg.registerSize));
    } else if (read && !m_otpMode) {
        requestRead(reg);
    }
    updateButtons();
}

// Keeps the value for the field display and as the base of an OTP Set. Bits at or above the
// register size, or above 15, show blank; e.g. 0x1A of 8 bits reads 0 0 0 1 1 0 1 0 from the left.
void RegMapEditor::showValue(uint16_t value) {
    m_currentValue = value;
    m_valueShown = true;
    m_registerValue->setEnabled(true);
    m_registerValue->setText(regfield::formatRegister(value, m_currentRegisterSize));
    for (int bit = 0; bit < m_gridBits; ++bit) {
        QString text = " ";
        if (bit < m_currentRegisterSize && bit < 16) text = (value >> bit) & 1 ? "1" : "0";
        m_gridModel->item(1, m_gridBits - 1 - bit)->setText(text);
    }
    showFieldValue();
}

// "-" marks register bits whose value is unknown; columns beyond the register stay blank.
void RegMapEditor::showUnknownValue() {
    m_valueShown = false;
    m_registerValue->setText(kUnknownText);
    m_registerValue->setEnabled(false);  // greyed: no value of this register yet
    for (int bit = 0; bit < m_gridBits; ++bit)
        m_gridModel->item(1, m_gridBits - 1 - bit)
            ->setText(bit < m_currentRegisterSize ? "-" : " ");
    m_fieldValue->clear();
}

// Example: value 0xB4 with a field at pos 4 of size 4 gives extract 0xB and text "0xB".
// formatField gives a null string for widths of 0 or above 16, which leaves the label empty.
void RegMapEditor::showFieldValue() {
    const RegRecord* reg = selectedRegister();
    if (!reg || m_field < 0 || !m_valueShown) {
        m_fieldValue->clear();
        return;
    }
    const FieldDef& f = reg->fields[m_field];
    // Fields of 1 to 16 bits; a field cut to nothing has no value to show.
    m_fieldValue->setText(regfield::formatField(
        regfield::extract(m_currentValue, f.fieldPos, f.fieldSize), f.fieldSize));
}

// Read needs a selected accessible register; Set and the entry also need a selected field.
void RegMapEditor::updateButtons() {
    const RegRecord* reg = selectedRegister();
    const bool io = reg && reg->isAccessible();
    m_read->setEnabled(io);
    m_set->setEnabled(io && m_field >= 0);
    m_entry->setEnabled(io && m_field >= 0);
}

void RegMapEditor::setStatus(const QString& text) {
    m_status->setText(text);
}

// A cached value counts only if it was transferred with this register's access width, e.g. an
// 8-bit read of a 16-bit register is not used.
bool RegMapEditor::knownValue(const RegRecord& reg, uint16_t& value) const {
    const uint8_t width = accessWidth(reg);
    if (width == 0) return false;
    const auto it = m_regValueCache.constFind(uint8_t(reg.regAddress));
    if (it == m_regValueCache.constEnd() || it->width != width) return false;
    value = it->value;
    return true;
}

// Both forms are emitted so a listener can use either; the 8-bit address is exact because only
// accessible registers reach here.
void RegMapEditor::requestRead(const RegRecord& reg) {
    const uint8_t address = uint8_t(reg.regAddress);
    emit sig_readRegister(address);
    emit sig_readRegisterSized(address, reg.registerSize);
}

// ---- Slots -----------------------------------------------------------------------------

void RegMapEditor::slt_treeviewItemSelect(QModelIndex mdlIndx) {
    if (!mdlIndx.isValid()) return;
    bool ok = false;
    const int row = mdlIndx.data(kRowRole).toInt(&ok);
    // Items without a row role, or with a row beyond the current map, are ignored; a field index
    // past the register's fields falls back to the whole register.
    if (!ok || row < 0 || row >= m_map.regList.size()) return;
    int field = mdlIndx.data(kFieldRole).toInt();
    if (field >= m_map.regList[row].fields.size()) field = -1;
    select(row, field, true);
}

void RegMapEditor::slt_tableviewItemSelect(QModelIndex mdlIndx) {
    // Only value-row cells carry field keys; bit-number cells and cells of no field are ignored.
    if (!mdlIndx.isValid() || mdlIndx.row() != 1) return;
    const uint32_t key = mdlIndx.data(kKeyRole).toUInt();
    if (!(key & fieldKeyFlag) || key == noSelectionKey) return;
    bool rowOk = false;
    bool fieldOk = false;
    const int row = mdlIndx.data(kRowRole).toInt(&rowOk);
    const int field = mdlIndx.data(kFieldRole).toInt(&fieldOk);
    if (!rowOk || !fieldOk || row < 0 || row >= m_map.regList.size() || field < 0 ||
        field >= m_map.regList[row].fields.size())
        return;
    select(row, field, true);
}

// The value is drawn as the selected register's, whatever register it came from; it is ignored
// when no map is loaded.
void RegMapEditor::slt_registerRead(uint16_t value) {
    if (m_map.regList.isEmpty()) return;
    showValue(value);
}

void RegMapEditor::slt_setFieldClicked() {
    const RegRecord* reg = selectedRegister();
    if (!reg || m_field < 0 || !reg->isAccessible()) return;
    const FieldDef& f = reg->fields[m_field];

    // The entry is hex without "0x". A sign is refused before parsing, and empty or bad text only
    // clears the entry, so nothing is written.
    const QString text = m_entry->text().trimmed();
    bool ok = !text.startsWith('-') && !text.startsWith('+');
    const uint64_t entered = ok ? text.toULongLong(&ok, 16) : 0;
    if (!ok) {
        m_entry->clear();
        return;
    }

    const uint8_t address = uint8_t(reg->regAddress);
    uint16_t base = 0;
    if (m_otpMode) {
        base = m_currentValue;
    } else if (!knownValue(*reg, base)) {
        // No value of this register yet: read it first, merge into nothing else.
        requestRead(*reg);
        // A read answered over a direct connection has updated the cache by the time emit returns.
        // The selection is fetched again because those handlers run first; if nothing is cached,
        // nothing is written.
        reg = selectedRegister();
        if (!reg || !knownValue(*reg, base)) {
            setStatus(QString::asprintf("0x%02X could not be read: nothing was written.", address));
            return;
        }
    }
    m_entry->clear();
    // The entered value is cut to the field's width, e.g. base 0xB4, pos 4, size 4 and entry 0x3
    // give 0x34, and entry 0x1F would give 0xF in that field.
    const uint16_t value = uint16_t(regfield::insert(base, f.fieldPos, f.fieldSize, entered));
    const uint8_t size = reg->registerSize;
    // Each write is followed by its read-back of the same form. In OTP mode there is no read-back,
    // and the display takes the merged value directly.
    emit sig_WriteRegister(address, value);
    if (!m_otpMode) emit sig_readRegister(address);
    emit sig_WriteRegisterSized(address, value, size);
    if (!m_otpMode) {
        emit sig_readRegisterSized(address, size);
    } else {
        slt_registerRead(value);
    }
}

void RegMapEditor::slt_readButtonPressed() {
    const RegRecord* reg = selectedRegister();
    if (!reg || !reg->isAccessible()) return;
    // Shows whatever is known once the request is sent: a value that arrived during emit, the
    // cache, or "not read" until slt_commEvent answers.
    requestRead(*reg);
    uint16_t value = 0;
    if (m_otpMode)
        slt_registerRead(m_regValueCache.value(uint8_t(reg->regAddress)).value);
    else if (knownValue(*reg, value))
        showValue(value);
    else
        showUnknownValue();
}

void RegMapEditor::slt_changeDatasheetFile(QString fileN) {
    // Selection state is reset before the tree and grid are rebuilt. The value cache is kept
    // because it is keyed by device address, not by map row.
    loadMap(fileN);
    m_currentValue = 0;
    m_valueShown = false;
    m_row = -1;
    m_field = -1;
    m_selectionKey = noSelectionKey;
    m_currentRegisterSize = m_map.regList.isEmpty() ? 8 : m_map.regList.first().registerSize;
    m_registerName->clear();
    m_registerValue->clear();
    m_fieldName->clear();
    m_fieldValue->clear();
    m_description->clear();
    setStatus(QString());
    buildTree();
    buildGrid();  // the new map may be wider or narrower
    updateButtons();
    showLoadMessage();
}

// Only sets the flag; it changes how later selections, reads and Sets behave.
void RegMapEditor::slt_OTPmodeChanged(bool on) {
    m_otpMode = on;
}

// cmd 0 is a read and cmd 1 a write, going by the status texts. The cache is updated for any
// address, but the display changes only for the selected register.
void RegMapEditor::slt_commEvent(uint8_t cmd, uint8_t reg, uint8_t dataSize, uint32_t data,
                                 uint8_t commOk) {
    if (cmd != 0 && cmd != 1) return;  // register read and write only
    const RegRecord* selected = selectedRegister();
    const bool isSelected = selected && selected->isAccessible() &&
                            uint8_t(selected->regAddress) == reg && selected->regAddress <= 0xFF;
    if (!commOk) {
        // A failed write may or may not have reached the register: its last
        // value no longer counts, so the next Set reads first.
        if (cmd == 1) m_regValueCache.remove(reg);
        // A failed read keeps the cached value; only the selected register shows the error.
        if (isSelected)
            setStatus(QString(cmd == 0 ? "Reading %1 failed." : "Writing %1 failed.")
                          .arg(hexAddress(*selected)));
        return;
    }
    // The transfer size picks the width and mask, e.g. dataSize 12 with data 0x1ABC keeps 0x1ABC
    // as 16 bits, and dataSize 8 keeps 0xBC. Sizes above 16 drop the cache entry.
    const uint8_t width = dataSize <= 8 ? 8 : dataSize <= 16 ? 16 : 0;
    const uint16_t value = uint16_t(width == 8 ? data & 0xFF : data & 0xFFFF);
    if (width == 0)
        m_regValueCache.remove(reg);
    else
        m_regValueCache.insert(reg, {value, width});
    // Another width's transfer at this address (a byte read of a 16-bit
    // register, say) says nothing about the register as the map describes it.
    if (isSelected && width == accessWidth(*selected)) {
        setStatus(QString());
        showValue(value);
    }
}
