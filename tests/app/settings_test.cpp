// Settings file, platform store, start-up splash, About dialog, and the
// command-line tokeniser and number forms.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSettings>

#include "AppManager.h"
#include "AppTestSupport.h"
#include "AppValues.h"
#include "CommandText.h"
#include "DlgAbout.h"
#include "SettingsKeys.h"
#include "StartUp.h"

using apptest::Sandbox;

namespace {

void writeIni(const Sandbox& box, const QByteArray& text) {
    QFile f(box.path(SettingsKeys::kIniFileName));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

QString storedShowSplash() {
    return AppManager::instance()->registrySettings()->value(SettingsKeys::kShowSplash).toString();
}

}  // namespace

TEST(Settings, MissingFileGivesDefaultsAndSavesAddressAsHex) {
    Sandbox box;
    EXPECT_TRUE(AppManager::instance()->loadSettings());
    EXPECT_EQ(AppValues::appName(), "6-Channel High-Current LED BL Driver");
    EXPECT_EQ(AppValues::deviceAddress(), 0x2A);
    EXPECT_TRUE(AppValues::autoRead());
    EXPECT_EQ(AppValues::autoReadTimeout(), 1000);
    EXPECT_EQ(QCoreApplication::applicationName(), AppValues::appName());
    EXPECT_EQ(QCoreApplication::organizationName(), "Orvane");

    AppManager::instance()->saveSettings();
    QSettings ini(box.path("VX7100.ini"), QSettings::IniFormat);
    EXPECT_EQ(ini.value("Device/Address").toString(), "0x2A");
    EXPECT_EQ(ini.value("Application/autoreadTimeout").toInt(), 1000);
    EXPECT_EQ(ini.value("Application/AppName").toString(), AppValues::appName());
}

TEST(Settings, AddressTextForms) {
    struct Case {
        const char* text;
        bool ok;
        uint8_t address;
    } cases[] = {
        {"0x2A", true, 42}, {"42", true, 42}, {"0x08", true, 8}, {"2a", true, 42},
        {"10", true, 10},   {"zz", false, 0}, {"", false, 0},    {"0x1FF", false, 0},
    };
    for (const Case& c : cases) {
        uint8_t address = 0xEE;
        EXPECT_EQ(AppManager::addressFromText(c.text, address), c.ok) << c.text;
        EXPECT_EQ(address, c.address) << c.text;
    }
    EXPECT_EQ(AppManager::addressToText(0x08), "0x08");
    EXPECT_EQ(AppManager::addressToText(0x2A), "0x2A");
}

TEST(Settings, FileValuesRoundTrip) {
    Sandbox box;
    writeIni(box,
             "[Application]\nAppName=Bench A\nautoreadTimeout=250\nautoRead=false\n"
             "[Device]\nAddress=0x08\n");
    EXPECT_TRUE(AppManager::instance()->loadSettings());
    EXPECT_EQ(AppValues::appName(), "Bench A");
    EXPECT_EQ(AppValues::autoReadTimeout(), 250);
    EXPECT_FALSE(AppValues::autoRead());
    EXPECT_EQ(AppValues::deviceAddress(), 8);

    AppValues::setDeviceAddress(0x08);
    AppManager::instance()->saveSettings();
    AppValues::setDeviceAddress(0);
    EXPECT_TRUE(AppManager::instance()->loadSettings());
    EXPECT_EQ(AppValues::deviceAddress(), 8);
    QSettings ini(box.path("VX7100.ini"), QSettings::IniFormat);
    EXPECT_EQ(ini.value("Device/Address").toString(), "0x08");
}

TEST(Settings, UnusableValuesAreTamed) {
    Sandbox box;
    // A period of 0 would spin the auto-read timer; an unreadable one falls back.
    writeIni(box, "[Application]\nautoreadTimeout=0\n[Device]\nAddress=nonsense\n");
    EXPECT_FALSE(AppManager::instance()->loadSettings());
    EXPECT_EQ(AppValues::autoReadTimeout(), 100);
    EXPECT_EQ(AppValues::deviceAddress(), 0);
    AppManager::instance()->iniSettings()->setValue("Application/autoreadTimeout", "soon");
    AppManager::instance()->loadSettings();
    EXPECT_EQ(AppValues::autoReadTimeout(), 1000);
}

TEST(Settings, AFileWithSerializedValuesIsSetAsideNotParsed) {
    // A value QSettings would hand to QDataStream: this one (found by fuzzing)
    // made it allocate without bound, and the program died at start.
    // NULs before the value, as in the file found, must not hide it.
    const char crash[] =
        "[\0\0\0RRRRRRRRRRRRalse\n[Device]\nAd,9\r\nautoRead=@Variant(\\0\\0\\0\\\0001\\ind\\x1)"
        "\r\nw\x97ndowP]\nAddre[p";
    const QByteArray cases[] = {
        QByteArray(crash, sizeof crash - 1),
        "[Application]\nAppName=\\x40Variant(\\0\\0\\0\\x7f)\n",     // escaped
        "[Application]\nAppName=@Vari\\\nant(\\0\\0\\0\\x7f)\n",     // continued
        "[Device]\nAddress=0x08\nstamp=\"x\", @DateTime(\\0\\0)\n",  // in a list
        "[Device]\nautoRead=@Vari\\)ant(\\0\\0\\0\\x7f)\n",        // an unknown escape
        "[Device]\nautoRead=@Var\"\"iant(\\0\\0\\0\\x7f)\n",       // quotes
        "[Device]\nautoRead=@Variant\\\r(\\0\\0\\0\\x7f)\n",      // a CR continuation
    };
    Sandbox box;  // the settings keep the folder they were first made in
    for (const QByteArray& text : cases) {
        writeIni(box, text);
        AppValues::setAutoReadTimeout(250);
        AppManager::instance()->loadSettings();
        EXPECT_EQ(AppValues::autoReadTimeout(), 1000) << text.constData();  // the defaults
        EXPECT_EQ(AppValues::deviceAddress(), 0x2A);
        const QString ini = box.path("VX7100.ini");
        EXPECT_FALSE(QFile::exists(ini));
        QFile aside(ini + ".bad");
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        EXPECT_EQ(aside.readAll(), text);
        EXPECT_TRUE(AppManager::instance()->settingsNote().contains("VX7100.ini.bad"));
        // Saving writes a clean file in its place.
        EXPECT_TRUE(AppManager::instance()->saveSettings());
        EXPECT_EQ(QSettings(ini, QSettings::IniFormat).value("Device/Address").toString(), "0x2A");
    }
}

TEST(Settings, OrdinaryEscapesAndGeometryAreKept) {
    Sandbox box;
    writeIni(box,
             "[Application]\nAppName=Bench \\x42\nautoreadTimeout=250\n"
             "[Window]\nposition=@Point(10 20)\nsize=@Size(800 600)\n");
    AppManager::instance()->loadSettings();
    EXPECT_EQ(AppValues::appName(), "Bench B");
    EXPECT_EQ(AppValues::autoReadTimeout(), 250);
    EXPECT_TRUE(AppManager::instance()->settingsNote().isEmpty());
    EXPECT_FALSE(QFile::exists(box.path("VX7100.ini.bad")));
}

TEST(Settings, WindowGeometryDefaultsAndRoundTrip) {
    Sandbox box;
    QPoint pos(1, 2);
    QSize size(3, 4);
    AppManager::instance()->loadWindowGeometry(pos, size);
    EXPECT_EQ(pos, QPoint(1, 2));
    EXPECT_EQ(size, QSize(3, 4));
    AppManager::instance()->saveWindowGeometry(QPoint(40, 50), QSize(800, 600));
    QSettings ini(box.path("VX7100.ini"), QSettings::IniFormat);
    EXPECT_EQ(ini.value("Application/windowSize").toSize(), QSize(800, 600));
    AppManager::instance()->loadWindowGeometry(pos, size);
    EXPECT_EQ(pos, QPoint(40, 50));
    EXPECT_EQ(size, QSize(800, 600));
}

TEST(Splash, FirstStartShowsItAndStoresTrue) {
    Sandbox box;
    DlgAbout* splash = StartUp::showSplashIfWanted();
    ASSERT_NE(splash, nullptr);
    EXPECT_EQ(storedShowSplash(), "TRUE");
    EXPECT_TRUE(splash->isVisible());
    EXPECT_TRUE(splash->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(splash->findChild<QPushButton*>("btnClose")->isVisible());
    EXPECT_FALSE(splash->findChild<QCheckBox*>("chkDisableSplash")->isChecked());
    // It closes itself about 4.1 s after it was shown.
    QPointer<DlgAbout> alive(splash);
    EXPECT_FALSE(apptest::waitFor([&] { return alive.isNull(); }, 3000));
    EXPECT_TRUE(apptest::waitFor([&] { return alive.isNull(); }, 4000));
}

TEST(Splash, StoredChoiceDecides) {
    Sandbox box;
    AppManager::instance()->registrySettings()->setValue(SettingsKeys::kShowSplash, "FALSE");
    EXPECT_EQ(StartUp::showSplashIfWanted(), nullptr);
    AppManager::instance()->registrySettings()->setValue(SettingsKeys::kShowSplash, "TRUE");
    DlgAbout* splash = StartUp::showSplashIfWanted();
    ASSERT_NE(splash, nullptr);
    delete splash;
}

TEST(AboutDialog, DisableSplashBoxStoresTheChoice) {
    Sandbox box;
    AppManager::instance()->registrySettings()->setValue(SettingsKeys::kShowSplash, "TRUE");
    DlgAbout about(nullptr, false);
    about.showDialog();
    auto* check = about.findChild<QCheckBox*>("chkDisableSplash");
    EXPECT_FALSE(check->isChecked());
    EXPECT_TRUE(about.findChild<QPushButton*>("btnClose")->isVisible());
    check->click();
    EXPECT_EQ(storedShowSplash(), "FALSE");
    QSettings store(box.storeFile(), QSettings::IniFormat);
    EXPECT_EQ(store.value("ShowSplash").toString(), "FALSE");  // on disk, not only in memory
    check->click();
    EXPECT_EQ(storedShowSplash(), "TRUE");
    about.findChild<QPushButton*>("btnClose")->click();
    EXPECT_FALSE(about.isVisible());
}

TEST(AboutDialog, ShowsTheVersionAndGeometry) {
    Sandbox box;
    DlgAbout about(nullptr, false);
    EXPECT_EQ(about.windowTitle(), "About");
    EXPECT_EQ(about.size(), QSize(400, 320));
    EXPECT_EQ(about.findChild<QLabel*>("lblTitle_Version")->text(), "Version 1.0.0000");
    EXPECT_EQ(about.findChild<QLabel*>("lblLargeAppName")->text(), "VX7100 EVKit");
    EXPECT_TRUE(about.findChild<QLabel*>("lblWebsite")->text().startsWith("Website: "));
    EXPECT_FALSE(about.findChild<QLabel*>("lblImg")->pixmap(Qt::ReturnByValue).isNull());
}

TEST(CommandText, Tokenising) {
    struct Case {
        const char* line;
        QStringList tokens;
    } cases[] = {
        {"echo \"a b\"", {"echo", "a b"}},
        {"  WriteByte\t2A  02 03 ", {"WriteByte", "2A", "02", "03"}},
        {"statusmsga \"  spaced  text \" tail", {"statusmsga", "  spaced  text ", "tail"}},
        {"x\"\"y", {"x", "", "y"}},
        {"a\"b", {"a", "b"}},  // an unclosed quote runs to the end of the line
        {"   ", {}},
        // Any Unicode blank separates words: no-break, em, ideographic and
        // narrow no-break space, line and paragraph separators, the zero-width
        // space, and a byte-order mark at the start of a script line.
        {"WriteByte\u00A02A\u2003"
         "02\u3000"
         "03",
         {"WriteByte", "2A", "02", "03"}},
        {"\uFEFFAutoRead\u202F1", {"AutoRead", "1"}},
        {"a\u2028b\u2029c\u200Bd\u0085e", {"a", "b", "c", "d", "e"}},
        // ... but inside quotes they stay part of the text.
        {"statusmsga \"x\u00A0y\"", {"statusmsga", "x\u00A0y"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tokenizeCommandLine(QString::fromUtf8(c.line)), c.tokens) << c.line;
}

// The tokeniser and the number parsers (which trim with QChar::isSpace) must
// agree on what a blank is, or "writebyte<NBSP>2a ..." reads as one word while
// "10<NBSP>" reads as the number 10 (the two parted ways under fuzzing).
TEST(CommandText, EveryBlankTheNumbersTrimSeparatesTokens) {
    for (uint32_t u = 0; u <= 0xFFFF; ++u) {
        const QChar c(static_cast<char16_t>(u));
        if (!c.isSpace()) continue;
        EXPECT_EQ(tokenizeCommandLine(QString("a") + c + "b"), QStringList({"a", "b"}))
            << "U+" << std::hex << u;
    }
}

TEST(CommandText, Numbers) {
    uint32_t v = 0;
    EXPECT_TRUE(parseHexValue("0x3f", v, 0xFF));
    EXPECT_EQ(v, 0x3Fu);
    EXPECT_TRUE(parseHexValue("3F", v, 0xFF));
    EXPECT_TRUE(parseHexValue("0X2a", v));
    EXPECT_EQ(v, 0x2Au);
    for (const char* bad : {"", "0x", "g1", "-1", "+5", "1 2", "100"})
        EXPECT_FALSE(parseHexValue(bad, v, 0xFF)) << bad;
    EXPECT_TRUE(parseDecValue("200", v));
    EXPECT_EQ(v, 200u);
    EXPECT_FALSE(parseDecValue("0x10", v));
}

// The data files (style sheet, help, register map): a copy in the working folder
// (when asked for), then the one beside the program, then the installed data
// folder, <program folder>/../share/vx7100-evkit, so an installed or unpacked
// program finds them from any working folder.
TEST(DataFiles, WorkingFolderThenBesideTheProgramThenTheInstalledDataFolder) {
    apptest::app();
    Sandbox box;
    const QDir programDir(QCoreApplication::applicationDirPath());
    const QString dataDir = QDir::cleanPath(programDir.filePath("../share/vx7100-evkit"));
    ASSERT_TRUE(QDir().mkpath(dataDir + "/STYLE"));
    const QString name = QString("datafile-test-%1.txt").arg(QCoreApplication::applicationPid());
    const QString nested = "STYLE/" + name;
    const QString inData = dataDir + "/" + name, beside = programDir.filePath(name),
                  inWork = box.path(name), nestedInData = dataDir + "/" + nested;
    auto touch = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly);
    };
    struct Cleanup {
        QStringList files;
        ~Cleanup() {
            for (const QString& f : files) QFile::remove(f);
        }
    } cleanup{{inData, beside, inWork, nestedInData}};

    using StartUp::DataFileSearch;
    EXPECT_TRUE(StartUp::findDataFile(name, DataFileSearch::WorkingFolderFirst).isEmpty());
    ASSERT_TRUE(touch(inData));
    ASSERT_TRUE(touch(nestedInData));
    EXPECT_EQ(StartUp::findDataFile(name, DataFileSearch::ShippedOnly), inData);
    EXPECT_EQ(StartUp::findDataFile(nested, DataFileSearch::ShippedOnly), nestedInData);
    ASSERT_TRUE(touch(beside));
    EXPECT_EQ(StartUp::findDataFile(name, DataFileSearch::ShippedOnly), beside);
    EXPECT_EQ(StartUp::findDataFile(name, DataFileSearch::WorkingFolderFirst), beside);
    ASSERT_TRUE(touch(inWork));
    EXPECT_EQ(StartUp::findDataFile(name, DataFileSearch::WorkingFolderFirst),
              QFileInfo(inWork).absoluteFilePath());
    EXPECT_EQ(StartUp::findDataFile(name, DataFileSearch::ShippedOnly), beside);
}
