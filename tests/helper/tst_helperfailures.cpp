// The tunnel helper as root against the lab's real OpenVPN server, where a session does not go as
// planned: a wrong password, refused directives, OpenVPN missing, the relay's own failures, the
// pushed DNS (in a mount namespace of the helper's own, with stand-ins for the programs it calls),
// and blocking asked for where the helper cannot install firewall rules.
#include "HelperFixture.h"

#include "TestPaths.h"
#include "helper/Wire.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using harbolink::test::connectLimitMs;
using harbolink::test::HelperFixture;
using harbolink::test::password;
using harbolink::test::Relay;
using harbolink::test::writeFileAs;
namespace helper = harbolink::helper;

// Each test uses the fixture's relays and helper; some restart the helper with a mount setup of
// their own.
class TestHelperFailures : public HelperFixture
{
    Q_OBJECT

private slots:
    void wrongPasswordReachesTheClient();
    void refusedDirectivesNeverRun_data();
    void refusedDirectivesNeverRun();
    void missingOpenVpnIsReported();
    void relaysOwnFailures_data();
    void relaysOwnFailures();
    void pushedDnsIsAppliedAndRemoved_data();
    void pushedDnsIsAppliedAndRemoved();
    void blockingWithoutNftFailsClosed_data();
    void blockingWithoutNftFailsClosed();
};

void TestHelperFailures::wrongPasswordReachesTheClient()
{
    // alice with the wrong secret "wrong" in place of password.
    Relay *relay = startRelay(*alice, labConfig(), {}, false, "wrong");
    WAIT_FOR_EXIT(relay, connectLimitMs);
    // OpenVPN's own line, as OpenVPN printed it; the relay ends when OpenVPN does.
    QVERIFY2(relay->says("AUTH_FAILED"), relay->output.constData());
    QVERIFY(!relay->says("Initialization Sequence Completed"));
    // The relay ended by itself rather than by a crash or a kill.
    QCOMPARE(relay->process->exitStatus(), QProcess::NormalExit);
    QVERIFY(sessionGone(*alice));
    // OpenVPN's log in the relay's folder carries the same failure.
    QFile log(relay->file("openvpn.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains("AUTH_FAILED"));
}

// Each row: the directives added to the lab configuration, and the quoted name the refusal must
// mention.
void TestHelperFailures::refusedDirectivesNeverRun_data()
{
    QTest::addColumn<QByteArray>("directives");
    QTest::addColumn<QByteArray>("refused");
    // MARKER stands for a file the directive's program would make. The script comes first, so that
    // it is the directive named; OpenVPN reads every option before it runs anything.
    QTest::newRow("up") << QByteArray("up \"/bin/sh -c 'touch MARKER'\"\nscript-security 2\n") << QByteArray("\"up\"");
    // The same script given through setenv opt.
    QTest::newRow("setenv opt up") << QByteArray(
        "setenv opt up \"/bin/sh -c 'touch MARKER'\"\nsetenv opt script-security 2\n")
                                   << QByteArray("\"up\"");
    // Leading blanks, a "--" prefix and CRLF line ends must still be recognised.
    QTest::newRow("--route-up after blanks, CRLF")
        << QByteArray("  --route-up \"/bin/sh -c 'touch MARKER'\"\r\n  --script-security 2\r\n")
        << QByteArray("\"route-up\"");
}

void TestHelperFailures::refusedDirectivesNeverRun()
{
    QFETCH(QByteArray, directives);
    QFETCH(QByteArray, refused);
    // Mode 0777 lets a program running as any user create the marker.
    QTemporaryDir markers(base->filePath(QStringLiteral("markers-XXXXXX")));
    QVERIFY(markers.isValid());
    ::chmod(QFile::encodeName(markers.path()).constData(), 0777);
    const QString helperMarker = markers.filePath(QStringLiteral("through-helper"));
    const QString directMarker = markers.filePath(QStringLiteral("direct"));

    Relay *relay =
        startRelay(*alice, labConfig(QByteArray(directives).replace("MARKER", QFile::encodeName(helperMarker))));
    WAIT_FOR_EXIT(relay, 10000);
    // The relay's exit code and printed prefix mark a refused configuration, and the quoted name
    // shows which directive it was.
    QCOMPARE(relay->process->exitCode(), int(helper::exitRefusedConfig));
    QVERIFY2(relay->says(helper::refusedPrefix), relay->output.constData());
    QVERIFY2(relay->says(refused), relay->output.constData());
    QVERIFY(sessionGone(*alice));

    // The same configuration given to OpenVPN directly runs the program: the marker shows that the
    // refusal above is what kept it from running.
    QTemporaryDir direct(base->filePath(QStringLiteral("direct-XXXXXX")));
    // Written by root, with the marker path for the direct run.
    QFile config(direct.filePath(QStringLiteral("config")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(labConfig(QByteArray(directives).replace("MARKER", QFile::encodeName(directMarker))));
    config.close();
    // User name and password on two lines, owned by root (uid 0) with mode 0600, for OpenVPN's
    // --auth-user-pass.
    QVERIFY(
        writeFileAs(direct.filePath(QStringLiteral("credentials")), alice->name().toUtf8() + '\n' + password, 0, 0600));
    QProcess openvpn;
    openvpn.setWorkingDirectory(direct.path());
    openvpn.setProcessChannelMode(QProcess::MergedChannels);
    // The system's OpenVPN as root, with no helper in between.
    openvpn.start(QStringLiteral("/usr/sbin/openvpn"),
                  {QStringLiteral("--config"), config.fileName(), QStringLiteral("--auth-user-pass"),
                   direct.filePath(QStringLiteral("credentials"))});
    // Waits for the marker for up to connectLimitMs; the result is checked after OpenVPN has been
    // stopped.
    const bool ran = QTest::qWaitFor([&] { return QFile::exists(directMarker); }, connectLimitMs);
    // terminate, and kill only if OpenVPN has not ended within 10 s.
    openvpn.terminate();
    if (!openvpn.waitForFinished(10000)) {
        openvpn.kill();
        openvpn.waitForFinished(5000);
    }
    QVERIFY2(ran, openvpn.readAll().constData());
    // The helper's marker never appeared, even though the same script did run when started
    // directly.
    QVERIFY(!QFile::exists(helperMarker));
}

void TestHelperFailures::pushedDnsIsAppliedAndRemoved_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("dnsSwitch");
    // The applied and reverted patterns are regular expressions; the test joins them and anchors
    // them to the whole record.
    QTest::addColumn<QString>("appliedPattern"); // empty: nothing is to be called
    QTest::addColumn<QString>("revertedPattern");
    QTest::addColumn<bool>("notice");
    QTest::addColumn<int>("standInStatus");

    // STANDIN is the recording program; its calls are read from RECORD. /run/systemd is replaced so
    // that this machine's own state does not count, and a resolvconf it may have is hidden.
    const QString common =
        QStringLiteral("mount -t tmpfs tmpfs /run/systemd\n"
                       "if [ -e /usr/sbin/resolvconf ]; then mount --bind /dev/null /usr/sbin/resolvconf; fi\n");
    const QString resolved = common
                             + QStringLiteral("mkdir -p /run/systemd/resolve\n"
                                              "touch /run/systemd/resolve/io.systemd.Resolve\n"
                                              "mount --bind STANDIN /usr/bin/busctl\n");
    // busctl's ia(iay) arguments: the link index, one address of family 2 with 4 bytes,
    // 10.214.x.53. \1 requires SetLinkDomains to name the same link index as SetLinkDNS.
    QTest::newRow("systemd-resolved")
        << resolved << true
        << QStringLiteral("busctl call org.freedesktop.resolve1 /org/freedesktop/resolve1 "
                          "org.freedesktop.resolve1.Manager SetLinkDNS ia\\(iay\\) (\\d+) 1 2 4 10 214 \\d+ 53\n"
                          "busctl call org.freedesktop.resolve1 /org/freedesktop/resolve1 "
                          "org.freedesktop.resolve1.Manager SetLinkDomains ia\\(sb\\) \\1 2 lab.harbolink.test false "
                          ". true\n")
        << QStringLiteral("busctl call org.freedesktop.resolve1 /org/freedesktop/resolve1 "
                          "org.freedesktop.resolve1.Manager RevertLink i \\d+\n")
        << false << 0;
    const QString resolvconf =
        common
        + QStringLiteral("mkdir -p STANDINDIR/sbin && cp STANDIN STANDINDIR/sbin/resolvconf\n"
                         "mount -t overlay overlay -o lowerdir=STANDINDIR/sbin:/usr/sbin /usr/sbin\n");
    const QString resolvconfApplied =
        QStringLiteral("resolvconf -a (tun\\d+).openvpn\n  stdin: nameserver 10.214.\\d+.53\n  stdin: search "
                       "lab.harbolink.test\n");
    const QString resolvconfReverted = QStringLiteral("resolvconf -d tun\\d+.openvpn\n");
    QTest::newRow("resolvconf") << resolvconf << true << resolvconfApplied << resolvconfReverted << false << 0;
    // What did go through is still taken back, and the user is told.
    QTest::newRow("resolvconf failing") << resolvconf << true << resolvconfApplied << resolvconfReverted << true << 1;
    // Neither resolved nor resolvconf is there: nothing is called and the user is told.
    QTest::newRow("neither") << common << true << QString() << QString() << true << 0;
    // resolved is there but the relay switches DNS off: nothing is called and no notice.
    QTest::newRow("switched off") << resolved << false << QString() << QString() << false << 0;
}

void TestHelperFailures::pushedDnsIsAppliedAndRemoved()
{
    QFETCH(QString, setup);
    QFETCH(bool, dnsSwitch);
    QFETCH(QString, appliedPattern);
    QFETCH(QString, revertedPattern);
    QFETCH(bool, notice);
    QFETCH(int, standInStatus);

    // The stand-in writes its name, arguments and (for resolvconf -a) its input to the record.
    const QString standInDir = base->filePath(QStringLiteral("standin"));
    QVERIFY(QDir().mkpath(standInDir));
    const QString record = standInDir + QStringLiteral("/record");
    const QString standIn = standInDir + QStringLiteral("/record-call");
    // Records the name it was called by, here busctl or resolvconf, then its arguments, its input
    // for -a, and exits with standInStatus.
    QFile script(standIn);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\n{ printf '%s' \"$(basename \"$0\")\"; for a in \"$@\"; do printf ' %s' \"$a\"; done; "
                 "printf '\\n'; if [ \"$1\" = -a ]; then sed 's/^/  stdin: /'; fi; } >> "
                 + QFile::encodeName(record) + "\nexit " + QByteArray::number(standInStatus) + '\n');
    script.close();
    QVERIFY(::chmod(QFile::encodeName(standIn).constData(), 0755) == 0);
    // Creates or empties the record, so a call from an earlier row is not counted.
    QFile(record).open(QIODevice::WriteOnly);

    // The helper is restarted so that the setup's mounts apply to it.
    stopHelper();
    QVERIFY(startHelper(
        QString(setup).replace(QLatin1String("STANDINDIR"), standInDir).replace(QLatin1String("STANDIN"), standIn)));
    const auto recorded = [&] {
        QFile file(record);
        file.open(QIODevice::ReadOnly);
        return QString::fromLocal8Bit(file.readAll());
    };

    Relay *relay = startRelay(*alice, labConfig(),
                              {dnsSwitch ? QStringLiteral("HARBOLINK_DNS=1") : QStringLiteral("HARBOLINK_DNS=0")});
    WAIT_FOR_OUTPUT(relay, "Initialization Sequence Completed", connectLimitMs);
    if (!appliedPattern.isEmpty()) {
        // Anchored at both ends: until the disconnect, the record holds the applying calls and
        // nothing more.
        const QRegularExpression applied(QLatin1Char('^') + appliedPattern + QLatin1Char('$'));
        QTRY_VERIFY2_WITH_TIMEOUT(applied.match(recorded()).hasMatch(), qPrintable(recorded()), 5000);
    }
    if (notice) {
        WAIT_FOR_OUTPUT(relay, helper::dnsNotAppliedMessage, 5000);
    } else if (appliedPattern.isEmpty()) {
        // With nothing to call and no notice to wait for, half a second gives a late call time to
        // show up before the record is checked.
        QTest::qWait(500);
    }

    ::kill(pid_t(relay->process->processId()), SIGTERM);
    // The relay ends on SIGTERM with exit code 0, an ordinary end.
    WAIT_FOR_EXIT(relay, 15000);
    QCOMPARE(relay->process->exitCode(), 0);
    QCOMPARE(relay->says(helper::dnsNotAppliedMessage), notice);
    if (appliedPattern.isEmpty()) {
        QCOMPARE(recorded(), QString());
    } else {
        // The applying calls followed by the reverting ones, in that order and nothing else.
        const QRegularExpression all(QLatin1Char('^') + appliedPattern + revertedPattern + QLatin1Char('$'));
        QVERIFY2(all.match(recorded()).hasMatch(), qPrintable(recorded()));
    }
}

void TestHelperFailures::missingOpenVpnIsReported()
{
    // Seen by the helper alone: /usr/sbin/openvpn is not a program there.
    stopHelper();
    // The bind mount is in the helper's namespace only; the test's own /usr/sbin/openvpn stays as
    // it is.
    QVERIFY(startHelper(QStringLiteral("mount --bind /dev/null /usr/sbin/openvpn\n")));
    Relay *relay = startRelay(*alice, labConfig());
    WAIT_FOR_EXIT(relay, 10000);
    QCOMPARE(relay->process->exitCode(), int(helper::exitHelperFailed));
    QVERIFY2(relay->says(helper::helperFailedMessage), relay->output.constData());
    QVERIFY(sessionGone(*alice));
}

// FILES in the arguments stands for the test's folder and is replaced in relaysOwnFailures.
void TestHelperFailures::relaysOwnFailures_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("word");
    const QString files = QStringLiteral("FILES");
    QTest::newRow("no arguments") << QStringList() << int(helper::exitUsage) << QStringLiteral("usage");
    // --up is accepted by OpenVPN but not by the relay, so the relay stops at usage.
    QTest::newRow("an option OpenVPN has, the relay not")
        << QStringList{QStringLiteral("--config"), files + QStringLiteral("/config"), QStringLiteral("--up"),
                       QStringLiteral("/bin/true")}
        << int(helper::exitUsage) << QStringLiteral("usage");
    QTest::newRow("configuration missing")
        << QStringList{QStringLiteral("--config"), files + QStringLiteral("/none"), QStringLiteral("--auth-user-pass"),
                       files + QStringLiteral("/credentials")}
        << int(helper::exitUnreadable) << QStringLiteral("unreadable");
    // A folder given where the credentials file belongs is unreadable like a missing file.
    QTest::newRow("a folder for credentials")
        << QStringList{QStringLiteral("--config"), files + QStringLiteral("/config"),
                       QStringLiteral("--auth-user-pass"), files}
        << int(helper::exitUnreadable) << QStringLiteral("unreadable");
}

void TestHelperFailures::relaysOwnFailures()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, word);
    // Root-owned files with mode 0600; the credentials' content does not matter, since nothing is
    // to reach the server.
    const QString files = base->filePath(QStringLiteral("files"));
    QVERIFY(QDir().mkpath(files));
    QVERIFY(writeFileAs(files + QStringLiteral("/config"), labConfig(), 0, 0600));
    QVERIFY(writeFileAs(files + QStringLiteral("/credentials"), "user\npass", 0, 0600));
    arguments.replaceInStrings(QStringLiteral("FILES"), files);

    // Started directly as root, not through startRelay, with only the socket variable added.
    QProcess relay;
    relay.setWorkingDirectory(files);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(helper::socketEnvironment), socketPath);
    relay.setProcessEnvironment(env);
    relay.start(harbolink::test::binaryDir() + QStringLiteral("/bin/openvpn/openvpn"), arguments);
    QVERIFY(relay.waitForFinished(5000));
    QCOMPARE(relay.exitCode(), exitCode);
    const QByteArray output = relay.readAllStandardOutput();
    // For the word "usage", the output must begin with errorPrefix followed by "usage:".
    QVERIFY2(output.startsWith(QByteArray(helper::errorPrefix) + word.toLatin1() + ':'), output.constData());
    // Nothing reached the helper.
    QVERIFY(!QFileInfo::exists(runtimeDir + QStringLiteral("/session-0")));
    QVERIFY2(!helperLog.contains("session of uid"), helperLog.constData());
}

void TestHelperFailures::blockingWithoutNftFailsClosed_data()
{
    // Each row is the value given to HARBOLINK_BLOCK, the empty value included.
    QTest::addColumn<QString>("block"); // HARBOLINK_BLOCK of the relay
    QTest::newRow("switched on") << QStringLiteral("1");
    QTest::newRow("on by another word") << QStringLiteral("on");
    // As a relay started without the variable: blocking is the default.
    QTest::newRow("empty") << QString();
}

void TestHelperFailures::blockingWithoutNftFailsClosed()
{
    QFETCH(QString, block);
    // This fixture's helper runs in this machine's namespace with an nft that does not exist: a
    // session that asks for blocking is not started, rather than run unprotected or block the machine.
    Relay *relay = startRelay(*alice, labConfig(), {QStringLiteral("HARBOLINK_BLOCK=") + block});
    WAIT_FOR_EXIT(relay, connectLimitMs);
    QCOMPARE(relay->process->exitCode(), int(helper::exitFirewallFailed));
    // The output is exactly the message and one newline, nothing else.
    QCOMPARE(relay->output, QByteArray(helper::firewallFailedMessage) + '\n');
    // Polled, because the helper's log arrives while the test runs.
    QTRY_VERIFY2(helperLog.contains("cannot install the firewall rules"), helperLog.constData());
    QVERIFY(sessionGone(*alice));
}

QTEST_GUILESS_MAIN(TestHelperFailures)
#include "tst_helperfailures.moc"
