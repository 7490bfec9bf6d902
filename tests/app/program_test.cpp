// The program itself, started as users start it: it comes up on the virtual
// module (or with no adapter, the demo question open), and SIGTERM closes it
// like the window's close button, settings written.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSize>
#include <QTemporaryDir>
#include <QThread>

#include "AppTestSupport.h"

namespace {

// Starts the program in `work` (its working folder, config folder and ports) on
// the virtual kit's `devices`, lets it run `runMs`, sends SIGTERM and returns
// what it printed; the exit is checked here.
QByteArray runAndTerminate(const QTemporaryDir& work, const char* devices, int runMs) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", work.filePath("config"));
    env.insert("TARN_SERIAL_PORTS", "virtual");
    env.insert("TARN_VIRTUAL_PORTS_DIR", work.filePath("ports"));
    env.insert("TARN_FTD2XX_LIBRARY", TARN_LIB_DIR "/libvkit_ftd2xx.so");
    env.insert("VKIT_DEVICES", devices);
    // A sanitized build: Qt's end-of-process allocations are not ours to report.
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    QProcess program;
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(work.path());
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(TARN_BIN_DIR "/VX7100EVkit", QStringList());
    EXPECT_TRUE(program.waitForStarted(10000));
    QThread::msleep(runMs);  // window up (or splash), connect flow run
    EXPECT_EQ(program.state(), QProcess::Running) << devices;
    program.terminate();
    EXPECT_TRUE(program.waitForFinished(15000)) << devices;
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << devices;
    EXPECT_EQ(program.exitCode(), 0) << devices;
    return program.readAll();
}

}  // namespace

TEST(Program, TerminationSignalClosesAndSavesSettings) {
    apptest::app();
    // The last case is a first start: the splash shows and the main window is
    // still hidden behind it when the signal comes.
    const struct {
        const char* devices;
        bool splash;
        int runMs;
    } cases[] = {{"module", false, 3000}, {"", false, 3000}, {"", true, 1000}};
    for (const auto& c : cases) {
        const char* devices = c.devices;
        QTemporaryDir work;
        QDir(work.path()).mkpath("config/Orvane Integrated");
        if (!c.splash) {
            QSettings store(work.filePath("config/Orvane Integrated/VX7100.conf"),
                            QSettings::IniFormat);
            store.setValue("ShowSplash", "FALSE");
        }
        EXPECT_TRUE(runAndTerminate(work, devices, c.runMs).contains("Quiting App.."))
            << devices;
        QSettings ini(work.filePath("VX7100.ini"), QSettings::IniFormat);
        EXPECT_EQ(ini.value("Device/Address").toString(), "0x2A") << devices;
        EXPECT_TRUE(ini.value("Application/windowSize").toSize().isValid()) << devices;
    }
}

// The settings files are the user's to edit, and a value QSettings would hand
// to QDataStream (this one was found by fuzzing) made it allocate without bound:
// the program died at start. Either file is moved aside before it is parsed.
TEST(Program, SettingsFilesWithSerializedValuesAreSetAsideAtStart) {
    apptest::app();
    const char input[] =
        "[\0\0\0RRRRRRRRRRRRalse\n[Device]\nAd,9\r\nautoRead=@Variant(\\0\\0\\0\\\0001\\ind\\x1)"
        "\r\nw\x97ndowP]\nAddre[p";
    const QByteArray bad(input, sizeof input - 1);
    for (const bool inStore : {true, false}) {
        QTemporaryDir work;
        QDir(work.path()).mkpath("config/Orvane Integrated");
        const QString store = work.filePath("config/Orvane Integrated/VX7100.conf");
        const QString ini = work.filePath("VX7100.ini");
        {
            QFile f(inStore ? store : ini);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(bad);
        }
        if (!inStore) {
            QSettings(store, QSettings::IniFormat).setValue("ShowSplash", "FALSE");
        }
        const QByteArray output = runAndTerminate(work, "module", 3000);
        EXPECT_TRUE(output.contains("cannot be read safely")) << output.constData();
        QFile aside((inStore ? store : ini) + ".bad");
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly)) << inStore;
        EXPECT_EQ(aside.readAll(), bad);
        // The program went on with the defaults and saved clean files.
        EXPECT_EQ(QSettings(ini, QSettings::IniFormat).value("Device/Address").toString(), "0x2A");
    }
}
