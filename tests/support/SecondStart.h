#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QString>

namespace harbolink::test {

// Starts `program` in `process` (environment as set there) and waits for its end. Empty when it
// ended by itself at once (within 5 s) with status 0, as a second start of the client must while
// one runs; otherwise what it did instead.
inline QString endsAtOnceWithStatusZero(QProcess &process, const QString &program)
{
    QElapsedTimer timer;
    timer.start();
    process.start(program, QStringList());
    if (!process.waitForFinished(10000)) {
        return QStringLiteral("still running after 10 s");
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return QStringLiteral("ended with status %1 (%2)")
            .arg(process.exitCode())
            .arg(process.exitStatus() == QProcess::NormalExit ? "normal exit" : "crash");
    }
    if (timer.elapsed() >= 5000) {
        return QStringLiteral("took %1 ms to end").arg(timer.elapsed());
    }
    return QString();
}

} // namespace harbolink::test
