#pragma once
/// Desktop settings are changed through the desktop's own tools: run one and wait for it.

#include <QString>
#include <QStringList>

namespace zerimo {

/// Runs `program` with `args` and waits at most `finishMs` for it to end; true when it ran and
/// exited with status 0. A program that does not end in time is killed.
bool RunProgram(const QString& program, const QStringList& args, int finishMs = 5000);

} // namespace zerimo
