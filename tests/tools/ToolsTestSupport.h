// What the tools tests share: the interpreter's replies as they are emitted,
// and the D2XX calls the virtual kit traced.
#pragma once
#include <QMetaObject>
#include <QString>
#include <QStringList>
#include <vector>

namespace toolstest {

struct Reply {
    QString command;
    QString text;
    bool success;
};

// Records every sig_commandProcessed while it lives.
class ReplyRecorder {
  public:
    ReplyRecorder();
    ~ReplyRecorder();
    // Runs `line` through the interpreter; the replies it produced.
    std::vector<Reply> run(const QString& line);
    const std::vector<Reply>& all() const { return replies_; }

  private:
    std::vector<Reply> replies_;
    QMetaObject::Connection connection_;
};

// The FT_Write lines of the virtual D2XX library's trace file.
QStringList tracedWrites(const QString& traceFile);

}  // namespace toolstest
