// The tunnel helper as root, standalone on a socket of this test, with throwaway users running the
// relay against the lab's real OpenVPN server: who may connect, one session on the machine at a
// time, what is left when the relay, its parent or the helper dies, the private management socket,
// refused directives, and the pushed DNS (in a mount namespace of the helper's own, with stand-ins
// for the programs it calls).
//
// Needs root, /dev/net/tun, Debian's OpenVPN, ip, openssl and the shadow tools.
#include "PeerSkip.h"
#include "TestPaths.h"
#include "ThrowawayUser.h"
#include "VpnLab.h"
#include "helper/SessionPaths.h"
#include "helper/Wire.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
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
using harbolink::test::ThrowawayUser;
using harbolink::vpnlab::VpnLab;
namespace helper = harbolink::helper;

namespace {

constexpr char password[] = "s3cret";
// A session must be gone this soon after its relay, its client or its helper is.
constexpr int endLimitMs = 5000;
constexpr int connectLimitMs = 20000;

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

bool writeFileAs(const QString &path, const QByteArray &contents, uint uid, int mode)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(contents) != contents.size()) {
        return false;
    }
    file.close();
    const QByteArray name = QFile::encodeName(path);
    return ::chown(name.constData(), uid, uid_t(-1)) == 0 && ::chmod(name.constData(), mode_t(mode)) == 0;
}

} // namespace

// One run of the relay as a user, in a working folder of that user's with the client's two files.
struct Relay {
    std::unique_ptr<QProcess> process;
    QString dir;
    QByteArray output;

    QString file(const char *name) const { return dir + QLatin1Char('/') + QLatin1String(name); }
    bool says(const QByteArray &text) const { return output.contains(text); }
    bool finished() const { return process->state() == QProcess::NotRunning; }
};

class TestTunnelHelper : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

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
    void wrongPasswordReachesTheClient();
    void refusedDirectivesNeverRun_data();
    void refusedDirectivesNeverRun();
    void pushedDnsIsAppliedAndRemoved_data();
    void missingOpenVpnIsReported();
    void relaysOwnFailures_data();
    void relaysOwnFailures();
    void pushedDnsIsAppliedAndRemoved();

private:
    bool startHelper(const QString &mountSetup = QString());
    void stopHelper();
    // The relay as the user; it lives until the test's cleanup.
    Relay *startRelay(const ThrowawayUser &user, const QByteArray &config, const QStringList &environment = {},
                      bool behindShell = false, const QByteArray &secret = password);
    QByteArray labConfig(const QByteArray &extra = QByteArray()) const;
    QString sessionDir(const ThrowawayUser &user) const
    {
        return QString::fromStdString(helper::sessionDir(runtimeDir.toStdString(), user.uid()));
    }
    // The OpenVPNs of this test's helper: they work in its session folders.
    QList<qint64> ourOpenVpns() const
    {
        QList<qint64> found;
        const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
        for (const QString &entry : entries) {
            const QString cwd = QFileInfo(QStringLiteral("/proc/%1/cwd").arg(entry)).symLinkTarget();
            if (entry.toLongLong() > 0 && cwd.startsWith(runtimeDir + QStringLiteral("/session-"))) {
                found << entry.toLongLong();
            }
        }
        return found;
    }
    bool sessionGone(const ThrowawayUser &user) const
    {
        return ourOpenVpns().isEmpty() && !QFileInfo::exists(sessionDir(user));
    }

    std::unique_ptr<VpnLab> lab;
    std::unique_ptr<ThrowawayUser> alice;
    std::unique_ptr<ThrowawayUser> bob;
    std::unique_ptr<ThrowawayUser> mallory; // not in the group
    std::unique_ptr<QTemporaryDir> base;
    QString runtimeDir;
    QString socketPath;
    std::unique_ptr<QProcess> helperProcess;
    QByteArray helperLog;
    std::vector<std::unique_ptr<Relay>> relays;
    int relayCount = 0;
};

void TestTunnelHelper::initTestCase()
{
    const QString noLab = VpnLab::whyUnavailable();
    if (!noLab.isEmpty()) {
        HARBOLINK_SKIP_WITHOUT_PEER(noLab);
    }
    const QString noUsers = ThrowawayUser::whyUnavailable();
    if (!noUsers.isEmpty()) {
        HARBOLINK_SKIP_WITHOUT_PEER(noUsers);
    }
    alice = std::make_unique<ThrowawayUser>(ThrowawayUser::harbolinkGroup());
    bob = std::make_unique<ThrowawayUser>(ThrowawayUser::harbolinkGroup());
    mallory = std::make_unique<ThrowawayUser>();
    for (const ThrowawayUser *user : {alice.get(), bob.get(), mallory.get()}) {
        QVERIFY2(user->isValid(), qPrintable(user->error()));
    }

    VpnLab::removeLeftoversOfDeadRuns(QStringLiteral("hl-helper-"));
    lab = std::make_unique<VpnLab>(QStringLiteral("hl-helper-"));
    const QString failure = lab->setUp({{alice->name().toUtf8(), password}, {bob->name().toUtf8(), password}});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void TestTunnelHelper::cleanupTestCase()
{
    lab.reset();
    alice.reset();
    bob.reset();
    mallory.reset();
}

void TestTunnelHelper::init()
{
    // Under /tmp, reachable by the users; the runtime folder is the helper's (root, 0755).
    base = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/hl-helper-test-XXXXXX"));
    QVERIFY(base->isValid());
    QVERIFY(::chmod(QFile::encodeName(base->path()).constData(), 0755) == 0);
    runtimeDir = base->filePath(QStringLiteral("run"));
    socketPath = runtimeDir + QLatin1Char('/') + QLatin1String(helper::socketName);
    QVERIFY(startHelper());
}

void TestTunnelHelper::cleanup()
{
    for (const auto &relay : relays) {
        if (!relay->finished()) {
            relay->process->kill();
            relay->process->waitForFinished(5000);
        }
    }
    relays.clear();
    // Ending the helper ends the session it still runs.
    stopHelper();
    QTRY_VERIFY_WITH_TIMEOUT(ourOpenVpns().isEmpty(), endLimitMs);
    if (base) {
        const QStringList left = QDir(runtimeDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
        base.reset();
        QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("left in the runtime folder: ") + left.join(' ')));
    }
}

bool TestTunnelHelper::startHelper(const QString &mountSetup)
{
    helperLog.clear();
    helperProcess = std::make_unique<QProcess>();
    helperProcess->setProcessChannelMode(QProcess::MergedChannels);
    connect(helperProcess.get(), &QProcess::readyRead, helperProcess.get(),
            [this] { helperLog += helperProcess->readAll(); });
    const QString program = harbolink::test::binaryDir() + QStringLiteral("/bin/harbolink-helper");
    if (mountSetup.isEmpty()) {
        helperProcess->start(program, {QStringLiteral("--socket"), socketPath});
    } else {
        // A mount namespace of its own: what the setup mounts is seen by the helper alone.
        helperProcess->start(QStringLiteral("unshare"),
                             {QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private"),
                              QStringLiteral("/bin/sh"), QStringLiteral("-ec"),
                              mountSetup + QStringLiteral("\nexec \"$0\" --socket \"$1\""), program, socketPath});
    }
    const bool ready = QTest::qWaitFor(
        [this] { return helperLog.contains("ready") || helperProcess->state() == QProcess::NotRunning; }, 10000);
    if (!ready || !helperLog.contains("ready")) {
        qWarning("the helper did not start: %s", helperLog.constData());
        return false;
    }
    return true;
}

void TestTunnelHelper::stopHelper()
{
    if (helperProcess && helperProcess->state() != QProcess::NotRunning) {
        helperProcess->terminate();
        if (!helperProcess->waitForFinished(15000)) {
            helperProcess->kill();
            helperProcess->waitForFinished(5000);
        }
    }
    helperProcess.reset();
}

QByteArray TestTunnelHelper::labConfig(const QByteArray &extra) const
{
    // The lab's configuration with its management line taken out; the client appends its log line.
    QByteArray config = lab->clientConfig();
    config.replace("management localhost 60505\n", "");
    return extra + config + "log-append openvpn.log";
}

Relay *TestTunnelHelper::startRelay(const ThrowawayUser &user, const QByteArray &config, const QStringList &environment,
                                    bool behindShell, const QByteArray &secret)
{
    auto relay = std::make_unique<Relay>();
    relay->dir = base->filePath(QStringLiteral("client-%1").arg(++relayCount));
    QDir().mkpath(relay->dir);
    const QByteArray dirName = QFile::encodeName(relay->dir);
    ::chown(dirName.constData(), user.uid(), user.gid());
    ::chmod(dirName.constData(), 0700);
    writeFileAs(relay->file("config"), config, user.uid(), 0600);
    writeFileAs(relay->file("credentials"), user.name().toUtf8() + '\n' + secret, user.uid(), 0600);

    relay->process = std::make_unique<QProcess>();
    relay->process->setProcessChannelMode(QProcess::MergedChannels);
    relay->process->setWorkingDirectory(relay->dir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(helper::socketEnvironment), socketPath);
    for (const QString &entry : environment) {
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    }
    relay->process->setProcessEnvironment(env);
    Relay *raw = relay.get();
    connect(relay->process.get(), &QProcess::readyRead, relay->process.get(),
            [raw] { raw->output += raw->process->readAll(); });
    const QString program = harbolink::test::binaryDir() + QStringLiteral("/bin/openvpn/openvpn");
    const QStringList arguments = {QStringLiteral("--config"), relay->file("config"),
                                   QStringLiteral("--auth-user-pass"), relay->file("credentials")};
    if (behindShell) {
        // The relay's parent is a shell that stands for the client.
        user.prepare(*relay->process, QStringLiteral("/bin/sh"),
                     QStringList{QStringLiteral("-c"), QStringLiteral("\"$0\" \"$@\" & wait"), program} + arguments);
    } else {
        user.prepare(*relay->process, program, arguments);
    }
    relay->process->start();
    relay->process->waitForStarted();
    relays.push_back(std::move(relay));
    return relays.back().get();
}

// Waits for a line of OpenVPN's or the relay's; fails with what the relay and the helper said.
#define WAIT_FOR_OUTPUT(relay, text, timeout)                                                                          \
    QVERIFY2(QTest::qWaitFor([&] { return (relay)->says(text) || (relay)->finished(); }, timeout)                      \
                 && (relay)->says(text),                                                                               \
             qPrintable(QStringLiteral("relay:\n%1\nhelper:\n%2")                                                      \
                            .arg(QString::fromLocal8Bit((relay)->output), QString::fromLocal8Bit(helperLog))))

#define WAIT_FOR_EXIT(relay, timeout)                                                                                  \
    QVERIFY2((relay)->process->waitForFinished(timeout) || (relay)->finished(),                                        \
             qPrintable(QString::fromLocal8Bit((relay)->output)))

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

void TestTunnelHelper::wrongPasswordReachesTheClient()
{
    Relay *relay = startRelay(*alice, labConfig(), {}, false, "wrong");
    WAIT_FOR_EXIT(relay, connectLimitMs);
    // OpenVPN's own line, as OpenVPN printed it; the relay ends when OpenVPN does.
    QVERIFY2(relay->says("AUTH_FAILED"), relay->output.constData());
    QVERIFY(!relay->says("Initialization Sequence Completed"));
    QCOMPARE(relay->process->exitStatus(), QProcess::NormalExit);
    QVERIFY(sessionGone(*alice));
    QFile log(relay->file("openvpn.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains("AUTH_FAILED"));
}

void TestTunnelHelper::refusedDirectivesNeverRun_data()
{
    QTest::addColumn<QByteArray>("directives");
    QTest::addColumn<QByteArray>("refused");
    // MARKER stands for a file the directive's program would make. The script comes first, so that
    // it is the directive named; OpenVPN reads every option before it runs anything.
    QTest::newRow("up") << QByteArray("up \"/bin/sh -c 'touch MARKER'\"\nscript-security 2\n") << QByteArray("\"up\"");
    QTest::newRow("setenv opt up") << QByteArray(
        "setenv opt up \"/bin/sh -c 'touch MARKER'\"\nsetenv opt script-security 2\n")
                                   << QByteArray("\"up\"");
    QTest::newRow("--route-up after blanks, CRLF")
        << QByteArray("  --route-up \"/bin/sh -c 'touch MARKER'\"\r\n  --script-security 2\r\n")
        << QByteArray("\"route-up\"");
}

void TestTunnelHelper::refusedDirectivesNeverRun()
{
    QFETCH(QByteArray, directives);
    QFETCH(QByteArray, refused);
    QTemporaryDir markers(base->filePath(QStringLiteral("markers-XXXXXX")));
    QVERIFY(markers.isValid());
    ::chmod(QFile::encodeName(markers.path()).constData(), 0777);
    const QString helperMarker = markers.filePath(QStringLiteral("through-helper"));
    const QString directMarker = markers.filePath(QStringLiteral("direct"));

    Relay *relay =
        startRelay(*alice, labConfig(QByteArray(directives).replace("MARKER", QFile::encodeName(helperMarker))));
    WAIT_FOR_EXIT(relay, 10000);
    QCOMPARE(relay->process->exitCode(), int(helper::exitRefusedConfig));
    QVERIFY2(relay->says(helper::refusedPrefix), relay->output.constData());
    QVERIFY2(relay->says(refused), relay->output.constData());
    QVERIFY(sessionGone(*alice));

    // The same configuration given to OpenVPN directly runs the program: the marker shows that the
    // refusal above is what kept it from running.
    QTemporaryDir direct(base->filePath(QStringLiteral("direct-XXXXXX")));
    QFile config(direct.filePath(QStringLiteral("config")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(labConfig(QByteArray(directives).replace("MARKER", QFile::encodeName(directMarker))));
    config.close();
    QVERIFY(
        writeFileAs(direct.filePath(QStringLiteral("credentials")), alice->name().toUtf8() + '\n' + password, 0, 0600));
    QProcess openvpn;
    openvpn.setWorkingDirectory(direct.path());
    openvpn.setProcessChannelMode(QProcess::MergedChannels);
    openvpn.start(QStringLiteral("/usr/sbin/openvpn"),
                  {QStringLiteral("--config"), config.fileName(), QStringLiteral("--auth-user-pass"),
                   direct.filePath(QStringLiteral("credentials"))});
    const bool ran = QTest::qWaitFor([&] { return QFile::exists(directMarker); }, connectLimitMs);
    openvpn.terminate();
    if (!openvpn.waitForFinished(10000)) {
        openvpn.kill();
        openvpn.waitForFinished(5000);
    }
    QVERIFY2(ran, openvpn.readAll().constData());
    QVERIFY(!QFile::exists(helperMarker));
}

void TestTunnelHelper::pushedDnsIsAppliedAndRemoved_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("dnsSwitch");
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
    QTest::newRow("neither") << common << true << QString() << QString() << true << 0;
    QTest::newRow("switched off") << resolved << false << QString() << QString() << false << 0;
}

void TestTunnelHelper::pushedDnsIsAppliedAndRemoved()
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
    QFile script(standIn);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\n{ printf '%s' \"$(basename \"$0\")\"; for a in \"$@\"; do printf ' %s' \"$a\"; done; "
                 "printf '\\n'; if [ \"$1\" = -a ]; then sed 's/^/  stdin: /'; fi; } >> "
                 + QFile::encodeName(record) + "\nexit " + QByteArray::number(standInStatus) + '\n');
    script.close();
    QVERIFY(::chmod(QFile::encodeName(standIn).constData(), 0755) == 0);
    QFile(record).open(QIODevice::WriteOnly);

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
        const QRegularExpression applied(QLatin1Char('^') + appliedPattern + QLatin1Char('$'));
        QTRY_VERIFY2_WITH_TIMEOUT(applied.match(recorded()).hasMatch(), qPrintable(recorded()), 5000);
    }
    if (notice) {
        WAIT_FOR_OUTPUT(relay, helper::dnsNotAppliedMessage, 5000);
    } else if (appliedPattern.isEmpty()) {
        QTest::qWait(500);
    }

    ::kill(pid_t(relay->process->processId()), SIGTERM);
    WAIT_FOR_EXIT(relay, 15000);
    QCOMPARE(relay->process->exitCode(), 0);
    QCOMPARE(relay->says(helper::dnsNotAppliedMessage), notice);
    if (appliedPattern.isEmpty()) {
        QCOMPARE(recorded(), QString());
    } else {
        const QRegularExpression all(QLatin1Char('^') + appliedPattern + revertedPattern + QLatin1Char('$'));
        QVERIFY2(all.match(recorded()).hasMatch(), qPrintable(recorded()));
    }
}

void TestTunnelHelper::missingOpenVpnIsReported()
{
    // Seen by the helper alone: /usr/sbin/openvpn is not a program there.
    stopHelper();
    QVERIFY(startHelper(QStringLiteral("mount --bind /dev/null /usr/sbin/openvpn\n")));
    Relay *relay = startRelay(*alice, labConfig());
    WAIT_FOR_EXIT(relay, 10000);
    QCOMPARE(relay->process->exitCode(), int(helper::exitHelperFailed));
    QVERIFY2(relay->says(helper::helperFailedMessage), relay->output.constData());
    QVERIFY(sessionGone(*alice));
}

void TestTunnelHelper::relaysOwnFailures_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("word");
    const QString files = QStringLiteral("FILES");
    QTest::newRow("no arguments") << QStringList() << int(helper::exitUsage) << QStringLiteral("usage");
    QTest::newRow("an option OpenVPN has, the relay not")
        << QStringList{QStringLiteral("--config"), files + QStringLiteral("/config"), QStringLiteral("--up"),
                       QStringLiteral("/bin/true")}
        << int(helper::exitUsage) << QStringLiteral("usage");
    QTest::newRow("configuration missing")
        << QStringList{QStringLiteral("--config"), files + QStringLiteral("/none"), QStringLiteral("--auth-user-pass"),
                       files + QStringLiteral("/credentials")}
        << int(helper::exitUnreadable) << QStringLiteral("unreadable");
    QTest::newRow("a folder for credentials")
        << QStringList{QStringLiteral("--config"), files + QStringLiteral("/config"),
                       QStringLiteral("--auth-user-pass"), files}
        << int(helper::exitUnreadable) << QStringLiteral("unreadable");
}

void TestTunnelHelper::relaysOwnFailures()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, word);
    const QString files = base->filePath(QStringLiteral("files"));
    QVERIFY(QDir().mkpath(files));
    QVERIFY(writeFileAs(files + QStringLiteral("/config"), labConfig(), 0, 0600));
    QVERIFY(writeFileAs(files + QStringLiteral("/credentials"), "user\npass", 0, 0600));
    arguments.replaceInStrings(QStringLiteral("FILES"), files);

    QProcess relay;
    relay.setWorkingDirectory(files);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(helper::socketEnvironment), socketPath);
    relay.setProcessEnvironment(env);
    relay.start(harbolink::test::binaryDir() + QStringLiteral("/bin/openvpn/openvpn"), arguments);
    QVERIFY(relay.waitForFinished(5000));
    QCOMPARE(relay.exitCode(), exitCode);
    const QByteArray output = relay.readAllStandardOutput();
    QVERIFY2(output.startsWith(QByteArray(helper::errorPrefix) + word.toLatin1() + ':'), output.constData());
    // Nothing reached the helper.
    QVERIFY(!QFileInfo::exists(runtimeDir + QStringLiteral("/session-0")));
    QVERIFY2(!helperLog.contains("session of uid"), helperLog.constData());
}

QTEST_GUILESS_MAIN(TestTunnelHelper)
#include "tst_tunnelhelper.moc"
