// Leak protection end to end, in network namespaces of the test's own (never in this machine's):
//
//   client  (hl-leakc-PID)  the helper with real nft, OpenVPN, the probes; 192.168.77.2, fd00:77::2
//      |  veth
//   network (hl-leakn-PID)  the LAN host 192.168.77.1 / fd00:77::1 (where a DNS server would be),
//      |                    the far host 198.51.100.1 and 2001:db8::1, and nft counters of every
//      |  veth              packet that arrives for either; routes to the lab
//   lab     (hl-leak-PID)   the lab's OpenVPN server, 10.213.N.2
//
// The relay runs as the client runs it, behind a shell that stands for the client, with the
// switches in its environment. Needs root, /dev/net/tun, Debian's OpenVPN and nftables.
#include "HelperProcess.h"
#include "PeerSkip.h"
#include "TestPaths.h"
#include "VpnLab.h"
#include "common/SessionPaths.h"
#include "helper/Wire.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using harbolink::test::Relay;
using harbolink::vpnlab::CommandResult;
using harbolink::vpnlab::runCommand;
using harbolink::vpnlab::VpnLab;
namespace helper = harbolink::helper;

namespace {

constexpr char account[] = "leak@harbolink.test";
constexpr char secret[] = "leak";
constexpr int connectLimitMs = 30000;
constexpr char lanHost[] = "192.168.77.1";
constexpr char lanHost6[] = "fd00:77::1";
constexpr char farHost[] = "198.51.100.1";
constexpr char farHost6[] = "2001:db8::1";
// labName is written to the client namespace's hosts file next to the lab server's address. A
// remote given by this name therefore resolves inside the client namespace and nowhere else.
constexpr char labName[] = "lab.leak.test";
// tableOfOurs matches this prefix anywhere in the table list. severalRemotesByNameAndAddress names
// the helper's table as this prefix followed by the helper's pid.
constexpr char tablePrefix[] = "harbolink_";
// Tests count how often this line appears. A second occurrence is how they tell that the tunnel
// came up again after a reconnect.
constexpr char upLine[] = "Initialization Sequence Completed";

} // namespace

// Each test slot gets a new helper from init, run inside the client namespace. cleanup ends the
// relays and the helper, then requires that no system OpenVPN and no table of ours are left. The
// three namespaces are built once in initTestCase and removed in cleanupTestCase.
class TestLeakProtection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void nothingLeaksWhileConnectingConnectedAndReconnecting();
    void reconnectsAtOnceWhenTheDefaultRouteChanges();
    void localNetwork_data();
    void localNetwork();
    void rulesGoWhenTheSessionEnds_data();
    void rulesGoWhenTheSessionEnds();
    void faults_data();
    void faults();
    void severalRemotesByNameAndAddress();
    void serverPushingIpv6();

private:
    // Because the command runs through "ip netns exec", it sees that namespace's interfaces and
    // routes and its /etc/netns/<name> hosts and resolv.conf.
    CommandResult inNamespace(const QString &name, const QStringList &command, int timeoutMs = 30000) const
    {
        return runCommand(QStringLiteral("ip"),
                          QStringList{QStringLiteral("netns"), QStringLiteral("exec"), name} + command, timeoutMs);
    }
    // Returns an empty string on success, otherwise the text of the first step that failed.
    // initTestCase tells the "ip netns add failed" prefix apart so it can skip rather than fail.
    QString setUpNetwork();
    bool startHelper(const QString &nft = QString());
    void stopHelper();
    // block and localNetwork reach the relay as "1" or "0" in its environment. The relay's output
    // collects in Relay::output.
    Relay *startRelay(const QByteArray &config, bool block = true, bool localNetwork = true);
    QByteArray config() const;
    // The client namespace's resolver: the LAN host, which never answers, given up after the time.
    void writeResolver(int timeoutS) const;
    // The packets that reached the counter in the network namespace so far.
    qint64 counted(const char *counter) const;
    // The first test requires this sum to be non-negative before it starts, because counted gives
    // -1 when a counter cannot be listed.
    qint64 farCount() const { return counted("far4") + counted("far6"); }
    // What leak_probe said in the client namespace.
    QByteArray probe(const QStringList &arguments) const;
    // Looks only in the client namespace, at the names of the tables.
    bool tableOfOurs() const
    {
        return inNamespace(clientNs, {QStringLiteral("nft"), QStringLiteral("list"), QStringLiteral("tables")})
            .output.contains(tablePrefix);
    }
    QList<qint64> openVpnsInClient() const;
    // "ip netns exec" becomes the helper: the same process.
    QString helperPid() const { return QString::number(helperProcess->processId()); }
    QString failureText(const Relay *relay) const
    {
        return QStringLiteral("relay:\n%1\nhelper:\n%2")
            .arg(QString::fromLocal8Bit(relay ? relay->output : QByteArray()), QString::fromLocal8Bit(helperLog));
    }

    QString clientNs;
    QString networkNs;
    // hostsDir stays empty when initTestCase skips before setting it, and cleanupTestCase then
    // leaves /etc/netns alone.
    QString hostsDir; // /etc/netns/<client namespace>: the client namespace's hosts and resolv.conf
    std::unique_ptr<VpnLab> lab;
    std::unique_ptr<QTemporaryDir> base;
    QString socketPath;
    std::unique_ptr<QProcess> helperProcess;
    QByteArray helperLog;
    // Each relay is held through a unique_ptr, so the raw pointers that tests and readyRead
    // handlers keep stay valid while the vector grows.
    std::vector<std::unique_ptr<Relay>> relays;
    // Set only once the client namespace exists. cleanupTestCase then deletes both namespaces;
    // deleting a network namespace that was never made just fails.
    bool namespacesMade = false;
    bool etcNetnsMade = false; // /etc/netns did not exist before
};

// Stops waiting as soon as the relay has finished, so a relay that exits without printing the text
// fails at once instead of after the whole timeout. Both outputs are shown on failure.
#define WAIT_FOR(relay, text, timeout)                                                                                 \
    QVERIFY2(QTest::qWaitFor([&] { return (relay)->says(text) || (relay)->finished(); }, timeout)                      \
                 && (relay)->says(text),                                                                               \
             qPrintable(failureText(relay)))

void TestLeakProtection::initTestCase()
{
    const QString noLab = VpnLab::whyUnavailable();
    if (!noLab.isEmpty()) {
        HARBOLINK_SKIP_WITHOUT_PEER(noLab);
    }
    if (!QFile::exists(QStringLiteral("/usr/sbin/nft"))) {
        HARBOLINK_SKIP_WITHOUT_PEER("needs nftables (/usr/sbin/nft)");
    }
    // Naming everything by this process's pid keeps concurrent runs apart. It also lets leftovers
    // be traced to runs whose process is gone.
    const QString pid = QString::number(::getpid());
    clientNs = QStringLiteral("hl-leakc-") + pid;
    networkNs = QStringLiteral("hl-leakn-") + pid;
    hostsDir = QStringLiteral("/etc/netns/") + clientNs;
    for (const char *prefix : {"hl-leak-", "hl-leakc-", "hl-leakn-"}) {
        VpnLab::removeLeftoversOfDeadRuns(QLatin1String(prefix));
    }
    // The hosts files of earlier runs that were killed.
    for (const QString &left :
         QDir(QStringLiteral("/etc/netns")).entryList({QStringLiteral("hl-leakc-*")}, QDir::Dirs)) {
        // Taking section 2 after splitting on '-' gives the pid, for example "hl-leakc-4242" gives
        // "4242". The folder is removed only when /proc/4242 no longer exists.
        if (!QFile::exists(QStringLiteral("/proc/") + left.section(QLatin1Char('-'), 2))) {
            QDir(QStringLiteral("/etc/netns/") + left).removeRecursively();
        }
    }
    const QString failure = setUpNetwork();
    if (failure.startsWith(QLatin1String("ip netns add failed"))) {
        HARBOLINK_SKIP_WITHOUT_PEER(QStringLiteral("cannot make a network namespace here: ") + failure);
    }
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

QString TestLeakProtection::setUpNetwork()
{
    // The client namespace is made first and alone. This failure is the one initTestCase turns
    // into a skip, since it means namespaces cannot be made here at all.
    const CommandResult made =
        runCommand(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("add"), clientNs});
    if (made.exitCode != 0) {
        return QStringLiteral("ip netns add failed: ") + QString::fromLocal8Bit(made.output);
    }
    namespacesMade = true;
    // Names look like "hlk4242c", short enough for Linux's 15-character interface name limit.
    const QString clientSide = QStringLiteral("hlk%1c").arg(::getpid());
    const QString networkSide = QStringLiteral("hlk%1n").arg(::getpid());
    const QString c = clientNs;
    const QString n = networkNs;
    // The order matters. The network namespace must exist before the peer moves into it, and the
    // addresses must be in place before the default routes through the on-link LAN host. "nodad"
    // makes the IPv6 addresses usable at once, without waiting for duplicate address detection.
    const QList<QStringList> steps = {
        {"netns", "add", n},
        {"link", "add", clientSide, "type", "veth", "peer", "name", networkSide},
        {"link", "set", clientSide, "netns", c},
        {"link", "set", networkSide, "netns", n},
        {"-n", c, "addr", "add", "192.168.77.2/24", "dev", clientSide},
        {"-n", c, "addr", "add", "fd00:77::2/64", "dev", clientSide, "nodad"},
        {"-n", c, "link", "set", "lo", "up"},
        {"-n", c, "link", "set", clientSide, "up"},
        {"-n", c, "route", "add", "default", "via", lanHost},
        {"-n", c, "-6", "route", "add", "default", "via", lanHost6},
        {"-n", n, "addr", "add", "192.168.77.1/24", "dev", networkSide},
        {"-n", n, "addr", "add", "fd00:77::1/64", "dev", networkSide, "nodad"},
        {"-n", n, "addr", "add", "198.51.100.1/32", "dev", "lo"},
        {"-n", n, "addr", "add", "2001:db8::1/128", "dev", "lo"},
        {"-n", n, "link", "set", "lo", "up"},
        {"-n", n, "link", "set", networkSide, "up"},
    };
    // Stops at the first failing step and returns its command line and output.
    for (const QStringList &step : steps) {
        const CommandResult result = runCommand(QStringLiteral("ip"), step);
        if (result.exitCode != 0) {
            return QStringLiteral("ip %1 failed: %2")
                .arg(step.join(QLatin1Char(' ')), QString::fromLocal8Bit(result.output));
        }
    }
    // The network namespace routes between the client and the lab, and counts every packet that
    // comes for the far host or the LAN host (DNS apart), before anything else sees it.
    const CommandResult forwarding =
        inNamespace(n, {QStringLiteral("sysctl"), QStringLiteral("-qw"), QStringLiteral("net.ipv4.ip_forward=1")});
    // Only IPv4 forwarding is turned on here, which is the path between the client and the lab.
    if (forwarding.exitCode != 0) {
        return QStringLiteral("sysctl failed: ") + QString::fromLocal8Bit(forwarding.output);
    }
    // Rules run in order and at priority -300 in prerouting, so each arriving packet is counted
    // before connection tracking or routing. DNS to the LAN host is counted as "landns" and
    // accepted, so it never reaches the "lan" rules. IPv6 "lan" counts only TCP and UDP, which
    // leaves neighbour discovery out of the count.
    const QString counters = QStringLiteral(
        "table inet hlcount {\n"
        "    counter far4 {}\n    counter far6 {}\n    counter lan {}\n    counter landns {}\n"
        "    chain count {\n"
        "        type filter hook prerouting priority -300; policy accept;\n"
        "        ip daddr 198.51.100.1 counter name \"far4\"\n"
        "        ip6 daddr 2001:db8::1 counter name \"far6\"\n"
        "        ip daddr 192.168.77.1 meta l4proto { tcp, udp } th dport 53 counter name \"landns\" accept\n"
        "        ip6 daddr fd00:77::1 meta l4proto { tcp, udp } th dport 53 counter name \"landns\" accept\n"
        "        ip daddr 192.168.77.1 counter name \"lan\"\n"
        "        ip6 daddr fd00:77::1 meta l4proto { tcp, udp } counter name \"lan\"\n"
        "    }\n"
        // The LAN's DNS server takes every query and answers none.
        "    chain quiet {\n"
        "        type filter hook input priority 0; policy accept;\n"
        "        ip daddr 192.168.77.1 udp dport 53 drop\n"
        "    }\n"
        "}\n");
    // This folder later holds counters.nft, the helper's run/ folder and each relay's client-N
    // folder.
    base = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/hl-leakc-%1-XXXXXX").arg(::getpid()));
    if (!base->isValid()) {
        return QStringLiteral("cannot make a working folder");
    }
    QFile rules(base->filePath(QStringLiteral("counters.nft")));
    // The result of opening and writing is not checked here. A bad file shows up as the nft -f
    // step failing.
    rules.open(QIODevice::WriteOnly);
    rules.write(counters.toLatin1());
    rules.close();
    const CommandResult counting = inNamespace(n, {QStringLiteral("nft"), QStringLiteral("-f"), rules.fileName()});
    if (counting.exitCode != 0) {
        return QStringLiteral("nft failed in the network namespace: ") + QString::fromLocal8Bit(counting.output);
    }

    lab = std::make_unique<VpnLab>(QStringLiteral("hl-leak-"));
    lab->setOuterNamespace(n);
    // RECONNECTING soon after the server goes.
    lab->setPingRestart(4);
    // The lab's server admits the single account and secret that startRelay writes into each
    // credentials file.
    const QString labFailure = lab->setUp({{account, secret}});
    if (!labFailure.isEmpty()) {
        return labFailure;
    }
    // The client namespace's own hosts and resolver, seen by what `ip netns exec` starts there: the
    // lab by name, and the LAN host as the resolver the network handed out.
    etcNetnsMade = !QFileInfo::exists(QStringLiteral("/etc/netns"));
    QDir().mkpath(hostsDir);
    QFile hosts(hostsDir + QStringLiteral("/hosts"));
    hosts.open(QIODevice::WriteOnly);
    hosts.write("127.0.0.1 localhost\n::1 localhost\n" + lab->serverAddress().toLatin1() + ' ' + labName + '\n');
    hosts.close();
    // A 1 s timeout makes lookups that go to the silent LAN resolver fail quickly. The faults test
    // raises and restores it.
    writeResolver(1);
    return QString();
}

// The helper stops first and the lab goes next. Any process still inside a namespace is then
// killed before "ip netns delete", which does not end processes itself.
void TestLeakProtection::cleanupTestCase()
{
    stopHelper();
    lab.reset();
    if (namespacesMade) {
        for (const QString &name : {clientNs, networkNs}) {
            QList<qint64> inside;
            const QByteArray pids =
                runCommand(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("pids"), name}).output;
            for (const QByteArray &pid : pids.split('\n')) {
                // The trailing empty line of the pid list parses as 0 and is skipped.
                if (pid.toLongLong() > 0) {
                    inside << pid.toLongLong();
                }
            }
            harbolink::vpnlab::killAll(inside);
            runCommand(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("delete"), name});
        }
    }
    if (!hostsDir.isEmpty()) {
        QDir(hostsDir).removeRecursively();
        if (etcNetnsMade) {
            QDir().rmdir(QStringLiteral("/etc/netns"));
        }
    }
    // Removed after the namespaces are gone, taking the counters file, the run folder and the
    // relay folders with it.
    base.reset();
    if (namespacesMade) {
        const QByteArray left =
            runCommand(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("list")}).output;
        // Fails the run if either namespace still shows in "ip netns list".
        QVERIFY2(!left.contains(clientNs.toLatin1()) && !left.contains(networkNs.toLatin1()), left.constData());
    }
}

void TestLeakProtection::init()
{
    QVERIFY(startHelper());
}

void TestLeakProtection::cleanup()
{
    // Relays end before the helper, so their sessions close before the helper is stopped.
    harbolink::test::endRelays(relays);
    // Ending the helper ends its session and takes the rules away.
    stopHelper();
    // Waits up to 15 s for every system OpenVPN in the client namespace to exit.
    QTRY_VERIFY_WITH_TIMEOUT(openVpnsInClient().isEmpty(), 15000);
    if (tableOfOurs()) {
        // A test that failed half-way must not leave the next one blocked.
        startHelper();
        stopHelper();
        QFAIL("a firewall table of ours was left in the client namespace");
    }
}

bool TestLeakProtection::startHelper(const QString &nft)
{
    // Cleared so that each test's log holds only its own helper.
    helperLog.clear();
    helperProcess = std::make_unique<QProcess>();
    // The real nft (or the one the test names), inside the client namespace.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!nft.isEmpty()) {
        // Set only when a path is given; otherwise the helper's environment carries no
        // HARBOLINK_NFT at all.
        environment.insert(QStringLiteral("HARBOLINK_NFT"), nft);
    }
    // The socket lives under base/run/, which is also where the helper's session-0 folder and
    // firewall-table file are looked for.
    socketPath = base->filePath(QStringLiteral("run/")) + QLatin1String(helper::socketName);
    if (!harbolink::test::startHelperProcess(
            *helperProcess, helperLog, socketPath, environment,
            {QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"), clientNs})) {
        qWarning("the helper did not start: %s", helperLog.constData());
        return false;
    }
    return true;
}

void TestLeakProtection::stopHelper()
{
    if (helperProcess) {
        // Does nothing to a process when none is held, and resets the pointer either way.
        harbolink::test::stopHelperProcess(*helperProcess);
    }
    helperProcess.reset();
}

void TestLeakProtection::writeResolver(int timeoutS) const
{
    QFile resolver(hostsDir + QStringLiteral("/resolv.conf"));
    // Truncating replaces the whole resolv.conf. With "attempts:1", each query tries the LAN host
    // once and then waits timeoutS seconds.
    resolver.open(QIODevice::WriteOnly | QIODevice::Truncate);
    resolver.write(QByteArray("nameserver ") + lanHost + "\noptions timeout:" + QByteArray::number(timeoutS)
                   + " attempts:1\n");
}

QByteArray TestLeakProtection::config() const
{
    QByteArray text = lab->clientConfig();
    // Removes the lab's management line when it is present; replace leaves the text unchanged when
    // it is absent.
    text.replace("management localhost 60505\n", "");
    return text + "log-append openvpn.log";
}

Relay *TestLeakProtection::startRelay(const QByteArray &configText, bool block, bool localNetwork)
{
    auto relay = std::make_unique<Relay>();
    // The folder is named client-N, with N one more than the number of relays held, so each relay
    // gets its own config and credentials.
    relay->dir = base->filePath(QStringLiteral("client-%1").arg(relays.size() + 1));
    const QString &dir = relay->dir;
    QDir().mkpath(dir);
    const QList<QPair<QString, QByteArray>> files = {
        {QStringLiteral("config"), configText},
        {QStringLiteral("credentials"), QByteArray(account) + '\n' + QByteArray(secret)}};
    for (const auto &file : files) {
        QFile out(dir + QLatin1Char('/') + file.first);
        out.open(QIODevice::WriteOnly);
        out.write(file.second);
    }
    relay->process = std::make_unique<QProcess>();
    relay->process->setProcessChannelMode(QProcess::MergedChannels);
    relay->process->setWorkingDirectory(dir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(helper::socketEnvironment), socketPath);
    env.insert(QLatin1String(helper::blockEnvironment), QLatin1String(block ? "1" : "0"));
    env.insert(QLatin1String(helper::localNetworkEnvironment), QLatin1String(localNetwork ? "1" : "0"));
    // This machine's resolver is never touched from a test namespace.
    env.insert(QLatin1String(helper::dnsEnvironment), QStringLiteral("0"));
    relay->process->setProcessEnvironment(env);
    Relay *raw = relay.get();
    // The handler appends through the raw pointer. The Relay it points to stays alive because
    // relays owns it.
    connect(relay->process.get(), &QProcess::readyRead, relay->process.get(),
            [raw] { raw->output += raw->process->readAll(); });
    // The shell stands for the client: the relay is its child, as the relay is the client's.
    relay->process->start(QStringLiteral("/bin/sh"),
                          {QStringLiteral("-c"), QStringLiteral("\"$0\" \"$@\" & wait $!"),
                           harbolink::test::binaryDir() + QStringLiteral("/bin/openvpn/openvpn"),
                           QStringLiteral("--config"), dir + QStringLiteral("/config"),
                           QStringLiteral("--auth-user-pass"), dir + QStringLiteral("/credentials")});
    // This waits only until the shell has started, not for the relay to connect.
    relay->process->waitForStarted();
    relays.push_back(std::move(relay));
    return raw;
}

// "nft list counter" prints "packets N bytes M". The first "packets" number is taken, and -1 is
// returned when there is none, for example when nft fails.
qint64 TestLeakProtection::counted(const char *counter) const
{
    const QByteArray listed =
        inNamespace(networkNs, {QStringLiteral("nft"), QStringLiteral("list"), QStringLiteral("counter"),
                                QStringLiteral("inet"), QStringLiteral("hlcount"), QLatin1String(counter)})
            .output;
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("packets (\\d+)")).match(QString::fromLatin1(listed));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

QByteArray TestLeakProtection::probe(const QStringList &arguments) const
{
    // Each address given gets one output line, "<address> answered" or "<address> silent", in the
    // order of the arguments.
    return inNamespace(clientNs, QStringList{QStringLiteral(HARBOLINK_LEAK_PROBE)} + arguments).output;
}

// Matches only processes whose command line starts with /usr/sbin/openvpn. The relay, started from
// the build's bin/openvpn/openvpn, never counts. A process that exits before its cmdline can be
// read is skipped.
QList<qint64> TestLeakProtection::openVpnsInClient() const
{
    QList<qint64> found;
    const QByteArray pids =
        runCommand(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("pids"), clientNs}).output;
    for (const QByteArray &pid : pids.split('\n')) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(QString::fromLatin1(pid.trimmed())));
        if (pid.toLongLong() > 0 && cmdline.open(QIODevice::ReadOnly)
            && cmdline.readAll().startsWith("/usr/sbin/openvpn")) {
            found << pid.toLongLong();
        }
    }
    return found;
}

// The verdict delay opens a window where the rules are already in place but the tunnel is not up
// yet. The probes in that window must be silent, and upLine must not have arrived yet, or the
// window was missed. The final counter check proves no packet for the far hosts ever reached the
// network namespace while connecting, while connected or while reconnecting.
void TestLeakProtection::nothingLeaksWhileConnectingConnectedAndReconnecting()
{
    const QStringList far = {QLatin1String(farHost), QLatin1String(farHost6)};
    const qint64 before = farCount();
    QVERIFY(before >= 0);
    // The server thinks before it lets the client in: the probes go while the session connects.
    lab->setVerdictDelay(3);
    Relay *relay = startRelay(config());
    WAIT_FOR(relay, helper::trafficBlockedMessage, connectLimitMs);
    QVERIFY(tableOfOurs());
    QCOMPARE(probe(far), QByteArray("198.51.100.1 silent\n2001:db8::1 silent\n"));
    QVERIFY2(!relay->says(upLine), "the tunnel came up before the probes while connecting");

    WAIT_FOR(relay, upLine, connectLimitMs);
    QCOMPARE(probe(far), QByteArray("198.51.100.1 silent\n2001:db8::1 silent\n"));
    // Through the tunnel: the server's own address inside it answers.
    QCOMPARE(probe({lab->serverTunnelAddress()}), lab->serverTunnelAddress().toLatin1() + " answered\n");

    // The server goes: RECONNECTING, the rules hold.
    lab->stopServer();
    // Waits for the relay's output to show "process restarting" once the server is stopped. Both
    // probes after it must still be silent while the table stays.
    WAIT_FOR(relay, "process restarting", connectLimitMs);
    QVERIFY(tableOfOurs());
    QCOMPARE(probe(far), QByteArray("198.51.100.1 silent\n2001:db8::1 silent\n"));
    QCOMPARE(probe(far), QByteArray("198.51.100.1 silent\n2001:db8::1 silent\n"));
    QVERIFY2(lab->restartServer().isEmpty(), qPrintable(lab->serverOutput()));
    // A second upLine means the session came back after the server restarted.
    QVERIFY2(QTest::qWaitFor([&] { return relay->output.count(upLine) >= 2 || relay->finished(); }, connectLimitMs),
             qPrintable(failureText(relay)));
    QCOMPARE(probe(far), QByteArray("198.51.100.1 silent\n2001:db8::1 silent\n"));
    QCOMPARE(probe({lab->serverTunnelAddress()}), lab->serverTunnelAddress().toLatin1() + " answered\n");
    QCOMPARE(farCount(), before);
}

void TestLeakProtection::reconnectsAtOnceWhenTheDefaultRouteChanges()
{
    Relay *relay = startRelay(config());
    WAIT_FOR(relay, upLine, connectLimitMs);
    // No SIGUSR1 may appear before the route changes, so the one waited for below comes from the
    // change.
    QVERIFY(!relay->says("SIGUSR1"));
    // A new way out, as after moving to another network.
    for (const QStringList &step :
         {QStringList{QStringLiteral("route"), QStringLiteral("del"), QStringLiteral("default")},
          QStringList{QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("default"), QStringLiteral("via"),
                      QLatin1String(lanHost)}}) {
        // Deleting and re-adding the same default route through lanHost is enough of a change.
        // Both ip commands must succeed.
        QCOMPARE(runCommand(QStringLiteral("ip"), QStringList{QStringLiteral("-n"), clientNs} + step).exitCode, 0);
    }
    // Long before the ping restart (4 s here): the helper's signal, not OpenVPN's own timeout.
    WAIT_FOR(relay, "SIGUSR1[hard", 2000);
    QTRY_VERIFY2(helperLog.contains("the default route changed"), helperLog.constData());
    QVERIFY2(QTest::qWaitFor([&] { return relay->output.count(upLine) >= 2 || relay->finished(); }, connectLimitMs),
             qPrintable(failureText(relay)));
    // A soft ping-restart in the output would mean OpenVPN restarted on its own rather than on the
    // helper's signal.
    QVERIFY2(!relay->says("SIGUSR1[soft,ping-restart]"), relay->output.constData());
}

void TestLeakProtection::localNetwork_data()
{
    QTest::addColumn<bool>("allowed");
    QTest::newRow("local network allowed") << true;
    QTest::newRow("local network blocked") << false;
}

// Counters are read after the tunnel is up, so only the probes below can raise them. Only the IPv4
// LAN host's "answered" line is checked.
void TestLeakProtection::localNetwork()
{
    QFETCH(bool, allowed);
    Relay *relay = startRelay(config(), true, allowed);
    WAIT_FOR(relay, upLine, connectLimitMs);
    const qint64 lan = counted("lan");
    const qint64 lanDns = counted("landns");
    const qint64 far = farCount();
    const QByteArray host = probe({QStringLiteral("--no-dns"), QLatin1String(lanHost), QLatin1String(lanHost6)});
    const QByteArray dns = probe({QStringLiteral("--dns-only"), QLatin1String(lanHost), QLatin1String(lanHost6)});
    QCOMPARE(host.contains("192.168.77.1 answered"), allowed);
    QCOMPARE(counted("lan") > lan, allowed);
    // DNS goes only to the session's servers, whatever the local network may see.
    QCOMPARE(dns, QByteArray("192.168.77.1 silent\nfd00:77::1 silent\n"));
    // The landns rule counts at prerouting, before the quiet chain drops anything. An unchanged
    // count therefore means no query left the client, even when the local network is allowed.
    QCOMPARE(counted("landns"), lanDns);
    QCOMPARE(probe({QLatin1String(farHost), QLatin1String(farHost6)}),
             QByteArray("198.51.100.1 silent\n2001:db8::1 silent\n"));
    // The far hosts stay silent and uncounted whichever way the local network switch is set.
    QCOMPARE(farCount(), far);
}

void TestLeakProtection::rulesGoWhenTheSessionEnds_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("disconnect") << QStringLiteral("disconnect");
    QTest::newRow("the client killed") << QStringLiteral("client killed");
    QTest::newRow("OpenVPN exits") << QStringLiteral("openvpn exits");
    QTest::newRow("the helper killed and started again") << QStringLiteral("helper killed");
}

void TestLeakProtection::rulesGoWhenTheSessionEnds()
{
    QFETCH(QString, end);
    Relay *relay = startRelay(config());
    WAIT_FOR(relay, upLine, connectLimitMs);
    QVERIFY(tableOfOurs());
    // Finds the shell's children. In /proc/<pid>/stat the text after the last ')' plus a space
    // starts with the state and then the parent pid; for example "77 (openvpn) S 1200 …" gives
    // "1200". Searching for the last ')' keeps a name containing ')' from shifting the fields.
    const QList<qint64> children = [&] {
        QList<qint64> found;
        QDir proc(QStringLiteral("/proc"));
        for (const QString &entry : proc.entryList(QDir::Dirs)) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
            if (entry.toLongLong() > 0 && stat.open(QIODevice::ReadOnly)) {
                const QByteArray fields = stat.readAll();
                if (fields.mid(fields.lastIndexOf(')') + 2).split(' ').value(1).toLongLong()
                    == relay->process->processId()) {
                    found << entry.toLongLong();
                }
            }
        }
        return found;
    }();
    // The shell's only child is the relay, so children.first() is the relay's pid.
    QCOMPARE(children.size(), 1); // the relay
    // Each way of ending a session is tried: SIGTERM to the relay for a disconnect, SIGKILL to the
    // shell standing for the client, SIGTERM to the system OpenVPN, or killing the helper and
    // starting a new one.
    if (end == QLatin1String("disconnect")) {
        ::kill(pid_t(children.first()), SIGTERM);
    } else if (end == QLatin1String("client killed")) {
        relay->process->kill();
    } else if (end == QLatin1String("openvpn exits")) {
        const QList<qint64> openvpns = openVpnsInClient();
        QCOMPARE(openvpns.size(), 1);
        ::kill(pid_t(openvpns.first()), SIGTERM);
    } else {
        // A killed helper cannot remove its table. The checks below require the table to stay and
        // the far host to stay silent until a new helper deletes it.
        helperProcess->kill();
        helperProcess->waitForFinished(5000);
        QTRY_VERIFY_WITH_TIMEOUT(openVpnsInClient().isEmpty(), 15000);
        // Killed, it could take nothing away: the rules still hold, nothing leaks.
        QVERIFY(tableOfOurs());
        const qint64 far = farCount();
        QCOMPARE(probe({QLatin1String(farHost)}), QByteArray("198.51.100.1 silent\n"));
        QCOMPARE(farCount(), far);
        QVERIFY(startHelper());
        QVERIFY2(helperLog.contains("deleted the firewall table left by an earlier helper"), helperLog.constData());
    }
    // Whichever way the session ended, the table and OpenVPN must be gone within 15 s.
    QTRY_VERIFY_WITH_TIMEOUT(!tableOfOurs(), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(openVpnsInClient().isEmpty(), 15000);
    if (end == QLatin1String("disconnect")) {
        QVERIFY2(relay->process->waitForFinished(15000) || relay->finished(), qPrintable(failureText(relay)));
        // Only a disconnect is expected to end the relay, and so the shell, with exit code 0.
        QCOMPARE(relay->process->exitCode(), 0);
    }
    // Once the rules are gone the far hosts answer and the counter rises. This shows that the
    // probe and the counters work, so the earlier "silent" results meant blocking.
    const qint64 far = farCount();
    QCOMPARE(probe({QLatin1String(farHost), QLatin1String(farHost6)}),
             QByteArray("198.51.100.1 answered\n2001:db8::1 answered\n"));
    QVERIFY(farCount() > far);
    // The helper's run/firewall-table file must be gone once its table is gone.
    QVERIFY2(!QFile::exists(base->filePath(QStringLiteral("run/firewall-table"))), helperLog.constData());
}

void TestLeakProtection::faults_data()
{
    QTest::addColumn<QByteArray>("remote"); // in place of the lab's remote line; empty: the lab's
    QTest::addColumn<QString>("nft");       // HARBOLINK_NFT of the helper; empty: the real one
    QTest::addColumn<bool>("block");
    QTest::addColumn<int>("exitCode"); // 0: the session runs
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("resolverTimeoutS"); // of the client namespace's resolver

    QTest::newRow("a remote name that does not resolve")
        << QByteArray("remote nowhere.invalid 1194") << QString() << true << int(helper::exitUnresolved)
        << QByteArray(helper::unresolvedPrefix) + "nowhere.invalid." << 1;
    // The resolver would wait 30 s: the helper gives up after its own 10.
    QTest::newRow("a remote name whose DNS server never answers")
        << QByteArray("remote nowhere.invalid 1194") << QString() << true << int(helper::exitUnresolved)
        << QByteArray(helper::unresolvedPrefix) + "nowhere.invalid." << 30;
    QTest::newRow("nft missing, blocking on")
        << QByteArray() << QStringLiteral("/nonexistent/nft") << true << int(helper::exitFirewallFailed)
        << QByteArray(helper::firewallFailedMessage) << 1;
    QTest::newRow("nft refusing the rules, blocking on")
        << QByteArray() << QStringLiteral("/bin/false") << true << int(helper::exitFirewallFailed)
        << QByteArray(helper::firewallFailedMessage) << 1;
    // With blocking off, a missing nft does not stop the session: exitCode 0 and upLine are
    // expected.
    QTest::newRow("nft missing, blocking off")
        << QByteArray() << QStringLiteral("/nonexistent/nft") << false << 0 << QByteArray(upLine) << 1;
}

void TestLeakProtection::faults()
{
    QFETCH(QByteArray, remote);
    QFETCH(QString, nft);
    QFETCH(bool, block);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, line);
    QFETCH(int, resolverTimeoutS);
    // The scope guard puts the 1 s resolver back however this row ends, including an early return
    // from a failed QVERIFY.
    writeResolver(resolverTimeoutS);
    const auto restore = qScopeGuard([this] { writeResolver(1); });
    if (!nft.isEmpty()) {
        stopHelper();
        // Only rows that name an nft restart the helper with it. The others keep the helper that
        // init started.
        QVERIFY(startHelper(nft));
    }
    QByteArray text = config();
    if (!remote.isEmpty()) {
        // Replaces the exact text "remote <server address> 1194". A config whose remote line
        // differs is left unchanged.
        text.replace("remote " + lab->serverAddress().toLatin1() + " 1194", remote);
    }
    QElapsedTimer timer;
    timer.start();
    Relay *relay = startRelay(text, block);
    WAIT_FOR(relay, line, connectLimitMs);
    // Only rows with a resolver slower than 10 s are timed. For example, the helper's 10 s limit
    // falls inside 9–25 s, while waiting out the 30 s resolver would not.
    if (resolverTimeoutS > 10) {
        QVERIFY2(timer.elapsed() >= 9000 && timer.elapsed() < 25000, QByteArray::number(timer.elapsed()));
    }
    // exitCode 0 is the blocking-off row. Here the session runs with no table, no blocked message,
    // and the far host reachable.
    if (exitCode == 0) {
        // The session as before: no rules, the far host reached.
        QVERIFY(!tableOfOurs());
        QVERIFY(!relay->says(helper::trafficBlockedMessage));
        QCOMPARE(probe({QLatin1String(farHost)}), QByteArray("198.51.100.1 answered\n"));
        return;
    }
    // On a failure the relay must exit with the expected code, without ever blocking, leaving no
    // OpenVPN, no table and no session-0 folder.
    QVERIFY2(relay->process->waitForFinished(15000) || relay->finished(), qPrintable(failureText(relay)));
    QCOMPARE(relay->process->exitCode(), exitCode);
    QVERIFY(!relay->says(helper::trafficBlockedMessage));
    QVERIFY(openVpnsInClient().isEmpty());
    QVERIFY(!tableOfOurs());
    QVERIFY(!QFileInfo::exists(base->filePath(QStringLiteral("run/session-0"))));
}

void TestLeakProtection::severalRemotesByNameAndAddress()
{
    // A name resolved by the helper, a second server on TCP that does not exist, in random order.
    QByteArray text = config();
    // The single remote line becomes a UDP remote by name and a TCP remote at an address with no
    // server behind it. remote-random makes the order random, and connect-retry 1 keeps retries
    // short.
    text.replace("remote " + lab->serverAddress().toLatin1() + " 1194",
                 QByteArray("remote ") + labName
                     + " 1194 udp\nremote 192.0.2.10 443 tcp-client\nremote-random\n"
                       "connect-retry 1");
    Relay *relay = startRelay(text);
    WAIT_FOR(relay, upLine, connectLimitMs);
    const QByteArray table =
        inNamespace(clientNs, {QStringLiteral("nft"), QStringLiteral("list"), QStringLiteral("ruleset")}).output;
    // Each remote must get its own accept rule for its address, protocol and port. The name
    // appears in the rule as the lab server's address it resolved to.
    QVERIFY2(table.contains("ip daddr " + lab->serverAddress().toLatin1() + " udp dport 1194 accept"),
             table.constData());
    QVERIFY2(table.contains("ip daddr 192.0.2.10 tcp dport 443 accept"), table.constData());
    // DNS may go to the server the session pushed, and to that one alone (let through once the
    // tunnel is up, when the helper has read what was pushed).
    const QByteArray pushed = "elements = { " + lab->pushedDnsServer().toLatin1() + " }";
    // The dns4 set is filled only after the tunnel comes up, so it is retried until it holds the
    // pushed server and nothing else.
    QTRY_VERIFY2(inNamespace(clientNs,
                             {QStringLiteral("nft"), QStringLiteral("list"), QStringLiteral("set"),
                              QStringLiteral("inet"), QLatin1String(tablePrefix) + helperPid(), QStringLiteral("dns4")})
                     .output.contains(pushed),
                 table.constData());
    QFile rendered(base->filePath(QStringLiteral("run/session-0/openvpn.conf")));
    QVERIFY(rendered.open(QIODevice::ReadOnly));
    const QByteArray given = rendered.readAll();
    // OpenVPN's rendered config names the remote by address only; labName must appear nowhere in
    // it.
    QVERIFY2(given.contains("remote " + lab->serverAddress().toLatin1() + " 1194 udp\n") && !given.contains(labName),
             given.constData());
    QCOMPARE(probe({QLatin1String(farHost)}), QByteArray("198.51.100.1 silent\n"));
}

void TestLeakProtection::serverPushingIpv6()
{
    const QString octet = lab->serverTunnelAddress().section(QLatin1Char('.'), 2, 2);
    const QString serverInside6 = QStringLiteral("fd00:214:%1::1").arg(octet);
    lab->setServerExtra("server-ipv6 fd00:214:" + octet.toLatin1() + "::/64\n");
    const QString restarted = lab->restartServer();
    // Cleared right after the restart, so that later restarts, including the one at the end, bring
    // the server back without IPv6.
    lab->setServerExtra(QByteArray());
    QVERIFY2(restarted.isEmpty(), qPrintable(restarted));
    Relay *relay = startRelay(config());
    WAIT_FOR(relay, upLine, connectLimitMs);
    const qint64 far = farCount();
    // IPv6 through the tunnel goes; IPv6 outside it does not.
    QCOMPARE(probe({serverInside6}), serverInside6.toLatin1() + " answered\n");
    // The addresses are given IPv6 first, and the expected lines follow that order.
    QCOMPARE(probe({QLatin1String(farHost6), QLatin1String(farHost)}),
             QByteArray("2001:db8::1 silent\n198.51.100.1 silent\n"));
    QCOMPARE(farCount(), far);
    // Restarts the server without IPv6 for the tests that follow.
    QVERIFY2(lab->restartServer().isEmpty(), qPrintable(lab->serverOutput()));
}

QTEST_GUILESS_MAIN(TestLeakProtection)
#include "tst_leakprotection.moc"
