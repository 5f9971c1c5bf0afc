// What a live session makes of OpenVPN's output and of its management interface, with the
// stand-in OpenVPN: error lines end the session, byte-count lines become traffic figures.
#include "StandInTest.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

using harbolink::test::LogCapture;
using harbolink::test::processExists;
using harbolink::test::StandInSession;

using Counts = QList<QPair<quint64, quint64>>; // (sent, received)
// Registering the list of (sent, received) pairs as a metatype is what lets byteCountLines_data
// use it as a column type and byteCountLines fetch it with QFETCH.
Q_DECLARE_METATYPE(Counts)

class TestOpenVpnMonitor : public harbolink::test::StandInTest
{
    Q_OBJECT

private slots:
    void errorLineEndsTheSession_data();
    void errorLineEndsTheSession();
    void otherOutputKeepsTheSession_data();
    void otherOutputKeepsTheSession();
    void outputInTheLogFileIsNotRead();
    void relayNotices_data();
    void relayNotices();
    void managementServesOneClientAtATime();
    void byteCountLines_data();
    void byteCountLines();
    void countsArriveEverySecondAndRise();
    void noCountsBeforeTheTunnelIsUp();
};

void TestOpenVpnMonitor::errorLineEndsTheSession_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QStringList>("expected");

    const QString disconnected = QStringLiteral("disconnected");
    // A lower-case "error" anywhere in the line is enough; the capitalised "Error" row in
    // otherOutputKeepsTheSession_data shows that the match is case-sensitive.
    QTest::newRow("word error in lower case anywhere")
        << QByteArray("#fake on-connect 100 stdout Options error: --foo is not known\n")
        << QStringList({QStringLiteral("serverError:Options error: --foo is not known"), disconnected});
    QTest::newRow("ERROR: marker") << QByteArray("#fake on-connect 100 stdout Fri ERROR: Cannot open TUN/TAP dev\n")
                                   << QStringList({QStringLiteral("serverError:Fri ERROR: Cannot open TUN/TAP dev"),
                                                   disconnected});
    // The marker need not start the line, and the reported text is the full line, prefix included.
    QTest::newRow("AUTH_FAILED after other text: the whole line")
        << QByteArray("#fake on-connect 100 stdout AUTH: Received control message: AUTH_FAILED\n")
        << QStringList({QStringLiteral("serverError:AUTH: Received control message: AUTH_FAILED"), disconnected});
    // The first error line ends the session; the lines after it belong to its end.
    QTest::newRow("two error lines in one chunk")
        << QByteArray("#fake on-connect 100 stdout-part first error\\nsecond ERROR: x\\n\n")
        << QStringList({QStringLiteral("serverError:first error"), disconnected});
    // The first chunk ends without a line feed, so "Options err" must be held back until "or: bad"
    // arrives 300 ms later; only the joined "Options error: bad" is examined.
    QTest::newRow("line split across two chunks is examined whole")
        << QByteArray("#fake on-connect 100 stdout-part Options err\n#fake on-connect 400 stdout or: bad\n")
        << QStringList({QStringLiteral("serverError:Options error: bad"), disconnected});
    QTest::newRow("last line without line feed when OpenVPN exits")
        << QByteArray("#fake on-connect 100 stdout-part fatal error\n#fake on-connect 300 exit 1\n")
        << QStringList({QStringLiteral("serverError:fatal error"), disconnected});
}

void TestOpenVpnMonitor::errorLineEndsTheSession()
{
    QFETCH(QByteArray, script);
    QFETCH(QStringList, expected);

    // The output is read from the console, where OpenVPN writes it without a log file.
    QVERIFY(startLive(script + "#fake bytecount-interval-ms 0\n#fake keep-console\n"));
    // The pid is read while the session still holds it, so the test can check afterwards that the
    // process has exited.
    const qint64 pid = session->standInPid();
    QTRY_VERIFY_WITH_TIMEOUT(session->events->count(QStringLiteral("disconnected")) >= 1, 10000);
    // The extra 300 ms gives late events time to arrive, so an unwanted event after disconnected
    // would fail the comparison.
    QTest::qWait(300);
    COMPARE_EVENTS(session->events->afterConnected(), expected);
    QVERIFY(session->leftoverFiles().isEmpty());
    QTRY_VERIFY(!processExists(pid));
}

void TestOpenVpnMonitor::otherOutputKeepsTheSession_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("logged"); // pattern of the debug line the output gives

    // Each row names output that must not end the session; the pattern is matched against the
    // debug log to show the line was still read.
    QTest::newRow("Error capitalised") << QByteArray("#fake on-connect 100 stdout Error opening the log\n")
                                       << QStringLiteral("\\[OUTPUT:\\] Error opening the log\n");
    QTest::newRow("authentication marker in mixed case")
        << QByteArray("#fake on-connect 100 stdout Auth_Failed\n") << QStringLiteral("\\[OUTPUT:\\] Auth_Failed\n");
    QTest::newRow("ordinary line") << QByteArray("#fake on-connect 100 stdout Initialization Sequence Completed\n")
                                   << QStringLiteral("\\[OUTPUT:\\] Initialization Sequence Completed\n");
    // Standard error is logged under the ERROR tag only, even when it carries both an error marker
    // and AUTH_FAILED.
    QTest::newRow("standard error is only logged")
        << QByteArray("#fake on-connect 100 stderr ERROR: error AUTH_FAILED\n")
        // The stand-in's echo of the management commands may come in the same chunk, before it.
        << QStringLiteral("\\[ERROR:\\] (.*\n)?ERROR: error AUTH_FAILED\n");
}

void TestOpenVpnMonitor::otherOutputKeepsTheSession()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, logged);

    LogCapture log;
    QVERIFY(startLive(script + "#fake bytecount-interval-ms 0\n#fake keep-console\n"));
    // Waiting for the logged line proves the output was processed before the test checks that no
    // event followed it.
    QTRY_VERIFY(log.contains(QtDebugMsg, logged));
    QTest::qWait(300);
    COMPARE_EVENTS(session->events->afterConnected(), QStringList());

    const qint64 pid = session->standInPid();
    QVERIFY(processExists(pid));
    // A disconnect by the client must then yield exactly one disconnected and no serverError.
    session->protocol->tryToDisconect();
    QTRY_COMPARE(session->events->afterConnected(), QStringList{QStringLiteral("disconnected")});
}

void TestOpenVpnMonitor::relayNotices_data()
{
    QTest::addColumn<bool>("relayed");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("blocked");   // trafficBlocked() came
    QTest::addColumn<QString>("notice"); // the notice for the user; empty: none

    // With the relay in between, the firewall notice becomes a trafficBlocked() event and no
    // tunnelNotice.
    const QByteArray firewall = "HARBOLINK NOTICE: firewall: Traffic outside the VPN is blocked.";
    QTest::newRow("rules hold") << true << firewall << true << QString();
    QTest::newRow("pushed DNS not applied")
        << true << QByteArray("HARBOLINK NOTICE: dns: The pushed DNS could not be applied.") << false
        << QStringLiteral("The pushed DNS could not be applied.");
    // The word says what a notice is about, not its sentence.
    QTest::newRow("the word in the sentence only") << true << QByteArray("HARBOLINK NOTICE: dns: No firewall: here.")
                                                   << false << QStringLiteral("No firewall: here.");
    // Without the relay in between, a line of that form is OpenVPN's and means nothing of the kind.
    QTest::newRow("relay's form from OpenVPN itself") << false << firewall << false << QString();
}

void TestOpenVpnMonitor::relayNotices()
{
    QFETCH(bool, relayed);
    QFETCH(QByteArray, line);
    QFETCH(bool, blocked);
    QFETCH(QString, notice);

    // The relayed tunable decides whether lines in the notice form are read as notices at all; the
    // last data row turns it off.
    ProtocolTunables tunables = session->protocol->tunables();
    tunables.relayed = relayed;
    session->protocol->setTunablesForTesting(tunables);
    QSignalSpy notices(session->protocol.get(), &Protocol::tunnelNotice);
    LogCapture log;
    QVERIFY(startLive("#fake bytecount-interval-ms 0\n#fake keep-console\n#fake on-connect 100 stdout " + line + "\n"));
    // The notice line is logged whether or not it is acted on, so this wait works for every row.
    QTRY_VERIFY(log.contains(QtDebugMsg, QStringLiteral(".*HARBOLINK NOTICE.*")));
    QTest::qWait(200);
    // The session goes on either way.
    COMPARE_EVENTS(session->events->afterConnected(),
                   blocked ? QStringList{QStringLiteral("trafficBlocked")} : QStringList());
    QCOMPARE(notices.size(), notice.isEmpty() ? 0 : 1);
    if (!notice.isEmpty()) {
        // The first argument of the single emission is the sentence after the topic word and its
        // colon.
        QCOMPARE(notices.first().first().toString(), notice);
    }
    session->protocol->tryToDisconect();
    QTRY_COMPARE(session->events->count(QStringLiteral("disconnected")), 1);
}

void TestOpenVpnMonitor::outputInTheLogFileIsNotRead()
{
    // The configuration names a log file (openvpn.log), and OpenVPN then writes nothing to the
    // console: not even an error line reaches the client.
    LogCapture log;
    // Without keep-console the configuration names a log file, so both lines go to openvpn.log
    // instead of the console.
    QVERIFY(startLive("#fake bytecount-interval-ms 0\n#fake on-connect 100 stdout ERROR: Cannot open TUN/TAP dev\n"
                      "#fake on-connect 100 stderr error on standard error\n"));
    // Both lines are scheduled at 100 ms; waiting for the standard-error one before checking the
    // other avoids reading the file too early.
    QTRY_VERIFY(session->logFile().contains("error on standard error\n"));
    QVERIFY(session->logFile().contains("ERROR: Cannot open TUN/TAP dev\n"));
    QTest::qWait(300);
    COMPARE_EVENTS(session->events->afterConnected(), QStringList());
    // Neither output tag may appear in the debug log, since the client read nothing from the
    // console.
    QVERIFY(!log.contains(QtDebugMsg, QStringLiteral("\\[(OUTPUT|ERROR):\\].*")));
    session->protocol->tryToDisconect();
}

void TestOpenVpnMonitor::managementServesOneClientAtATime()
{
    // The stand-in on its own, as OpenVPN: a second management client is connected but neither
    // greeted nor answered until the first has gone.
    QTemporaryDir files;
    QFile config(files.filePath(QStringLiteral("one-client.ovpn")));
    QFile credentials(files.filePath(QStringLiteral("one-client.auth")));
    QVERIFY(config.open(QIODevice::WriteOnly) && credentials.open(QIODevice::WriteOnly));
    config.write(session->config("#fake bytecount-interval-ms 0\nmanagement localhost "
                                 + QByteArray::number(session->port) + "\n"));
    credentials.write("user\npassword");
    config.close();
    credentials.close();
    QProcess openVpn;
    openVpn.start(
        QCoreApplication::applicationDirPath() + QStringLiteral("/openvpn/openvpn"),
        {QStringLiteral("--config"), config.fileName(), QStringLiteral("--auth-user-pass"), credentials.fileName()});
    QVERIFY(openVpn.waitForStarted(10000));

    QTcpSocket first;
    QVERIFY(QTest::qWaitFor(
        [&] {
            first.connectToHost(QStringLiteral("localhost"), session->port);
            // The comma expression aborts and then yields false, so qWaitFor keeps polling.
            return first.waitForConnected(200) || (first.abort(), false);
        },
        10000));
    QByteArray greeting;
    // Reads accumulate until the greeting has arrived as one complete line ending in CRLF.
    QTRY_VERIFY((greeting += first.readAll()).contains("\r\n"));
    QVERIFY2(greeting.startsWith(">INFO:OpenVPN Management Interface"), greeting.constData());

    QTcpSocket second;
    second.connectToHost(QStringLiteral("localhost"), session->port);
    QVERIFY(second.waitForConnected(5000));
    second.write("state\n");
    QTest::qWait(500);
    // Half a second of silence shows that the second client got neither the greeting nor an answer
    // to "state".
    QCOMPARE(second.bytesAvailable(), qint64(0));

    first.disconnectFromHost();
    QByteArray heard;
    // Once the first client leaves, the second gets the greeting first, then the answer to its
    // queued command, which ends in END.
    QTRY_VERIFY((heard += second.readAll()).contains("END\r\n"));
    QVERIFY2(heard.startsWith(">INFO:OpenVPN Management Interface"), heard.constData());

    openVpn.terminate();
    QVERIFY(openVpn.waitForFinished(10000));
}

void TestOpenVpnMonitor::byteCountLines_data()
{
    QTest::addColumn<QByteArray>("first");  // sent to the client once it is in
    QTest::addColumn<QByteArray>("second"); // sent 300 ms later, if any
    QTest::addColumn<Counts>("counts");
    // The answer to "bytecount 1" is always reported as a wrong line, hence the + 1 in
    // byteCountLines.
    QTest::addColumn<int>("wrongLines"); // besides the answer to the byte-count command

    const QByteArray greeting = ">INFO:OpenVPN Management Interface Version 5 -- type 'help' for more info\\r\\n";
    // The greeting line counts as one wrong line, yet the count after it in the same chunk is
    // still parsed.
    QTest::newRow("greeting and byte count in one chunk") << greeting + ">BYTECOUNT:1024,2048\\r\\n"
                                                          << QByteArray() << Counts{{2048, 1024}} << 1;
    // The pair comes out swapped: 1024 lands in received and 2048 in sent.
    QTest::newRow("line feed without carriage return")
        << QByteArray(">BYTECOUNT:1024,2048\\n") << QByteArray() << Counts{{2048, 1024}} << 0;
    QTest::newRow("counts above 4 GiB") << QByteArray(">BYTECOUNT:5000000000,6000000000\\r\\n") << QByteArray()
                                        << Counts{{6000000000ULL, 5000000000ULL}} << 0;
    // 18446744073709551616 is 2^64 and does not fit, so it becomes 0 while the second field still
    // reads as 7.
    QTest::newRow("count beyond 64 bits is 0")
        << QByteArray(">BYTECOUNT:18446744073709551616,7\\r\\n") << QByteArray() << Counts{{7, 0}} << 0;
    QTest::newRow("largest 64-bit count") << QByteArray(">BYTECOUNT:18446744073709551615,0\\r\\n") << QByteArray()
                                          << Counts{{0, 18446744073709551615ULL}} << 0;
    QTest::newRow("parts that are no numbers are 0")
        << QByteArray(">BYTECOUNT:12ab,-5\\r\\n") << QByteArray() << Counts{{0, 0}} << 0;
    // Only the length of the prefix matters: its 11 characters are skipped without being checked,
    // so 5 and 6 are read.
    QTest::newRow("any 11-character prefix")
        << QByteArray("XXXXXXXXXXX5,6\\r\\n") << QByteArray() << Counts{{6, 5}} << 0;
    // A line with nothing after the prefix yields no count, only a warning.
    QTest::newRow("line of 11 characters") << QByteArray(">BYTECOUNT:\\r\\n") << QByteArray() << Counts{} << 1;
    QTest::newRow("more than one comma") << QByteArray(">BYTECOUNT:1,2,3\\r\\n") << QByteArray() << Counts{} << 1;
    // The first half waits in a buffer until the second chunk completes the line.
    QTest::newRow("line split across two chunks")
        << QByteArray(">BYTECOUNT:1024,20") << QByteArray("48\\r\\n") << Counts{{2048, 1024}} << 0;
    // A state notification is neither a count nor a wrong line.
    QTest::newRow("state notification is no count")
        << QByteArray(">STATE:1700000000,RECONNECTING,ping-restart,,,,,,\\r\\n") << QByteArray() << Counts{} << 0;
    QTest::newRow("two counts in one chunk")
        << QByteArray(">BYTECOUNT:1,2\\r\\n>BYTECOUNT:3,4\\r\\n") << QByteArray() << Counts{{2, 1}, {4, 3}} << 0;
}

void TestOpenVpnMonitor::byteCountLines()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(Counts, counts);
    QFETCH(int, wrongLines);

    QByteArray script = "#fake no-greeting\n#fake bytecount-interval-ms 0\n#fake on-connect 100 mgmt " + first + '\n';
    if (!second.isEmpty()) {
        script += "#fake on-connect 400 mgmt " + second + '\n';
    }
    LogCapture log;
    QVERIFY(startLive(script));
    // The answer to "bytecount 1" is the first line the client gets.
    QTRY_VERIFY(log.contains(QtDebugMsg, QStringLiteral(".*SUCCESS: bytecount interval changed.*")));
    // The wait outlasts the last scripted send by about 300 ms.
    QTest::qWait(second.isEmpty() ? 400 : 700);

    QCOMPARE(session->events->stats(), counts);
    QCOMPARE(log.texts(QtWarningMsg, QStringLiteral("Wrong line format")).size(), wrongLines + 1);
    // Malformed lines only cause warnings; the session continues.
    QCOMPARE(session->events->count(QStringLiteral("disconnected")), 0);
    session->protocol->tryToDisconect();
}

void TestOpenVpnMonitor::countsArriveEverySecondAndRise()
{
    // The stand-in reports as often as the client asks: "bytecount 1" is once a second.
    QVERIFY(startLive("#fake bytecount-start 100 200\n#fake bytecount-step 1500 700\n"));
    // Waiting for two counts takes about two seconds at the one-second rate.
    QTRY_VERIFY_WITH_TIMEOUT(session->events->stats().size() >= 2, 5000);
    const Counts counts = session->events->stats();
    // Each count is the start plus whole steps with the fields swapped: received 100 + 1500 = 1600
    // and sent 200 + 700 = 900, then 3100 and 1600 after a second step.
    QCOMPARE(counts.at(0), qMakePair(quint64(900), quint64(1600)));
    QCOMPARE(counts.at(1), qMakePair(quint64(1600), quint64(3100)));
    session->protocol->tryToDisconect();
}

void TestOpenVpnMonitor::noCountsBeforeTheTunnelIsUp()
{
    // OpenVPN reports counts as soon as it is asked, also while it is still reaching the server.
    LogCapture log;
    // start() does not wait for the session to go live, so counts can come while connected-after
    // holds the tunnel down for 2 s.
    session->start("#fake connected-after 2000\n#fake bytecount-interval-ms 200\n#fake bytecount-step 1000 2000\n");
    // At 200 ms per report, several byte-count lines reach the debug log before connected; none
    // may become a statistic.
    QTRY_VERIFY_WITH_TIMEOUT(log.texts(QtDebugMsg, QStringLiteral("\">BYTECOUNT:.*")).size() >= 2, 15000);
    const int countsBeforeUp = log.texts(QtDebugMsg, QStringLiteral("\">BYTECOUNT:.*")).size();
    QCOMPARE(session->events->count(QStringLiteral("connected")), 0);
    QVERIFY(session->events->stats().isEmpty());

    QTRY_COMPARE_WITH_TIMEOUT(session->events->count(QStringLiteral("connected")), 1, 10000);
    QTRY_VERIFY(!session->events->stats().isEmpty());
    // The chart starts with the session: every count comes after connected(), and they are still
    // the running totals since OpenVPN's start.
    QCOMPARE(session->events->events().first(), QStringLiteral("connected"));
    // Counts are running totals, and each report adds 1000 to received, so after n discarded
    // reports the first kept one is at least (n + 1) × 1000, e.g. 3000 when n is 2.
    QVERIFY(session->events->stats().first().second >= quint64(countsBeforeUp + 1) * 1000);
    // The state lines are not counts.
    QCOMPARE(log.texts(QtWarningMsg, QStringLiteral("Wrong line format")).size(), 2);
    session->protocol->tryToDisconect();
}

// The test runs under a QCoreApplication with no GUI, which is enough for sockets, processes and
// signal spies.
QTEST_GUILESS_MAIN(TestOpenVpnMonitor)
#include "tst_openvpnmonitor.moc"
