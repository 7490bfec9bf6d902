// The main window with auto-read on while its adapter is pulled: the window
// keeps answering, the status bar says the adapter is gone, and Connect (F9)
// or the demo question's Retry finds it again once it is back. A board on a
// pseudo-terminal is pulled by stopping its vkit-serial (the terminal hangs up).
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "AppManager.h"
#include "AppTestSupport.h"
#include "AppValues.h"
#include "DeviceAccess.h"
#include "MainWindow.h"
#include "frmMainPage.h"

using apptest::Sandbox;
using apptest::VkitSerial;
using apptest::waitFor;

namespace {

QString labelText(const QWidget& w, const char* name) {
    return w.findChild<QLabel*>(name)->text();
}

// How long each auto-read tick keeps the GUI thread from user input: the
// first slot on the timer notes the start, the last one the end.
class TickClock {
  public:
    TickClock() {
        QObject::connect(frmMainPage::autoReadTimer(), &QTimer::timeout, &context_,
                         [this] { start_.start(); });
    }
    // Call once the page has connected its own slot.
    void armEnd() {
        QObject::connect(frmMainPage::autoReadTimer(), &QTimer::timeout, &context_, [this] {
            longestMs_ = std::max(longestMs_, start_.elapsed());
            ++ticks_;
        });
    }
    void reset() { longestMs_ = 0, ticks_ = 0; }
    qint64 longestMs() const { return longestMs_; }
    int ticks() const { return ticks_; }

  private:
    QObject context_;
    QElapsedTimer start_;
    qint64 longestMs_ = 0;
    int ticks_ = 0;
};

const QString kGone = QString::fromLatin1(MainWindow::kAdapterGoneText);
const QString kTransferOk = "<font color='black'>EVKit: Connected";

// Starts the window with auto-read on and waits for good transfers.
std::unique_ptr<MainWindow> StartWindow(TickClock& ticks) {
    AppManager::instance()->loadSettings();
    AppValues::setAutoRead(true);
    AppValues::setAutoReadTimeout(200);
    auto w = std::make_unique<MainWindow>();
    ticks.armEnd();
    w->show();
    EXPECT_TRUE(waitFor([&] { return labelText(*w, "statusLabelC") == kTransferOk; }, 10000));
    return w;
}

// After the adapter went: the status bar says so and auto-read keeps ticking
// at it without holding the window.
void ExpectGoneButAnswering(MainWindow& w, TickClock& ticks, const char* kind) {
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(waitFor([&] { return labelText(w, "statusLabelB") == kGone; }, 10000));
    const qint64 noticedMs = clock.elapsed();
    waitFor([] { return false; }, 1500);
    EXPECT_FALSE(isAdapterConnected());
    EXPECT_GE(ticks.ticks(), 3);
    EXPECT_LT(ticks.longestMs(), 1000) << "the window stopped answering for that long";
    std::printf("[ measured ] %s: unplug noticed after %lld ms; %d ticks since, longest %lld ms\n",
                kind, static_cast<long long>(noticedMs), ticks.ticks(),
                static_cast<long long>(ticks.longestMs()));
}

void StopAutoRead() {
    AppValues::setAutoRead(false);
    frmMainPage::autoReadTimer()->stop();
}

// A board served by vkit-serial: pulled by stopping it, plugged in again by
// starting it anew.
void SurvivesUnplug(const char* board) {
    Sandbox box;
    auto served = std::make_unique<VkitSerial>(board);
    ASSERT_TRUE(served->started());
    TickClock ticks;
    auto w = StartWindow(ticks);
    const QString banner = labelText(*w, "statusLabelB");

    // Pulled while auto-read runs.
    ticks.reset();
    served->Stop();
    ASSERT_NO_FATAL_FAILURE(ExpectGoneButAnswering(*w, ticks, board));

    // F9 while it is still away: the demo question; Retry once it is back.
    bool answered = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || answered) return;
        answered = true;
        served = std::make_unique<VkitSerial>(board);  // plugged in again
        for (QAbstractButton* b : box->buttons())
            if (b->text() == "&Retry") b->click();
    });
    poll.start(20);
    w->findChild<QAction*>("actionConnect")->trigger();  // F9
    EXPECT_TRUE(answered);
    EXPECT_EQ(labelText(*w, "statusLabelB"), banner);
    EXPECT_TRUE(isAdapterConnected());
    EXPECT_FALSE(AppValues::demoMode());
    EXPECT_TRUE(waitFor([&] { return labelText(*w, "statusLabelC") == kTransferOk; }, 5000));

    // Pulled again, and F9 once it is back.
    served->Stop();
    ASSERT_TRUE(waitFor([&] { return labelText(*w, "statusLabelB") == kGone; }, 10000));
    served = std::make_unique<VkitSerial>(board);
    w->findChild<QAction*>("actionConnect")->trigger();
    EXPECT_EQ(labelText(*w, "statusLabelB"), banner);
    EXPECT_TRUE(waitFor([&] { return labelText(*w, "statusLabelC") == kTransferOk; }, 5000));
    StopAutoRead();
}

}  // namespace

TEST(Unplug, PacketBridge) {
    SurvivesUnplug("wren-packet");
}

TEST(Unplug, TextBridge) {
    SurvivesUnplug("wren-text");
}

TEST(Unplug, ModuleOnAPseudoTerminal) {
    SurvivesUnplug("module");
}

TEST(Unplug, ModuleOnUsb) {
    // The virtual D2XX module vanishes 1.5 s after the first write and is
    // listed again 2 s later, as a board pulled and plugged in again.
    Sandbox box("module:unplug_ms=1500:replug_ms=2000");
    TickClock ticks;
    auto w = StartWindow(ticks);
    const QString banner = labelText(*w, "statusLabelB");
    ticks.reset();
    ASSERT_NO_FATAL_FAILURE(ExpectGoneButAnswering(*w, ticks, "module (D2XX)"));

    // Retry until it is listed again.
    int retries = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        ++retries;
        for (QAbstractButton* b : box->buttons())
            if (b->text() == "&Retry") b->click();
    });
    poll.start(200);
    w->findChild<QAction*>("actionConnect")->trigger();  // F9
    EXPECT_EQ(labelText(*w, "statusLabelB"), banner);
    EXPECT_TRUE(isAdapterConnected());
    EXPECT_TRUE(waitFor([&] { return labelText(*w, "statusLabelC") == kTransferOk; }, 5000));
    std::printf("[ measured ] module (D2XX): %d retries until it was back\n", retries);
    StopAutoRead();
}
