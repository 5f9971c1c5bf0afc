/*
 * Tests the platform ping helpers as plain functions through Qt Test's data-driven slots: each
 * _data slot fills a table of rows, and its partner fetches one row at a time and compares the
 * helper's answer with it. Command builders are checked against their exact argument lists.
 * Parsers get real or hand-made output and must give "<n>ms", or "999ms" when no average is found.
 * The host check gets names to accept and to reject. Outside Windows the launcher runs sh or a
 * missing program, while a second thread may set the cancel flag, and each run must end within
 * five seconds.
 */
#include "platform/PingCommand.h"

#include <QtTest>

#include <atomic>
#include <thread>

using namespace harbolink::platform;

// The ping command of each platform, the parsing of its output and the check of host names, all
// without running anything; and the launcher that runs the command, with other programs in its place.
class TestPingCommand : public QObject
{
    Q_OBJECT

private slots:
    void windowsCommandLine();
    void linuxCommandLine();
    void windowsOutput_data();
    void windowsOutput();
    void linuxOutput_data();
    void linuxOutput();
    void hostValidation_data();
    void hostValidation();
#ifndef Q_OS_WIN
    void launcher_data();
    void launcher();
#endif
};

void TestPingCommand::windowsCommandLine()
{
    const PingCommand command = windowsPingCommand(QStringLiteral("vpn1.example.com"));
    QCOMPARE(command.program, QStringLiteral("cmd.exe"));
    QCOMPARE(command.arguments,
             QStringList({"/c", "chcp 861", "&&", "ping", "-n", "2", "-w", "500", "vpn1.example.com"}));
}

void TestPingCommand::linuxCommandLine()
{
    const PingCommand command = linuxPingCommand(QStringLiteral("vpn1.example.com"));
    QCOMPARE(command.program, QStringLiteral("ping"));
    // The "--" ends option parsing, so a host that starts with "-" could not be read as an option;
    // the host check also rejects such names.
    QCOMPARE(command.arguments, QStringList({"-n", "-c", "2", "-W", "0.5", "-i", "0.2", "--", "vpn1.example.com"}));
}

void TestPingCommand::windowsOutput_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("result");

    // A shared opening; the rows add the reply and summary lines after it.
    const QByteArray head = "Active code page: 861\r\n\r\n"
                            "Pinging 192.0.2.10 with 32 bytes of data:\r\n";
    QTest::newRow("two replies, Average = 23ms") << head
                                                        + "Reply from 192.0.2.10: bytes=32 time=23ms TTL=57\r\n"
                                                          "Reply from 192.0.2.10: bytes=32 time=24ms TTL=57\r\n\r\n"
                                                          "Ping statistics for 192.0.2.10:\r\n"
                                                          "    Packets: Sent = 2, Received = 2, Lost = 0 (0% loss),\r\n"
                                                          "Approximate round trip times in milli-seconds:\r\n"
                                                          "    Minimum = 23ms, Maximum = 24ms, Average = 23ms\r\n"
                                                 << "23ms";
    QTest::newRow("loopback, Average = 0ms")
        << QByteArray("Active code page: 861\r\n\r\nPinging 127.0.0.1 with 32 bytes of data:\r\n"
                      "Reply from 127.0.0.1: bytes=32 time<1ms TTL=128\r\n"
                      "Reply from 127.0.0.1: bytes=32 time<1ms TTL=128\r\n\r\n"
                      "Ping statistics for 127.0.0.1:\r\n"
                      "    Packets: Sent = 2, Received = 2, Lost = 0 (0% loss),\r\n"
                      "Approximate round trip times in milli-seconds:\r\n"
                      "    Minimum = 0ms, Maximum = 0ms, Average = 0ms\r\n")
        << "0ms";
    // After "Average = " only "23\r\n" remains and no later "ms" follows, so the parser takes the
    // whole rest and appends "ms", giving "23\r\nms".
    QTest::newRow("Average = without a later ms: the rest of the output")
        << head + "    Minimum = 23ms, Maximum = 24ms, Average = 23\r\n"
        << "23\r\nms";
    QTest::newRow("all requests timed out, no summary")
        << head
               + "Request timed out.\r\nRequest timed out.\r\n\r\n"
                 "Ping statistics for 192.0.2.10:\r\n"
                 "    Packets: Sent = 2, Received = 0, Lost = 2 (100% loss),\r\n"
        << "999ms";
    QTest::newRow("unknown host") << QByteArray(
        "Active code page: 861\r\nPing request could not find host nosuch.example. "
        "Please check the name and try again.\r\n")
                                  << "999ms";
    QTest::newRow("empty") << QByteArray() << "999ms";
    // The explicit size of 22 (7 + 1 + 14) keeps the zero byte inside the array; the marker after
    // it must not be found.
    QTest::newRow("summary after a zero byte is not read") << QByteArray("Pinging\0 Average = 5ms", 22) << "999ms";
    // The marker is matched case-sensitively, so lower-case "average" gives the no-result value.
    QTest::newRow("case-sensitive marker") << QByteArray("average = 5ms") << "999ms";
}

void TestPingCommand::windowsOutput()
{
    QFETCH(QByteArray, output);
    QFETCH(QString, result);
    QCOMPARE(parseWindowsPingOutput(output), result);
}

void TestPingCommand::linuxOutput_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("result");

    const QByteArray head = "PING 192.0.2.10 (192.0.2.10) 56(84) bytes of data.\n"
                            "64 bytes from 192.0.2.10: icmp_seq=1 ttl=57 time=23.4 ms\n"
                            "64 bytes from 192.0.2.10: icmp_seq=2 ttl=57 time=23.6 ms\n\n"
                            "--- 192.0.2.10 ping statistics ---\n"
                            "2 packets transmitted, 2 received, 0% packet loss, time 201ms\n";
    // The avg field of the rtt line is rounded to whole milliseconds: 0.044 becomes 0ms.
    QTest::newRow("loopback, below half a millisecond")
        << QByteArray("PING 127.0.0.1 (127.0.0.1) 56(84) bytes of data.\n"
                      "64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.046 ms\n"
                      "64 bytes from 127.0.0.1: icmp_seq=2 ttl=64 time=0.043 ms\n\n"
                      "--- 127.0.0.1 ping statistics ---\n"
                      "2 packets transmitted, 2 received, 0% packet loss, time 201ms\n"
                      "rtt min/avg/max/mdev = 0.043/0.044/0.046/0.001 ms\n")
        << "0ms";
    QTest::newRow("fraction rounds down") << head + "rtt min/avg/max/mdev = 23.102/23.499/23.896/0.397 ms\n"
                                          << "23ms";
    // An avg of exactly 23.500 goes up to 24ms, while 23.499 in the row above goes down to 23ms.
    QTest::newRow("fraction rounds up") << head + "rtt min/avg/max/mdev = 23.402/23.500/23.598/0.098 ms\n"
                                        << "24ms";
    QTest::newRow("one of two lost") << QByteArray("PING 192.0.2.10 (192.0.2.10) 56(84) bytes of data.\n"
                                                   "64 bytes from 192.0.2.10: icmp_seq=2 ttl=57 time=141.7 ms\n\n"
                                                   "--- 192.0.2.10 ping statistics ---\n"
                                                   "2 packets transmitted, 1 received, 50% packet loss, time 201ms\n"
                                                   "rtt min/avg/max/mdev = 141.731/141.731/141.731/0.000 ms\n")
                                     << "142ms";
    QTest::newRow("both lost, no summary")
        << QByteArray("PING 192.0.2.10 (192.0.2.10) 56(84) bytes of data.\n\n"
                      "--- 192.0.2.10 ping statistics ---\n"
                      "2 packets transmitted, 0 received, 100% packet loss, time 203ms\n\n")
        << "999ms";
    QTest::newRow("unknown host") << QByteArray("ping: nosuch.example: Name or service not known\n") << "999ms";
    QTest::newRow("empty") << QByteArray() << "999ms";
    // The ", pipe 2" after the summary is ignored, and an avg of 1.740 rounds to 2ms.
    QTest::newRow("several pipes in flight") << head + "rtt min/avg/max/mdev = 0.031/1.740/3.449/1.709 ms, pipe 2\n"
                                             << "2ms";
    // This summary starts with "round-trip" and has three fields; the middle one, 7.5, becomes
    // 8ms.
    QTest::newRow("BusyBox summary") << QByteArray("round-trip min/avg/max = 0.058/7.5/14.9 ms\n") << "8ms";
}

void TestPingCommand::linuxOutput()
{
    QFETCH(QByteArray, output);
    QFETCH(QString, result);
    QCOMPARE(parseLinuxPingOutput(output), result);
}

// Three labels of 63 characters and a last one of the given length: 253 characters for 61.
static QString longName(int lastLabel)
{
    return QString(63, 'a') + "." + QString(63, 'b') + "." + QString(63, 'c') + "." + QString(lastLabel, 'd');
}

void TestPingCommand::hostValidation_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("valid");

    QTest::newRow("host name") << "vpn-01.nl.example.com" << true;
    QTest::newRow("single label") << "localhost" << true;
    QTest::newRow("final dot") << "example.com." << true;
    QTest::newRow("upper case") << "VPN1.Example.COM" << true;
    QTest::newRow("IPv4") << "127.0.0.1" << true;
    // IPv6 addresses are accepted even though they contain colons, which no host-name label may
    // hold.
    QTest::newRow("IPv6 loopback") << "::1" << true;
    QTest::newRow("IPv6") << "2001:db8:0:1::ab" << true;
    QTest::newRow("IPv4-mapped IPv6") << "::ffff:192.0.2.1" << true;
    QTest::newRow("63-character label") << QString(63, 'a') + ".example" << true;
    QTest::newRow("253 characters") << longName(61) << true;

    QTest::newRow("command separator &") << "a&calc" << false;
    QTest::newRow("pipe") << "x|y" << false;
    QTest::newRow("option") << "-f" << false;
    QTest::newRow("command substitution") << "$(id)" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("300 characters") << QString(300, 'a') << false;
    // 3 × 63 + 3 dots + 62 = 254 characters, one more than the longest name accepted above.
    QTest::newRow("254 characters") << longName(62) << false;
    // Each label may hold at most 63 characters, even when the whole name is short.
    QTest::newRow("64-character label") << QString(64, 'a') + ".example" << false;
    // These rows are characters that cmd.exe or a shell would act on, each of which must be
    // refused on its own.
    QTest::newRow("cmd escape") << "a^b" << false;
    QTest::newRow("environment variable") << "%COMSPEC%" << false;
    QTest::newRow("space and a second command") << "127.0.0.1 && calc" << false;
    QTest::newRow("quote") << "a\"b" << false;
    QTest::newRow("line break") << "a\nb" << false;
    QTest::newRow("empty label") << "a..b" << false;
    QTest::newRow("label ends with -") << "vpn-.example.com" << false;
    QTest::newRow("label starts with -") << "vpn.-x.com" << false;
    QTest::newRow("underscore") << "vpn_1.example.com" << false;
    QTest::newRow("non-ASCII letter") << QStringLiteral("m\u00fcnchen.example") << false;
    QTest::newRow("malformed IPv6") << "1::2::3" << false;
    // The "%scope" suffix is refused, as "%" is in every other name too.
    QTest::newRow("IPv6 with scope") << "fe80::1%eth0" << false;
    QTest::newRow("IPv4 out of range") << "256.1.1.1" << false;
    // Names under .invalid are refused whatever their case and with or without a final dot; the
    // probe then reports 999ms for them without starting a process.
    QTest::newRow("reserved domain .invalid") << "unreachable.invalid" << false;
    QTest::newRow("reserved domain .INVALID.") << "x.INVALID." << false;
}

void TestPingCommand::hostValidation()
{
    QFETCH(QString, host);
    QFETCH(bool, valid);
    QCOMPARE(isValidPingHost(host), valid);
}

#ifndef Q_OS_WIN
void TestPingCommand::launcher_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("cancelAfterMs"); // -1: no cancel flag at all, 0: a flag never set
    QTest::addColumn<QByteArray>("output");

    // Standard output is read until the program ends, across the pause: "a\nb", then "c" a tenth
    // of a second later, gives "a\nbc". The -1 passes a null flag, so the launcher must work
    // without one.
    QTest::newRow("standard output, whole")
        << "sh" << QStringList{"-c", "printf 'a\\nb'; sleep 0.1; printf c"} << -1 << QByteArray("a\nbc");
    QTest::newRow("standard error is not read")
        << "sh" << QStringList{"-c", "echo out; echo err >&2"} << 0 << QByteArray("out\n");
    // The child gets LC_ALL=C, so the ping output it returns is untranslated and the parsers can
    // match English markers.
    QTest::newRow("untranslated") << "sh" << QStringList{"-c", "printf %s \"$LC_ALL\""} << 0 << QByteArray("C");
    // cat ends only when its input ends; "end" arriving in time shows the child gets no input left
    // open.
    QTest::newRow("no input") << "sh" << QStringList{"-c", "cat; echo end"} << 0 << QByteArray("end\n");
    // A program that cannot be started gives empty output, the same as a ping with no summary.
    QTest::newRow("program missing") << "harbolink-no-such-program" << QStringList() << 0 << QByteArray();
    // exec makes the sleep the process the launcher has to stop; the "started" printed before the
    // cancel is not returned.
    QTest::newRow("cancelled while it runs")
        << "sh" << QStringList{"-c", "echo started; exec sleep 30"} << 100 << QByteArray();
}

void TestPingCommand::launcher()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(int, cancelAfterMs);
    QFETCH(QByteArray, output);

    std::atomic_bool cancelled{false};
    // The thread is always started and joined, but it sets the flag only when the delay is above
    // 0, so rows with 0 pass a flag that is never set.
    std::thread canceller([&cancelled, cancelAfterMs] {
        if (cancelAfterMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(cancelAfterMs));
            cancelled = true;
        }
    });
    QElapsedTimer timer;
    timer.start();
    // Rows with -1 pass nullptr instead of the flag's address.
    const QByteArray got = runPingProcess({program, arguments}, cancelAfterMs < 0 ? nullptr : &cancelled);
    const qint64 elapsed = timer.elapsed();
    canceller.join();

    QCOMPARE(got, output);
    // The bound shows that the cancel cut the 30-second sleep short and that no other row waits on
    // anything.
    QVERIFY2(elapsed < 5000, qPrintable(QString::number(elapsed)));
}
#endif

// Runs the slots with a QCoreApplication and no GUI, as the helpers need no windows.
QTEST_GUILESS_MAIN(TestPingCommand)
#include "tst_pingcommand.moc"
