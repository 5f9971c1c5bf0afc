// The course of a started tunnel session, with the stand-in OpenVPN: the management attempts, the
// wait for the tunnel to come up, the user's stop and every way the launch or the session ends,
// with what each leaves behind.
#include "StandInTest.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QtTest>

#include <signal.h>

using harbolink::test::LogCapture;
using harbolink::test::processExists;

// The slots share the fixture's session object. Each one starts a session, steers the scripted
// OpenVPN with "#fake" directive lines, and then checks the events that were emitted, the lines
// that were logged, whether the process still exists and which files remain.
class TestSessionLifetime : public harbolink::test::StandInTest
{
    Q_OBJECT

private slots:
    void userStopEndsOpenVpnAndRemovesTheFiles_data();
    void userStopEndsOpenVpnAndRemovesTheFiles();
    void openVpnMissing();
    void openVpnExitingAtOnce();
    void managementNeverOpens();
    void managementOpenedLate();
    void liveOnlyOnceTheTunnelIsUp_data();
    void liveOnlyOnceTheTunnelIsUp();
    void launchEndsBeforeTheTunnelIsUp_data();
    void launchEndsBeforeTheTunnelIsUp();
    void sessionEndsWhenOpenVpnGoes_data();
    void sessionEndsWhenOpenVpnGoes();
    void tryToConnectDuringASessionChangesNothing_data();
    void tryToConnectDuringASessionChangesNothing();
    void tryToDisconectWhileIdle();

private:
    // Starts a session with the script and waits until its management interface is open.
    bool startUntilManagementOpen(const QByteArray &script, const LogCapture &log);
};

// Returns false if the debug line TcpSocketEnable does not appear within 15 s, so callers wrap it
// in QVERIFY. The caller passes in a LogCapture that already exists, because the line can be
// logged before this method starts waiting.
bool TestSessionLifetime::startUntilManagementOpen(const QByteArray &script, const LogCapture &log)
{
    session->start(script);
    // qWaitFor runs the event loop while it polls, so the session's connection attempts keep going
    // during the wait.
    return QTest::qWaitFor([&log] { return log.contains(QtDebugMsg, QStringLiteral("TcpSocketEnable")); }, 15000);
}

namespace {

// The management commands the stand-in got, in order, each as it echoed it (line end as \r, \n).
QStringList managementCommands(const LogCapture &log)
{
    // The process's standard error arrives as debug messages that begin with "[ERROR:] ". The loop
    // strips that prefix and joins the pieces before splitting at newlines, so a command whose
    // echo came in across two messages is put back together.
    QString errorOutput;
    const QString prefix = QStringLiteral("[ERROR:] ");
    // texts takes a regular expression, which is why the brackets of the prefix are escaped here.
    for (const QString &text : log.texts(QtDebugMsg, QStringLiteral("\\[ERROR:\\] .*"))) {
        errorOutput += text.mid(prefix.size());
    }
    QStringList commands;
    const QString marker = QStringLiteral("management command: ");
    // Lines without the marker are dropped. Each command keeps its echoed line ending as literal
    // text, so a C++ literal "signal SIGTERM\\n" matches it.
    for (const QString &line : errorOutput.split(QLatin1Char('\n'))) {
        if (line.startsWith(marker)) {
            commands << line.mid(marker.size());
        }
    }
    return commands;
}

} // namespace

// endsWithinMs is how long the test waits for the disconnected event. It is 1500 ms when OpenVPN
// obeys and 5000 ms when the stop has to wait out its grace period and then kill the process.
void TestSessionLifetime::userStopEndsOpenVpnAndRemovesTheFiles_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<int>("endsWithinMs");
    // Asked over its management interface, OpenVPN ends at once; one that does not is killed once
    // the grace of the stop has passed.
    QTest::newRow("OpenVPN ends when asked") << QByteArray() << 1500;
    QTest::newRow("OpenVPN ignores SIGTERM and is killed") << QByteArray("#fake ignore-sigterm\n") << 5000;
}

void TestSessionLifetime::userStopEndsOpenVpnAndRemovesTheFiles()
{
    QFETCH(QByteArray, script);
    QFETCH(int, endsWithinMs);
    LogCapture log;
    QVERIFY(startLive(script + "#fake keep-console\n"));
    // The pid is read while the process is alive, so that after the stop the test can show it has
    // gone.
    const qint64 pid = session->standInPid();
    QVERIFY(processExists(pid));

    // The timer covers only the tryToDisconect call itself. A call that waited for OpenVPN to end
    // would take far longer than 100 ms.
    QElapsedTimer timer;
    timer.start();
    session->protocol->tryToDisconect();
    // The stop never blocks the thread: OpenVPN's end is awaited in the event loop.
    QVERIFY2(timer.elapsed() < 100, "the stop sequence blocked");
    // Right after the call no event has come yet: disconnected arrives later, from the event loop.
    QVERIFY(session->events->afterConnected().isEmpty());

    // afterConnected must end up holding exactly disconnected. A stop the user asked for adds no
    // serverError, even in the row where the process has to be killed.
    QTRY_COMPARE_WITH_TIMEOUT(session->events->afterConnected(), QStringList{QStringLiteral("disconnected")},
                              endsWithinMs);
    QVERIFY(!processExists(pid));
    QVERIFY(session->leftoverFiles().isEmpty());
    // Both rows first ask over the management interface, including the one that ends with a kill.
    QVERIFY(managementCommands(log).contains(QStringLiteral("signal SIGTERM\\n")));
}

void TestSessionLifetime::openVpnMissing()
{
    // The path points below fileDir to a folder the test never creates, so QProcess reports
    // FailedToStart.
    ProtocolTunables tunables = session->protocol->tunables();
    tunables.programPath = session->fileDir.filePath(QStringLiteral("nowhere/openvpn"));
    session->protocol->setTunablesForTesting(tunables);

    LogCapture log;
    session->start();
    QTRY_COMPARE_WITH_TIMEOUT(session->events->count(QStringLiteral("disconnected")), 1, 15000);
    // A failed start shows the user only the generic message, then disconnected.
    COMPARE_EVENTS(session->events->events(), QStringList({QStringLiteral("serverError:Something goes wrong..."),
                                                           QStringLiteral("disconnected")}));
    QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("OpenVPN process error: FailedToStart")));
    QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("Unable to start")));
    QVERIFY(session->leftoverFiles().isEmpty());
}

void TestSessionLifetime::openVpnExitingAtOnce()
{
    LogCapture log;
    // At time 0 the script prints an options error and exits with code 1, before any management
    // interface exists.
    session->start("#fake on-start 0 stdout Options error: nothing to do\n#fake on-start 0 exit 1\n");
    QTRY_COMPARE_WITH_TIMEOUT(session->events->count(QStringLiteral("disconnected")), 1, 15000);
    // The extra 200 ms gives any late connected or second disconnected event time to show up
    // before the counts are checked.
    QTest::qWait(200);
    QCOMPARE(session->events->count(QStringLiteral("connected")), 0);
    QCOMPARE(session->events->count(QStringLiteral("disconnected")), 1);
    // OpenVPN's end ends the launch at once, not the management interface's overall limit.
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("OpenVPN exited with code 1")));
    // The missing critical line proves the launch ended on the exit, not by waiting out the
    // management limit.
    QVERIFY(!log.contains(QtCriticalMsg, QStringLiteral("Unable to connect to management")));
    QVERIFY(session->leftoverFiles().isEmpty());
    // QTRY because the ended process can take a moment to disappear.
    QTRY_VERIFY(!processExists(session->standInPid()));
}

void TestSessionLifetime::managementNeverOpens()
{
    LogCapture log;
    // It also ignores SIGTERM: the failed launch has to kill it.
    session->start("#fake management-never\n#fake ignore-sigterm\n");
    QTRY_COMPARE_WITH_TIMEOUT(session->events->count(QStringLiteral("disconnected")), 1, 15000);
    COMPARE_EVENTS(session->events->events(), QStringList({QStringLiteral("disconnected")}));

    // Tried again and again with short pauses, within the overall limit, then given up once.
    QVERIFY(log.texts(QtDebugMsg, QStringLiteral("Retrying management...")).size() >= 5);
    QCOMPARE(log.texts(QtCriticalMsg, QStringLiteral("Unable to connect to management")).size(), 1);
    // reasons holds exactly one entry: the management failure is reported once.
    QCOMPARE(session->events->reasons(), QStringList{QStringLiteral("OpenVPN did not open its management interface.")});

    // A failed launch leaves nothing behind.
    QVERIFY(session->leftoverFiles().isEmpty());
    // The script ignores SIGTERM, so the process can only be gone here if the failed launch killed
    // it.
    QTRY_VERIFY(!processExists(session->standInPid()));
}

void TestSessionLifetime::managementOpenedLate()
{
    // The stand-in opens its interface 1.5 s after its start: the client tries again in short
    // pauses and is in as soon as it is open, not a full pause later.
    LogCapture log;
    // The stand-in's echo of the commands is read from its standard error.
    session->start("#fake management-delay 1500\n#fake bytecount-interval-ms 0\n#fake keep-console\n");
    // connected comes only after management has opened at about 1.5 s and the tunnel is reported
    // up.
    QTRY_COMPARE_WITH_TIMEOUT(session->events->count(QStringLiteral("connected")), 1, 15000);
    // The commands, exactly: byte counts every second, then state changes from now on and the
    // state already reached. And OpenVPN's answer to the first.
    QTRY_COMPARE(managementCommands(log), QStringList({QStringLiteral("bytecount 1\\n"), QStringLiteral("state on\\n"),
                                                       QStringLiteral("state\\n")}));
    // OpenVPN's SUCCESS reply to bytecount proves the first command was read, not just sent.
    QTRY_VERIFY(log.contains(QtDebugMsg, QStringLiteral(".*SUCCESS: bytecount interval changed.*")));

    // Keeps the retry and TcpSocketEnable lines in log order to rebuild the attempt sequence.
    QStringList steps;
    for (const LogCapture::Entry &entry : log.entries()) {
        if (entry.text == QLatin1String("Retrying management...") || entry.text == QLatin1String("TcpSocketEnable")) {
            steps << entry.text;
        }
    }
    // Three or more entries means at least two retries before the one successful open. A last
    // entry of TcpSocketEnable means nothing was retried after that.
    QVERIFY(steps.size() >= 3);
    QCOMPARE(steps.count(QStringLiteral("TcpSocketEnable")), 1);
    QCOMPARE(steps.last(), QStringLiteral("TcpSocketEnable"));
    // Stops the live session before the test returns.
    session->protocol->tryToDisconect();
}

void TestSessionLifetime::liveOnlyOnceTheTunnelIsUp_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<int>("upAfterMs");  // since the stand-in's start
    QTest::addColumn<QString>("upLine"); // pattern of the line that made the session live, as logged

    // In this row management opens at 300 ms but the tunnel is up from 0. So CONNECTED first
    // reaches the client as the answer to its "state" command, with no ">STATE:" prefix. Each
    // pattern starts with a quote because the line is logged quoted.
    QTest::newRow("up before the client asks: the answer to the state command")
        << QByteArray("#fake management-delay 300\n#fake connected-after 0\n") << 0
        << QStringLiteral("\"\\d+,CONNECTED,SUCCESS,10\\.8\\.0\\.2,.*");
    // In this row the tunnel comes up at 2000 ms, after the client has subscribed, so CONNECTED
    // arrives as a >STATE: notification.
    QTest::newRow("up after the client asks: the state notification")
        << QByteArray("#fake connected-after 2000\n") << 2000
        << QStringLiteral("\">STATE:\\d+,CONNECTED,SUCCESS,10\\.8\\.0\\.2,.*");
}

void TestSessionLifetime::liveOnlyOnceTheTunnelIsUp()
{
    QFETCH(QByteArray, script);
    QFETCH(int, upAfterMs);
    QFETCH(QString, upLine);

    // What the client had read from OpenVPN when it declared the session live.
    LogCapture log;
    // The lambda takes a snapshot of the log at the moment connected is emitted, to prove what had
    // been read by then, not later.
    QStringList upLinesAtConnected;
    bool managementOpenAtConnected = false;
    // The connection uses listener as its context, so it ends when listener goes out of scope at
    // the end of the test.
    QObject listener;
    connect(session->protocol.get(), &Protocol::connected, &listener, [&] {
        upLinesAtConnected = log.texts(QtDebugMsg, QStringLiteral(".*,CONNECTED,.*"));
        managementOpenAtConnected = log.contains(QtDebugMsg, QStringLiteral("TcpSocketEnable"));
    });

    QElapsedTimer timer;
    timer.start();
    session->start(script + "#fake bytecount-interval-ms 0\n");
    QTRY_COMPARE_WITH_TIMEOUT(session->events->count(QStringLiteral("connected")), 1, 15000);
    const qint64 elapsed = timer.elapsed();

    QVERIFY(managementOpenAtConnected);
    // Exactly one CONNECTED line had been read: the session did not wait for a second
    // confirmation.
    QCOMPARE(upLinesAtConnected.size(), 1);
    QVERIFY2(
        QRegularExpression(QRegularExpression::anchoredPattern(upLine)).match(upLinesAtConnected.first()).hasMatch(),
        qPrintable(upLinesAtConnected.first()));
    // The stand-in counts from its own start, which comes after the download; its clock ticks in
    // 10 ms steps.
    QVERIFY2(elapsed >= upAfterMs - 20, qPrintable(QString::number(elapsed)));
    // After another 200 ms the event list must still be just connected, with no disconnect.
    QTest::qWait(200);
    COMPARE_EVENTS(session->events->events(), QStringList{QStringLiteral("connected")});
    session->protocol->tryToDisconect();
}

void TestSessionLifetime::launchEndsBeforeTheTunnelIsUp_data()
{
    QTest::addColumn<QByteArray>("script");
    // A limit of 0 leaves the tunables untouched.
    QTest::addColumn<int>("limitMs"); // time limit for the tunnel to come up; 0: the product's
    QTest::addColumn<bool>("userStops");
    QTest::addColumn<QStringList>("expected");

    const QString disconnected = QStringLiteral("disconnected");
    const QByteArray never = "#fake connected-never\n";
    // The expected credentials differ from the ones the session sends, so the login is refused.
    const QByteArray wrongPassword = "#fake expect-credentials alice@example.com other\n#fake connected-after 1500\n";
    QTest::newRow("wrong password: AUTH_FAILED on the console before the tunnel is up")
        << wrongPassword + "#fake keep-console\n"
        << 0 << false
        << QStringList({QStringLiteral("serverError:AUTH: Received control message: AUTH_FAILED"), disconnected});
    // As with OpenVPN itself: the configuration sends its output to openvpn.log.
    QTest::newRow("wrong password, output in the log file: OpenVPN's exit ends it")
        << wrongPassword << 0 << false
        << QStringList({QStringLiteral("serverError:OpenVPN exited with code 1"), disconnected});
    QTest::newRow("error line on the console")
        << never + "#fake keep-console\n#fake on-connect 300 stdout ERROR: Cannot open TUN/TAP dev\n"
        << 0 << false << QStringList({QStringLiteral("serverError:ERROR: Cannot open TUN/TAP dev"), disconnected});
    QTest::newRow("OpenVPN exits") << never + "#fake on-connect 300 exit 3\n"
                                   << 0 << false
                                   << QStringList(
                                          {QStringLiteral("serverError:OpenVPN exited with code 3"), disconnected});
    // A crash gives two server errors: the generic one from the process error and then the
    // unexpected end.
    QTest::newRow("OpenVPN crashes") << never + "#fake on-connect 300 crash\n"
                                     << 0 << false
                                     << QStringList({QStringLiteral("serverError:Something goes wrong..."),
                                                     QStringLiteral("serverError:OpenVPN ended unexpectedly"),
                                                     disconnected});
    QTest::newRow("OpenVPN closes its management connection")
        << never + "#fake on-connect 300 close-mgmt\n"
        << 0 << false
        << QStringList({QStringLiteral("serverError:OpenVPN closed the management connection"), disconnected});
    // This row uses connected-never and a 1500 ms limit, so only the time limit can end the
    // launch.
    QTest::newRow("no tunnel within the time limit")
        << never << 1500 << false
        << QStringList(
               {QStringLiteral("serverError:Connecting timed out: OpenVPN did not bring the tunnel up"), disconnected});
    // A user stop adds no serverError, only disconnected.
    QTest::newRow("the user stops it") << never << 0 << true << QStringList{disconnected};
}

void TestSessionLifetime::launchEndsBeforeTheTunnelIsUp()
{
    QFETCH(QByteArray, script);
    QFETCH(int, limitMs);
    QFETCH(bool, userStops);
    QFETCH(QStringList, expected);

    // Only positive limits replace tunnelUpTimeoutMs. Zero rows keep the product's own limit.
    if (limitMs > 0) {
        ProtocolTunables tunables = session->protocol->tunables();
        tunables.tunnelUpTimeoutMs = limitMs;
        session->protocol->setTunablesForTesting(tunables);
    }
    LogCapture log;
    QVERIFY(startUntilManagementOpen(script + "#fake bytecount-interval-ms 0\n", log));
    // The limit is timed from the moment management opened.
    QElapsedTimer sinceOpen;
    sinceOpen.start();
    const qint64 pid = session->standInPid();
    QVERIFY(processExists(pid));
    // While a launch is running, exactly two of the session's files exist. Every ending must
    // remove both.
    QCOMPARE(session->leftoverFiles().size(), 2);

    if (userStops) {
        session->protocol->tryToDisconect();
    }
    QTRY_COMPARE_WITH_TIMEOUT(session->events->count(QStringLiteral("disconnected")), 1, 10000);
    if (limitMs > 0) {
        // The test allows 100 ms: a 1500 ms limit passes if disconnected came at or after 1400 ms.
        QVERIFY2(sinceOpen.elapsed() >= limitMs - 100, qPrintable(QString::number(sinceOpen.elapsed())));
    }
    // The wait of 300 ms lets late events show up before the exact list is compared.
    QTest::qWait(300);
    COMPARE_EVENTS(session->events->events(), expected);
    QVERIFY(session->leftoverFiles().isEmpty());
    QTRY_VERIFY(!processExists(pid));
}

void TestSessionLifetime::sessionEndsWhenOpenVpnGoes_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("killFromOutside");
    QTest::addColumn<QStringList>("expected");

    const QString vague = QStringLiteral("serverError:Something goes wrong...");
    const QString disconnected = QStringLiteral("disconnected");
    // The row with the empty script is ended by the test itself with SIGKILL. It must look exactly
    // like a crash.
    QTest::newRow("killed from outside") << QByteArray() << true
                                         << QStringList({vague,
                                                         QStringLiteral("serverError:OpenVPN ended unexpectedly"),
                                                         disconnected});
    QTest::newRow("crashes") << QByteArray("#fake on-connect 200 crash\n") << false
                             << QStringList(
                                    {vague, QStringLiteral("serverError:OpenVPN ended unexpectedly"), disconnected});
    QTest::newRow("exits by itself") << QByteArray("#fake on-connect 200 exit 3\n") << false
                                     << QStringList(
                                            {QStringLiteral("serverError:OpenVPN exited with code 3"), disconnected});
    QTest::newRow("closes its management connection")
        << QByteArray("#fake on-connect 200 close-mgmt\n") << false
        << QStringList({QStringLiteral("serverError:OpenVPN closed the management connection"), disconnected});
}

void TestSessionLifetime::sessionEndsWhenOpenVpnGoes()
{
    QFETCH(QByteArray, script);
    QFETCH(bool, killFromOutside);
    QFETCH(QStringList, expected);

    QVERIFY(startLive(script + "#fake bytecount-interval-ms 0\n"));
    const qint64 pid = session->standInPid();
    if (killFromOutside) {
        // kill returns 0 when the signal was delivered. A nonzero result fails the test before
        // anything else is checked.
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
    }
    QTRY_COMPARE_WITH_TIMEOUT(session->events->count(QStringLiteral("disconnected")), 1, 10000);
    QTest::qWait(200);
    // Only events after connected are compared, because connected itself always comes first.
    COMPARE_EVENTS(session->events->afterConnected(), expected);
    QVERIFY(session->leftoverFiles().isEmpty());
    QTRY_VERIFY(!processExists(pid));
}

void TestSessionLifetime::tryToConnectDuringASessionChangesNothing_data()
{
    QTest::addColumn<bool>("live"); // else the tunnel is still coming up
    QTest::newRow("live") << true;
    QTest::newRow("tunnel still coming up") << false;
}

void TestSessionLifetime::tryToConnectDuringASessionChangesNothing()
{
    QFETCH(bool, live);
    LogCapture log;
    if (live) {
        // Being live means connected has been emitted. Otherwise the tunnel never comes up and the
        // test waits only until management is open.
        QVERIFY(startLive("#fake bytecount-interval-ms 0\n"));
    } else {
        QVERIFY(startUntilManagementOpen("#fake connected-never\n#fake bytecount-interval-ms 0\n", log));
    }
    const qint64 pid = session->standInPid();
    const QStringList files = session->leftoverFiles();
    QCOMPARE(files.size(), 2);
    // The record file is written when OpenVPN starts. Deleting it here lets a second start show up
    // as a file that exists again.
    QVERIFY(QFile::remove(session->recordPath()));
    // This snapshot is the reference: tryToConnect must add no event to it.
    const QStringList before = session->events->events();

    session->protocol->tryToConnect();
    // 300 ms gives any queued reaction to tryToConnect time to run.
    QTest::qWait(300);
    COMPARE_EVENTS(session->events->events(), before);
    QVERIFY2(!QFile::exists(session->recordPath()), "a second OpenVPN was started");
    QVERIFY(processExists(pid));
    // The same two files, in the same order: nothing was rewritten or added.
    QCOMPARE(session->leftoverFiles(), files);

    // Stops the session so the scripted process does not outlive the test.
    session->protocol->tryToDisconect();
    QTRY_VERIFY(!processExists(pid));
}

void TestSessionLifetime::tryToDisconectWhileIdle()
{
    // With no session running, the stop still emits disconnected once. It creates no files and
    // makes no request to the service.
    session->protocol->tryToDisconect();
    COMPARE_EVENTS(session->events->events(), QStringList{QStringLiteral("disconnected")});
    QVERIFY(session->leftoverFiles().isEmpty());
    QVERIFY(session->service.requests().isEmpty());
}

QTEST_GUILESS_MAIN(TestSessionLifetime)
#include "tst_sessionlifetime.moc"
