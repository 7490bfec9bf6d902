// The "Log" page: every transfer the facade announces (SystemManager::
// sig_commEvent), newest first, and a prompt whose lines go to the main
// window's command handling. Rows of the periodic read-all (auto-read) are
// marked as such and hidden while the "Hide auto-read rows" switch is on (the
// default), so that the user's own transfers stay readable; at most kMaxRows
// rows of each kind are kept. The rows shown export to CSV.
#pragma once
#include <QPoint>
#include <QString>
#include <QWidget>
#include <cstdint>

class QAbstractItemModel;
class QMenu;
class QSortFilterProxyModel;
class QStandardItemModel;

namespace Ui {
class CommLog;
}

class CommLog : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kMaxRows = 399;

    explicit CommLog(bool promptEnabled, QWidget* parent = nullptr);
    ~CommLog() override;

    // Every row kept, auto-read rows included; the table shows shownModel().
    QStandardItemModel* model() const { return m_model; }
    QAbstractItemModel* shownModel() const;
    // True for a row of model() recorded during an auto-read sweep.
    bool isAutoReadRow(int row) const;
    void setHideAutoRead(bool hide);
    bool hidesAutoRead() const;
    // The rows shown, oldest first, as CSV: a header line "time,command,
    // register,data,result", then one line per row (time in ISO 8601 with
    // milliseconds and the UTC offset). Fields are quoted where CSV needs it.
    QString csvText() const;
    // Writes csvText() to path through a temporary file; on failure any file
    // already there stays as it was and error says why.
    bool exportCsv(const QString& path, QString* error = nullptr);
    // One CSV field as written: quoted, quotes doubled, when it needs it.
    static QString csvField(const QString& text);
    // The context menu's actions, "Clear Log" and "Copy Selection".
    QMenu* contextMenu() const { return m_menu; }
    // The selected cells as copied: a line break before each row, tabs between cells.
    QString selectionText() const;

  signals:
    void sig_commandSend(QString command);

  public slots:
    void slt_commEvent(uint8_t cmd, uint8_t reg, uint8_t dataSize, uint32_t data, uint8_t commOk);
    void slt_commPromptEvent();
    void slt_logContextMenu(QPoint pos);
    void slt_ctrlA();
    void slt_ctrlC();
    // The auto-read's read-all begins (true) or ends (false): the transfers in
    // between are auto-read rows.
    void slt_autoReadSweep(bool running);

  private:
    void clearLog();
    void exportCsvDialog();

    Ui::CommLog* ui;
    QStandardItemModel* m_model;
    QSortFilterProxyModel* m_shown;
    QMenu* m_menu;
    bool m_promptEnabled;
    bool m_inAutoReadSweep = false;
    int m_autoReadRows = 0;
};
