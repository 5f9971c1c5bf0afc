// The launch: the configuration and credentials files, and OpenVPN started with them.
#include "tunnel/Protocol.h"

#include "platform/OpenVpnProgram.h"
#include "tunnel/ConfigFilter.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryFile>
#include <QTimer>

#include <string>

namespace {

// Owner read and write only: the credentials file holds the password in clear, and the
// configuration may hold keys.
constexpr QFileDevice::Permissions privateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

} // namespace

bool Protocol::writeConfiguration(const QByteArray &served)
{
    // The client's own lines come last, each on a line of its own: OpenVPN takes the last
    // management line, so none of the served text can replace it.
    QByteArray text = served;
    if (!text.isEmpty() && !text.endsWith('\n')) {
        text += '\n';
    }
    std::vector<harbolink::config::Directive> own;
    delete passwordFile;
    passwordFile = nullptr;
    managementPassword.clear();
    managementPort = 0;
    if (settings.loopbackManagement) {
        // A port free now, for this launch only. Should another process take it first, OpenVPN
        // cannot listen on it and the client never connects (it waits for OpenVPN to say it listens).
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0)) {
            qCritical("No free loopback port for the management interface");
            return false;
        }
        managementPort = probe.serverPort();
        probe.close();
        const quint64 random[2] = {QRandomGenerator::system()->generate64(), QRandomGenerator::system()->generate64()};
        managementPassword = QByteArray(reinterpret_cast<const char *>(random), sizeof(random)).toHex();
        passwordFile = new QTemporaryFile(this);
        if (!passwordFile->open()) {
            qCritical("Unable to create the management password file");
            return false;
        }
        passwordFile->setPermissions(privateFile);
        passwordFile->write(managementPassword + '\n');
        passwordFile->close();
        if (blockTraffic) {
            // OpenVPN started directly holds no firewall rules of the client's: it keeps the
            // system's DNS queries from leaving outside the tunnel itself.
            own.push_back({"block-outside-dns", {}, {}, false});
        }
        own.push_back({"management",
                       {harbolink::managementHost, std::to_string(managementPort),
                        QDir::toNativeSeparators(passwordFile->fileName()).toStdString()},
                       {},
                       false});
    } else {
        // On Linux the helper puts lines of its own in place of both (the log line last, where it
        // looks for it), and the relay writes openvpn.log.
        own.push_back(
            {"management", {QFile::encodeName(settings.managementSocketPath).toStdString(), "unix"}, {}, false});
    }
    text += QByteArray::fromStdString(harbolink::config::renderConfiguration(own));
    if (!settings.loopbackManagement) {
        text += harbolink::openVpnLogDirective;
        text += '\n';
    }

    delete configFile;
    configFile = new QTemporaryFile(this);
    if (!configFile->open()) {
        return false;
    }
    configFile->setPermissions(privateFile);
    configFile->write(text);
    configFile->close();
    return true;
}

void Protocol::tryToConnect()
{
    // One session at a time: a launch whose tunnel is still coming up counts as one.
    if (phase == Phase::Starting || phase == Phase::Establishing || phase == Phase::Live
        || phase == Phase::Reconnecting) {
        return;
    }
    if (phase == Phase::Stopping) {
        // The last session is still ending; this launch follows its end.
        launchPending = true;
        return;
    }
    if (!configFile) {
        qCritical("No configuration file to start OpenVPN with");
        stopConnection();
        return;
    }
    failureReported = false;
    remotesFailed = 0;
    lastUnansweredReason.clear();
    outputLines.clear();
    managementLines.clear();

    authFile = new QTemporaryFile(this);
    if (!authFile->open()) {
        qCritical("Unable to create temporary auth file");
        stopConnection();
        return;
    }
    const QByteArray credentials = QStringLiteral("%1\n%2").arg(userName, userPassword).toLatin1();
    if (authFile->write(credentials) == -1) {
        qCritical("Unable to write temporary config file");
        stopConnection();
        return;
    }
    authFile->close();
    QFile::setPermissions(authFile->fileName(), privateFile);
    QFile::setPermissions(configFile->fileName(), privateFile);

    vpnProcess = new QProcess;
    connect(vpnProcess, &QProcess::started, this, &Protocol::processStarted);
    connect(vpnProcess, &QProcess::readyReadStandardOutput, this, &Protocol::readProcessOutput);
    connect(vpnProcess, &QProcess::readyReadStandardError, this, &Protocol::readProcessErrors);
    connect(vpnProcess, &QProcess::errorOccurred, this, &Protocol::processErrorOccurred);
    connect(vpnProcess, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &Protocol::processFinished);

    const QString workingDirectory = settings.workingDirectory.isEmpty()
                                         ? harbolink::platform::openVpnWorkingDirectory()
                                         : settings.workingDirectory;
    vpnProcess->setWorkingDirectory(workingDirectory);
    harbolink::platform::SessionChoices choices;
    choices.dns = dnsEnabled;
    choices.blockTraffic = blockTraffic;
    choices.allowLocalNetwork = localNetworkAllowed;
    vpnProcess->setProcessEnvironment(harbolink::platform::openVpnEnvironment(choices));
    logFile.reset();
    if (settings.loopbackManagement) {
        // OpenVPN writes no log file of its own here: the client keeps what it prints.
        logFile = std::make_unique<QFile>(QDir(workingDirectory).filePath(QStringLiteral("openvpn.log")));
        if (!logFile->open(QIODevice::WriteOnly | QIODevice::Append)) {
            qWarning().noquote() << "Cannot write" << logFile->fileName();
            logFile.reset();
        }
    }

    const QStringList arguments{QStringLiteral("--config"), configFile->fileName(), QStringLiteral("--auth-user-pass"),
                                authFile->fileName()};
    const QString program =
        settings.programPath.isEmpty() ? harbolink::platform::openVpnProgramPath() : settings.programPath;
    phase = Phase::Starting;
    managementConnected = false;
    managementListening = false;
    commandsSent = false;
    stateReplyPending = false;
    vpnProcess->start(program, arguments, QIODevice::ReadWrite);
    // The whole way to the tunnel is bounded: the start, the management interface and OpenVPN's
    // own steps, the last renewed while OpenVPN reports progress.
    tunnelUpTimer->start(settings.processStartTimeoutMs);
}

void Protocol::processStarted()
{
    if (phase != Phase::Starting) {
        return;
    }
    harbolink::platform::endWithClient(vpnProcess->processId());
    managementClock.start();
    retryDelayMs = harbolink::managementFirstRetryMs;
    // The management interface may be open at once; on Windows the client waits until OpenVPN
    // says it listens, so that nothing else on the port can answer it. Either way within the same
    // overall limit as five attempts of the full length with their pauses.
    tunnelUpTimer->start(managementLimitMs());
    if (!settings.loopbackManagement) {
        attemptManagement();
    }
}
