/*
 * Builds a real OpenVPN server for tests by running the ip and openssl commands and OpenVPN itself
 * as child processes. The constructor derives every name and address from the process id and a
 * per-process counter. setUp() then makes the namespace and veth pair, makePki() writes a CA and
 * server certificate into the temporary work folder, and startServer() writes a login script and
 * configuration and waits for OpenVPN's ready line. namespaceMade and the server process tell the
 * destructor what to undo. restartServer() reuses the accounts saved by the last startServer().
 */
#include "VpnLab.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace harbolink::vpnlab {

CommandResult runCommand(const QString &program, const QStringList &arguments, int timeoutMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    CommandResult result;
    // The same timeout applies to starting and to finishing separately, so a run can take up to
    // twice timeoutMs before it is killed; exitCode then stays -1.
    if (!process.waitForStarted(timeoutMs) || !process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        result.output = "did not finish: " + program.toLocal8Bit();
        return result;
    }
    result.output = process.readAll();
    // A crash also reports -1, so callers that compare with 0 treat a crash, a timeout and a
    // failure alike.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

QList<qint64> processesMentioning(const QByteArray &text)
{
    QList<qint64> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        // Skips this process, whose own command line may contain the text, so killAll() on the
        // result never kills the caller.
        if (!isPid || pid == qint64(::getpid())) {
            continue;
        }
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        // A process that ended between the listing and the open fails to open and is skipped;
        // cmdline holds the arguments separated by NUL bytes.
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(text)) {
            pids << pid;
        }
    }
    return pids;
}

void killAll(const QList<qint64> &pids)
{
    // Errors are ignored, so a process that is already gone does no harm.
    for (const qint64 pid : pids) {
        ::kill(pid_t(pid), SIGKILL);
    }
}

namespace {

CommandResult ip(const QStringList &arguments)
{
    return runCommand(QStringLiteral("ip"), arguments);
}

// A process that exists and has not ended (a zombie has).
bool isRunning(qint64 pid)
{
    // The stat line reads "pid (comm) state ..."; comm may itself contain ')', so the state is
    // taken two bytes after the last ')': "7 (a) b) Z 1" gives "Z". A pid without a stat file
    // counts as not running.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2, 1) != "Z";
}

QList<qint64> processesInNamespace(const QString &name)
{
    QList<qint64> inside;
    for (const QByteArray &pid : ip({QStringLiteral("netns"), QStringLiteral("pids"), name}).output.split('\n')) {
        // Blank lines, and error text when ip fails, parse as 0 and are dropped.
        if (pid.toLongLong() > 0) {
            inside << pid.toLongLong();
        }
    }
    return inside;
}

// A shell word in single quotes.
QByteArray shellQuoted(const QByteArray &text)
{
    QByteArray quoted = text;
    // Each quote closes the quoted word, adds an escaped quote and reopens it: it's becomes
    // 'it'\''s'.
    quoted.replace('\'', "'\\''");
    return '\'' + quoted + '\'';
}

// Labs made by this process so far: the names of their links differ.
int labsMade = 0;

} // namespace

// With pid 12345 the octet is 20 + 145 = 165, always within 20..219. hostSide takes labsMade
// before innerSide increments it, which holds because hostSide is declared first; both get the
// same number, e.g. hlo12345a0 and hlo12345b0. The work folder name starts with name + "-", which
// is what removeLeftoversOfDeadRuns() looks for.
VpnLab::VpnLab(const QString &prefix)
    : name(prefix + QString::number(::getpid()))
    , octet(20 + int(::getpid() % 200))
    , hostSide(QStringLiteral("hlo%1a%2").arg(::getpid()).arg(labsMade))
    , innerSide(QStringLiteral("hlo%1b%2").arg(::getpid()).arg(labsMade++))
    , workDir(QDir::tempPath() + QLatin1Char('/') + name + QStringLiteral("-XXXXXX"))
{
}

VpnLab::~VpnLab()
{
    // The server is killed first, so that nothing of the lab is still in use while the namespace
    // goes.
    if (server) {
        server->kill();
        server->waitForFinished(5000);
    }
    if (namespaceMade) {
        killAll(processesInNamespace(name));
        // Deleting the namespace also removes the veth pair.
        ip({QStringLiteral("netns"), QStringLiteral("delete"), name});
    }
    // Covers a pair whose inner end never reached the namespace; when the pair is already gone the
    // call fails and its result is ignored.
    ip({QStringLiteral("link"), QStringLiteral("delete"), hostSide});
}

QString VpnLab::whyUnavailable()
{
    // Checks run in order and the first that fails is the answer.
    if (::geteuid() != 0) {
        return QStringLiteral("needs root: OpenVPN makes a tunnel device and the lab a network namespace");
    }
    if (!QFile::exists(QStringLiteral("/dev/net/tun"))) {
        return QStringLiteral("needs /dev/net/tun for the tunnel devices");
    }
    if (!QFile::exists(QStringLiteral("/usr/sbin/openvpn"))) {
        return QStringLiteral("needs Debian's OpenVPN (/usr/sbin/openvpn)");
    }
    for (const char *tool : {"ip", "openssl"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) {
            return QStringLiteral("needs the %1 command").arg(QLatin1String(tool));
        }
    }
    return QString();
}

void VpnLab::removeLeftoversOfDeadRuns(const QString &prefix)
{
    const QByteArray namePrefix = prefix.toLocal8Bit();
    for (const QByteArray &line : ip({QStringLiteral("netns"), QStringLiteral("list")}).output.split('\n')) {
        // A line of "ip netns list" may carry more after the name, such as an id in parentheses,
        // so only the first word is kept.
        const QByteArray namespaceName = line.split(' ').value(0);
        if (!namespaceName.startsWith(namePrefix)) {
            continue;
        }
        // The suffix is the owning pid: prefix "hl-ovpn-" and namespace "hl-ovpn-4242" give 4242.
        // A non-numeric suffix gives 0 and is skipped; any live process with that id keeps the
        // leftovers.
        const qint64 owner = namespaceName.mid(namePrefix.size()).toLongLong();
        if (owner <= 0 || isRunning(owner)) {
            continue;
        }
        const QString nameText = QString::fromLocal8Bit(namespaceName);
        killAll(processesInNamespace(nameText));
        // Catches processes outside the namespace whose command line names a file in the dead
        // run's work folder.
        killAll(processesMentioning("/" + namespaceName + "-"));
        ip({QStringLiteral("netns"), QStringLiteral("delete"), nameText});
        const QStringList folders =
            QDir::temp().entryList({nameText + QStringLiteral("-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &folder : folders) {
            QDir(QDir::temp().filePath(folder)).removeRecursively();
        }
    }
}

QString VpnLab::serverAddress() const
{
    return QStringLiteral("10.213.%1.2").arg(octet);
}

QString VpnLab::serverTunnelAddress() const
{
    // The first address of the tunnel subnet set by the "server" line of startServer().
    return QStringLiteral("10.214.%1.1").arg(octet);
}

QString VpnLab::pushedDnsServer() const
{
    return QStringLiteral("10.214.%1.53").arg(octet);
}

QString VpnLab::pushedDnsDomain() const
{
    return QStringLiteral("lab.harbolink.test");
}

QString VpnLab::path(const char *file) const
{
    return workDir.filePath(QLatin1String(file));
}

QString VpnLab::serverOutput() const
{
    return QString::fromLocal8Bit(serverLog);
}

QByteArray VpnLab::caCertificate() const
{
    QFile ca(path("ca.pem"));
    // Empty until makePki() has run.
    return ca.open(QIODevice::ReadOnly) ? ca.readAll() : QByteArray();
}

QByteArray VpnLab::clientConfig() const
{
    // The remote address and port, disable-dco and the server certificate's CN "server" must agree
    // with startServer() and makePki().
    return "client\ndev tun\nproto udp\nremote " + serverAddress().toLatin1()
           + " 1194\nnobind\ndisable-dco\nremote-cert-tls server\nverify-x509-name server name\n"
             "auth-user-pass\nmanagement localhost 60505\nverb 3\n<ca>\n"
           + caCertificate() + "</ca>\n";
}

void VpnLab::setVerdictDelay(int seconds)
{
    // The login script reads this file at each login, so a change applies to the next login
    // without a restart; every startServer() resets it to 0.
    writeFile("delay", QByteArray::number(seconds) + '\n', 0644);
}

QString VpnLab::setUp(const QList<Account> &accounts)
{
    if (!workDir.isValid()) {
        return QStringLiteral("cannot make a working folder");
    }
    const CommandResult made = ip({QStringLiteral("netns"), QStringLiteral("add"), name});
    if (made.exitCode != 0) {
        return QStringLiteral("ip netns add failed: ") + QString::fromLocal8Bit(made.output);
    }
    // Set right after the add, so the destructor deletes the namespace even if a later step fails.
    namespaceMade = true;

    // A /30 holds exactly two hosts, .1 and .2.
    const QString hostAddress = QStringLiteral("10.213.%1.1/30").arg(octet);
    const QString innerAddress = serverAddress() + QStringLiteral("/30");
    // The outer end: in this machine's namespace, or in the caller's.
    const QStringList outer =
        outerNamespace.isEmpty() ? QStringList() : QStringList{QStringLiteral("-n"), outerNamespace};
    // Addresses are set and links brought up only after each end sits in its final namespace,
    // since moving a link between namespaces clears its addresses and takes it down.
    QList<QStringList> steps = {
        {QStringLiteral("link"), QStringLiteral("add"), hostSide, QStringLiteral("type"), QStringLiteral("veth"),
         QStringLiteral("peer"), QStringLiteral("name"), innerSide},
        {QStringLiteral("link"), QStringLiteral("set"), innerSide, QStringLiteral("netns"), name},
    };
    if (!outerNamespace.isEmpty()) {
        steps.append(
            {QStringLiteral("link"), QStringLiteral("set"), hostSide, QStringLiteral("netns"), outerNamespace});
    }
    steps.append({
        outer
            + QStringList{QStringLiteral("addr"), QStringLiteral("add"), hostAddress, QStringLiteral("dev"), hostSide},
        outer + QStringList{QStringLiteral("link"), QStringLiteral("set"), hostSide, QStringLiteral("up")},
        {QStringLiteral("-n"), name, QStringLiteral("addr"), QStringLiteral("add"), innerAddress, QStringLiteral("dev"),
         innerSide},
        {QStringLiteral("-n"), name, QStringLiteral("link"), QStringLiteral("set"), innerSide, QStringLiteral("up")},
        {QStringLiteral("-n"), name, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
         QStringLiteral("up")},
    });
    if (!outerNamespace.isEmpty()) {
        // Only with an outer namespace does the lab route everything else through the host end;
        // section() drops the prefix length, leaving e.g. 10.213.165.1.
        steps.append({QStringLiteral("-n"), name, QStringLiteral("route"), QStringLiteral("add"),
                      QStringLiteral("default"), QStringLiteral("via"), hostAddress.section(QLatin1Char('/'), 0, 0)});
    }
    // Stops at the first failing step; what was made so far is removed by the destructor.
    for (const QStringList &step : steps) {
        const CommandResult result = ip(step);
        if (result.exitCode != 0) {
            return QStringLiteral("ip %1 failed: %2")
                .arg(step.join(QLatin1Char(' ')), QString::fromLocal8Bit(result.output));
        }
    }

    const QString pkiError = makePki();
    if (!pkiError.isEmpty()) {
        return pkiError;
    }
    return startServer(accounts);
}

void VpnLab::stopServer()
{
    if (server) {
        server->kill();
        server->waitForFinished(5000);
        server.reset();
    }
}

QString VpnLab::restartServer()
{
    stopServer();
    return startServer(serverAccounts);
}

QString VpnLab::makePki()
{
    const QString openssl = QStringLiteral("openssl");
    const QString ec = QStringLiteral("ec_paramgen_curve:prime256v1");
    const QList<QStringList> steps = {
        {QStringLiteral("req"),      QStringLiteral("-x509"),
         QStringLiteral("-newkey"),  QStringLiteral("ec"),
         QStringLiteral("-pkeyopt"), ec,
         QStringLiteral("-nodes"),   QStringLiteral("-sha256"),
         QStringLiteral("-days"),    QStringLiteral("2"),
         QStringLiteral("-subj"),    QStringLiteral("/CN=harbolink tunnel lab CA"),
         QStringLiteral("-keyout"),  path("ca.key"),
         QStringLiteral("-out"),     path("ca.pem"),
         QStringLiteral("-addext"),  QStringLiteral("basicConstraints=critical,CA:TRUE"),
         QStringLiteral("-addext"),  QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
        {QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"), ec,
         QStringLiteral("-nodes"), QStringLiteral("-sha256"), QStringLiteral("-subj"), QStringLiteral("/CN=server"),
         QStringLiteral("-keyout"), path("server.key"), QStringLiteral("-out"), path("server.csr")},
        {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-sha256"), QStringLiteral("-days"),
         QStringLiteral("2"), QStringLiteral("-in"), path("server.csr"), QStringLiteral("-CA"), path("ca.pem"),
         QStringLiteral("-CAkey"), path("ca.key"), QStringLiteral("-CAcreateserial"), QStringLiteral("-extfile"),
         path("server.ext"), QStringLiteral("-out"), path("server.pem")},
    };
    // Written before the steps because the third one reads it.
    writeFile("server.ext",
              "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyAgreement\n"
              "extendedKeyUsage=serverAuth\n",
              0600);
    for (const QStringList &step : steps) {
        const CommandResult result = runCommand(openssl, step);
        if (result.exitCode != 0) {
            // The error names only the openssl subcommand, e.g. "openssl req failed: ...".
            return QStringLiteral("openssl %1 failed: %2").arg(step.first(), QString::fromLocal8Bit(result.output));
        }
    }
    return QString();
}

QString VpnLab::startServer(const QList<Account> &accounts)
{
    // The server checks the login itself: the credentials OpenVPN hands to the script are compared
    // with the accounts, after the delay chosen with setVerdictDelay().
    QByteArray verify = "#!/bin/sh\nsleep \"$(cat " + shellQuoted(path("delay").toLocal8Bit())
                        + ")\"\n{ read -r user; read -r pass; } < \"$1\"\n";
    // With "via-file", OpenVPN passes as $1 a file holding the user name and password on two
    // lines. Each account adds one line that exits 0 on a match; with no accounts every login is
    // refused by the final exit 1.
    for (const Account &account : accounts) {
        verify += "[ \"$user\" = " + shellQuoted(account.first) + " ] && [ \"$pass\" = " + shellQuoted(account.second)
                  + " ] && exit 0\n";
    }
    verify += "exit 1\n";
    // Kept so that restartServer() can start the server again with the same accounts.
    serverAccounts = accounts;
    writeFile("verify.sh", verify, 0700);
    setVerdictDelay(0);

    // serverExtra comes last, so its lines follow the generated ones; script-security 2 lets
    // OpenVPN run the login script.
    const QByteArray config = "dev tun\nproto udp\nlocal " + serverAddress().toLatin1()
                              + "\nport 1194\ndisable-dco\ntopology subnet\nserver 10.214." + QByteArray::number(octet)
                              + ".0 255.255.255.0\nca " + path("ca.pem").toLocal8Bit() + "\ncert "
                              + path("server.pem").toLocal8Bit() + "\nkey " + path("server.key").toLocal8Bit()
                              + "\ndh none\nverify-client-cert none\nusername-as-common-name\nscript-security 2\n"
                                "auth-user-pass-verify "
                              + path("verify.sh").toLocal8Bit() + " via-file\ntmp-dir " + workDir.path().toLocal8Bit()
                              + "\nkeepalive 2 " + QByteArray::number(pingRestart) + "\nverb 3\npush \"dhcp-option DNS "
                              + pushedDnsServer().toLatin1() + "\"\npush \"dhcp-option DOMAIN "
                              + pushedDnsDomain().toLatin1() + "\"\n" + serverExtra;
    writeFile("server.conf", config, 0600);

    // Cleared so that a restart does not see the previous run's ready line.
    serverLog.clear();
    server = std::make_unique<QProcess>();
    server->setProcessChannelMode(QProcess::MergedChannels);
    server->start(QStringLiteral("ip"),
                  {QStringLiteral("netns"), QStringLiteral("exec"), name, QStringLiteral("/usr/sbin/openvpn"),
                   QStringLiteral("--config"), path("server.conf")});
    QElapsedTimer timer;
    timer.start();
    // Polls every 200 ms for up to 20 s; ends early on the ready line or when the process exits.
    while (!serverLog.contains("Initialization Sequence Completed") && server->state() != QProcess::NotRunning
           && timer.elapsed() < 20000) {
        server->waitForReadyRead(200);
        serverLog += server->readAll();
    }
    // Checked again because the loop also ends on exit or timeout.
    if (!serverLog.contains("Initialization Sequence Completed") || server->state() == QProcess::NotRunning) {
        return QStringLiteral("the OpenVPN server did not come up: ") + serverOutput();
    }
    // Keep reading its output while it runs, so that it never blocks on a full pipe.
    QObject::connect(server.get(), &QProcess::readyRead, server.get(), [this] { serverLog += server->readAll(); });
    return QString();
}

void VpnLab::writeFile(const char *file, const QByteArray &contents, int mode)
{
    QFile out(path(file));
    out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    out.write(contents);
    out.close();
    ::chmod(QFile::encodeName(out.fileName()).constData(), mode_t(mode));
}

} // namespace harbolink::vpnlab
