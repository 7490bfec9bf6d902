/*
 * Helpers for checking the interpreter's replies and the traced D2XX writes. ReplyRecorder appends
 * each sig_commandProcessed reply from construction until destruction disconnects it. run passes
 * one line to slt_commandHandler and returns only the replies added during that call. tracedWrites
 * keeps a trace file's trimmed lines that contain " FT_Write".
 */
#include "ToolsTestSupport.h"

#include <QFile>

#include "processCommand.h"

namespace toolstest {

ReplyRecorder::ReplyRecorder() {
    connection_ =
        QObject::connect(processCommand::instance(), &processCommand::sig_commandProcessed,
                         [this](QString command, QString text, bool success) {
                             replies_.push_back({command, text, success});
                         });
}

ReplyRecorder::~ReplyRecorder() {
    QObject::disconnect(connection_);
}

std::vector<Reply> ReplyRecorder::run(const QString& line) {
    const size_t before = replies_.size();
    processCommand::instance()->slt_commandHandler(line);
    // Replies emitted before the handler returns are already stored, so the tail starting at
    // before holds this line's replies.
    return {replies_.begin() + static_cast<long>(before), replies_.end()};
}

QStringList tracedWrites(const QString& traceFile) {
    QFile file(traceFile);
    QStringList writes;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return writes;
    while (!file.atEnd()) {
        const QString line = QString::fromLatin1(file.readLine()).trimmed();
        if (line.contains(QLatin1String(" FT_Write"))) writes << line;
    }
    return writes;
}

}  // namespace toolstest
