// The tunnel helper as root, standalone on a socket of this test, with throwaway users running the
// relay against the lab's real OpenVPN server: who may connect, one session on the machine at a
// time, what is left when the relay, its parent or the helper dies, and the private management
// socket.
#include "HelperFixture.h"
#include "HelperProcess.h"

#include "PeerSkip.h"
#include "TestPaths.h"
#include "helper/Wire.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using harbolink::test::ActingAs;
using harbolink::test::connectLimitMs;
using harbolink::test::endLimitMs;
using harbolink::test::HelperFixture;
using harbolink::test::Relay;
using harbolink::test::ThrowawayUser;
namespace helper = harbolink::helper;

namespace {

// Everything a management socket says within a short while after the command.
QByteArray askManagement(const QString &path, const QByteArray &command)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()) + 1);
    QByteArray answer;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return "connect failed: " + QByteArray(std::strerror(errno));
    }
    ::send(fd, command.constData(), size_t(command.size()), MSG_NOSIGNAL);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 3000 && !answer.contains("\nEND")) {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, 200) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n <= 0) {
            break;
        }
        answer.append(buffer, int(n));
    }
    ::close(fd);
    return answer;
}

} // namespace

class TestTunnelHelper : public HelperFixture
{
    Q_OBJECT

private slots:
    void sessionRunsForTheUserAlone();
    void sessionEndsOverManagement();
    void peerOutsideTheGroupIsRefused_data();
    void peerOutsideTheGroupIsRefused();
    void secondUserWaitsForTheFirst();
    void sessionEndsWithItsRelay_data();
    void sessionEndsWithItsRelay();
    void nextSessionWaitsForTheEndingOne();
    void helperEndEndsTheSession_data();
    void helperEndEndsTheSession();
    void socketActivation();
};

void TestTunnelHelper::sessionRunsForTheUserAlone()
{
    // A management line of the served configuration is not obeyed: the helper opens its own.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 servedPort = probe.serverPort();
    probe.close();
    Relay *relay = startRelay(*alice, labConfig("management 127.0.0.1 " + QByteArray::number(servedPort) + "\n"));
    WAIT_FOR_OUTPUT(relay, "Initialization Sequence Completed", connectLimitMs);

    // The session folder: root's, 0711; its files root's and private.
    const QString dir = sessionDir(*alice);
    const QFileInfo folder(dir);
    QCOMPARE(folder.ownerId(), 0u);
    struct stat info {
    };
    QCOMPARE(::stat(QFile::encodeName(dir).constData(), &info), 0);
    QCOMPARE(info.st_mode & 07777, mode_t(0711));
    for (const char *name : {"openvpn.conf", "credentials"}) {
        QCOMPARE(::stat(QFile::encodeName(dir + QLatin1Char('/') + QLatin1String(name)).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0600));
        QCOMPARE(info.st_uid, uid_t(0));
    }
    // OpenVPN was given the rendered configuration, not the text as served.
    QFile rendered(dir + QStringLiteral("/openvpn.conf"));
    QVERIFY(rendered.open(QIODevice::ReadOnly));
    const QByteArray renderedText = rendered.readAll();
    QVERIFY2(!renderedText.contains("management") && !renderedText.contains("log-append"), renderedText.constData());
    QTcpSocket served;
    served.connectToHost(QHostAddress::LocalHost, servedPort);
    QVERIFY(!served.waitForConnected(1000));

    // The management socket answers its user, and nobody else; a refused peer takes no slot.
    const QString management =
        QString::fromStdString(helper::managementSocketPath(runtimeDir.toStdString(), alice->uid()));
    for (const ThrowawayUser *stranger : {mallory.get(), bob.get()}) {
        ActingAs as(*stranger);
        QVERIFY(as.isActive());
        const QByteArray answer = askManagement(management, "state\n");
        QVERIFY2(!answer.contains("CONNECTED") && !answer.contains(">INFO"), answer.constData());
    }
    const QByteArray asRoot = askManagement(management, "state\n");
    QVERIFY2(!asRoot.contains("CONNECTED") && !asRoot.contains(">INFO"), asRoot.constData());
    {
        ActingAs as(*alice);
        QVERIFY(as.isActive());
        const QByteArray answer = askManagement(management, "state\n");
        QVERIFY2(answer.contains(",CONNECTED,SUCCESS,"), answer.constData());
    }

    // The user's log, written by the relay as the user, has what the client was shown.
    QFile log(relay->file("openvpn.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains("Initialization Sequence Completed"));
    QCOMPARE(QFileInfo(log).ownerId(), alice->uid());

    // Disconnect: the relay ends with OpenVPN's status, and nothing of the session is left.
    ::kill(pid_t(relay->process->processId()), SIGTERM);
    WAIT_FOR_EXIT(relay, 15000);
    QCOMPARE(relay->process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(relay->process->exitCode(), 0);
    QVERIFY(relay->says("SIGTERM"));
    QVERIFY(sessionGone(*alice));
    // Its own files are the client's to remove.
    QVERIFY(QFile::exists(relay->file("config")) && QFile::exists(relay->file("credentials")));
}

void TestTunnelHelper::sessionEndsOverManagement()
{
    // The way the client stops a session: it asks OpenVPN over the management socket.
    Relay *relay = startRelay(*alice, labConfig());
    WAIT_FOR_OUTPUT(relay, "Initialization Sequence Completed", connectLimitMs);
    {
        ActingAs as(*alice);
        QVERIFY(as.isActive());
        const QByteArray answer =
            askManagement(QString::fromStdString(helper::managementSocketPath(runtimeDir.toStdString(), alice->uid())),
                          "signal SIGTERM\n");
        QVERIFY2(answer.contains("SUCCESS: signal SIGTERM thrown"), answer.constData());
    }
    WAIT_FOR_EXIT(relay, 15000);
    QCOMPARE(relay->process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(relay->process->exitCode(), 0);
    QVERIFY(sessionGone(*alice));
}

void TestTunnelHelper::peerOutsideTheGroupIsRefused_data()
{
    QTest::addColumn<bool>("socketOpenToAll");
    // The installed socket lets only the group in: the relay is refused at connect.
    QTest::newRow("socket of the group") << false;
    // Were the socket open to all, the helper's own check of the peer still refuses.
    QTest::newRow("socket open to all") << true;
}

void TestTunnelHelper::peerOutsideTheGroupIsRefused()
{
    QFETCH(bool, socketOpenToAll);
    if (socketOpenToAll) {
        QCOMPARE(::chmod(QFile::encodeName(socketPath).constData(), 0666), 0);
    }
    Relay *relay = startRelay(*mallory, labConfig());
    WAIT_FOR_EXIT(relay, 10000);
    QCOMPARE(relay->process->exitCode(), int(helper::exitNotPermitted));
    QVERIFY2(relay->says(helper::notPermittedMessage), relay->output.constData());
    // Only a peer that reached the helper is refused by it; its log line may come a little later.
    const QByteArray refusal = "refused uid " + QByteArray::number(mallory->uid());
    if (socketOpenToAll) {
        QTRY_VERIFY2(helperLog.contains(refusal), helperLog.constData());
    } else {
        QTest::qWait(200);
        QVERIFY2(!helperLog.contains(refusal), helperLog.constData());
    }
    QVERIFY(sessionGone(*mallory));
}

void TestTunnelHelper::secondUserWaitsForTheFirst()
{
    Relay *first = startRelay(*alice, labConfig());
    WAIT_FOR_OUTPUT(first, "Initialization Sequence Completed", connectLimitMs);

    Relay *second = startRelay(*bob, labConfig());
    WAIT_FOR_EXIT(second, 10000);
    QCOMPARE(second->process->exitCode(), int(helper::exitBusy));
    QVERIFY2(second->says(helper::busyOtherMessage), second->output.constData());
    QVERIFY(!second->says("OpenVPN"));
    // The first session goes on.
    QVERIFY(!first->finished());
    QVERIFY(QFileInfo::exists(sessionDir(*alice)));

    ::kill(pid_t(first->process->processId()), SIGTERM);
    WAIT_FOR_EXIT(first, 15000);
    Relay *again = startRelay(*bob, labConfig());
    WAIT_FOR_OUTPUT(again, "Initialization Sequence Completed", connectLimitMs);
    ::kill(pid_t(again->process->processId()), SIGTERM);
    WAIT_FOR_EXIT(again, 15000);
    QCOMPARE(again->process->exitCode(), 0);
    QVERIFY(sessionGone(*bob));
}

void TestTunnelHelper::sessionEndsWithItsRelay_data()
{
    QTest::addColumn<bool>("clientDies");
    QTest::newRow("relay killed") << false;
    QTest::newRow("client killed") << true;
}

void TestTunnelHelper::sessionEndsWithItsRelay()
{
    QFETCH(bool, clientDies);
    Relay *relay = startRelay(*alice, labConfig(), {}, clientDies);
    WAIT_FOR_OUTPUT(relay, "Initialization Sequence Completed", connectLimitMs);
    QVERIFY(!ourOpenVpns().isEmpty());

    QElapsedTimer timer;
    timer.start();
    // Either the relay itself or the process standing for the client, killed outright.
    QCOMPARE(::kill(pid_t(relay->process->processId()), SIGKILL), 0);
    QTRY_VERIFY_WITH_TIMEOUT(sessionGone(*alice), endLimitMs);
    qInfo("session gone after %lld ms", timer.elapsed());
    // The client's two files go with the client; a killed relay leaves them to the client.
    if (clientDies) {
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(relay->file("config")), endLimitMs);
        QVERIFY(!QFile::exists(relay->file("credentials")));
    } else {
        QVERIFY(QFile::exists(relay->file("config")) && QFile::exists(relay->file("credentials")));
    }
    // The helper takes the next session.
    Relay *next = startRelay(*bob, labConfig());
    WAIT_FOR_OUTPUT(next, "Initialization Sequence Completed", connectLimitMs);
}

void TestTunnelHelper::nextSessionWaitsForTheEndingOne()
{
    // A client that stops a session and starts the next at once: the next is not refused while the
    // helper still waits for the first OpenVPN to end. That OpenVPN is held stopped meanwhile.
    Relay *first = startRelay(*alice, labConfig());
    WAIT_FOR_OUTPUT(first, "Initialization Sequence Completed", connectLimitMs);
    const QList<qint64> openvpn = ourOpenVpns();
    QCOMPARE(openvpn.size(), 1);
    QCOMPARE(::kill(pid_t(openvpn.first()), SIGSTOP), 0);
    first->process->kill();
    QTest::qWait(300);

    Relay *next = startRelay(*bob, labConfig());
    QTest::qWait(500);
    QVERIFY2(!next->finished() && !next->says("HARBOLINK"), next->output.constData());
    QVERIFY(QFileInfo::exists(sessionDir(*alice)));
    QCOMPARE(::kill(pid_t(openvpn.first()), SIGCONT), 0);
    WAIT_FOR_OUTPUT(next, "Initialization Sequence Completed", connectLimitMs);
    QVERIFY(!QFileInfo::exists(sessionDir(*alice)));
}

void TestTunnelHelper::helperEndEndsTheSession_data()
{
    QTest::addColumn<bool>("killed");
    QTest::newRow("helper killed") << true;
    // As systemd stops it: the helper ends OpenVPN first.
    QTest::newRow("helper stopped") << false;
}

void TestTunnelHelper::helperEndEndsTheSession()
{
    QFETCH(bool, killed);
    Relay *relay = startRelay(*alice, labConfig());
    WAIT_FOR_OUTPUT(relay, "Initialization Sequence Completed", connectLimitMs);

    QElapsedTimer timer;
    timer.start();
    if (killed) {
        helperProcess->kill();
    } else {
        helperProcess->terminate();
    }
    helperProcess->waitForFinished(endLimitMs);
    WAIT_FOR_EXIT(relay, endLimitMs);
    QCOMPARE(relay->process->exitCode(), int(helper::exitHelperLost));
    QVERIFY2(relay->says(helper::helperLostMessage), relay->output.constData());
    QTRY_VERIFY_WITH_TIMEOUT(ourOpenVpns().isEmpty(), endLimitMs);
    qInfo("session over after %lld ms", timer.elapsed());

    // Without the helper, the relay says so.
    Relay *alone = startRelay(*alice, labConfig());
    WAIT_FOR_EXIT(alone, 5000);
    QCOMPARE(alone->process->exitCode(), int(helper::exitNoHelper));
    QVERIFY2(alone->says(helper::noHelperMessage), alone->output.constData());

    // A new helper clears what the killed one left, and the next connect works.
    QVERIFY(startHelper());
    QVERIFY(!QFileInfo::exists(sessionDir(*alice)));
    Relay *next = startRelay(*alice, labConfig());
    WAIT_FOR_OUTPUT(next, "Initialization Sequence Completed", connectLimitMs);
}

void TestTunnelHelper::socketActivation()
{
    // Where systemd is not process 1, systemd-socket-activate holds the socket and starts the helper
    // at the first connection, as the README says.
    const QString activate = QStandardPaths::findExecutable(QStringLiteral("systemd-socket-activate"));
    if (activate.isEmpty()) {
        HARBOLINK_SKIP_WITHOUT_PEER("needs systemd-socket-activate (package systemd)");
    }
    stopHelper();
    QVERIFY(QDir(runtimeDir).removeRecursively() && QDir().mkpath(runtimeDir));
    helperLog.clear();
    helperProcess = std::make_unique<QProcess>();
    helperProcess->setProcessChannelMode(QProcess::MergedChannels);
    helperProcess->setProcessEnvironment(harbolink::test::helperEnvironment());
    connect(helperProcess.get(), &QProcess::readyRead, helperProcess.get(),
            [this] { helperLog += helperProcess->readAll(); });
    helperProcess->start(QStringLiteral("/bin/sh"),
                         {QStringLiteral("-c"), QStringLiteral("exec \"$0\" -l \"$1\" \"$2\" --runtime-dir \"$3\""),
                          activate, socketPath, harbolink::test::binaryDir() + QStringLiteral("/bin/harbolink-helper"),
                          runtimeDir});
    QTRY_VERIFY2(QFileInfo::exists(socketPath), helperLog.constData());
    // It makes the socket 0644: the group is given its way in by hand, until the helper runs.
    QVERIFY(QProcess::execute(QStringLiteral("chgrp"), {ThrowawayUser::harbolinkGroup(), socketPath}) == 0);
    QCOMPARE(::chmod(QFile::encodeName(socketPath).constData(), 0660), 0);
    QVERIFY2(!helperLog.contains("ready"), helperLog.constData());

    Relay *relay = startRelay(*alice, labConfig());
    WAIT_FOR_OUTPUT(relay, "Initialization Sequence Completed", connectLimitMs);
    QVERIFY(helperLog.contains("ready"));
    struct stat info {
    };
    QCOMPARE(::stat(QFile::encodeName(socketPath).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0660));
    ::kill(pid_t(relay->process->processId()), SIGTERM);
    WAIT_FOR_EXIT(relay, 15000);
    QCOMPARE(relay->process->exitCode(), 0);
    QVERIFY(sessionGone(*alice));
    stopHelper();
    // The socket is systemd-socket-activate's; what the helper made is gone.
    QFile::remove(socketPath);
}

QTEST_GUILESS_MAIN(TestTunnelHelper)
#include "tst_tunnelhelper.moc"
