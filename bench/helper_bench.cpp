// helper_bench [rounds]: how much the tunnel helper adds to bringing a tunnel up. Against the lab's
// real OpenVPN server, in turns: the relay started as the client starts it, through a standalone
// harbolink-helper, from its start to OpenVPN's "Initialization Sequence Completed" on its output;
// and Debian's /usr/sbin/openvpn started directly with the same configuration, from its start to
// the same line. And the client's own way, click to connected: Protocol downloads the configuration
// from a loopback HTTPS service, starts the relay, reaches OpenVPN's management socket and reports
// the tunnel up. Then click to connected with the firewall rules against without, in turns, in a
// network namespace of the benchmark's own (the helper and OpenVPN run there; a second lab server
// is reached through it). Needs root and /dev/net/tun, as the lab does, and nftables for the rules.
#include "HelperProcess.h"
#include "TestPaths.h"
#include "TestService.h"
#include "VpnLab.h"
#include "common/SessionPaths.h"
#include "records/ServiceRequest.h"
#include "tunnel/Protocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using harbolink::vpnlab::VpnLab;

namespace {

// The one lab account. Both labs are set up with it, it is written to the credentials file, and it
// is passed to prepareConnection.
constexpr char user[] = "bench@example.com";
constexpr char password[] = "bench";

// Milliseconds from the start of the program to the line, or -1.
qint64 timeToTunnel(QProcess &process, const QString &program, const QStringList &arguments)
{
    // Merging the channels lets the marker line be found whether OpenVPN prints it on standard
    // output or standard error.
    process.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray output;
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    // The loop ends on the first of three things: 20 s have passed, the marker has arrived, or the
    // process has exited. Each pass waits at most 20 ms for output, so the limit is still checked
    // while the program is silent.
    while (timer.elapsed() < 20000 && !output.contains("Initialization Sequence Completed")
           && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(20);
        output += process.readAll();
        // The lab reads its server's output in the event loop; a full pipe would stall the server.
        QCoreApplication::processEvents();
    }
    // A time is given only when the marker arrived. A process that exited or ran out of time gives
    // -1, and all it printed goes to stderr.
    const qint64 elapsed = output.contains("Initialization Sequence Completed") ? timer.elapsed() : -1;
    if (elapsed < 0) {
        std::fprintf(stderr, "no tunnel:\n%s\n", output.constData());
    }
    // The process is always stopped, even on success, so the next measurement starts alone. If it
    // is still running 15 s after the terminate request, it is killed.
    process.terminate();
    QCoreApplication::processEvents();
    if (!process.waitForFinished(15000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    return elapsed;
}

// Milliseconds from prepareConnection() to connected(), or -1; the session is stopped after.
qint64 clickToConnected(Protocol &protocol, const QString &configUrl)
{
    // The lambdas write into these locals. Because `context` owns both connections, they are
    // dropped when it is destroyed at return, so no later signal reaches these locals.
    bool up = false;
    bool down = false;
    QObject context;
    QObject::connect(&protocol, &Protocol::connected, &context, [&] { up = true; });
    QObject::connect(&protocol, &Protocol::disconnected, &context, [&] { down = true; });
    QElapsedTimer timer;
    timer.start();
    protocol.prepareConnection(QLatin1String(user), QLatin1String(password), configUrl);
    // The wait ends on connected, on disconnected (a failed attempt), or after 20 s. Each
    // processEvents call blocks at most 5 ms, so the limit is checked often.
    while (!up && !down && timer.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    const qint64 elapsed = up ? timer.elapsed() : -1;
    // `down` is cleared so the wait below looks only for the disconnect that follows
    // tryToDisconect. Otherwise a round that failed by disconnecting would skip that wait.
    down = false;
    protocol.tryToDisconect();
    QElapsedTimer stop;
    stop.start();
    // The wait gives the session up to 15 s to stop before the same Protocol is used again. If it
    // does not stop in time, that is not reported.
    while (!down && stop.elapsed() < 15000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return elapsed;
}

// This is true only when the file opens and every byte is written. An existing file is truncated
// first.
bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size();
}

// This is true when `ip` exits with status 0. Its output is ignored.
bool ip(const QStringList &arguments)
{
    return harbolink::vpnlab::runCommand(QStringLiteral("ip"), arguments).exitCode == 0;
}

// The vector is taken by value, so sorting leaves the caller's data alone. For example, {5, 1, 3}
// gives 3, and {4, 1, 3, 2} sorts to 1 2 3 4 and gives (2 + 3) / 2 = 2.5.
double median(std::vector<qint64> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? double(values[middle]) : (values[middle - 1] + values[middle]) / 2.0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The first argument, at least 1. Text that is not a number parses as 0 and so becomes 1. With
    // no argument the default is 10.
    const int rounds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 10;
    // When the lab reports why it cannot run, the program exits with 2, which keeps that case
    // apart from the 1 used for failures during the run.
    const QString unavailable = VpnLab::whyUnavailable();
    if (!unavailable.isEmpty()) {
        std::fprintf(stderr, "helper_bench: %s\n", qPrintable(unavailable));
        return 2;
    }
    // Leftovers that earlier runs left under the same prefix are cleared before this lab uses that
    // prefix.
    VpnLab::removeLeftoversOfDeadRuns(QStringLiteral("hl-bench-"));
    VpnLab lab(QStringLiteral("hl-bench-"));
    // setUp returns an empty string on success and the reason otherwise.
    const QString failure = lab.setUp({{user, password}});
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "helper_bench: %s\n", qPrintable(failure));
        return 1;
    }

    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/hl-bench-XXXXXX"));
    QByteArray config = lab.clientConfig();
    // The management line is removed only when it matches exactly, with port 60505 and its
    // newline. This stripped text goes into both files and is also what the service serves.
    config.replace("management localhost 60505\n", "");
    const QString direct = work.filePath(QStringLiteral("direct.ovpn"));
    const QString client = work.filePath(QStringLiteral("client.ovpn"));
    const QString credentials = work.filePath(QStringLiteral("credentials"));
    // The client's file: the same configuration and its appended log line, which the helper drops.
    if (!writeFile(direct, config) || !writeFile(client, config + "log-append openvpn.log")
        || !writeFile(credentials, QByteArray(user) + '\n' + password)) {
        std::fprintf(stderr, "helper_bench: cannot write the configuration\n");
        return 1;
    }
    // Once written, the credentials file is made readable and writable by its owner alone.
    QFile::setPermissions(credentials, QFile::ReadOwner | QFile::WriteOwner);

    // The socket path lies inside the temporary directory, so each run gets its own.
    const QString socket = work.filePath(QStringLiteral("run/helper.sock"));
    QProcess helper;
    // In this machine's own namespace: sessions without firewall rules, and none possible.
    helper.setProcessEnvironment(harbolink::test::helperEnvironment());
    harbolink::test::startSessionsWithoutBlocking();
    // The helper's output is discarded and is not read here.
    helper.setStandardOutputFile(QProcess::nullDevice());
    helper.setStandardErrorFile(QProcess::nullDevice());
    helper.start(harbolink::test::binaryDir() + QStringLiteral("/bin/harbolink-helper"),
                 {QStringLiteral("--socket"), socket});
    QElapsedTimer wait;
    wait.start();
    // This waits up to 5 s for the socket file to appear. waitForFinished(20) acts as a 20 ms
    // pause that also returns early if the helper exits. A socket that never appears is not
    // reported here.
    while (!QFile::exists(socket) && wait.elapsed() < 5000) {
        helper.waitForFinished(20);
    }
    // The path is set in this process's environment before any relay starts, so each relay this
    // process starts afterwards inherits it.
    qputenv(harbolink::helper::socketEnvironment, QFile::encodeName(socket));

    // The client's bundled relay is both the program timed through the helper and Protocol's
    // programPath. It reads client.ovpn, while the system OpenVPN reads direct.ovpn.
    const QString relay = harbolink::test::binaryDir() + QStringLiteral("/bin/openvpn/openvpn");
    const QStringList relayArguments = {QStringLiteral("--config"), client, QStringLiteral("--auth-user-pass"),
                                        credentials};
    const QStringList directArguments = {QStringLiteral("--config"), direct, QStringLiteral("--auth-user-pass"),
                                         credentials};
    // The client's tunnel control, with the configuration served as the service serves it.
    harbolink::test::TestService service;
    // This reply is reused for the fenced lab, with only its body changed.
    harbolink::test::CannedReply served;
    served.body = config;
    served.contentType = "application/x-openvpn-profile";
    service.setReply("GET", "/servers/lab.ovpn", served);
    Protocol protocol;
    // The helper runs in this machine's own network namespace: no firewall rules there.
    protocol.setTrafficBlocking(false, true);
    // The tunables are copied, changed and handed back. Protocol then starts the same relay
    // binary, with the temporary directory as its working directory.
    ProtocolTunables tunables = protocol.tunables();
    tunables.programPath = relay;
    tunables.workingDirectory = work.path();
    protocol.setTunablesForTesting(tunables);

    std::vector<qint64> throughHelper;
    std::vector<qint64> bare;
    std::vector<qint64> clicks;
    // Each round takes the three measurements one after another. Every function stops its tunnel
    // before returning, so the measurements do not overlap. Any -1 ends the program with status 1.
    for (int round = 0; round < rounds; ++round) {
        QProcess viaHelper;
        viaHelper.setWorkingDirectory(work.path());
        const qint64 helperMs = timeToTunnel(viaHelper, relay, relayArguments);
        QProcess openvpn;
        openvpn.setWorkingDirectory(work.path());
        const qint64 bareMs = timeToTunnel(openvpn, QStringLiteral("/usr/sbin/openvpn"), directArguments);
        const qint64 clickMs = clickToConnected(protocol, service.url(QStringLiteral("/servers/lab.ovpn")));
        if (helperMs < 0 || bareMs < 0 || clickMs < 0) {
            return 1;
        }
        throughHelper.push_back(helperMs);
        bare.push_back(bareMs);
        clicks.push_back(clickMs);
        std::printf("round %2d: through the helper %4lld ms, bare OpenVPN %4lld ms, click to connected %4lld ms\n",
                    round + 1, helperMs, bareMs, clickMs);
    }
    // This helper is stopped before the firewall part, which starts its own helper inside the
    // namespace.
    harbolink::test::stopHelperProcess(helper);
    const double helperMedian = median(throughHelper);
    const double bareMedian = median(bare);
    const double clickMedian = median(clicks);
    // The difference is helper minus bare. For example, a median of 640 ms through the helper and
    // 600 ms bare prints +40 ms.
    std::printf("median of %d: through the helper %.0f ms, bare OpenVPN %.0f ms, difference %+.0f ms\n", rounds,
                helperMedian, bareMedian, helperMedian - bareMedian);
    std::printf("median of %d: click to connected %.0f ms, %+.0f ms against bare OpenVPN (goal: within 150 ms)\n",
                rounds, clickMedian, clickMedian - bareMedian);

    // The firewall rules: only in a network namespace of this benchmark's own, never in this machine's.
    if (!QFile::exists(QStringLiteral("/usr/sbin/nft"))) {
        // Without nft the firewall part is skipped and the run still exits with 0.
        std::printf("firewall rules: not measured, nftables (/usr/sbin/nft) is missing\n");
        return 0;
    }
    // The pid in the name keeps this run's namespace apart from those of other runs under the same
    // prefix.
    const QString inside = QStringLiteral("hl-benchns-%1").arg(QCoreApplication::applicationPid());
    VpnLab::removeLeftoversOfDeadRuns(QStringLiteral("hl-benchns-"));
    VpnLab::removeLeftoversOfDeadRuns(QStringLiteral("hl-benchfw-"));
    if (!ip({QStringLiteral("netns"), QStringLiteral("add"), inside})) {
        std::fprintf(stderr, "helper_bench: cannot make the namespace %s\n", qPrintable(inside));
        return 1;
    }
    // `ip netns pids` prints one pid per line. Lines that do not parse to a positive number, such
    // as the trailing empty one, are skipped. The listed processes are killed before the namespace
    // is deleted.
    const auto removeNamespace = [&inside] {
        QList<qint64> pids;
        const QByteArray listed = harbolink::vpnlab::runCommand(
                                      QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("pids"), inside})
                                      .output;
        for (const QByteArray &pid : listed.split('\n')) {
            if (pid.toLongLong() > 0) {
                pids << pid.toLongLong();
            }
        }
        harbolink::vpnlab::killAll(pids);
        ip({QStringLiteral("netns"), QStringLiteral("delete"), inside});
    };
    // Loopback starts down in a new namespace, so it is brought up here. The result is not
    // checked.
    ip({QStringLiteral("-n"), inside, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
        QStringLiteral("up")});
    std::vector<qint64> withRules;
    std::vector<qint64> withoutRules;
    {
        // The block limits the fenced lab's lifetime, so on the normal path it is destroyed before
        // removeNamespace runs below.
        VpnLab fenced(QStringLiteral("hl-benchfw-"));
        fenced.setOuterNamespace(inside);
        const QString fencedFailure = fenced.setUp({{user, password}});
        if (!fencedFailure.isEmpty()) {
            std::fprintf(stderr, "helper_bench: %s\n", qPrintable(fencedFailure));
            removeNamespace();
            return 1;
        }
        QByteArray fencedConfig = fenced.clientConfig();
        fencedConfig.replace("management localhost 60505\n", "");
        // The reply keeps the same content type and gets a new body, served under a second path.
        served.body = fencedConfig;
        service.setReply("GET", "/servers/fenced.ovpn", served);

        const QString fencedSocket = work.filePath(QStringLiteral("fenced/helper.sock"));
        QProcess fencedHelper;
        const QString fencedLog = work.filePath(QStringLiteral("fenced-helper.log"));
        // The helper's combined output goes to a log file. After the rounds, the log is searched
        // for rule installations.
        fencedHelper.setProcessChannelMode(QProcess::MergedChannels);
        fencedHelper.setStandardOutputFile(fencedLog);
        // `ip netns exec` runs the helper inside the namespace, so it and the OpenVPN processes it
        // starts live there.
        fencedHelper.start(QStringLiteral("ip"),
                           {QStringLiteral("netns"), QStringLiteral("exec"), inside,
                            harbolink::test::binaryDir() + QStringLiteral("/bin/harbolink-helper"),
                            QStringLiteral("--socket"), fencedSocket});
        wait.restart();
        while (!QFile::exists(fencedSocket) && wait.elapsed() < 5000) {
            fencedHelper.waitForFinished(20);
        }
        // Switching the variable makes relays started from now on go to the helper inside the
        // namespace instead of the stopped one.
        qputenv(harbolink::helper::socketEnvironment, QFile::encodeName(fencedSocket));
        // Unlike the first Protocol, this one has no setTrafficBlocking call. Whether rules go in
        // is chosen per click through blockEnvironment.
        Protocol fencedProtocol;
        ProtocolTunables fencedTunables = fencedProtocol.tunables();
        fencedTunables.programPath = relay;
        fencedTunables.workingDirectory = work.path();
        fencedProtocol.setTunablesForTesting(fencedTunables);
        const QString url = service.url(QStringLiteral("/servers/fenced.ovpn"));
        for (int round = 0; round < rounds; ++round) {
            // "With" and "without" alternate within each round, so drift over the run affects both
            // series alike.
            qputenv(harbolink::helper::blockEnvironment, "1");
            const qint64 with = clickToConnected(fencedProtocol, url);
            qputenv(harbolink::helper::blockEnvironment, "0");
            const qint64 without = clickToConnected(fencedProtocol, url);
            if (with < 0 || without < 0) {
                harbolink::test::stopHelperProcess(fencedHelper);
                removeNamespace();
                return 1;
            }
            withRules.push_back(with);
            withoutRules.push_back(without);
            std::printf("round %2d: click to connected with the firewall rules %4lld ms, without %4lld ms\n", round + 1,
                        with, without);
        }
        harbolink::test::stopHelperProcess(fencedHelper);
        QFile log(fencedLog);
        // Each "with" click should log the installation once and each "without" click not at all,
        // so ten rounds need exactly ten lines. A log that cannot be opened counts as 0.
        const int installed = log.open(QIODevice::ReadOnly) ? log.readAll().count("firewall rules installed") : 0;
        if (installed != rounds) {
            std::fprintf(stderr, "helper_bench: the rules went in %d times in %d rounds\n", installed, rounds);
            removeNamespace();
            return 1;
        }
        // Tables are listed inside the namespace. A leftover harbolink_ table is reported but does
        // not change the exit status.
        const QByteArray left =
            harbolink::vpnlab::runCommand(QStringLiteral("ip"),
                                          {QStringLiteral("netns"), QStringLiteral("exec"), inside,
                                           QStringLiteral("nft"), QStringLiteral("list"), QStringLiteral("tables")})
                .output;
        if (left.contains("harbolink_")) {
            std::fprintf(stderr, "helper_bench: a firewall table was left: %s\n", left.constData());
        }
    }
    // This runs after the fenced lab is gone, and it kills anything still in the namespace before
    // deleting it.
    removeNamespace();
    const double withMedian = median(withRules);
    const double withoutMedian = median(withoutRules);
    // The figure is the median with rules minus the median without rules, both taken in the
    // namespace.
    std::printf("median of %d: click to connected with the firewall rules %.0f ms, without %.0f ms, %+.0f ms "
                "(goal: under 30 ms more)\n",
                rounds, withMedian, withoutMedian, withMedian - withoutMedian);
    return 0;
}
