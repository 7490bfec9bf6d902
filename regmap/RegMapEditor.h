// The "RegMap" page: a tree of the map's registers and fields, a two-row grid of
// the selected register's bits, and a small editor for one field. It does no I/O
// itself: it asks for reads and writes with its signals and learns values from
// the device facade's communication events (slt_commEvent).
//
// A field is only ever merged into the last value successfully read (or
// written) for that very register at that register's width; without one, "Set"
// reads the register first and writes nothing when the read fails.
#pragma once
#include <QHash>
#include <QModelIndex>
#include <QString>
#include <QWidget>
#include <cstdint>

#include "RegMap.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QStandardItemModel;
class QTableView;
class QTextEdit;
class QTreeView;

class RegMapEditor : public QWidget {
    Q_OBJECT
  public:
    // Selection keys carried by every tree item and bit cell (kKeyRole): bits
    // 0-7 the field's index, bits 8-15 the register's row (low 8 bits only: the
    // row itself is in kRowRole, the field's position in kFieldRole).
    static constexpr uint32_t fieldKeyFlag = 0x10000000;
    static constexpr uint32_t registerKeyFlag = 0x20000000;
    static constexpr uint32_t noSelectionKey = 0x3000FF00;
    static constexpr int kKeyRole = Qt::UserRole;
    static constexpr int kRowRole = Qt::UserRole + 1;
    static constexpr int kFieldRole = Qt::UserRole + 2;
    // Bit columns of the grid at most (wider registers show their low bits).
    static constexpr int kMaxGridBits = 64;

    explicit RegMapEditor(const QString& fileName, QWidget* parent = nullptr);

    const RegMap& regMap() const { return m_map; }
    const QVector<RegRecord>& regList() const { return m_map.regList; }
    uint8_t maxRegisterSize() const { return m_map.maxRegisterSize; }
    int gridBits() const { return m_gridBits; }
    uint32_t selectionKey() const { return m_selectionKey; }
    uint16_t currentValue() const { return m_currentValue; }
    uint8_t currentRegisterSize() const { return m_currentRegisterSize; }
    // The gathered problems of the last load; empty when it went well.
    QString loadMessage() const { return m_map.messageText(); }

  signals:
    void sig_readRegister(uint8_t address);
    void sig_WriteRegister(uint8_t address, uint16_t value);
    void sig_readRegisterSized(uint8_t address, uint8_t regSize = 8);
    void sig_WriteRegisterSized(uint8_t address, uint16_t value, uint8_t regSize = 8);

  public slots:
    void slt_treeviewItemSelect(QModelIndex mdlIndx);
    void slt_tableviewItemSelect(QModelIndex mdlIndx);
    void slt_registerRead(uint16_t value);
    void slt_setFieldClicked();
    void slt_readButtonPressed();
    void slt_changeDatasheetFile(QString fileN);
    void slt_OTPmodeChanged(bool on);
    void slt_commEvent(uint8_t cmd, uint8_t reg, uint8_t dataSize, uint32_t data, uint8_t commOk);

  private:
    struct SeenValue {
        uint16_t value = 0;
        uint8_t width = 0;  // 8 or 16: the access that produced it
    };

    void buildLayout();
    void loadMap(const QString& fileName);
    void buildTree();
    void buildGrid();
    void showLoadMessage();

    // Selects row (and field position, or -1) and shows them; reads the
    // register when asked and the register allows it.
    void select(int row, int field, bool read);
    void paintFields(int row);
    void highlightField(int row, int field);
    void showValue(uint16_t value);
    void showUnknownValue();
    void showFieldValue();
    void updateButtons();
    void setStatus(const QString& text);
    void requestRead(const RegRecord& reg);
    // The last value seen for reg at its own width.
    bool knownValue(const RegRecord& reg, uint16_t& value) const;
    const RegRecord* selectedRegister() const;
    uint32_t keyFor(int row, int field) const;

    RegMap m_map;
    QString m_fileName;
    uint32_t m_selectionKey = noSelectionKey;
    int m_row = -1;    // selected register, -1 none
    int m_field = -1;  // selected field's position in its register, -1 none
    uint16_t m_currentValue = 0;
    bool m_valueShown = false;  // the display holds a value of the selected register
    uint8_t m_currentRegisterSize = 8;
    QHash<uint8_t, SeenValue> m_regValueCache;
    bool m_otpMode = false;
    int m_gridBits = 8;

    QTreeView* m_tree = nullptr;
    QStandardItemModel* m_treeModel = nullptr;
    QTableView* m_grid = nullptr;
    QStandardItemModel* m_gridModel = nullptr;
    QLabel* m_registerName = nullptr;
    QLabel* m_registerValue = nullptr;
    QLabel* m_fieldName = nullptr;
    QLabel* m_fieldValue = nullptr;
    QLabel* m_status = nullptr;
    QLineEdit* m_entry = nullptr;
    QPushButton* m_read = nullptr;
    QPushButton* m_set = nullptr;
    QTextEdit* m_description = nullptr;
};
