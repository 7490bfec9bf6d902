// Qt for the fuzz targets: one QCoreApplication, and qDebug/qWarning dropped
// (they would drown libFuzzer's own output and slow every run).
#pragma once

namespace fuzzsupport {

void InitQt();

}  // namespace fuzzsupport
