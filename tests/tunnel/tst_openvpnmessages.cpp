// What the client reads from OpenVPN, line by line: the management interface's notifications and
// answers, the lines of its standard output, and chunks cut into lines.
#include "tunnel/OpenVpnMessages.h"

#include <QtTest>

using harbolink::tunnel::LineAccumulator;
using harbolink::tunnel::ManagementMessage;
using harbolink::tunnel::OutputMessage;
using harbolink::tunnel::parseManagementLine;
using harbolink::tunnel::parseOutputLine;

using Chunks = QList<QByteArray>;
Q_DECLARE_METATYPE(ManagementMessage::Kind)
Q_DECLARE_METATYPE(OutputMessage::Kind)

class TestOpenVpnMessages : public QObject
{
    Q_OBJECT

private slots:
    void managementLine_data();
    void managementLine();
    void outputLine_data();
    void outputLine();
    void accumulator_data();
    void accumulator();
    void lastLineWithoutLineEnd();
};

void TestOpenVpnMessages::managementLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<ManagementMessage::Kind>("kind");
    QTest::addColumn<quint64>("received");
    QTest::addColumn<quint64>("sent");
    QTest::addColumn<QByteArray>("state");
    QTest::addColumn<QByteArray>("text");

    using M = ManagementMessage;
    const QByteArray none;
    QTest::newRow("byte count") << QByteArray(">BYTECOUNT:1024,2048") << M::ByteCount << quint64(1024) << quint64(2048)
                                << none << none;
    QTest::newRow("byte count with CR and blanks")
        << QByteArray("  >BYTECOUNT:1,2\r") << M::ByteCount << quint64(1) << quint64(2) << none << none;
    QTest::newRow("largest 64-bit count") << QByteArray(">BYTECOUNT:18446744073709551615,0") << M::ByteCount
                                          << quint64(18446744073709551615ULL) << quint64(0) << none << none;
    QTest::newRow("beyond 64 bits, negative, not a number: 0")
        << QByteArray(">BYTECOUNT:18446744073709551616,-5") << M::ByteCount << quint64(0) << quint64(0) << none << none;
    QTest::newRow("any 11-character prefix")
        << QByteArray("xxxxxxxxxxx7,8") << M::ByteCount << quint64(7) << quint64(8) << none << none;
    QTest::newRow("more than one comma") << QByteArray(">BYTECOUNT:1,2,3") << M::Other << quint64(0) << quint64(0)
                                         << none << none;
    QTest::newRow("NUL byte ends nothing: three parts")
        << QByteArray(">BYTECOUNT:1,2\0,3", 17) << M::Other << quint64(0) << quint64(0) << none << none;
    QTest::newRow("11 characters only") << QByteArray(">BYTECOUNT:") << M::Other << quint64(0) << quint64(0) << none
                                        << none;
    QTest::newRow("state notification") << QByteArray(">STATE:1700000000,CONNECTED,SUCCESS,10.8.0.2,10.213.7.2,1194,,")
                                        << M::State << quint64(0) << quint64(0) << QByteArray("CONNECTED") << none;
    QTest::newRow("reconnecting") << QByteArray(">STATE:1700000001,RECONNECTING,ping-restart,,,,,") << M::State
                                  << quint64(0) << quint64(0) << QByteArray("RECONNECTING") << none;
    QTest::newRow("state notification without a name")
        << QByteArray(">STATE:1700000000,,x") << M::State << quint64(0) << quint64(0) << none << none;
    QTest::newRow("state notification with a time that is no number")
        << QByteArray(">STATE:17x,CONNECTED,") << M::State << quint64(0) << quint64(0) << none << none;
    QTest::newRow("answer to the state command") << QByteArray("1700000000,ASSIGN_IP,,10.8.0.2,,,,") << M::StateEntry
                                                 << quint64(0) << quint64(0) << QByteArray("ASSIGN_IP") << none;
    QTest::newRow("end of an answer") << QByteArray("END\r") << M::End << quint64(0) << quint64(0) << none << none;
    QTest::newRow("password prompt") << QByteArray("ENTER PASSWORD:") << M::PasswordPrompt << quint64(0) << quint64(0)
                                     << none << none;
    QTest::newRow("fatal") << QByteArray(">FATAL:Cannot open TUN/TAP dev, with a comma") << M::Fatal << quint64(0)
                           << quint64(0) << none << QByteArray("Cannot open TUN/TAP dev, with a comma");
    QTest::newRow("hold") << QByteArray(">HOLD:Waiting for hold release:0") << M::Hold << quint64(0) << quint64(0)
                          << none << QByteArray("Waiting for hold release:0");
    QTest::newRow("password request") << QByteArray(">PASSWORD:Verification Failed: 'Auth'") << M::Password
                                      << quint64(0) << quint64(0) << none << QByteArray("Verification Failed: 'Auth'");
    QTest::newRow("greeting") << QByteArray(">INFO:OpenVPN Management Interface Version 5 -- type 'help' for more info")
                              << M::Info << quint64(0) << quint64(0) << none
                              << QByteArray("OpenVPN Management Interface Version 5 -- type 'help' for more info");
    QTest::newRow("success") << QByteArray("SUCCESS: bytecount interval changed") << M::Success << quint64(0)
                             << quint64(0) << none << QByteArray("bytecount interval changed");
    QTest::newRow("error") << QByteArray("ERROR: unknown command, enter 'help' for more options") << M::Error
                           << quint64(0) << quint64(0) << none
                           << QByteArray("unknown command, enter 'help' for more options");
    QTest::newRow("empty") << QByteArray() << M::Other << quint64(0) << quint64(0) << none << none;
}

void TestOpenVpnMessages::managementLine()
{
    QFETCH(QByteArray, line);
    QFETCH(ManagementMessage::Kind, kind);
    QFETCH(quint64, received);
    QFETCH(quint64, sent);
    QFETCH(QByteArray, state);
    QFETCH(QByteArray, text);

    const ManagementMessage message = parseManagementLine(line);
    QCOMPARE(message.kind, kind);
    QCOMPARE(message.bytesReceived, received);
    QCOMPARE(message.bytesSent, sent);
    QCOMPARE(message.state, state);
    QCOMPARE(message.text, text);
}

void TestOpenVpnMessages::outputLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<OutputMessage::Kind>("kind");
    QTest::addColumn<bool>("endsSession");
    QTest::addColumn<QByteArray>("address");

    using O = OutputMessage;
    const QByteArray none;
    const QByteArray stamp("2026-12-12 17:29:12 ");
    QTest::newRow("credentials refused") << stamp + "AUTH: Received control message: AUTH_FAILED" << O::AuthFailed
                                         << true << none;
    QTest::newRow("TLS timeout")
        << stamp + "TLS Error: TLS key negotiation failed to occur within 60 seconds (check your network connectivity)"
        << O::TlsFailed << false << none;
    QTest::newRow("TLS handshake failed") << stamp + "TLS Error: TLS handshake failed" << O::TlsFailed << false << none;
    QTest::newRow("unreachable") << stamp + "write UDP: Network is unreachable (fd=3,code=101)" << O::Unreachable
                                 << false << none;
    QTest::newRow("name not resolved") << stamp + "RESOLVE: Cannot resolve host address: vpn.invalid:1194"
                                       << O::ResolveFailed << false << none;
    QTest::newRow("tunnel up") << stamp + "Initialization Sequence Completed" << O::TunnelUp << false << none;
    QTest::newRow("management on TCP") << stamp + "MANAGEMENT: TCP Socket listening on [AF_INET]127.0.0.1:60505"
                                       << O::ManagementListening << false << QByteArray("[AF_INET]127.0.0.1:60505");
    QTest::newRow("management on a Unix socket")
        << stamp + "MANAGEMENT: unix domain socket listening on /run/harbolink/s1/management" << O::ManagementListening
        << false << QByteArray("/run/harbolink/s1/management");
    QTest::newRow("options error") << QByteArray("Options error: Unrecognized option") << O::OtherError << true << none;
    QTest::newRow("ERROR: marker") << stamp + "ERROR: Cannot open TUN/TAP dev /dev/net/tun" << O::OtherError << true
                                   << none;
    QTest::newRow("Error capitalised only") << stamp + "Error opening the log" << O::Other << false << none;
    QTest::newRow("marker in mixed case") << stamp + "auth_failed" << O::Other << false << none;
    QTest::newRow("ordinary line") << stamp + "UDPv4 link remote: [AF_INET]10.213.7.2:1194" << O::Other << false
                                   << none;
}

void TestOpenVpnMessages::outputLine()
{
    QFETCH(QByteArray, line);
    QFETCH(OutputMessage::Kind, kind);
    QFETCH(bool, endsSession);
    QFETCH(QByteArray, address);

    const OutputMessage message = parseOutputLine(line);
    QCOMPARE(message.kind, kind);
    QCOMPARE(message.endsSession, endsSession);
    QCOMPARE(message.address, address);
}

void TestOpenVpnMessages::accumulator_data()
{
    QTest::addColumn<Chunks>("chunks");
    QTest::addColumn<int>("limit");
    QTest::addColumn<Chunks>("lines");
    QTest::addColumn<QByteArray>("pending");

    QTest::newRow("lines in one chunk") << Chunks{"a\r\nb\n\nc"} << 100 << Chunks{"a", "b", ""} << QByteArray("c");
    QTest::newRow("line split across chunks, examined once whole")
        << Chunks{">BYTECOUNT:1024,20", "48\r", "\n"} << 100 << Chunks{">BYTECOUNT:1024,2048"} << QByteArray();
    QTest::newRow("password prompt without a line end") << Chunks{">INFO:hello\r\nENTER PASS", "WORD:"} << 100
                                                        << Chunks{">INFO:hello", "ENTER PASSWORD:"} << QByteArray();
    QTest::newRow("prompt text inside a longer line is no prompt")
        << Chunks{"ENTER PASSWORD: x"} << 100 << Chunks{} << QByteArray("ENTER PASSWORD: x");
    QTest::newRow("over-long line cut, its tail never a line of its own")
        << Chunks{"0123456789up /tmp/x", "yz\nnext\n"} << 10 << Chunks{"0123456789", "next"} << QByteArray();
    QTest::newRow("over-long line in one chunk")
        << Chunks{"0123456789abc\nok\n"} << 10 << Chunks{"0123456789", "ok"} << QByteArray();
    QTest::newRow("line exactly at the limit") << Chunks{"0123456789\n"} << 10 << Chunks{"0123456789"} << QByteArray();
    QTest::newRow("no chunk") << Chunks{} << 10 << Chunks{} << QByteArray();
}

void TestOpenVpnMessages::accumulator()
{
    QFETCH(Chunks, chunks);
    QFETCH(int, limit);
    QFETCH(Chunks, lines);
    QFETCH(QByteArray, pending);

    LineAccumulator accumulator(limit, {QByteArray(harbolink::tunnel::managementPasswordPrompt)});
    Chunks got;
    for (const QByteArray &chunk : chunks) {
        got += accumulator.feed(chunk);
    }
    QCOMPARE(got, lines);
    QCOMPARE(accumulator.pending(), pending);
}

void TestOpenVpnMessages::lastLineWithoutLineEnd()
{
    LineAccumulator accumulator(100);
    QCOMPARE(accumulator.feed("first\nAUTH_FAILED\r"), Chunks{"first"});
    QCOMPARE(accumulator.takeRest(), QByteArray("AUTH_FAILED"));
    QCOMPARE(accumulator.takeRest(), QByteArray());

    // The cut tail of an over-long last line is no line either.
    LineAccumulator cut(4);
    QCOMPARE(cut.feed("abcdefgh"), Chunks{"abcd"});
    QCOMPARE(cut.takeRest(), QByteArray());
    QCOMPARE(cut.feed("next\n"), Chunks{"next"});
}

QTEST_GUILESS_MAIN(TestOpenVpnMessages)
#include "tst_openvpnmessages.moc"
