// The settings file: VX7100.ini contents as the program reads them at start
// (AppManager::loadSettings and the window geometry, through its QSettings on
// the file in the working directory).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QPoint>
#include <QSettings>
#include <QSize>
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
        if (made->iniSettings()->fileName() !=
            QString::fromStdString(fuzzsupport::ScratchPath(SettingsKeys::kIniFileName)))
            std::abort();
        return made;
    }();
    return manager;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AppManager* manager = Manager();
    const std::string path = fuzzsupport::ScratchPath(SettingsKeys::kIniFileName);
    fuzzsupport::WriteFile(path, data, size);
    // QSettings reads the file again only when its time stamp or size moved:
    // every run gets a time stamp of its own.
    static time_t stamp = 1000000000;
    const timespec times[2] = {{++stamp, 0}, {stamp, 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) std::abort();
    manager->iniSettings()->sync();

    manager->loadSettings();
    QPoint position(10, 10);
    QSize size2(800, 600);
    manager->loadWindowGeometry(position, size2);
    // What the program then relies on: a timer period inside the offered range.
    if (AppValues::autoReadTimeout() < AppValues::kMinAutoReadTimeout ||
        AppValues::autoReadTimeout() > AppValues::kMaxAutoReadTimeout)
        std::abort();
    return 0;
}
