// The console widget, the "Log" page and the "Debug" page.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>

#include "AppTestSupport.h"
#include "AppValues.h"
#include "CommLog.h"
#include "ConsoleBox.h"
#include "DeviceAccess.h"
#include "I2CCommand.h"
#include "SystemManager.h"
#include "processCommand.h"

namespace {

// Finds the console's output box by object name; returns null if no child has that name.
QTextEdit* output(ConsoleBox* console) {
    return console->findChild<QTextEdit*>("textEdit");
}
QLineEdit* input(ConsoleBox* console) {
    return console->findChild<QLineEdit*>("lineEdit");
}

// One output line: its text and the foreground colour of its first character.
struct Line {
    QString text;
    QColor colour;
};

// The console's last `n` lines with their colours, oldest first.
std::vector<Line> lastLines(ConsoleBox* console, int n) {
    std::vector<Line> lines;
    // Walks back from the last block for at most n blocks, or until the document's first block.
    // Inserting at the front keeps the result oldest first.
    for (QTextBlock b = output(console)->document()->lastBlock(); b.isValid() && n-- > 0;
         b = b.previous()) {
        // An empty block has no fragment to read, so its own character format gives the colour;
        // otherwise the first fragment's format does.
        const QColor colour = b.begin().atEnd()
                                  ? b.charFormat().foreground().color()
                                  : b.begin().fragment().charFormat().foreground().color();
        lines.insert(lines.begin(), {b.text(), colour});
    }
    return lines;
}

// Types the text into the input line and presses Return, as a user would.
void enter(ConsoleBox* console, const QString& text) {
    QTest::keyClicks(input(console), text);
    QTest::keyClick(input(console), Qt::Key_Return);
}

// ---- ConsoleBox -------------------------------------------------------------------

class Console : public ::testing::Test {
  protected:
    QApplication& app = apptest::app();  // before any widget
    ConsoleBox console;
};

TEST_F(Console, StartsWithEmptyLinesAndEchoesEnteredLinesInBlack) {
    QTextDocument* doc = output(&console)->document();
    // A new console already holds kBlankLines empty blocks, and its output cannot be edited.
    EXPECT_EQ(doc->blockCount(), ConsoleBox::kBlankLines);
    EXPECT_TRUE(doc->toPlainText().trimmed().isEmpty());
    EXPECT_TRUE(output(&console)->isReadOnly());

    // The spy must exist before the key presses to record the signal.
    QSignalSpy entered(&console, &ConsoleBox::sig_commandEntered);
    enter(&console, "readbyte 2a <b>10</b>");
    ASSERT_EQ(entered.count(), 1);
    EXPECT_EQ(entered[0][0].toString(), "readbyte 2a <b>10</b>");
    EXPECT_TRUE(input(&console)->text().isEmpty());
    const auto lines = lastLines(&console, 1);
    EXPECT_EQ(lines[0].text, "readbyte 2a <b>10</b>");  // shown as typed, never as markup
    EXPECT_EQ(lines[0].colour, QColor(Qt::black));

    QTest::keyClick(input(&console), Qt::Key_Return);  // empty: nothing happens
    EXPECT_EQ(entered.count(), 1);
    // The one block beyond kBlankLines is the echo of the first line. The empty Return added no
    // block and put nothing into history.
    EXPECT_EQ(doc->blockCount(), ConsoleBox::kBlankLines + 1);
    EXPECT_EQ(console.history(), QStringList{"readbyte 2a <b>10</b>"});
}

TEST_F(Console, AppendTextColoursAndContinuesLines) {
    // Without the third argument each call starts a new line. Passing true continues the last
    // line, so " more" joins "\tff".
    console.appendText("\tReadByte failed.", Qt::red);
    console.appendText("\tff", Qt::blue);
    console.appendText(" more", Qt::blue, true);
    const auto lines = lastLines(&console, 2);
    EXPECT_EQ(lines[0].text, "\tReadByte failed.");
    EXPECT_EQ(lines[0].colour, QColor(Qt::red));
    EXPECT_EQ(lines[1].text, "\tff more");
    EXPECT_EQ(lines[1].colour, QColor(Qt::blue));
}

TEST_F(Console, HistoryKeepsTheNewest101AndWalksWithUpAndDown) {
    // 105 entries against a cap of 101 drop the oldest four, c0 to c3. That leaves c104 first and
    // c4 last, newest first.
    for (int i = 0; i < 105; ++i) enter(&console, QString("c%1").arg(i));
    ASSERT_EQ(console.history().size(), ConsoleBox::kMaxHistory);
    EXPECT_EQ(console.history().first(), "c104");
    EXPECT_EQ(console.history().last(), "c4");

    ConsoleBox fresh;
    // A separate console, so the walk starts from a fresh history and position.
    for (const char* line : {"A", "B", "C"}) enter(&fresh, line);
    // Up shows the entry at the position, then steps older; Down steps newer, then shows.
    const std::vector<std::pair<Qt::Key, QString>> walk = {
        {Qt::Key_Up, "C"},   {Qt::Key_Up, "B"},   {Qt::Key_Up, "A"},   {Qt::Key_Up, "A"},
        {Qt::Key_Down, "B"}, {Qt::Key_Down, "C"}, {Qt::Key_Down, "C"},
    };
    // Up at the oldest entry keeps showing A, and Down at the newest keeps showing C.
    for (const auto& [key, shown] : walk) {
        QTest::keyClick(input(&fresh), key);
        EXPECT_EQ(input(&fresh)->text(), shown);
    }
    enter(&fresh, "");  // Return with "C" shown re-enters it and resets the position
    // The re-entered line goes to the front of history.
    EXPECT_EQ(fresh.history().first(), "C");
    QTest::keyClick(input(&fresh), Qt::Key_Up);
    // After the reset, Up starts again at the newest entry.
    EXPECT_EQ(input(&fresh)->text(), "C");

    ConsoleBox empty;
    // With no history, Up and Down leave the input empty.
    QTest::keyClick(input(&empty), Qt::Key_Up);
    QTest::keyClick(input(&empty), Qt::Key_Down);
    EXPECT_TRUE(input(&empty)->text().isEmpty());
}

// ---- CommLog -----------------------------------------------------------------------

class Log : public ::testing::Test {
  protected:
    // Cell texts of row r of the full model, which keeps every row whether it is shown or hidden.
    QStringList row(int r) const {
        QStringList cells;
        for (int c = 0; c < 5; ++c) cells << log.model()->item(r, c)->text();
        return cells;
    }
    // Emits the signal that transfers raise, so rows appear without any adapter.
    void event(uint8_t cmd, uint8_t reg, uint8_t size, uint32_t data, uint8_t ok) {
        emit SystemManager::instance()->sig_commEvent(cmd, reg, size, data, ok);
    }
    QTableView* view() const { return log.findChild<QTableView*>(); }
    // Finds a context-menu action by its visible text; returns nullptr if no action has that text.
    QAction* action(const QString& text) const {
        for (QAction* a : log.contextMenu()->actions())
            if (a->text() == text) return a;
        return nullptr;
    }
    QApplication& app = apptest::app();  // before any widget
    // true gives the log its command prompt; a CommLog built with false sends nothing from its
    // prompt.
    CommLog log{true};
};

TEST_F(Log, RowsShowTheTransferNewestFirst) {
    QStringList headers;
    for (int c = 0; c < 5; ++c) headers << log.model()->horizontalHeaderItem(c)->text();
    EXPECT_EQ(headers, (QStringList{"Time", "CMD", "Register", "Data", "Result"}));

    struct Case {
        uint8_t cmd, reg, size;
        uint32_t data;
        uint8_t ok;
        QStringList cells;  // CMD, Register, Data, Result
    };
    // Size 8 gives Byte names with two data digits, so 0x1FF shows as 0xFF. Sizes 16 and 9 give
    // Word names, and 24 and 32 give DWord names, all with four data digits, so 0x123456 shows as
    // 0x3456 and 0x7 as 0x0007. Command 7 has no name and shows as Unknown.
    const std::vector<Case> cases = {
        {0, 0x05, 16, 0x1234, 1, {"ReadWord", "0x05", "0x1234", "OK"}},
        {0, 0x05, 24, 0x123456, 0, {"ReadDWord", "0x05", "0x3456", "FAIL"}},
        {1, 0x10, 8, 0x1FF, 1, {"WriteByte", "0x10", "0xFF", "OK"}},
        {1, 0xAB, 9, 0x7, 1, {"WriteWord", "0xAB", "0x0007", "OK"}},
        {1, 0x00, 32, 0, 0, {"WriteDWord", "0x00", "0x0000", "FAIL"}},
        {4, 1, 8, 2, 1, {"ReadSPI", "0x01", "0x02", "OK"}},
        {5, 1, 8, 2, 1, {"WriteSPI", "0x01", "0x02", "OK"}},
        {10, 5, 8, 1, 1, {"WriteGPIO", "0x05", "0x01", "OK"}},
        {11, 5, 8, 0, 0, {"ReadGPIO", "0x05", "0x00", "FAIL"}},
        {7, 0, 8, 0, 1, {"Unknown", "0x00", "0x00", "OK"}},
    };
    for (const Case& c : cases) {
        event(c.cmd, c.reg, c.size, c.data, c.ok);
        // Row 0 is always the newest event, so each case checks the row it just added.
        const QStringList cells = row(0);
        // The time cell shows hours, minutes and seconds only.
        EXPECT_TRUE(QRegExp("\\d\\d:\\d\\d:\\d\\d").exactMatch(cells[0])) << cells[0].toStdString();
        EXPECT_EQ(cells.mid(1), c.cells) << c.cells.join(' ').toStdString();
        for (int col = 0; col < 5; ++col)
            EXPECT_FALSE(log.model()->item(0, col)->flags() & Qt::ItemIsEditable);
    }
    EXPECT_EQ(log.model()->rowCount(), static_cast<int>(cases.size()));
    // The first case is now the oldest and sits in the last row.
    EXPECT_EQ(row(cases.size() - 1)[1], "ReadWord");
}

TEST_F(Log, KeepsAtMost399Rows) {
    // The register is i cut to a byte, so the newest, event 499, shows 499 - 256 = 243 = 0xF3.
    // With 399 rows kept, events 0 to 100 are dropped, and the oldest left is event 101 = 0x65.
    for (int i = 0; i < 500; ++i) event(0, static_cast<uint8_t>(i), 8, i & 0xFF, 1);
    ASSERT_EQ(log.model()->rowCount(), CommLog::kMaxRows);
    EXPECT_EQ(row(0)[2], "0xF3");                      // event 499
    EXPECT_EQ(row(CommLog::kMaxRows - 1)[2], "0x65");  // event 101
}

TEST_F(Log, CopiesSelectedRowsAsTabSeparatedLinesAndClears) {
    for (uint8_t reg : {1, 2, 3}) event(1, reg, 8, reg, 1);
    // Rows 0 and 2 are selected: the newest (register 3) and the oldest (register 1).
    view()->selectRow(0);
    view()->selectionModel()->select(log.model()->index(2, 0),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
    action("Copy Selection")->trigger();
    // Each copied row is preceded by a newline and its cells are joined by tabs, so two rows give
    // two newlines and no trailing one.
    const QString expected = "\n" + row(0).join('\t') + "\n" + row(2).join('\t');
    EXPECT_EQ(QApplication::clipboard()->text(), expected);
    EXPECT_TRUE(expected.contains("\tWriteByte\t0x03\t0x03\tOK\n"));

    // The Ctrl+A and Ctrl+C slots can be called directly; three rows give three newlines.
    log.slt_ctrlA();
    EXPECT_EQ(view()->selectionModel()->selectedRows().size(), 3);
    log.slt_ctrlC();
    EXPECT_EQ(QApplication::clipboard()->text().count('\n'), 3);

    // Clear Log empties the model even with no selection.
    view()->clearSelection();
    action("Clear Log")->trigger();
    EXPECT_EQ(log.model()->rowCount(), 0);
}

TEST_F(Log, ShortcutsWorkFromTheKeyboard) {
    event(1, 1, 8, 1, 1);
    event(1, 2, 8, 2, 1);
    // Key shortcuts reach the view only in an active window, so the log is shown and activated,
    // and the test waits for that before the key presses.
    log.show();
    QApplication::setActiveWindow(&log);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&log));
    view()->setFocus();
    QTest::keyClick(view(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(view()->selectionModel()->selectedRows().size(), 2);
    QTest::keyClick(view(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text().count('\n'), 2);
}

TEST_F(Log, PromptSendsItsLineAndKeepsIt) {
    QLineEdit* prompt = log.findChild<QLineEdit*>("lineEdit_command");
    QSignalSpy sent(&log, &CommLog::sig_commandSend);
    QTest::keyClicks(prompt, "readregister 2");
    QTest::keyClick(prompt, Qt::Key_Return);
    ASSERT_EQ(sent.count(), 1);
    EXPECT_EQ(sent[0][0].toString(), "readregister 2");
    // Unlike the console's input line, the prompt keeps its text after sending.
    EXPECT_EQ(prompt->text(), "readregister 2");

    CommLog noPrompt(false);
    QSignalSpy none(&noPrompt, &CommLog::sig_commandSend);
    // Without a prompt, the prompt slot emits nothing.
    noPrompt.slt_commPromptEvent();
    EXPECT_EQ(none.count(), 0);
}

TEST_F(Log, AutoReadRowsAreHiddenByDefaultAndNeverCrowdOutTheOwnRows) {
    QCheckBox* hide = log.findChild<QCheckBox*>("cb_hideAutoRead");
    ASSERT_NE(hide, nullptr);
    EXPECT_TRUE(hide->isChecked());
    event(1, 0x10, 8, 0x3C, 1);  // the user's write
    // Events between slt_autoReadSweep(true) and slt_autoReadSweep(false) are recorded as
    // auto-read rows.
    log.slt_autoReadSweep(true);
    // 500 auto-read events against their own cap of kMaxRows leave 399 of them, next to the two
    // own rows.
    for (int i = 0; i < 500; ++i) event(0, static_cast<uint8_t>(i % 47), 8, 0, 1);
    log.slt_autoReadSweep(false);
    event(0, 0x10, 8, 0x3C, 1);  // ... and its read-back

    // All kept (each kind up to its cap), only the own rows shown.
    EXPECT_EQ(log.model()->rowCount(), 2 + CommLog::kMaxRows);
    ASSERT_EQ(log.shownModel()->rowCount(), 2);
    EXPECT_EQ(log.shownModel()->index(0, 1).data().toString(), "ReadByte");
    EXPECT_EQ(log.shownModel()->index(1, 1).data().toString(), "WriteByte");
    log.slt_ctrlA();
    log.slt_ctrlC();
    EXPECT_EQ(QApplication::clipboard()->text().count('\n'), 2);

    hide->setChecked(false);
    EXPECT_FALSE(log.hidesAutoRead());
    EXPECT_EQ(log.shownModel()->rowCount(), 2 + CommLog::kMaxRows);
    // With nothing hidden, row 0 is the newest own row, the read-back, and row 1 is the last
    // auto-read event.
    EXPECT_FALSE(log.isAutoReadRow(0));
    EXPECT_TRUE(log.isAutoReadRow(1));
    // Setting the flag in code updates the check box as well.
    log.setHideAutoRead(true);
    EXPECT_TRUE(hide->isChecked());
    EXPECT_EQ(log.shownModel()->rowCount(), 2);

    // Own rows keep their own cap too, and Clear Log forgets both kinds.
    for (int i = 0; i < 450; ++i) event(1, 1, 8, 1, 1);
    // The 450 new own rows leave 399 own rows; with the 399 auto-read rows, the model holds 798.
    EXPECT_EQ(log.shownModel()->rowCount(), CommLog::kMaxRows);
    EXPECT_EQ(log.model()->rowCount(), 2 * CommLog::kMaxRows);
    // Clear Log empties both kinds, so the single auto-read row added next is the whole model and
    // is hidden from view.
    action("Clear Log")->trigger();
    log.slt_autoReadSweep(true);
    event(0, 0, 8, 0, 1);
    log.slt_autoReadSweep(false);
    EXPECT_EQ(log.model()->rowCount(), 1);
    EXPECT_EQ(log.shownModel()->rowCount(), 0);
}

TEST_F(Log, ExportsTheShownRowsAsCsvOldestFirst) {
    event(1, 0x10, 8, 0x3C, 1);
    log.slt_autoReadSweep(true);
    event(11, 3, 8, 1, 1);
    log.slt_autoReadSweep(false);
    event(0, 0x05, 16, 0x1234, 0);

    // The export covers only the shown rows, oldest first. It has a header and a newline after
    // every row, so splitting yields an empty last element.
    QStringList lines = log.csvText().split('\n');
    ASSERT_EQ(lines.size(), 4) << qPrintable(log.csvText());  // header, 2 rows, end
    EXPECT_EQ(lines[0], "time,command,register,data,result");
    // An ISO 8601 date and time with milliseconds and a Z or offset suffix.
    const QRegularExpression time(
        "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d),");
    EXPECT_TRUE(time.match(lines[1]).hasMatch()) << qPrintable(lines[1]);
    EXPECT_TRUE(lines[1].endsWith(",WriteByte,0x10,0x3C,OK")) << qPrintable(lines[1]);
    EXPECT_TRUE(lines[2].endsWith(",ReadWord,0x05,0x1234,FAIL")) << qPrintable(lines[2]);
    // The time is the row's own, the one the table shows.
    EXPECT_EQ(lines[2].mid(11, 8), log.shownModel()->index(0, 0).data().toString());
    EXPECT_EQ(lines[3], "");

    // Showing auto-read rows puts the ReadGPIO row between the other two.
    log.setHideAutoRead(false);
    lines = log.csvText().split('\n');
    ASSERT_EQ(lines.size(), 5);
    EXPECT_TRUE(lines[2].endsWith(",ReadGPIO,0x03,0x01,OK")) << qPrintable(lines[2]);

    // A field is quoted when it holds a comma, quote, newline or carriage return, and each quote
    // inside it is doubled. Other fields, the empty one included, are written as they are.
    const std::pair<QString, QString> fields[] = {
        {"OK", "OK"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
        {"", ""},
    };
    for (const auto& [text, written] : fields) EXPECT_EQ(CommLog::csvField(text), written);

    // Written whole or not at all.
    QTemporaryDir dir;
    const QString file = dir.filePath("log.csv");
    QString error;
    // exportCsv writes exactly csvText, UTF-8 encoded. On failure it returns false with a message
    // in error.
    ASSERT_TRUE(log.exportCsv(file, &error)) << qPrintable(error);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), log.csvText());
    // A path in a folder that does not exist fails with a message.
    EXPECT_FALSE(log.exportCsv(dir.filePath("no/such/folder/log.csv"), &error));
    EXPECT_FALSE(error.isEmpty());
}

// ---- I2CCommand ----------------------------------------------------------------------

class Debug : public ::testing::Test {
  protected:
    // Buttons take the device address from AppValues, here 0x2A, which they write as 2a.
    void SetUp() override { AppValues::setDeviceAddress(0x2A); }
    template <typename T>
    T* w(const char* name) const {
        // EXPECT_NE records an absent widget as a failure without stopping the test.
        T* widget = page.findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    // Clicks and returns the line the page sent; checks the console showed it in black.
    QString click(const char* button) {
        // The spy is made before the click so it catches the signal.
        QSignalSpy sent(&page, &I2CCommand::sig_commandEntered);
        const QTextDocument* doc = output(page.console())->document();
        // Counting blocks before the click tells how many lines the click added, and the first of
        // them is the command line.
        const int before = doc->blockCount();
        w<QPushButton>(button)->click();
        EXPECT_EQ(sent.count(), 1) << button;
        // Returns an empty string on a mismatch so the caller's comparison fails without reading
        // sent[0].
        if (sent.count() != 1) return QString();
        const auto shown = lastLines(page.console(), doc->blockCount() - before);
        EXPECT_FALSE(shown.empty());
        if (shown.empty()) return QString();
        EXPECT_EQ(shown[0].text, sent[0][0].toString());
        EXPECT_EQ(shown[0].colour, QColor(Qt::black));
        return sent[0][0].toString();
    }

    // Some tests connect the adapter; disconnecting here leaves the next test unconnected.
    void TearDown() override { disconnectAdapter(); }

    // A sandbox with the virtual module; tests connect to it only when they call connectAdapter.
    apptest::Sandbox sandbox{"module"};
    I2CCommand page;
};

TEST_F(Debug, ButtonsComposeCommandLines) {
    w<QSpinBox>("spinBox_reg")->setValue(0x10);
    w<QSpinBox>("spinBox_data")->setValue(0xFF);
    w<QSpinBox>("spinBox_dataByte")->setValue(0x5A);
    w<QSpinBox>("spinBox_returnBytes")->setValue(2);
    w<QLineEdit>("lineEdit_writeData")->setText("01 02");
    w<QLineEdit>("lineEdit_spiData")->setText("a5 5a 0f");
    // Register and data come from their spin boxes in lowercase hex. SendRaw takes its reply count
    // from spinBox_returnBytes. WRBytes takes its write count from the number of parts in
    // lineEdit_writeData (two) and its read count from spinBox_returnBytes (two).
    const std::vector<std::pair<const char*, QString>> cases = {
        {"pushButton_Start", "I2CStart"},
        {"pushButton_Stop", "I2CStop"},
        {"pushButton_RStart", "I2CRepeatedStart"},
        {"pushButton_writeByte", "WriteByte 2a 10 ff"},
        {"pushButton_writeWord", "WriteWord 2a 10 ff"},
        {"pushButton_readByte", "ReadByte 2a 10"},
        {"pushButton_readWord", "ReadWord 2a 10"},
        {"pushButton_sendRaw", "SendRaw 2 01 02"},
        {"pushButton_WRBytes", "WRBytes 2a 2 2 01 02"},
        {"pushButton_Write8", "Write8 5a"},
        {"pushButton_readAck", "Receive8 1"},
        {"pushButton_readNack", "Receive8 0"},
        {"pushButton_csAssert", "spiCsAssert"},
        {"pushButton_csDeassert", "spiCsDeassert"},
        {"pushButton_spiTransfer", "spiTransfer 3 a5 5a 0f"},
    };
    for (const auto& [button, line] : cases) EXPECT_EQ(click(button), line);

    // Parts are counted at every single blank, empty ones included; counts are hexadecimal.
    w<QLineEdit>("lineEdit_writeData")->setText("01  02");
    // "01  02" splits into three parts at its two blanks, one of them empty, so the count is 3 and
    // the text goes out unchanged.
    EXPECT_EQ(click("pushButton_WRBytes"), "WRBytes 2a 3 2 01  02");
    w<QLineEdit>("lineEdit_writeData")->setText("0 1 2 3 4 5 6 7 8 9 a b");
    w<QSpinBox>("spinBox_returnBytes")->setValue(16);
    // Twelve parts give the write count c, and 16 returned bytes give 10, both in hex.
    EXPECT_EQ(click("pushButton_WRBytes"), "WRBytes 2a c 10 0 1 2 3 4 5 6 7 8 9 a b");
    AppValues::setDeviceAddress(0x2C);
    w<QSpinBox>("spinBox_reg")->setValue(0x1234);
    // Address and register follow the current values, so 0x2C and 0x1234 give 2c 1234.
    EXPECT_EQ(click("pushButton_readWord"), "ReadWord 2c 1234");
}

TEST_F(Debug, FieldsTakeOnlyHexAndTheCsPinStaysInRange) {
    QLineEdit* raw = w<QLineEdit>("lineEdit_writeData");
    EXPECT_TRUE(raw->text().isEmpty());
    // Characters other than hex digits and blanks are dropped as they are typed: g, Z and x go,
    // leaving "01 2".
    QTest::keyClicks(raw, "0g1 Z2x");
    EXPECT_EQ(raw->text(), "01 2");
    QTest::keyClicks(w<QLineEdit>("lineEdit_spiData"), "fF-0");
    // The SPI field drops the minus the same way and keeps both cases of f.
    EXPECT_EQ(w<QLineEdit>("lineEdit_spiData")->text(), "fF0");

    QSpinBox* cs = w<QSpinBox>("spinBox_CSPin");
    EXPECT_EQ(cs->value(), 9);
    QSignalSpy sent(&page, &I2CCommand::sig_commandEntered);
    // 0xA is 10, above the spin box's range, so the value stays at its maximum of 9. Since the
    // value did not change, no command is sent.
    cs->setValue(0xA);
    EXPECT_EQ(cs->value(), 9);
    EXPECT_EQ(sent.count(), 0);
    // A change within range sends spiCsPin with the new pin at once.
    cs->setValue(5);
    ASSERT_EQ(sent.count(), 1);
    EXPECT_EQ(sent[0][0].toString(), "spiCsPin 5");
}

TEST_F(Debug, RepliesFromAnySourceShowInBlueOrRed) {
    // The main window's role: lines from the page go on to the interpreter.
    QObject::connect(&page, &I2CCommand::sig_commandEntered, processCommand::instance(),
                     &processCommand::slt_commandHandler);
    w<QSpinBox>("spinBox_reg")->setValue(0x10);
    w<QSpinBox>("spinBox_data")->setValue(0xFF);

    // Before connectAdapter the read fails, and the failure reply shows in red under the command.
    click("pushButton_readByte");  // not connected yet
    auto lines = lastLines(page.console(), 2);
    EXPECT_EQ(lines[0].text, "ReadByte 2a 10");
    EXPECT_EQ(lines[1].text, "\tReadByte failed.");
    EXPECT_EQ(lines[1].colour, QColor(Qt::red));

    ASSERT_TRUE(connectAdapter());
    click("pushButton_writeByte");
    lines = lastLines(page.console(), 2);
    EXPECT_EQ(lines[0].text, "WriteByte 2a 10 ff");
    EXPECT_EQ(lines[0].colour, QColor(Qt::black));
    // A successful write replies with an empty text, which still shows as a blue line.
    EXPECT_EQ(lines[1].text, "");
    EXPECT_EQ(lines[1].colour, QColor(Qt::blue));

    // A typed line is handed on unchanged; its reply follows it.
    QSignalSpy sent(&page, &I2CCommand::sig_commandEntered);
    enter(page.console(), "readbyte 2a 10");
    ASSERT_EQ(sent.count(), 1);
    EXPECT_EQ(sent[0][0].toString(), "readbyte 2a 10");
    lines = lastLines(page.console(), 2);
    EXPECT_EQ(lines[0].text, "readbyte 2a 10");
    EXPECT_EQ(lines[1].text, "\tff");
    EXPECT_EQ(lines[1].colour, QColor(Qt::blue));

    // Lines from elsewhere (a script, the log's prompt) reply here too.
    processCommand::instance()->slt_commandHandler("echo from a script");
    EXPECT_EQ(lastLines(page.console(), 1)[0].text, "\tfrom a script");
}

TEST_F(Debug, Write8BitsShowsTheAcknowledgeTheAdapterReports) {
    QObject::connect(&page, &I2CCommand::sig_commandEntered, processCommand::instance(),
                     &processCommand::slt_commandHandler);
    ASSERT_TRUE(connectAdapter());
    // Each case brackets one Write8 with START and STOP. The colour follows the reply's success
    // flag: blue for ACK, red for NACK.
    const struct {
        int byte;
        const char* reply;
        Qt::GlobalColor colour;
    } cases[] = {
        {0x2A, "\tACK", Qt::blue},  // the VX7100's write address
        {0x12, "\tACK", Qt::blue},  // a register byte it takes
        {0x30, "\tNACK", Qt::red},  // nobody at 0x30
    };
    for (const auto& c : cases) {
        click("pushButton_Start");
        w<QSpinBox>("spinBox_dataByte")->setValue(c.byte);
        if (c.byte == 0x12) {  // after the address
            // The register byte 12 is written after the address byte 2a in the same transaction,
            // so it is acknowledged.
            w<QSpinBox>("spinBox_dataByte")->setValue(0x2A);
            click("pushButton_Write8");
            w<QSpinBox>("spinBox_dataByte")->setValue(0x12);
        }
        // arg with base 16 and no width gives lowercase hex without leading zeros, the form the
        // page sends, for example Write8 2a.
        EXPECT_EQ(click("pushButton_Write8"), QString("Write8 %1").arg(c.byte, 0, 16));
        const auto reply = lastLines(page.console(), 1)[0];
        EXPECT_EQ(reply.text, c.reply) << c.byte;
        EXPECT_EQ(reply.colour, QColor(c.colour)) << c.byte;
        // STOP ends each case, so the next case starts a fresh transaction.
        click("pushButton_Stop");
    }
}

}  // namespace
