#pragma once
// The tunnel helper as tests and benchmarks run it in this machine's own network namespace, where
// it must never install firewall rules: its sessions are started without blocking
// (HARBOLINK_BLOCK=0 for the relay), and the helper itself is pointed at an nft that does not
// exist, so that a session asking for blocking all the same fails closed instead of cutting this
// machine off. Only tests in network namespaces of their own run it with blocking on.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>

namespace harbolink::test {

inline constexpr char missingNft[] = "/nonexistent/harbolink-tests/nft";

// The environment for a helper in this machine's own namespace.
inline QProcessEnvironment helperEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HARBOLINK_NFT"), QLatin1String(missingNft));
    return environment;
}

// For this process and the relays it starts: sessions without firewall rules.
inline void startSessionsWithoutBlocking()
{
    qputenv("HARBOLINK_BLOCK", "0");
}

// Ends a helper: SIGTERM, which ends its session first; SIGKILL when that takes longer than 15 s.
inline void stopHelperProcess(QProcess &helper)
{
    if (helper.state() == QProcess::NotRunning) {
        return;
    }
    helper.terminate();
    if (!helper.waitForFinished(15000)) {
        helper.kill();
        helper.waitForFinished(5000);
    }
}

} // namespace harbolink::test
