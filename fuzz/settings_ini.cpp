// The settings files: VX7100.ini contents as the program reads them at start
// (AppManager::loadSettings and the window geometry, through its QSettings on
// the file in the working directory), and the same contents in the platform
// store, read for the splash choice.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QPoint>
#include <QSettings>
#include <QSize>
#include <QVariant>
#include <cstdint>
#include <cstdlib>

#include "AppManager.h"
#include "AppValues.h"
#include "FuzzSupport.h"
#include "QtFuzzSupport.h"
#include "SettingsKeys.h"

namespace {

AppManager* Manager() {
    static AppManager* manager = [] {
        // The program reads the file from its working folder, which its
        // QSettings takes in when it is made: the scratch folder then, and
        // back at once, so that paths given to libFuzzer keep their meaning.
        // The platform store goes to a folder of ours, never the user's.
        char* cwd = ::getcwd(nullptr, 0);
        if (!cwd || ::chdir(fuzzsupport::ScratchDir().c_str()) != 0) std::abort();
        ::setenv("XDG_CONFIG_HOME", fuzzsupport::ScratchDir().c_str(), 1);
        fuzzsupport::InitQt();
        AppManager* made = AppManager::instance();
        if (::chdir(cwd) != 0) std::abort();
        std::free(cwd);
        const std::string store = made->registrySettings()->fileName().toStdString();
        if (store.rfind(fuzzsupport::ScratchDir() + "/", 0) != 0) std::abort();
        ::mkdir(store.substr(0, store.rfind('/')).c_str(), 0700);
        if (made->iniSettings()->fileName() !=
            QString::fromStdString(fuzzsupport::ScratchPath(SettingsKeys::kIniFileName)))
            std::abort();
        return made;
    }();
    return manager;
}

// What QSettings makes of a value without QDataStream: text, bytes, the
// geometry forms, and lists of them. Anything else came through QDataStream,
// so the check that sets such files aside missed a spelling.
bool ParsedWithoutDataStream(const QVariant& v) {
    switch (static_cast<int>(v.type())) {
        case QVariant::Invalid:
        case QVariant::String:
        case QVariant::StringList:
        case QVariant::ByteArray:
        case QVariant::Point:
        case QVariant::Size:
        case QVariant::Rect:
            return true;
        case QVariant::List:
            for (const QVariant& item : v.toList())
                if (!ParsedWithoutDataStream(item)) return false;
            return true;
        default:
            return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AppManager* manager = Manager();
    // The same contents in both files the program reads: the INI file and the
    // platform store (where the splash choice is kept).
    static time_t stamp = 1000000000;
    ++stamp;
    for (QSettings* settings : {manager->iniSettings(), manager->registrySettings()}) {
        const std::string path = settings->fileName().toStdString();
        fuzzsupport::WriteFile(path, data, size);
        // QSettings reads the file again only when its time stamp or size
        // moved: every run gets a time stamp of its own.
        const timespec times[2] = {{stamp, 0}, {stamp, 0}};
        if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) std::abort();
        settings->sync();
    }

    manager->loadSettings();
    // The splash choice as the program takes it: read, and stored when missing
    // (writing makes QSettings parse every group of the file).
    QSettings* store = manager->registrySettings();
    if (store->value(SettingsKeys::kShowSplash).toString().isEmpty()) {
        store->setValue(SettingsKeys::kShowSplash, SettingsKeys::kShowSplashOn);
        store->sync();
    }
    QPoint position(10, 10);
    QSize size2(800, 600);
    manager->loadWindowGeometry(position, size2);
    // Every value of both files as QSettings reads it: a file still in use
    // holds no value QSettings would deserialise.
    for (QSettings* settings : {manager->iniSettings(), manager->registrySettings()})
        for (const QString& key : settings->allKeys())
            if (!ParsedWithoutDataStream(settings->value(key))) std::abort();
    // What the program then relies on: a timer period inside the offered range.
    if (AppValues::autoReadTimeout() < AppValues::kMinAutoReadTimeout ||
        AppValues::autoReadTimeout() > AppValues::kMaxAutoReadTimeout)
        std::abort();
    return 0;
}
