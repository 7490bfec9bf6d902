// The device access page without an adapter: the read-all sequence, the
// auto-read timer's period and restarts, demo-mode writes.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <vector>

#include "AppTestSupport.h"
#include "AppValues.h"
#include "SystemManager.h"
#include "frmMainPage.h"

using apptest::Sandbox;
using apptest::waitFor;

// Drives the device access page with no adapter attached, through its signals and the shared
// auto-read timer. The first test records every communication event and combo-update signal in one
// ordered list, so both the order and the count are checked. The second switches demo mode around
// writes and counts the facade's events. The third changes the auto-read period while the timer
// runs and measures the spacing of ticks with a wall clock.
TEST(DeviceAccessPage, ReadAllIsPinThen47RegistersThenComboUpdate) {
    Sandbox box;
    frmMainPage page;
    std::vector<std::pair<int, int>> sequence;  // (cmd, reg), -1 for sig_updateComboRegs
    QObject::connect(SystemManager::instance(), &SystemManager::sig_commEvent, &page,
                     [&](uint8_t cmd, uint8_t reg, uint8_t, uint32_t, uint8_t) {
                         sequence.emplace_back(cmd, reg);
                     });
    QObject::connect(&page, &frmMainPage::sig_updateComboRegs,
                     [&] { sequence.emplace_back(-1, -1); });
    QSignalSpy faultLow(&page, &frmMainPage::sig_errorFLTB);

    page.readAllRegisters();
    // One pin read, 47 register reads and one combo update make exactly 49 entries; ASSERT stops
    // the test here so the indexed checks below never read past the end.
    ASSERT_EQ(sequence.size(), 1u + 47u + 1u);
    EXPECT_EQ(sequence.front(), std::make_pair(int(kCommGpioRead), 3));  // FLTB on the module
    for (int r = 0; r < 47; ++r)
        EXPECT_EQ(sequence[1 + r], std::make_pair(int(kCommRegisterRead), r));
    EXPECT_EQ(sequence.back(), std::make_pair(-1, -1));
    EXPECT_EQ(faultLow.count(), 1);  // nothing answers: the pin reads low
}

TEST(DeviceAccessPage, DemoModeWritesSucceedSilently) {
    Sandbox box;
    frmMainPage page;
    QSignalSpy events(SystemManager::instance(), &SystemManager::sig_commEvent);
    AppValues::setDemoMode(true);
    EXPECT_TRUE(page.writeRegister8(0x10, 0x3F));
    page.slt_writeRegister(0x11, 0x01);
    // In demo mode neither the bool-returning write nor the slot emits a communication event.
    EXPECT_EQ(events.count(), 0);
    AppValues::setDemoMode(false);
    EXPECT_FALSE(page.writeRegister8(0x10, 0x3F));  // no adapter
    ASSERT_EQ(events.count(), 1);
    EXPECT_EQ(events[0][0].value<uint8_t>(), kCommRegisterWrite);
    // Argument 4 is the commOk flag; 0 marks the failed write.
    EXPECT_EQ(events[0][4].value<uint8_t>(), 0);
}

TEST(DeviceAccessPage, NewPeriodTakesEffectAfterThePendingTick) {
    Sandbox box;
    AppValues::setAutoReadTimeout(1000);
    frmMainPage page;
    QElapsedTimer clock;
    std::vector<qint64> ticks;
    QObject::connect(&page, &frmMainPage::sig_updateComboRegs,
                     [&] { ticks.push_back(clock.elapsed()); });

    clock.start();
    page.setAutoRead(true);
    EXPECT_TRUE(page.autoRead());
    // Waits 100 ms with a condition that is never true, so the new period is set while the 1000 ms
    // tick is still pending.
    waitFor([] { return false; }, 100);
    AppValues::setAutoReadTimeout(200);
    ASSERT_TRUE(waitFor([&] { return ticks.size() >= 4; }, 6000));
    EXPECT_GE(ticks[0], 900);  // the old period still runs out
    for (size_t i = 1; i < ticks.size(); ++i) {
        // The 150 to 700 ms bounds allow for event-loop jitter around 200 ms but still rule out
        // the old 1000 ms period.
        EXPECT_GE(ticks[i] - ticks[i - 1], 150) << i;
        EXPECT_LE(ticks[i] - ticks[i - 1], 700) << i;
    }
    EXPECT_EQ(frmMainPage::autoReadTimer()->interval(), 200);

    // Turning it off stops further read-alls at once.
    page.setAutoRead(false);
    const size_t count = ticks.size();
    // 600 ms covers three of the 200 ms periods.
    waitFor([] { return false; }, 600);
    EXPECT_EQ(ticks.size(), count);
    EXPECT_FALSE(frmMainPage::autoReadTimer()->isActive());
}
