// The "Log" page: every transfer the facade announces (SystemManager::
// sig_commEvent), newest first, at most kMaxRows rows, and a prompt whose lines
// go to the main window's command handling.
#pragma once
#include <QPoint>
#include <QString>
#include <QWidget>
#include <cstdint>

class QMenu;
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

    QStandardItemModel* model() const { return m_model; }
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

  private:
    void clearLog();

    Ui::CommLog* ui;
    QStandardItemModel* m_model;
    QMenu* m_menu;
    bool m_promptEnabled;
};
