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

void SurvivesUnplug(const char* board) {
    Sandbox box;
    auto served = std::make_unique<VkitSerial>(board);
    ASSERT_TRUE(served->started());
    AppManager::instance()->loadSettings();
    AppValues::setAutoRead(true);
    AppValues::setAutoReadTimeout(200);
    TickClock ticks;
    MainWindow w;
    ticks.armEnd();
    w.show();
    ASSERT_TRUE(waitFor(
        [&] { return labelText(w, "statusLabelC") == "<font color='black'>EVKit: Connected"; },
        10000));
    const QString banner = labelText(w, "statusLabelB");

    // Pulled while auto-read runs.
    ticks.reset();
    served->Stop();
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(waitFor([&] { return labelText(w, "statusLabelB") == kGone; }, 10000));
    const qint64 noticedMs = clock.elapsed();
    waitFor([] { return false; }, 1500);  // auto-read keeps ticking at the gone adapter
    EXPECT_FALSE(isAdapterConnected());
    EXPECT_GE(ticks.ticks(), 3);
    EXPECT_LT(ticks.longestMs(), 1000) << "the window stopped answering for that long";
    std::printf("[ measured ] %s: unplug noticed after %lld ms; %d ticks since, longest %lld ms\n",
                board, static_cast<long long>(noticedMs), ticks.ticks(),
                static_cast<long long>(ticks.longestMs()));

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
    w.findChild<QAction*>("actionConnect")->trigger();  // F9
    EXPECT_TRUE(answered);
    EXPECT_EQ(labelText(w, "statusLabelB"), banner);
    EXPECT_TRUE(isAdapterConnected());
    EXPECT_FALSE(AppValues::demoMode());
    EXPECT_TRUE(waitFor(
        [&] { return labelText(w, "statusLabelC") == "<font color='black'>EVKit: Connected"; },
        5000));

    // Pulled again, and F9 once it is back.
    served->Stop();
    ASSERT_TRUE(waitFor([&] { return labelText(w, "statusLabelB") == kGone; }, 10000));
    served = std::make_unique<VkitSerial>(board);
    w.findChild<QAction*>("actionConnect")->trigger();
    EXPECT_EQ(labelText(w, "statusLabelB"), banner);
    EXPECT_TRUE(waitFor(
        [&] { return labelText(w, "statusLabelC") == "<font color='black'>EVKit: Connected"; },
        5000));
    AppValues::setAutoRead(false);
    frmMainPage::autoReadTimer()->stop();
}

}  // namespace

TEST(Unplug, PacketBridge) {
    SurvivesUnplug("wren-packet");
}

TEST(Unplug, TextBridge) {
    SurvivesUnplug("wren-text");
}
