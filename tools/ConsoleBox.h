// A command console: a read-only output area above a one-line input with a
// command history (Up = older, Down = newer). Entered lines are echoed in black
// and handed on through sig_commandEntered; the owner shows the replies.
#pragma once
#include <QString>
#include <QStringList>
#include <QWidget>

namespace Ui {
class ConsoleBox;
}

class ConsoleBox : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kBlankLines = 34;  // output starts at the bottom
    static constexpr int kMaxHistory = 101;

    explicit ConsoleBox(QWidget* parent = nullptr);
    ~ConsoleBox() override;

    // Appends `text` as a new paragraph, or continues the last one when
    // `insert` is set, in `colour`; the view follows the end.
    void appendText(const QString& text, Qt::GlobalColor colour, bool insert = false);

    const QStringList& history() const { return m_history; }  // newest first

  signals:
    void sig_commandEntered(QString command);

  public slots:
    void on_lineEdit_returnPressed();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void showHistoryEntry();

    Ui::ConsoleBox* ui;
    QStringList m_history;
    int m_historyPos = 0;
};
