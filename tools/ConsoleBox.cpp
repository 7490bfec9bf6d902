/*
 * Wraps a read-only text area and a one-line input into a console. The constructor pads the output
 * with blank paragraphs and watches the input's key presses. Return echoes the line, emits it and
 * records it at the front of m_history, and the event filter walks that list through m_historyPos,
 * where index 0 is the newest entry. appendText writes each output line and scrolls to the end.
 */
#include "ConsoleBox.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QTextCharFormat>
#include <QTextCursor>

#include "ui_ConsoleBox.h"

ConsoleBox::ConsoleBox(QWidget* parent) : QWidget(parent), ui(new Ui::ConsoleBox) {
    ui->setupUi(this);
    ui->textEdit->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // 33 line breaks make kBlankLines (34) empty paragraphs, so new output appears at the bottom
    // of the view and older text scrolls up.
    ui->textEdit->setPlainText(QString(kBlankLines - 1, QLatin1Char('\n')));
    ui->textEdit->moveCursor(QTextCursor::End);
    // The filter takes Up and Down before the line edit can use them to move its own cursor.
    ui->lineEdit->installEventFilter(this);
    ui->lineEdit->setPlaceholderText(
        QStringLiteral("Type a command and press Return; \"help\" lists the commands"));
}

ConsoleBox::~ConsoleBox() {
    delete ui;
}

void ConsoleBox::appendText(const QString& text, Qt::GlobalColor colour, bool insert) {
    QTextCursor cursor = ui->textEdit->textCursor();
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat format;
    format.setForeground(QColor(colour));
    // Inserted as plain text: a reply or a typed line is never read as markup.
    if (!insert) cursor.insertBlock(QTextBlockFormat(), format);
    cursor.insertText(text, format);
    ui->textEdit->setTextCursor(cursor);
    ui->textEdit->ensureCursorVisible();
}

void ConsoleBox::on_lineEdit_returnPressed() {
    const QString text = ui->lineEdit->text();
    ui->lineEdit->clear();
    if (text.isEmpty()) return;
    appendText(text, Qt::black);
    emit sig_commandEntered(text);
    while (m_history.size() >= kMaxHistory) m_history.removeLast();
    m_history.prepend(text);
    m_historyPos = 0;
}

void ConsoleBox::showHistoryEntry() {
    if (m_historyPos >= 0 && m_historyPos < m_history.size())
        ui->lineEdit->setText(m_history[m_historyPos]);
}

bool ConsoleBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->lineEdit && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Up shows the entry at m_historyPos, then steps one older, stopping at the last; with
        // three entries, successive presses show indices 0, 1, 2, 2. Returning true swallows the
        // key.
        if (key == Qt::Key_Up) {
            showHistoryEntry();
            if (m_historyPos < m_history.size() - 1) ++m_historyPos;
            return true;
        }
        if (key == Qt::Key_Down) {
            if (m_historyPos > 0) --m_historyPos;
            showHistoryEntry();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
