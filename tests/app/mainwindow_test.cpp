// The main window without an adapter: connect flow and demo question, the
// one-register read/write group, dialogs, scripts, geometry and closing.
#include "MainWindow.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <csignal>

#include "AppManager.h"
#include "AppTestSupport.h"
#include "AppValues.h"
#include "CommLog.h"
#include "ConsoleBox.h"
#include "I2CCommand.h"
#include "ScriptFile.h"
#include "SystemManager.h"
#include "frmMainPage.h"

using apptest::answerDialogs;
using apptest::Sandbox;
using apptest::waitFor;

namespace {

// Returns a "<no name>" marker instead of dereferencing null, so a missing label fails the
// comparison with a readable value rather than crashing the test.
QString labelText(const QWidget& w, const char* name) {
    const QLabel* label = w.findChild<QLabel*>(name);
    return label ? label->text() : QString("<no %1>").arg(name);
}

// The named line edit must exist. Clearing first makes the typed text the whole field, and
// keyClicks sends real key events so the window reacts to textEdited as it would to a user.
void typeInto(MainWindow& w, const char* lineEdit, const QString& text) {
    auto* edit = w.findChild<QLineEdit*>(lineEdit);
    edit->clear();
    QTest::keyClicks(edit, text);  // textEdited, as a user's typing
}

// The named button must exist; click() emits clicked synchronously, so the window's reaction has
// finished when this returns.
void click(MainWindow& w, const char* button) {
    w.findChild<QPushButton*>(button)->click();
}

// While it lives no file may grow past `bytes`: writes beyond fail as they do
// on a full disk (EFBIG in place of ENOSPC, through the same failing write).
class FullDisk {
  public:
    // Exceeding RLIMIT_FSIZE normally delivers SIGXFSZ, whose default action ends the process, so
    // it is ignored first and the write fails with EFBIG instead. Only the soft limit is lowered,
    // which leaves the hard limit in place so the destructor can raise it back.
    explicit FullDisk(rlim_t bytes) {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit holds only for the object's scope, so tests close that scope before reading the
    // file back or writing settings normally.
    ~FullDisk() { setrlimit(RLIMIT_FSIZE, &old_); }

  private:
    // The limits in force before construction, restored on destruction.
    rlimit old_{};
};

// A file that cannot be opened yields a marker that no expected content equals, so the comparison
// fails with a visible value.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Starts the window and takes it through the first connect into demo mode.
class DemoWindow : public ::testing::Test {
  protected:
    // Settings are loaded before the window is built because the window reads them on
    // construction. Without an adapter the connect flow asks "Device not found", and answering Ok
    // once enters demo mode. Any ASSERT failing here aborts the test before its body runs.
    void SetUp() override {
        AppManager::instance()->loadSettings();
        window = std::make_unique<MainWindow>();
        auto ok = answerDialogs({"&Ok"}, "Device not found");
        ASSERT_TRUE(waitFor([&] { return *ok == 1; }, 10000));
        ASSERT_TRUE(
            waitFor([&] { return labelText(*window, "statusLabelA") == "Demo Mode"; }, 2000));
    }
    // Members are destroyed in reverse order, so the window is destroyed before the sandbox that
    // holds its files.
    Sandbox box;
    std::unique_ptr<MainWindow> window;
};

}  // namespace

// The question comes twice: Retry repeats the whole connect flow, and only the second answer, Ok,
// leads to demo mode. That is why exactly two answers are expected.
TEST(MainWindowConnect, NoAdapterAsksForDemoModeAndRetries) {
    Sandbox box;
    AppManager::instance()->loadSettings();
    MainWindow w;
    EXPECT_EQ(w.windowTitle(), "6-Channel High-Current LED BL Driver");

    // Retry runs the flow again and asks again; Ok starts demo mode.
    auto answered = answerDialogs({"&Retry", "&Ok"}, "Device not found");
    // The wait is longer than in the fixture because the connect flow runs twice.
    ASSERT_TRUE(waitFor([&] { return AppValues::demoMode(); }, 15000));
    EXPECT_EQ(*answered, 2);
    EXPECT_EQ(labelText(w, "statusLabelB"), "<font color='red'>Interface Device not found");
    // The tool tip names the FTDI backend that looked.
    const QString backend = w.findChild<QLabel*>("statusLabelB")->toolTip();
    // Only the prefix is fixed; the rest of the tool tip depends on the backend that was found.
    EXPECT_TRUE(backend.startsWith("FTDI driver: ")) << qPrintable(backend);
    EXPECT_EQ(labelText(w, "statusLabelC"), "<font color='red'>EV Kit: Device not found");
    EXPECT_EQ(labelText(w, "statusLabelA"), "Demo Mode");

    // Once in demo mode a failed connect does not ask again.
    auto unexpected = answerDialogs({"&Ok"});
    // With no title filter, any dialog would be counted, so a count of zero shows that the connect
    // attempt raised no dialog at all.
    w.findChild<QAction*>("actionConnect")->trigger();
    EXPECT_EQ(*unexpected, 0);
    EXPECT_EQ(labelText(w, "statusLabelA"), "Demo Mode");
}

// Registers run from 0x00 to 0x2E. Worked example: typed "0x30" is past that range and becomes
// register 0, not the top register. The field is rewritten as "0x00", and the data label shows
// register 0's cached 0x5C.
TEST_F(DemoWindow, ReadGroupClampsTheRegister) {
    QSignalSpy reads(window.get(), &MainWindow::sig_readRegister);
    SystemManager::instance()->setCachedValue(0x00, 0x5C);
    typeInto(*window, "lineEdit_RDaddr", "0x30");
    click(*window, "pushButton_I2Cread");
    ASSERT_EQ(reads.count(), 1);
    EXPECT_EQ(reads[0][0].value<uint8_t>(), 0);
    EXPECT_EQ(window->findChild<QLineEdit*>("lineEdit_RDaddr")->text(), "0x00");
    EXPECT_EQ(labelText(*window, "label_RDdata"), "0x5C");

    // Text without a prefix is still read as hex: "2e" becomes 0x2E, which is in range and is
    // shown normalised as "0x2E".
    typeInto(*window, "lineEdit_RDaddr", "2e");
    click(*window, "pushButton_I2Cread");
    EXPECT_EQ(reads.last()[0].value<uint8_t>(), 0x2E);
    EXPECT_EQ(window->findChild<QLineEdit*>("lineEdit_RDaddr")->text(), "0x2E");
    typeInto(*window, "lineEdit_RDaddr", "xy");  // unconvertible: register 0
    click(*window, "pushButton_I2Cread");
    EXPECT_EQ(reads.last()[0].value<uint8_t>(), 0);
}

// Each case types a register and a value and clicks Write. It then checks the single write signal,
// the rewritten value field, the PEC flag afterwards, and the one read-back of the same register.
TEST_F(DemoWindow, WriteGroupClampsIsetAndFollowsPec) {
    QSignalSpy writes(window.get(), &MainWindow::sig_writeRegister);
    QSignalSpy reads(window.get(), &MainWindow::sig_readRegister);
    // writtenReg and writtenValue are the signal's arguments; shownValue is the field text after
    // the click; pecAfter is AppValues::pecEnabled() afterwards.
    struct Case {
        const char* reg;
        const char* value;
        uint8_t writtenReg, writtenValue;
        const char* shownValue;
        bool pecAfter;
    } cases[] = {
        {"04", "FF", 0x04, 0x7F, "0x7F", false},  // ISET takes 7 bits
        {"0x04", "0x80", 0x04, 0x7F, "0x7F", false},
        {"04", "7f", 0x04, 0x7F, "0x7F", false},
        {"05", "ff", 0x05, 0xFF, "0xFF", false},   // only register 0x04 is clamped
        {"02", "0x23", 0x02, 0x23, "0x23", true},  // bit 5 turns PEC on
        {"03", "0x00", 0x03, 0x00, "0x00", true},
        {"02", "0x03", 0x02, 0x03, "0x03", false},  // ... and off
    };
    // Cases run in order and PEC state carries over. 0x23 written to 0x02 turns PEC on, 0x00
    // written to 0x03 leaves it on, and 0x03 written to 0x02 turns it off again. Value "FF" or
    // "0x80" sent to 0x04 goes out as 0x7F.
    for (const Case& c : cases) {
        typeInto(*window, "lineEdit_WRaddr", c.reg);
        typeInto(*window, "lineEdit_WRdata", c.value);
        // Spies are cleared after typing and just before the click, so the counts below belong to
        // this case only.
        writes.clear();
        reads.clear();
        click(*window, "pushButton_I2Cwrite");
        ASSERT_EQ(writes.count(), 1) << c.reg << " " << c.value;
        EXPECT_EQ(writes[0][0].value<uint8_t>(), c.writtenReg);
        EXPECT_EQ(writes[0][1].value<uint8_t>(), c.writtenValue);
        EXPECT_EQ(window->findChild<QLineEdit*>("lineEdit_WRdata")->text(), c.shownValue);
        EXPECT_EQ(AppValues::pecEnabled(), c.pecAfter) << c.reg << " " << c.value;
        // The write is followed by exactly one read of the register just written.
        ASSERT_EQ(reads.count(), 1);  // read back
        EXPECT_EQ(reads[0][0].value<uint8_t>(), c.writtenReg);
    }
}

// Command names match in any case. A quoted argument keeps its inner double space. StatusMsgB with
// no argument empties label B. Empty and blank lines do nothing.
TEST_F(DemoWindow, ScriptLanguage) {
    QSignalSpy external(window.get(), &MainWindow::sig_externalCommand);
    QSignalSpy events(SystemManager::instance(), &SystemManager::sig_commEvent);

    // slt_commandSend is called directly, so each effect is checked synchronously after the call.
    window->slt_commandSend("statusmsga \"two  words here\"");
    EXPECT_EQ(labelText(*window, "statusLabelA"), "two  words here");
    EXPECT_EQ(AppValues::statusMessageA(), "two  words here");
    window->slt_commandSend("StatusMsgB");
    EXPECT_EQ(labelText(*window, "statusLabelB"), "");
    window->slt_commandSend("SETADDRESS 0x3C");
    EXPECT_EQ(AppValues::deviceAddress(), 0x3C);
    window->slt_commandSend("autoread 0");
    EXPECT_FALSE(window->findChild<QCheckBox*>("cbAutoRead")->isChecked());
    EXPECT_FALSE(frmMainPage::autoReadTimer()->isActive());
    EXPECT_FALSE(AppValues::autoRead());
    // Any nonzero argument, here 7, turns auto-read back on; the check is on the shared page
    // timer.
    window->slt_commandSend("autoread 7");
    EXPECT_TRUE(frmMainPage::autoReadTimer()->isActive());
    window->slt_commandSend("");
    window->slt_commandSend("   ");
    EXPECT_EQ(external.count(), 0);

    // Demo mode: a register write reports success and sends nothing.
    events.clear();
    // In demo mode the window handles a well-formed writeregister itself: no communication event
    // and nothing forwarded.
    window->slt_commandSend("writeregister 10 3f");
    EXPECT_EQ(events.count(), 0);
    EXPECT_EQ(external.count(), 0);

    // Lines the script language cannot take go to the interpreter as typed.
    const QStringList passed = {"writeregister 10 zz", "writeregister xx 3f", "writeregister 10",
                                "setaddress 1FF",      "autoread on",         "WriteByte 2A 02 03",
                                "readregister"};
    for (const QString& line : passed) window->slt_commandSend(line);
    ASSERT_EQ(external.count(), passed.size());
    // Forwarding keeps both order and exact text, including case.
    for (int i = 0; i < passed.size(); ++i) EXPECT_EQ(external[i][0].toString(), passed[i]);

    // readregister echoes the value (here 0: nothing answers) through the interpreter.
    external.clear();
    // A well-formed readregister is answered by forwarding an echo of the value read; with nothing
    // answering, that value is 0.
    window->slt_commandSend("readregister 2");
    ASSERT_EQ(external.count(), 1);
    EXPECT_EQ(external[0][0].toString(), "echo 0");
}

TEST_F(DemoWindow, MenuLinesAndReadAll) {
    QSignalSpy external(window.get(), &MainWindow::sig_externalCommand);
    // The two speed actions do not change the port themselves; each forwards a SetI2CSpeed line,
    // in trigger order.
    window->findChild<QAction*>("action100kHz")->trigger();
    window->findChild<QAction*>("action400kHz")->trigger();
    ASSERT_EQ(external.count(), 2);
    EXPECT_EQ(external[0][0].toString(), "SetI2CSpeed 30");
    EXPECT_EQ(external[1][0].toString(), "SetI2CSpeed 24");

    // Read All pauses auto-read around its 47 reads and resumes it.
    QSignalSpy reads(window.get(), &MainWindow::sig_readRegister);
    auto* autoRead = window->findChild<QCheckBox*>("cbAutoRead");
    // Checked before the toggle spy exists, so this change is not counted; the two toggles counted
    // are Read All's pause and resume.
    autoRead->setChecked(true);
    QSignalSpy toggles(autoRead, &QCheckBox::toggled);
    click(*window, "pushButton_readAll");
    ASSERT_EQ(reads.count(), 47);
    // Read All reads registers 0x00 to 0x2E one by one in ascending order.
    for (int r = 0; r < 47; ++r) EXPECT_EQ(reads[r][0].value<uint8_t>(), r);
    ASSERT_EQ(toggles.count(), 2);
    EXPECT_FALSE(toggles[0][0].toBool());
    EXPECT_TRUE(autoRead->isChecked());
    EXPECT_TRUE(frmMainPage::autoReadTimer()->isActive());
    EXPECT_TRUE(AppValues::autoRead());
}

TEST_F(DemoWindow, ExportedScriptOfAFreshStartAndRunningItBack) {
    SystemManager* sm = SystemManager::instance();
    // Every register gets a distinct value, 0xA0 plus its number. Worked example: register 0x0A
    // holds 0xAA and is exported as "WriteByte 2A 0A AA".
    for (int reg = 0; reg < 0x2F; ++reg) sm->setCachedValue(reg, 0xA0 + reg);
    const QString file = box.path("fresh.scr");
    // Only the 23 registers in regs are exported. The others, though cached, produce no line, and
    // 2A is the fixture's default address.
    ASSERT_TRUE(window->saveScript(file));

    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
    const int regs[] = {0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D,
                        0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x1A, 0x1B, 0x20};
    // 2 header lines plus 23 writes; the final line feed leaves an empty last element after the
    // split, giving 26.
    ASSERT_EQ(lines.size(), 2 + 23 + 1);  // ends with a line feed
    EXPECT_EQ(lines[0], "AutoRead 1");
    EXPECT_EQ(lines[1], "SetAddress 2A");
    for (int i = 0; i < 23; ++i)
        EXPECT_EQ(lines[2 + i],
                  QString::asprintf("WriteByte 2A %02X %02X", regs[i], 0xA0 + regs[i]));
    EXPECT_EQ(lines.last(), "");

    // Running it restores the switch and the address, and hands the register
    // lines to the interpreter in order.
    window->findChild<QCheckBox*>("cbAutoRead")->setChecked(false);
    // Both values are changed away from the exported ones first, so the checks after running prove
    // the script set them back.
    AppValues::setDeviceAddress(0x50);
    QSignalSpy external(window.get(), &MainWindow::sig_externalCommand);
    // AutoRead and SetAddress are handled by the window. Only the 23 WriteByte lines reach the
    // interpreter, with their text as saved.
    window->runScript(file);
    EXPECT_TRUE(window->findChild<QCheckBox*>("cbAutoRead")->isChecked());
    EXPECT_EQ(AppValues::deviceAddress(), 0x2A);
    ASSERT_EQ(external.count(), 23);
    EXPECT_EQ(external[0][0].toString(), lines[2]);
    EXPECT_EQ(external[22][0].toString(), lines[24]);
}

TEST_F(DemoWindow, ScriptFilesFailSafely) {
    const QString file = box.path("keep.scr");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The file uses CR LF endings and has an empty line in the middle, to test line splitting
        // when it runs later.
        f.write("StatusMsgA kept\r\n\r\nstatusmsgb \"crlf line\"\r\n");
    }
    // A save that cannot complete leaves no partial file and no changed file.
    EXPECT_FALSE(window->saveScript(box.path("no/such/folder/x.scr")));
    EXPECT_FALSE(QFile::exists(box.path("no/such/folder/x.scr")));
    // A save to the sandbox path with no file name also returns false.
    EXPECT_FALSE(window->saveScript(box.path("")));

    // A file that is missing or does not open runs nothing and says why.
    window->runScript(box.path("missing.scr"));
    // The status message names only the file, not its folder, and gives the reason.
    EXPECT_EQ(window->statusBar()->currentMessage(),
              "Script missing.scr was not run: no such file.");
    const QString locked = box.path("locked.scr");
    {
        QFile f(locked);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("StatusMsgA never\n");
    }
    // Owner write only, so a normal user cannot read it. The open below checks this first because
    // a root process still can, and then the case is skipped.
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::WriteOwner));
    if (!QFile(locked).open(QIODevice::ReadOnly)) {  // root reads it anyway
        window->runScript(locked);
        EXPECT_EQ(window->statusBar()->currentMessage(),
                  "Script locked.scr was not run: the file cannot be read.");
    }
    // Carriage returns are not kept in the arguments, so label A shows "kept", and the blank line
    // in between does not stop the run.
    window->runScript(file);  // CR LF lines
    EXPECT_EQ(labelText(*window, "statusLabelA"), "kept");
    EXPECT_EQ(labelText(*window, "statusLabelB"), "crlf line");
}

TEST_F(DemoWindow, AddressAndTimeoutDialogs) {
    // answerDialogs answers "Set Address" with the typed text; "3c" is read as hex 0x3C.
    auto answered = answerDialogs({"3c"}, "Set Address");
    window->findChild<QAction*>("actionSet_Address")->trigger();
    EXPECT_EQ(*answered, 1);
    EXPECT_EQ(AppValues::deviceAddress(), 0x3C);

    // Neither an unparsable entry nor Cancel changes the address, and in both cases only that one
    // dialog appears: no error box follows.
    for (const char* answer : {"zz", apptest::kCancel}) {
        answered = answerDialogs({answer}, "Set Address");
        window->findChild<QAction*>("actionSet_Address")->trigger();
        EXPECT_EQ(*answered, 1);
        EXPECT_EQ(AppValues::deviceAddress(), 0x3C) << answer;
    }

    answered = answerDialogs({"200"}, "Set Timeout");
    window->findChild<QAction*>("actionAuto_Read_Timeout")->trigger();
    EXPECT_EQ(*answered, 1);
    EXPECT_EQ(AppValues::autoReadTimeout(), 200);

    // No adapter: the scan finds nothing and the address stays.
    answered = answerDialogs({"OK"}, "Scan complete");
    // Without an adapter the scan completes, reports through "Scan complete" and leaves the
    // address as it was.
    window->findChild<QAction*>("actionScan_for_Address")->trigger();
    EXPECT_EQ(*answered, 1);
    EXPECT_EQ(AppValues::deviceAddress(), 0x3C);
}

TEST_F(DemoWindow, TheAddressShowsInBothFormsAndAnOddOneIsQuestioned) {
    auto shown = [&] {
        return labelText(*window, "label_address") + " " + labelText(*window, "label_address7");
    };
    // The 7-bit form is the 8-bit address shifted right by one: 0x2A shows as 0x15.
    EXPECT_EQ(shown(), "0x2A 0x15");
    struct Case {
        QStringList answers;  // to Set Address, then to the warning
        uint8_t address;
        const char* shown;
    } cases[] = {
        {{"3c"}, 0x3C, "0x3C 0x1E"},
        {{"15", "Use 0x2A"}, 0x2A, "0x2A 0x15"},  // taken as a 7-bit address
        {{"0x15", "Keep 0x15"}, 0x15, "0x15 0x0A"},
        {{"51", "Cancel"}, 0x15, "0x15 0x0A"},
        {{"ff", "Keep 0xFF"}, 0xFF, "0xFF 0x7F"},  // no 7-bit reading offered
    };
    // Cases depend on order: "51" then Cancel keeps 0x15 because the case before set it. An odd
    // address asks a second question. "Use 0x2A" takes 0x15 as a 7-bit address, shifted left to
    // 0x2A, while "Keep" keeps it as typed; 0x15 then shows 7-bit 0x0A.
    for (const Case& c : cases) {
        // Cleared per case so that index 0 below is this case's warning.
        apptest::answeredMessages().clear();
        auto answered = answerDialogs(c.answers, "Set Address");
        window->findChild<QAction*>("actionSet_Address")->trigger();
        EXPECT_EQ(*answered, c.answers.size()) << qPrintable(c.answers.join(' '));
        EXPECT_EQ(AppValues::deviceAddress(), c.address) << qPrintable(c.answers.join(' '));
        EXPECT_EQ(shown(), c.shown);
        // Only cases with a second answer met the odd-address warning, and each met exactly one.
        if (c.answers.size() > 1) {
            ASSERT_EQ(apptest::answeredMessages().size(), 1);
            EXPECT_TRUE(apptest::answeredMessages()[0].contains("is odd"));
        }
    }
    // The script language's SetAddress shows too.
    window->slt_commandSend("SetAddress 50");
    EXPECT_EQ(shown(), "0x50 0x28");
}

TEST(MainWindowConnect, TheDemoQuestionKeepsDeviceNotFoundInTheStatusBar) {
    Sandbox box;
    AppManager::instance()->loadSettings();
    MainWindow w;
    QString underTheQuestion;
    QTimer poll;
    // Every 20 ms the lambda waits for the "Device not found" box to be the active modal. While it
    // is open, it reads all registers as auto-read would, captures status label C, then answers
    // with the first button. This shows that reads made while the question is open do not
    // overwrite the status text.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box->windowTitle() != "Device not found") return;
        poll.stop();
        w.mainPage()->readAllRegisters();  // what the auto-read does while it is open
        underTheQuestion = labelText(w, "statusLabelC");
        box->buttons().first()->click();
    });
    poll.start(20);
    ASSERT_TRUE(waitFor([&] { return AppValues::demoMode(); }, 10000));
    EXPECT_EQ(underTheQuestion, "<font color='red'>EV Kit: Device not found");
}

TEST(MainWindowConnect, AMissingDriverLibraryIsNamedWithTheWayToGiveIt) {
    Sandbox box;
    // Points the library variable at a path that does not exist, so loading the driver fails
    // before any device search.
    setenv("TARN_FTD2XX_LIBRARY", "/nonexistent/libftd2xx.so", 1);
    AppManager::instance()->loadSettings();
    MainWindow w;
    auto ok = answerDialogs({"&Ok"}, "Device not found");
    ASSERT_TRUE(waitFor([&] { return AppValues::demoMode(); }, 10000));
    const QString text = labelText(w, "statusLabelB");
    // The status text names the variable to set and includes the "On real hardware" hint; the tool
    // tip adds the path that failed.
    EXPECT_TRUE(text.contains("TARN_FTD2XX_LIBRARY")) << qPrintable(text);
    EXPECT_TRUE(text.contains("On real hardware")) << qPrintable(text);
    const QString tip = w.findChild<QLabel*>("statusLabelB")->toolTip();
    EXPECT_TRUE(tip.contains("/nonexistent/libftd2xx.so")) << qPrintable(tip);
    EXPECT_TRUE(tip.contains("TARN_FTD2XX_LIBRARY")) << qPrintable(tip);
}

TEST_F(DemoWindow, TheLogHidesTheAutoReadRowsButNotTheUsersOwn) {
    CommLog* log = window->logPage();
    // A 100 ms interval so the wait below sees an auto-read row within 5 s.
    AppValues::setAutoReadTimeout(100);
    window->findChild<QCheckBox*>("cbAutoRead")->setChecked(true);
    ASSERT_TRUE(
        waitFor([&] { return log->model()->rowCount() > 0 && log->isAutoReadRow(0); }, 5000));
    window->findChild<QCheckBox*>("cbAutoRead")->setChecked(false);
    // Auto-read is switched off before counting, so only the Read All rows are added.
    const int shownBefore = log->shownModel()->rowCount();
    click(*window, "pushButton_readAll");  // asked for: shown
    // Read All is asked for by the user, so all 48 of the rows it adds are shown.
    EXPECT_EQ(log->shownModel()->rowCount(), shownBefore + 48);
    int own = 0;
    for (int r = 0; r < log->model()->rowCount(); ++r) own += log->isAutoReadRow(r) ? 0 : 1;
    // The shown model holds exactly the rows not marked as auto-read, and at least one hidden row
    // exists.
    EXPECT_EQ(log->shownModel()->rowCount(), own);
    EXPECT_LT(own, log->model()->rowCount());
}

// The Debug page's console, last n lines with their colours, oldest first.
std::vector<std::pair<QString, QColor>> consoleLines(MainWindow& w, int n) {
    // The Debug page's console text is reached through the single I2CCommand child and its
    // ConsoleBox.
    const QTextDocument* doc =
        w.findChild<I2CCommand*>()->console()->findChild<QTextEdit*>("textEdit")->document();
    std::vector<std::pair<QString, QColor>> lines;
    // Walks back from the last block and inserts at the front, so the result is oldest first and
    // shorter than n if the document runs out. An empty block has no fragment, so its colour comes
    // from the block's char format instead.
    for (QTextBlock b = doc->lastBlock(); b.isValid() && n-- > 0; b = b.previous())
        lines.insert(
            lines.begin(),
            {b.text(), b.begin().atEnd() ? b.charFormat().foreground().color()
                                         : b.begin().fragment().charFormat().foreground().color()});
    return lines;
}

TEST_F(DemoWindow, LinesFromThePromptMenusAndScriptsShowBeforeTheirReplies) {
    using Lines = std::vector<std::pair<QString, QColor>>;
    // Lines as sent are black; replies are tab-indented, blue on success and red on failure.
    const QColor black(Qt::black), blue(Qt::blue), red(Qt::red);
    auto* prompt = window->logPage()->findChild<QLineEdit*>("lineEdit_command");
    QTest::keyClicks(prompt, "echo from the log");
    QTest::keyClick(prompt, Qt::Key_Return);
    EXPECT_EQ(consoleLines(*window, 2),
              (Lines{{"echo from the log", black}, {"\tfrom the log", blue}}));

    // With no adapter the speed change fails, so the reply is red.
    window->findChild<QAction*>("action100kHz")->trigger();  // no adapter: it fails
    EXPECT_EQ(consoleLines(*window, 2),
              (Lines{{"SetI2CSpeed 30", black}, {"\tI2C speed change failed.", red}}));

    // The Debug console's own lines are shown once.
    ConsoleBox* console = window->findChild<I2CCommand*>()->console();
    QTest::keyClicks(console->findChild<QLineEdit*>("lineEdit"), "echo typed");
    QTest::keyClick(console->findChild<QLineEdit*>("lineEdit"), Qt::Key_Return);
    // The last three lines show the earlier failure and then the typed line once; it is not echoed
    // twice.
    EXPECT_EQ(
        consoleLines(*window, 3),
        (Lines{{"\tI2C speed change failed.", red}, {"echo typed", black}, {"\ttyped", blue}}));

    // A script: every line shown before its reply, then what ran and failed
    // (blank lines and comments are not counted).
    const QString file = box.path("mixed.scr");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(
            "# set up\n\nStatusMsgA \"running\"\necho step 1\nReadByte 2A 10\nfrobnicate\n"
            "wait 10\n");
    }
    // Seven lines in the file: the blank line is skipped and the comment is shown but not counted.
    // StatusMsgA, echo, ReadByte, frobnicate and wait make 5 run, and ReadByte and frobnicate make
    // 2 failed. StatusMsgA and wait add no reply line.
    window->runScript(file);
    EXPECT_EQ(consoleLines(*window, 10), (Lines{
                                             {"# set up", black},
                                             {"StatusMsgA \"running\"", black},
                                             {"echo step 1", black},
                                             {"\tstep 1", blue},
                                             {"ReadByte 2A 10", black},
                                             {"\tReadByte failed.", red},
                                             {"frobnicate", black},
                                             {"\tSyntax error.", red},
                                             {"wait 10", black},
                                             {"Script mixed.scr: 5 lines run, 2 failed.", red},
                                         }));
    EXPECT_EQ(window->statusBar()->currentMessage(), "Script mixed.scr: 5 lines run, 2 failed.");

    const QString good = box.path("good.scr");
    {
        QFile f(good);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("echo one\n");
    }
    // With no failures the summary is blue, and a count of one uses the singular "line".
    window->runScript(good);
    EXPECT_EQ(consoleLines(*window, 1).back(),
              std::make_pair(QString("Script good.scr: 1 line run, 0 failed."), blue));
}

TEST_F(DemoWindow, AScriptWaitShowsInTheStatusBar) {
    QString during;
    // The timer fires 100 ms into the 400 ms wait, which shows that the wait keeps the event loop
    // running; otherwise `during` would still be empty when checked.
    QTimer::singleShot(100, [&] { during = window->statusBar()->currentMessage(); });
    window->slt_commandSend("wait 400");
    EXPECT_EQ(during, "Waiting 400 ms (wait)...");
    EXPECT_EQ(window->statusBar()->currentMessage(), "");
}

TEST_F(DemoWindow, HelpSaysWhereTheDocumentIsWhenNothingOpensIt) {
    QTemporaryDir emptyPath;  // no desktop opener to be found
    const QByteArray oldPath = qgetenv("PATH");
    // PATH becomes an empty temporary folder, so no program to open the document can be found.
    qputenv("PATH", emptyPath.path().toLocal8Bit());
    apptest::answeredMessages().clear();
    auto answered = answerDialogs({"OK"}, "Help");
    window->findChild<QAction*>("actionCommand_Reference")->trigger();
    // PATH is restored before any ASSERT can return early, so a failure here cannot leave it
    // changed for later tests.
    qputenv("PATH", oldPath);
    ASSERT_EQ(*answered, 1);
    const QString text = apptest::answeredMessages().value(0);
    EXPECT_TRUE(text.contains("help.html") || text.contains("help.chm")) << qPrintable(text);
}

TEST_F(DemoWindow, IndicatorsAndIdentity) {
    // Without an adapter the pin cannot be read: unknown, not a fault.
    window->slt_errorFLTB();
    EXPECT_EQ(labelText(*window, "label_FLTB_Pin"), "<font color='grey'><b>FLTB pin</b> ?");
    EXPECT_TRUE(window->findChild<QLabel*>("label_FLTB_Pin")->toolTip().contains("unknown"));
    window->slt_okFLTB();
    EXPECT_EQ(labelText(*window, "label_FLTB_Pin"), "<font color='grey'><b>FLTB pin</b>");
    // The device ID is shown as a hex byte, while for 0x25 the revision label shows only "5".
    window->slt_devID(0x0B);
    window->slt_revID(0x25);
    EXPECT_EQ(labelText(*window, "label_devID"), "0x0B");
    EXPECT_EQ(labelText(*window, "label_revID"), "5");
    // A GPIO-read event leaves status C alone, both before and after a register event. A register
    // read with last argument 1 shows Connected, while a register write with last argument 0 shows
    // No Ack.
    window->slt_commEvent(kCommGpioRead, 3, 8, 0, 0);  // not a register transfer: no change
    window->slt_commEvent(kCommRegisterRead, 0, 8, 0, 1);
    EXPECT_EQ(labelText(*window, "statusLabelC"), "<font color='black'>EVKit: Connected");
    window->slt_commEvent(kCommGpioRead, 3, 8, 0, 0);
    EXPECT_EQ(labelText(*window, "statusLabelC"), "<font color='black'>EVKit: Connected");
    window->slt_commEvent(kCommRegisterWrite, 0, 8, 0, 0);
    EXPECT_EQ(labelText(*window, "statusLabelC"), "<font color='red'>EVKit: No Ack");
}

TEST(MainWindowGeometry, RestoredInsideTheScreenAndSavedOnClose) {
    Sandbox box;
    // The saved position lies beyond the right edge and above the top of any usual screen, so
    // restoring it must pull the window back.
    AppManager::instance()->saveWindowGeometry(QPoint(5000, -300), QSize(400, 300));
    AppManager::instance()->loadSettings();
    {
        MainWindow w;
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        EXPECT_EQ(w.size(), QSize(400, 300));
        // Size is kept and the frame is moved to fit. Worked example: with an area from x 0 to
        // 1919 and a frame 402 wide, x is 1920 - 402 = 1518 and y is the area's top.
        EXPECT_EQ(w.pos(), QPoint(area.right() + 1 - w.frameGeometry().width(), area.top()));
        AppValues::setDeviceAddress(0x08);
        AppValues::setAutoReadTimeout(300);
        // Closing writes settings; the window goes out of scope before the ini file is read back.
        w.close();
    }
    QSettings ini(box.path("VX7100.ini"), QSettings::IniFormat);
    // The address is stored as "0x" and two hex digits.
    EXPECT_EQ(ini.value("Device/Address").toString(), "0x08");
    EXPECT_EQ(ini.value("Application/autoreadTimeout").toInt(), 300);
    EXPECT_TRUE(ini.value("Application/windowSize").toSize().isValid());
}

TEST_F(DemoWindow, SaveOntoAFullDiskKeepsTheOldScriptAndSaysWhy) {
    const QString file = box.path("keep.scr");
    const QByteArray old = "AutoRead 0\nSetAddress 2A\n";
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(old);
    }
    QString error;
    {
        // The limit is the old file's size, so the old script fits but a fresh export of 25 lines
        // does not.
        FullDisk full(old.size());  // room for the old script, not for the new one
        EXPECT_FALSE(window->saveScript(file, &error));
    }
    EXPECT_FALSE(error.isEmpty());
    // The failed save leaves the previous bytes exactly as they were and fills in the error text.
    EXPECT_EQ(fileBytes(file), old);
    // No temporary file left behind.
    EXPECT_EQ(QDir(box.path("")).entryList({"keep*"}, QDir::Files), QStringList{"keep.scr"});
}

TEST(ScriptFiles, ANameWithoutExtensionGetsScr) {
    // The extension is added only when the last path part has none. A dot in a folder name does
    // not count, a name starting with a dot is left as it is, and an empty name stays empty.
    const std::pair<const char*, const char*> names[] = {{"state", "state.scr"},
                                                         {"a.scr", "a.scr"},
                                                         {"notes.txt", "notes.txt"},
                                                         {"dir.v2/state", "dir.v2/state.scr"},
                                                         {"/tmp/x/.hidden", "/tmp/x/.hidden"},
                                                         {"", ""}};
    for (auto [chosen, saved] : names)
        EXPECT_EQ(ScriptFile::withScriptExtension(chosen), saved) << chosen;
}

TEST_F(DemoWindow, AFailedSettingsSaveIsReportedOnce) {
    apptest::answeredMessages().clear();
    {
        // A limit of 0 makes every write that grows a file fail.
        FullDisk full(0);
        auto answered = answerDialogs({"OK", "OK"});
        // Two OK answers are queued, but only one is expected to be used; the 300 ms wait gives a
        // second message time to appear if one were raised.
        window->close();  // settings and geometry: two writes, one message
        QTest::qWait(300);
        EXPECT_EQ(*answered, 1);
    }
    ASSERT_EQ(apptest::answeredMessages().size(), 1);
    // The message names the settings file that could not be written.
    EXPECT_TRUE(apptest::answeredMessages()[0].contains("VX7100.ini"))
        << qPrintable(apptest::answeredMessages()[0]);
}

TEST(MainWindowGeometry, AFarOffOrOversizedWindowKeepsItsStatusBarOnScreen) {
    Sandbox box;
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Three cases: far past the bottom right, far past the top left, and larger than the available
    // area.
    const std::pair<QPoint, QSize> saved[] = {
        {{5000, 5000}, {400, 300}},
        {{-3000, -3000}, {640, 480}},
        {{20, 20}, {area.width() + 500, area.height() + 400}},
    };
    for (auto [position, size] : saved) {
        AppManager::instance()->saveWindowGeometry(position, size);
        AppManager::instance()->loadSettings();
        // The answer is queued before the window exists because the connect question comes up on
        // its own after construction.
        auto demo = answerDialogs({"&Ok"}, "Device not found");
        MainWindow w;
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        // The final position is checked only after the frame has settled, so both the frame and
        // the status bar must lie inside the available area.
        QTest::qWait(700);  // the clamp after the frame has settled
        const QRect frame = w.frameGeometry();
        const QRect bar(w.statusBar()->mapToGlobal(QPoint(0, 0)), w.statusBar()->size());
        EXPECT_TRUE(area.contains(frame))
            << position.x() << "," << position.y() << ": " << frame.x() << "," << frame.y() << " "
            << frame.width() << "x" << frame.height();
        EXPECT_TRUE(area.contains(bar)) << position.x() << "," << position.y();
        // Lets the connect flow reach demo mode before the window is destroyed at the end of the
        // iteration; the result is not asserted.
        waitFor([&] { return AppValues::demoMode(); }, 3000);
    }
}
