/*
 * Sets up helper tests: the VPN lab with accounts for two throwaway users in the harbolink group,
 * a third user outside it, and for each test a fresh folder with a helper listening on a socket in
 * it. initTestCase skips when the lab or throwaway users cannot be had. init and cleanup bracket
 * every test: cleanup ends the relays, stops the helper, waits for the OpenVPN processes to go and
 * checks the runtime folder is empty. startRelay runs the OpenVPN client as one user from a
 * private folder of its own, pointed at the helper's socket by environment, and keeps it in relays
 * until cleanup.
 */
#include "HelperFixture.h"

#include "PeerSkip.h"
#include "TestPaths.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

using harbolink::vpnlab::VpnLab;
namespace helper = harbolink::helper;

namespace harbolink::test {

// Returns false if the file cannot be opened, is written short, or cannot be handed over or given
// its mode.
bool writeFileAs(const QString &path, const QByteArray &contents, uint uid, int mode)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(contents) != contents.size()) {
        return false;
    }
    file.close();
    const QByteArray name = QFile::encodeName(path);
    // A group of -1 leaves the file's group as it is.
    return ::chown(name.constData(), uid, uid_t(-1)) == 0 && ::chmod(name.constData(), mode_t(mode)) == 0;
}

void HelperFixture::initTestCase()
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

    // Lab leftovers under the same prefix from runs that died are removed before a new lab is
    // made.
    VpnLab::removeLeftoversOfDeadRuns(QStringLiteral("hl-helper-"));
    lab = std::make_unique<VpnLab>(QStringLiteral("hl-helper-"));
    // Only alice and bob get accounts on the lab's server, both with the same password; mallory
    // has none.
    const QString failure = lab->setUp({{alice->name().toUtf8(), password}, {bob->name().toUtf8(), password}});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void HelperFixture::cleanupTestCase()
{
    lab.reset();
    alice.reset();
    bob.reset();
    mallory.reset();
}

void HelperFixture::init()
{
    // Under /tmp, reachable by the users; the runtime folder is the helper's (root, 0755).
    base = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/hl-helper-test-XXXXXX"));
    QVERIFY(base->isValid());
    // QTemporaryDir makes its folder 0700; 0755 lets the throwaway users reach their client
    // folders beneath it.
    QVERIFY(::chmod(QFile::encodeName(base->path()).constData(), 0755) == 0);
    runtimeDir = base->filePath(QStringLiteral("run"));
    // runtimeDir is only a path here; nothing is created at it.
    socketPath = runtimeDir + QLatin1Char('/') + QLatin1String(helper::socketName);
    QVERIFY(startHelper());
}

void HelperFixture::cleanup()
{
    endRelays(relays);
    // Ending the helper ends the session it still runs.
    stopHelper();
    QTRY_VERIFY_WITH_TIMEOUT(ourOpenVpns().isEmpty(), endLimitMs);
    if (base) {
        // The listing is taken before base.reset removes the whole tree; System also lists sockets
        // left behind.
        const QStringList left = QDir(runtimeDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
        base.reset();
        QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("left in the runtime folder: ") + left.join(' ')));
    }
}

bool HelperFixture::startHelper(const QString &mountSetup)
{
    // Clearing the log keeps a previous helper's "ready" from ending the wait.
    helperLog.clear();
    helperProcess = std::make_unique<QProcess>();
    helperProcess->setProcessChannelMode(QProcess::MergedChannels);
    // In this machine's namespace: never with firewall rules.
    helperProcess->setProcessEnvironment(helperEnvironment());
    connect(helperProcess.get(), &QProcess::readyRead, helperProcess.get(),
            [this] { helperLog += helperProcess->readAll(); });
    const QString program = harbolink::test::binaryDir() + QStringLiteral("/bin/harbolink-helper");
    // In the shell script, $0 and $1 are the program and socket path given after it; exec lets the
    // helper take the shell's place.
    if (mountSetup.isEmpty()) {
        helperProcess->start(program, {QStringLiteral("--socket"), socketPath});
    } else {
        // A mount namespace of its own: what the setup mounts is seen by the helper alone.
        helperProcess->start(QStringLiteral("unshare"),
                             {QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private"),
                              QStringLiteral("/bin/sh"), QStringLiteral("-ec"),
                              mountSetup + QStringLiteral("\nexec \"$0\" --socket \"$1\""), program, socketPath});
    }
    // The wait ends on "ready" or on the process ending, at most 10 s; only "ready" in the log
    // counts as a start.
    const bool ready = QTest::qWaitFor(
        [this] { return helperLog.contains("ready") || helperProcess->state() == QProcess::NotRunning; }, 10000);
    if (!ready || !helperLog.contains("ready")) {
        qWarning("the helper did not start: %s", helperLog.constData());
        return false;
    }
    return true;
}

void HelperFixture::stopHelper()
{
    if (helperProcess) {
        stopHelperProcess(*helperProcess);
    }
    helperProcess.reset();
}

QByteArray HelperFixture::labConfig(const QByteArray &extra) const
{
    // The lab's configuration with its management line taken out; the client appends its log line.
    QByteArray config = lab->clientConfig();
    // Only this exact line is removed; a configuration without it passes unchanged.
    config.replace("management localhost 60505\n", "");
    // For extra "verb 3\n" the result is "verb 3\n", the lab's lines, then a log-append line with
    // no newline after it.
    return extra + config + "log-append openvpn.log";
}

Relay *HelperFixture::startRelay(const ThrowawayUser &user, const QByteArray &config, const QStringList &environment,
                                 bool behindShell, const QByteArray &secret)
{
    auto relay = std::make_unique<Relay>();
    relay->dir = base->filePath(QStringLiteral("client-%1").arg(++relayCount));
    QDir().mkpath(relay->dir);
    // The folder goes to the user at 0700, so the configuration and credentials in it are out of
    // other users' reach.
    const QByteArray dirName = QFile::encodeName(relay->dir);
    ::chown(dirName.constData(), user.uid(), user.gid());
    ::chmod(dirName.constData(), 0700);
    writeFileAs(relay->file("config"), config, user.uid(), 0600);
    // The user name on the first line and the secret on the second, the layout OpenVPN's
    // --auth-user-pass reads.
    writeFileAs(relay->file("credentials"), user.name().toUtf8() + '\n' + secret, user.uid(), 0600);

    relay->process = std::make_unique<QProcess>();
    relay->process->setProcessChannelMode(QProcess::MergedChannels);
    relay->process->setWorkingDirectory(relay->dir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(helper::socketEnvironment), socketPath);
    // Sessions in this machine's namespace run without firewall rules (a test may ask otherwise).
    env.insert(QLatin1String(helper::blockEnvironment), QStringLiteral("0"));
    for (const QString &entry : environment) {
        // Only the first '=' splits, so "A=b=c" sets A to "b=c"; an entry for the block variable
        // overrides the "0" above.
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    }
    relay->process->setProcessEnvironment(env);
    // The Relay is moved into relays but stays at the same address, so the slot can keep a plain
    // pointer; it is tied to the process and ends with it.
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
    // The relay stays owned by relays; the returned pointer is only borrowed.
    return relays.back().get();
}

} // namespace harbolink::test
