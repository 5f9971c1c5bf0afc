// helper_bench [rounds]: how much the tunnel helper adds to bringing a tunnel up. Against the lab's
// real OpenVPN server, in turns: the relay started as the client starts it, through a standalone
// harbolink-helper, from its start to OpenVPN's "Initialization Sequence Completed" on its output;
// and Debian's /usr/sbin/openvpn started directly with the same configuration, from its start to
// the same line. Needs root and /dev/net/tun, as the lab does.
#include "TestPaths.h"
#include "VpnLab.h"
#include "helper/SessionPaths.h"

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

constexpr char user[] = "bench@example.com";
constexpr char password[] = "bench";

// Milliseconds from the start of the program to the line, or -1.
qint64 timeToTunnel(QProcess &process, const QString &program, const QStringList &arguments)
{
    process.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray output;
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    while (timer.elapsed() < 20000 && !output.contains("Initialization Sequence Completed")
           && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(20);
        output += process.readAll();
        // The lab reads its server's output in the event loop; a full pipe would stall the server.
        QCoreApplication::processEvents();
    }
    const qint64 elapsed = output.contains("Initialization Sequence Completed") ? timer.elapsed() : -1;
    if (elapsed < 0) {
        std::fprintf(stderr, "no tunnel:\n%s\n", output.constData());
    }
    process.terminate();
    QCoreApplication::processEvents();
    if (!process.waitForFinished(15000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    return elapsed;
}

bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size();
}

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
    const int rounds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 10;
    const QString unavailable = VpnLab::whyUnavailable();
    if (!unavailable.isEmpty()) {
        std::fprintf(stderr, "helper_bench: %s\n", qPrintable(unavailable));
        return 2;
    }
    VpnLab::removeLeftoversOfDeadRuns(QStringLiteral("hl-bench-"));
    VpnLab lab(QStringLiteral("hl-bench-"));
    const QString failure = lab.setUp({{user, password}});
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "helper_bench: %s\n", qPrintable(failure));
        return 1;
    }

    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/hl-bench-XXXXXX"));
    QByteArray config = lab.clientConfig();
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
    QFile::setPermissions(credentials, QFile::ReadOwner | QFile::WriteOwner);

    const QString socket = work.filePath(QStringLiteral("run/helper.sock"));
    QProcess helper;
    helper.setStandardOutputFile(QProcess::nullDevice());
    helper.setStandardErrorFile(QProcess::nullDevice());
    helper.start(harbolink::test::binaryDir() + QStringLiteral("/bin/harbolink-helper"),
                 {QStringLiteral("--socket"), socket});
    QElapsedTimer wait;
    wait.start();
    while (!QFile::exists(socket) && wait.elapsed() < 5000) {
        helper.waitForFinished(20);
    }
    qputenv(harbolink::helper::socketEnvironment, QFile::encodeName(socket));

    const QString relay = harbolink::test::binaryDir() + QStringLiteral("/bin/openvpn/openvpn");
    const QStringList relayArguments = {QStringLiteral("--config"), client, QStringLiteral("--auth-user-pass"),
                                        credentials};
    const QStringList directArguments = {QStringLiteral("--config"), direct, QStringLiteral("--auth-user-pass"),
                                         credentials};
    std::vector<qint64> throughHelper;
    std::vector<qint64> bare;
    for (int round = 0; round < rounds; ++round) {
        QProcess viaHelper;
        viaHelper.setWorkingDirectory(work.path());
        const qint64 helperMs = timeToTunnel(viaHelper, relay, relayArguments);
        QProcess openvpn;
        openvpn.setWorkingDirectory(work.path());
        const qint64 bareMs = timeToTunnel(openvpn, QStringLiteral("/usr/sbin/openvpn"), directArguments);
        if (helperMs < 0 || bareMs < 0) {
            return 1;
        }
        throughHelper.push_back(helperMs);
        bare.push_back(bareMs);
        std::printf("round %2d: through the helper %4lld ms, bare OpenVPN %4lld ms\n", round + 1, helperMs, bareMs);
    }
    helper.terminate();
    helper.waitForFinished(15000);
    const double helperMedian = median(throughHelper);
    const double bareMedian = median(bare);
    std::printf("median of %d: through the helper %.0f ms, bare OpenVPN %.0f ms, difference %+.0f ms\n", rounds,
                helperMedian, bareMedian, helperMedian - bareMedian);
    return 0;
}
