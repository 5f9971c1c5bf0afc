// The client's tunnel control (Protocol), run as a throwaway user in the group harbolink, through
// the relay and a helper of the test's own to the lab's real OpenVPN server: connected, counts
// rising, disconnect; the client killed leaves nothing; wrong credentials and a refused directive
// come back in the user's words.
#include "HelperFixture.h"
#include "PeerSkip.h"
#include "TestPaths.h"
#include "TestService.h"
#include "common/SessionPaths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using harbolink::test::connectLimitMs;
using harbolink::test::endLimitMs;
using harbolink::test::HelperFixture;
using harbolink::test::password;
using harbolink::test::ThrowawayUser;
namespace helper = harbolink::helper;

// Runs the client's tunnel control as alice against the fixture's helper, with a TestService
// serving the lab configuration the client downloads.
class TestClientHelper : public HelperFixture
{
    Q_OBJECT

private slots:
    void clientThroughTheHelper();
    void clientKilledLeavesNothing();
    void clientReasons_data();
    void clientReasons();

private:
    // The client's tunnel control as the user, through the relay to this test's helper.
    struct Driver {
        std::unique_ptr<QProcess> process;
        QString dir; // its working folder and TMPDIR
        // Filled by the readyReadStandardOutput connection made in startDriver; it only grows, so
        // a checked line can be anywhere in what the driver has printed so far.
        QByteArray output;
        bool says(const QByteArray &text) const { return output.contains(text); }
        // Unlike says, this matches whole lines only, so "connected" is not found inside
        // "disconnected".
        bool saysLine(const QByteArray &line) const { return output.split('\n').contains(line); }
        // Each line of exactly three space-separated words starting with "stats" becomes one pair,
        // in output order: "stats 1200 3400" gives (1200, 3400). A word that is not a number reads
        // as 0.
        QList<QPair<quint64, quint64>> stats() const
        {
            QList<QPair<quint64, quint64>> counts;
            for (const QByteArray &line : output.split('\n')) {
                const QList<QByteArray> words = line.split(' ');
                if (words.size() == 3 && words.at(0) == "stats") {
                    counts.append({words.at(1).toULongLong(), words.at(2).toULongLong()});
                }
            }
            return counts;
        }
    };
    std::unique_ptr<Driver> startDriver(const ThrowawayUser &user, const QByteArray &config,
                                        const QByteArray &secret = password);
    // Made by the first startDriver and kept for the test object's life; each call sets the reply
    // for the same path again.
    std::unique_ptr<harbolink::test::TestService> service;
};

std::unique_ptr<TestClientHelper::Driver>
TestClientHelper::startDriver(const ThrowawayUser &user, const QByteArray &config, const QByteArray &secret)
{
    if (!service) {
        service = std::make_unique<harbolink::test::TestService>();
    }
    harbolink::test::CannedReply reply;
    // As served: the client appends its own lines.
    reply.body = config;
    // The profile is served without labConfig's log line.
    reply.body.replace("log-append openvpn.log", "");
    reply.contentType = "application/x-openvpn-profile";
    service->setReply("GET", "/servers/lab.ovpn", reply);

    auto driver = std::make_unique<Driver>();
    // Numbered with the pre-incremented relayCount, so drivers and relays of one test do not share
    // a folder.
    driver->dir = base->filePath(QStringLiteral("driver-%1").arg(++relayCount));
    QDir().mkpath(driver->dir);
    // The folder is given to the user with mode 0700 because the driver runs as that user and
    // writes its files there.
    const QByteArray dirName = QFile::encodeName(driver->dir);
    ::chown(dirName.constData(), user.uid(), user.gid());
    ::chmod(dirName.constData(), 0700);

    driver->process = std::make_unique<QProcess>();
    driver->process->setWorkingDirectory(driver->dir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(helper::socketEnvironment), socketPath);
    // In this machine's namespace: the session runs without firewall rules.
    env.insert(QLatin1String(helper::blockEnvironment), QStringLiteral("0"));
    // TMPDIR, HOME and XDG_DATA_HOME all point at the driver's folder, so whatever the client
    // writes lands where the tests look for leftovers.
    env.insert(QStringLiteral("TMPDIR"), driver->dir);
    env.insert(QStringLiteral("HOME"), driver->dir);
    env.insert(QStringLiteral("XDG_DATA_HOME"), driver->dir);
    driver->process->setProcessEnvironment(env);
    // The lambda's context is the process the driver owns, so the connection ends with the process
    // and raw is never used after the driver is gone.
    Driver *raw = driver.get();
    connect(driver->process.get(), &QProcess::readyReadStandardOutput, driver->process.get(),
            [raw] { raw->output += raw->process->readAllStandardOutput(); });
    // Arguments: the relay program, the profile's URL on the test service, the user's name and the
    // secret.
    user.prepare(*driver->process, QStringLiteral(HARBOLINK_TUNNEL_DRIVER),
                 {harbolink::test::binaryDir() + QStringLiteral("/bin/openvpn/openvpn"),
                  service->url(QStringLiteral("/servers/lab.ovpn")), user.name(), QString::fromUtf8(secret)});
    driver->process->start();
    driver->process->waitForStarted();
    return driver;
}

void TestClientHelper::clientThroughTheHelper()
{
    const std::unique_ptr<Driver> driver = startDriver(*alice, labConfig());
    // Either line ends the wait, so a failed connection is reported at once instead of after the
    // whole connectLimitMs.
    QVERIFY2(QTest::qWaitFor([&] { return driver->saysLine("connected") || driver->saysLine("disconnected"); },
                             connectLimitMs)
                 && driver->saysLine("connected"),
             qPrintable(QString::fromLocal8Bit(driver->output + "\nhelper:\n" + helperLog)));
    // Exactly one OpenVPN works in this helper's session folders.
    QCOMPARE(ourOpenVpns().size(), 1);

    // Traffic through the tunnel, and the counts rising with it.
    const QString ping = QStandardPaths::findExecutable(QStringLiteral("ping"));
    QProcess traffic;
    // 20 pings of 1000 bytes, 0.2 s apart, take about 4 s: long enough for several stats lines.
    traffic.start(ping, {QStringLiteral("-c"), QStringLiteral("20"), QStringLiteral("-i"), QStringLiteral("0.2"),
                         QStringLiteral("-s"), QStringLiteral("1000"), lab->serverTunnelAddress()});
    QVERIFY(traffic.waitForStarted());
    // Three samples at least, so the first and last compared below are not the same line.
    QTRY_VERIFY_WITH_TIMEOUT(driver->stats().size() >= 3, 8000);
    traffic.waitForFinished(10000);
    const auto counts = driver->stats();
    // Both counts, in and out, must be higher on the last stats line than on the first.
    QVERIFY2(counts.last().first > counts.first().first && counts.last().second > counts.first().second,
             driver->output.constData());

    // The user's stop: over OpenVPN's management socket, and the helper's session is gone.
    driver->process->write("stop\n");
    QVERIFY(driver->process->waitForFinished(endLimitMs + 2000));
    QVERIFY2(driver->saysLine("disconnected"), driver->output.constData());
    // A stop by the user ends without a reason line.
    QVERIFY2(!driver->says("reason "), driver->output.constData());
    QTRY_VERIFY_WITH_TIMEOUT(sessionGone(*alice), endLimitMs);
    QVERIFY(ourOpenVpns().isEmpty());
    // No temporary files are left: Qt's qt_temp.* names or any name ending in a dot and six
    // characters.
    QVERIFY(
        QDir(driver->dir).entryList({QStringLiteral("qt_temp.*"), QStringLiteral("*.??????")}, QDir::Files).isEmpty());
}

void TestClientHelper::clientKilledLeavesNothing()
{
    const std::unique_ptr<Driver> driver = startDriver(*alice, labConfig());
    QVERIFY2(QTest::qWaitFor([&] { return driver->saysLine("connected") || driver->saysLine("disconnected"); },
                             connectLimitMs)
                 && driver->saysLine("connected"),
             qPrintable(QString::fromLocal8Bit(driver->output + "\nhelper:\n" + helperLog)));
    // The client's two files, in its temporary folder.
    const auto clientFiles = [&] {
        // Every file, hidden ones included, except one named exactly openvpn.log; the lookahead at
        // the start rejects only that whole name.
        return QDir(driver->dir)
            .entryList(QDir::Files | QDir::Hidden)
            .filter(QRegularExpression("^(?!openvpn\\.log$)"));
    };
    QCOMPARE(clientFiles().size(), 2);

    ::kill(pid_t(driver->process->processId()), SIGKILL);
    // Timed from the kill, so the log shows how long the cleanup took.
    QElapsedTimer timer;
    timer.start();
    driver->process->waitForFinished(1000);
    // All three at once, within endLimitMs: no OpenVPN of ours, no session folder, none of the
    // client's files.
    QTRY_VERIFY_WITH_TIMEOUT(ourOpenVpns().isEmpty() && sessionGone(*alice) && clientFiles().isEmpty(), endLimitMs);
    qInfo("all gone %lld ms after the client's kill", timer.elapsed());
}

void TestClientHelper::clientReasons_data()
{
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<QByteArray>("secret");
    QTest::addColumn<QString>("reasonPattern");
    // The pattern is anchored, so here the reason must be this sentence in full.
    QTest::newRow("wrong credentials") << QByteArray() << QByteArray("wrong")
                                       << QStringLiteral(
                                              "The VPN server did not accept your e-mail address or password.");
    // script-security makes the configuration be refused; the pattern's .* allows text around the
    // quoted directive.
    QTest::newRow("refused directive") << QByteArray("script-security 2\n") << QByteArray(password)
                                       << QStringLiteral(".*refused: the directive \"script-security\".*");
}

void TestClientHelper::clientReasons()
{
    QFETCH(QByteArray, extra);
    QFETCH(QByteArray, secret);
    QFETCH(QString, reasonPattern);

    const std::unique_ptr<Driver> driver = startDriver(*alice, labConfig(extra), secret);
    QVERIFY(driver->process->waitForFinished(connectLimitMs));
    QVERIFY2(!driver->saysLine("connected"), driver->output.constData());
    // The last "reason " line wins; mid(7) drops the seven characters of "reason ".
    QString reason;
    for (const QByteArray &line : driver->output.split('\n')) {
        if (line.startsWith("reason ")) {
            reason = QString::fromUtf8(line.mid(7));
        }
    }
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(reasonPattern)).match(reason).hasMatch(),
             driver->output.constData());
    QTRY_VERIFY_WITH_TIMEOUT(sessionGone(*alice), endLimitMs);
}

QTEST_GUILESS_MAIN(TestClientHelper)
#include "tst_clienthelper.moc"
