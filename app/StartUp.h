// Steps of the program's start-up that main() runs in order.
#pragma once
#include <QString>

#include "DataFile.h"

class QApplication;
class DlgAbout;

namespace StartUp {

constexpr int kShowMainAfterSplashMs = 2000;

// Sets the application values and reads the settings file.
void loadApplicationValues();

// Applies <program folder>/STYLE/stylesheet.qss; without the file the default
// style stays. Returns whether a style sheet was applied.
bool applyStyleSheet(QApplication& app);

// Shows the About dialog as splash unless the platform store's "ShowSplash"
// says otherwise; a first start (no key) stores "TRUE". Returns the splash,
// which deletes itself when it closes, or null.
DlgAbout* showSplashIfWanted();

// SIGINT and SIGTERM close the windows as the window's close button would, so
// settings are saved when the program is stopped from a terminal or a script.
void closeWindowsOnTerminationSignals();

}  // namespace StartUp
