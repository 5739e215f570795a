/*
 * Runs a program synchronously through QProcess: it gets ten seconds to start and `finishMs` to
 * end, and an overrunning program is killed.
 */
#include "document/RunProgram.h"

#include <QProcess>

namespace zerimo {

bool RunProgram(const QString& program, const QStringList& args, int finishMs) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(10000)) return false;
    if (!p.waitForFinished(finishMs)) {
        p.kill();
        p.waitForFinished(1000);
        return false;
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace zerimo
