#include "DataFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace StartUp {

QString findDataFile(const QString& name, DataFileSearch search) {
    QStringList folders;
    if (search == DataFileSearch::WorkingFolderFirst) folders << QDir::currentPath();
    const QDir programDir(QCoreApplication::applicationDirPath());
    folders << programDir.path();
    // An installed program has them in its data folder, <prefix>/share/vx7100-evkit,
    // found from the program's own folder so an unpacked package works anywhere.
    folders << QDir::cleanPath(programDir.filePath(QStringLiteral(TARN_DATA_DIR_FROM_PROGRAM)));
    for (const QString& folder : folders) {
        const QFileInfo info(QDir(folder), name);
        if (info.isFile()) return info.absoluteFilePath();
    }
    return QString();
}

}  // namespace StartUp
