// The one lookup of the programs' data files (style sheet, help document,
// register map), shared by the GUI and the headless runner.
#pragma once
#include <QString>

namespace StartUp {

// Where the program's data files are found: the style sheet, the help document
// and the register map are shipped beside the program (the build tree) or in
// the installed data folder, <prefix>/share/vx7100-evkit beside <prefix>/bin,
// which is searched after the program's folder. WorkingFolderFirst lets
// a copy in the working folder win (a user's edited register map). Returns the
// absolute path of the first that exists, or an empty string.
enum class DataFileSearch { ShippedOnly, WorkingFolderFirst };
QString findDataFile(const QString& name, DataFileSearch search);

}  // namespace StartUp
