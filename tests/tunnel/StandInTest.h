#pragma once
// The base of the test classes that run sessions with the stand-in OpenVPN: a fresh session for
// every test, and the check that its end left no OpenVPN and no file behind.

#include "TunnelFixture.h"

#include <QObject>
#include <QtTest>

#include <memory>

namespace harbolink::test {

class StandInTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { session = std::make_unique<StandInSession>(); }

    void cleanup()
    {
        // Whatever a test did, the end of the Protocol leaves no OpenVPN and no file behind. The
        // session goes with this function, also when a check fails.
        const std::unique_ptr<StandInSession> ended = std::move(session);
        const qint64 pid = ended->standInPid();
        ended->protocol.reset();
        QTRY_VERIFY2(!processExists(pid), "the stand-in OpenVPN is still there");
        QVERIFY2(ended->leftoverFiles().isEmpty(), qPrintable(ended->leftoverFiles().join(QLatin1Char(' '))));
    }

protected:
    // Starts a session with the script and waits until it is live.
    bool startLive(const QByteArray &script = QByteArray())
    {
        session->start(script);
        return QTest::qWaitFor([this] { return session->events->count(QStringLiteral("connected")) == 1; }, 15000);
    }

    std::unique_ptr<StandInSession> session;
};

} // namespace harbolink::test
