#include "tunnel/Protocol.h"

#include "platform/OpenVpnProgram.h"
#include "records/ServiceRequest.h"
#include "tunnel/ConfigFilter.h"
#include "tunnel/OpenVpnMessages.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QLocalSocket>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>

#include <string>
#include <utility>

namespace {

// Owner read and write only: the credentials file holds the password in clear, and the
// configuration may hold keys.
constexpr QFileDevice::Permissions privateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// How long to wait for a killed OpenVPN to be gone when this object goes away.
constexpr int killReapTimeoutMs = 1000;

// How long a closed management connection waits for OpenVPN's own end to be reported.
constexpr int managementCloseGraceMs = 250;

// What OpenVPN answers to "state on" besides the state itself.
constexpr char stateOnReply[] = "real-time state notification set to ON";
// What OpenVPN answers to the right management password.
constexpr char passwordAccepted[] = "password is correct";

// The relay's own lines: "HARBOLINK ERROR: <word>: <sentence for the user>".
constexpr char relayErrorPrefix[] = "HARBOLINK ERROR: ";
// And its notices about a session that goes on: "HARBOLINK NOTICE: <word>: <sentence>".
constexpr char relayNoticePrefix[] = "HARBOLINK NOTICE: ";

using harbolink::tunnel::ManagementMessage;
using harbolink::tunnel::OutputMessage;

// The configuration decides what a root OpenVPN does: it comes over a verified TLS connection or
// not at all.
bool isDownloadAllowed(const QUrl &url)
{
    return url.scheme().toLower() == QLatin1String("https");
}

QString unansweredReason()
{
    return Protocol::tr("The VPN server is not answering. Check your internet connection, or choose another server.");
}

// The sentence of a relay's error or notice line, after its word.
QString relaySentence(const QByteArray &line)
{
    const QByteArray rest = line.mid(line.indexOf(": ") + 2); // past "HARBOLINK ERROR: " or "HARBOLINK NOTICE: "
    const int colon = rest.indexOf(": ");
    return QString::fromUtf8(colon < 0 ? rest : rest.mid(colon + 2)).trimmed();
}

// The number of servers OpenVPN tries in turn: remote lines, or connection blocks.
int countRemotes(const std::vector<harbolink::config::Directive> &directives)
{
    int remotes = 0;
    for (const auto &directive : directives) {
        if (directive.name == "remote" || (directive.isInline && directive.name == "connection")) {
            ++remotes;
        }
    }
    return qMax(1, remotes);
}

} // namespace

Protocol::Protocol(QObject *parent)
    : QObject(parent)
    , networkManager(std::make_unique<QNetworkAccessManager>())
    , downloadTimer(new QTimer(this))
    , tunnelUpTimer(new QTimer(this))
    , retryTimer(new QTimer(this))
    , stopTimer(new QTimer(this))
    , outputLines(harbolink::tunnel::maxOutputLineLength)
    , managementLines(harbolink::tunnel::maxManagementLineLength,
                      {QByteArray(harbolink::tunnel::managementPasswordPrompt)})
{
    for (QTimer *timer : {downloadTimer, tunnelUpTimer, retryTimer, stopTimer}) {
        timer->setSingleShot(true);
    }
    connect(downloadTimer, &QTimer::timeout, this, &Protocol::downloadStalled);
    connect(tunnelUpTimer, &QTimer::timeout, this, &Protocol::tunnelUpTimedOut);
    connect(retryTimer, &QTimer::timeout, this, &Protocol::attemptManagement);
    connect(stopTimer, &QTimer::timeout, this, [this] {
        if (vpnProcess && vpnProcess->state() != QProcess::NotRunning) {
            // On Linux this ends the relay, and with it the helper's OpenVPN.
            qWarning("OpenVPN did not end in time: killing it");
            vpnProcess->kill();
        }
    });
    connect(this, &Protocol::filesDownloaded, this, &Protocol::tryToConnect);

    const harbolink::platform::ManagementChannel channel = harbolink::platform::managementChannel();
    settings.managementSocketPath = channel.socketPath;
    settings.loopbackManagement = channel.kind == harbolink::platform::ManagementChannel::Loopback;
    settings.relayed = channel.relayed;
}

Protocol::~Protocol()
{
    abortDownload();
    if (vpnProcess) {
        QProcess *process = std::exchange(vpnProcess, nullptr);
        process->disconnect(this);
        if (process->state() != QProcess::NotRunning) {
            // Going away (the client quits): OpenVPN still gets its chance to take its routes back.
            askToEnd(process);
            if (!process->waitForFinished(settings.stopGraceMs)) {
                process->kill();
                process->waitForFinished(killReapTimeoutMs);
            }
        }
        delete process;
    }
    releaseFiles();
}

void Protocol::setTunablesForTesting(const ProtocolTunables &tunables)
{
    settings = tunables;
}

void Protocol::abortDownload()
{
    downloadTimer->stop();
    if (QNetworkReply *reply = download.data()) {
        download = nullptr;
        // Its answer belongs to no launch any more.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

void Protocol::prepareConnection(const QString &newUserName, const QString &newUserPassword,
                                 const QString &newConfigUrl)
{
    if (vpnProcess && phase != Phase::Stopping) {
        // The caller stops a session first; one still running gives way to this launch.
        stopConnection();
    }
    userName = newUserName;
    userPassword = newUserPassword;
    configUrl = newConfigUrl;
    // A download still under way gives way to this one: its late answer never starts a launch.
    abortDownload();
    failureReported = false;

    const QUrl url(configUrl, QUrl::TolerantMode);
    if (!isDownloadAllowed(url)) {
        // The address comes from the service's server list: it may name only an https: resource,
        // never a local file. Reported like a failed download, after this call has returned.
        qWarning() << "Configuration address refused:" << url.scheme();
        QMetaObject::invokeMethod(
            this,
            [this] {
                emit connectionError();
                fail(tr("The server's configuration address is not a secure (https:) address, so it was not "
                        "downloaded."));
            },
            Qt::QueuedConnection);
        return;
    }

    downloadTimedOut = false;
    QNetworkReply *reply = networkManager->get(harbolink::serviceRequest(url));
    download = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] { processReply(reply); });
    // A download that makes no progress for a while has failed; each piece of it renews the limit.
    connect(reply, &QNetworkReply::downloadProgress, downloadTimer, [this] { downloadTimer->start(); });
    downloadTimer->start(settings.downloadIdleTimeoutMs);
}

void Protocol::downloadStalled()
{
    if (QNetworkReply *reply = download.data()) {
        qWarning("Configuration download made no progress: giving up");
        downloadTimedOut = true;
        reply->abort();
    }
}

void Protocol::processReply(QNetworkReply *reply)
{
    reply->deleteLater();
    if (reply != download.data()) {
        // An answer to a download that was given up.
        return;
    }
    download = nullptr;
    downloadTimer->stop();

    const QUrl address = reply->url();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const bool httpFailure = status.isValid() && (status.toInt() < 200 || status.toInt() > 299);
    if (reply->error() != QNetworkReply::NoError || httpFailure) {
        const QString detail = downloadTimedOut
                                   ? tr("no answer for %1 seconds").arg(settings.downloadIdleTimeoutMs / 1000)
                               : httpFailure ? tr("the server answered %1").arg(status.toInt())
                                             : reply->errorString();
        emit connectionError();
        fail(tr("The server's configuration could not be downloaded (%1).").arg(detail));
        return;
    }

    QByteArray body = reply->readAll();
    const int nul = body.indexOf('\0');
    if (nul >= 0) {
        body.truncate(nul);
    }
    // Its size and address only: the body holds keys.
    qDebug().noquote() << "Configuration of" << body.size() << "bytes from"
                       << address.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);

    const harbolink::config::FilterResult verdict = harbolink::config::filterConfiguration(body.toStdString());
    if (!verdict.accepted) {
        const QString directive = QString::fromStdString(verdict.refused);
        qWarning().noquote() << "Configuration refused:" << directive << QString::fromStdString(verdict.reason);
        fail(tr("The server's configuration was refused: the directive \"%1\" is not allowed (%2). Nothing was run.")
                 .arg(directive, QString::fromStdString(verdict.reason)));
        return;
    }
    remoteCount = countRemotes(verdict.directives);

    if (!writeConfiguration(body)) {
        stopConnection();
        return;
    }
    emit filesDownloaded();
}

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
    vpnProcess->setProcessEnvironment(harbolink::platform::openVpnEnvironment(dnsEnabled));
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

void Protocol::attemptManagement()
{
    if (phase != Phase::Starting || !vpnProcess || managementSocket) {
        return;
    }
    if (settings.loopbackManagement) {
        auto *socket = new QTcpSocket(this);
        managementSocket = socket;
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QTcpSocket::connected, this, &Protocol::managementOpened);
        connect(socket, &QTcpSocket::readyRead, this, &Protocol::readManagementData);
        connect(socket, &QTcpSocket::disconnected, this, &Protocol::managementClosed);
        connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QAbstractSocket::error), this, [this, socket] {
            if (socket == managementSocket && !managementConnected) {
                managementAttemptFailed();
            }
        });
        socket->connectToHost(QHostAddress(QHostAddress::LocalHost), managementPort);
    } else {
        auto *socket = new QLocalSocket(this);
        managementSocket = socket;
        connect(socket, &QLocalSocket::connected, this, &Protocol::managementOpened);
        connect(socket, &QLocalSocket::readyRead, this, &Protocol::readManagementData);
        connect(socket, &QLocalSocket::disconnected, this, &Protocol::managementClosed);
        connect(socket, QOverload<QLocalSocket::LocalSocketError>::of(&QLocalSocket::error), this, [this, socket] {
            if (socket == managementSocket && !managementConnected) {
                managementAttemptFailed();
            }
        });
        socket->connectToServer(settings.managementSocketPath);
    }
    // One attempt may take this long.
    retryTimer->start(settings.managementAttemptTimeoutMs);
}

int Protocol::managementLimitMs() const
{
    return settings.managementAttempts * (settings.managementAttemptTimeoutMs + settings.managementRetryPauseMs);
}

void Protocol::managementAttemptFailed()
{
    retryTimer->stop();
    if (QIODevice *socket = std::exchange(managementSocket, nullptr)) {
        socket->disconnect(this);
        socket->deleteLater();
    }
    // Tried far more often than five times: the interface is usually open within a few
    // milliseconds of the start.
    if (managementClock.elapsed() >= managementLimitMs()) {
        qCritical("Unable to connect to management");
        fail(tr("OpenVPN did not open its management interface."));
        return;
    }
    qDebug("Retrying management...");
    retryTimer->start(retryDelayMs);
    retryDelayMs = qMin(retryDelayMs * 2, qMax(1, settings.managementRetryPauseMs));
}

void Protocol::managementOpened()
{
    if (phase != Phase::Starting || !managementSocket) {
        return;
    }
    retryTimer->stop();
    managementConnected = true;
    qDebug("TcpSocketEnable");
    phase = Phase::Establishing;
    tunnelUpTimer->start(settings.tunnelUpTimeoutMs);
    if (!settings.loopbackManagement) {
        sendSessionCommands();
    }
    // On the loopback channel OpenVPN asks for its password first.
}

void Protocol::sendSessionCommands()
{
    if (!managementSocket || commandsSent) {
        return;
    }
    commandsSent = true;
    managementSocket->write(harbolink::byteCountCommand);
    // An open management interface says nothing about the tunnel: OpenVPN opens it before it has
    // even reached the server. Ask for every change of state from now on, then for the state it
    // is in already; the session goes live when either says the tunnel is up.
    managementSocket->write(harbolink::stateOnCommand);
    managementSocket->write(harbolink::stateCommand);
    stateReplyPending = true;
}

void Protocol::tryToDisconect()
{
    stopConnection();
}

void Protocol::stopNow()
{
    stopConnection();
    if (phase != Phase::Stopping || !vpnProcess) {
        return;
    }
    // The client is ending: this one wait is allowed to block. OpenVPN's end is handled as it
    // comes, inside the wait.
    if (!vpnProcess->waitForFinished(settings.stopGraceMs) && vpnProcess) {
        vpnProcess->kill();
        vpnProcess->waitForFinished(killReapTimeoutMs);
    }
    if (phase == Phase::Stopping) {
        finishStop();
    }
}

void Protocol::fail(const QString &reason)
{
    if (!failureReported && phase != Phase::Stopping) {
        failureReported = true;
        qWarning().noquote() << "Connection failed:" << reason;
        emit connectFailed(reason);
    }
    stopConnection();
}

void Protocol::stopConnection()
{
    abortDownload();
    launchPending = false;
    tunnelUpTimer->stop();
    retryTimer->stop();
    vpnActive = false;
    if (phase == Phase::Stopping) {
        return;
    }
    if (!vpnProcess || vpnProcess->state() == QProcess::NotRunning) {
        finishStop();
        return;
    }
    phase = Phase::Stopping;
    askToEnd(vpnProcess);
    stopTimer->start(settings.stopGraceMs);
}

// OpenVPN ends as on SIGTERM over its management channel and takes its routes back first; before
// that channel answers, the program itself is asked to end (on Linux the relay's end is the session's).
void Protocol::askToEnd(QProcess *process)
{
    if (managementSocket && commandsSent) {
        managementSocket->write(harbolink::stopCommand);
        if (auto *tcp = qobject_cast<QTcpSocket *>(managementSocket)) {
            tcp->flush();
        } else if (auto *local = qobject_cast<QLocalSocket *>(managementSocket)) {
            local->flush();
        }
    } else {
        process->terminate();
    }
}

void Protocol::finishStop()
{
    stopTimer->stop();
    tunnelUpTimer->stop();
    retryTimer->stop();
    phase = Phase::Idle;
    vpnActive = false;
    stateReplyPending = false;
    commandsSent = false;
    managementConnected = false;
    outputLines.clear();
    managementLines.clear();

    if (QIODevice *socket = std::exchange(managementSocket, nullptr)) {
        socket->disconnect(this);
        if (auto *tcp = qobject_cast<QTcpSocket *>(socket)) {
            tcp->abort();
        } else if (auto *local = qobject_cast<QLocalSocket *>(socket)) {
            local->abort();
        }
        // This may run inside one of the socket's own signals.
        socket->deleteLater();
    }
    if (QProcess *process = std::exchange(vpnProcess, nullptr)) {
        process->disconnect(this);
        if (process->state() != QProcess::NotRunning) {
            process->kill();
        }
        // This may run inside one of the process's own signals: delete it once that has returned,
        // or with this object, whichever comes first.
        process->setParent(this);
        process->deleteLater();
    }
    logFile.reset();
    releaseFiles();
    emit disconnected();
}

void Protocol::releaseFiles()
{
    delete authFile;
    authFile = nullptr;
    delete configFile;
    configFile = nullptr;
    delete passwordFile;
    passwordFile = nullptr;
}

void Protocol::writeLog(const QByteArray &bytes)
{
    if (logFile) {
        logFile->write(bytes);
        logFile->flush();
    }
}

void Protocol::readProcessOutput()
{
    if (!vpnProcess) {
        return;
    }
    const QByteArray chunk = vpnProcess->readAllStandardOutput();
    qDebug().noquote() << "[OUTPUT:]" << chunk;
    writeLog(chunk);
    examineOutputLines(outputLines.feed(chunk));
}

void Protocol::examineOutputLines(const QList<QByteArray> &lines)
{
    for (const QByteArray &line : lines) {
        if (!vpnProcess || phase == Phase::Stopping || phase == Phase::Idle) {
            return;
        }
        if (settings.relayed && line.startsWith(relayErrorPrefix)) {
            // The relay's own line: the helper said no, or went away. Its sentence is for the user.
            emit serverError(QString::fromUtf8(line));
            fail(relaySentence(line));
            continue;
        }
        if (settings.relayed && line.startsWith(relayNoticePrefix)) {
            emit tunnelNotice(relaySentence(line));
            continue;
        }
        if (line.contains("MANAGEMENT: Socket bind failed")) {
            // Another program holds the port: nothing there is OpenVPN, and nothing is asked of it.
            emit serverError(QString::fromUtf8(line));
            fail(tr("OpenVPN could not open its management interface: another program holds its port."));
            continue;
        }
        const OutputMessage message = harbolink::tunnel::parseOutputLine(line);
        if (phase == Phase::Establishing || phase == Phase::Reconnecting) {
            // OpenVPN is still working on the tunnel: its own timeouts decide, not ours.
            tunnelUpTimer->start(settings.tunnelUpTimeoutMs);
        }
        switch (message.kind) {
        case OutputMessage::ManagementListening:
            if (phase == Phase::Starting && !managementSocket) {
                if (settings.loopbackManagement
                    && !message.address.endsWith(harbolink::managementHost + QByteArray(":")
                                                 + QByteArray::number(managementPort))) {
                    break;
                }
                managementListening = true;
                retryTimer->stop();
                attemptManagement();
            }
            break;
        case OutputMessage::AuthFailed:
            emit serverError(QString::fromUtf8(line));
            fail(tr("The VPN server did not accept your e-mail address or password."));
            continue;
        case OutputMessage::TlsFailed:
        case OutputMessage::Unreachable:
        case OutputMessage::ResolveFailed:
            if (phase == Phase::Establishing || phase == Phase::Starting) {
                // OpenVPN tries each server of the configuration in turn: the launch fails once
                // none of them has answered.
                lastUnansweredReason = unansweredReason();
                if (++remotesFailed >= remoteCount) {
                    emit serverError(QString::fromUtf8(line));
                    fail(lastUnansweredReason);
                    continue;
                }
            }
            break;
        default:
            break;
        }
        if (message.endsSession) {
            emit serverError(QString::fromUtf8(line));
            fail(tr("The connection failed. OpenVPN reported: %1").arg(QString::fromUtf8(line).trimmed()));
        }
    }
}

void Protocol::readProcessErrors()
{
    if (!vpnProcess) {
        return;
    }
    const QByteArray chunk = vpnProcess->readAllStandardError();
    qDebug().noquote() << "[ERROR:]" << chunk;
    writeLog(chunk);
}

void Protocol::processErrorOccurred(QProcess::ProcessError error)
{
    qCritical().noquote() << "OpenVPN process error:"
                          << QMetaEnum::fromType<QProcess::ProcessError>().valueToKey(error);
    if (phase == Phase::Stopping) {
        // Its end is ours: nothing it reports from here on is a failure of the session.
        return;
    }
    emit serverError(QStringLiteral("Something goes wrong..."));
    if (error == QProcess::FailedToStart && phase == Phase::Starting) {
        qCritical("Unable to start");
        fail(tr("OpenVPN could not be started: it is missing or cannot be run."));
    }
}

void Protocol::processFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    if (phase == Phase::Stopping) {
        finishStop();
        if (launchPending) {
            launchPending = false;
            tryToConnect();
        }
        return;
    }
    // A last line without its line feed is still a line.
    const QByteArray lastLine = outputLines.takeRest();
    if (!lastLine.isEmpty()) {
        examineOutputLines({lastLine});
    }
    if (!vpnProcess) {
        return;
    }
    if (phase == Phase::Stopping) {
        finishStop();
        return;
    }
    const QString message = exitStatus == QProcess::CrashExit
                                ? QStringLiteral("OpenVPN ended unexpectedly")
                                : QStringLiteral("OpenVPN exited with code %1").arg(exitCode);
    qWarning().noquote() << message;
    emit serverError(message);
    // The session ends the moment OpenVPN does.
    fail(lastUnansweredReason.isEmpty() ? tr("The connection ended: %1.").arg(message) : lastUnansweredReason);
    if (phase == Phase::Stopping) {
        finishStop();
    }
}

void Protocol::readManagementData()
{
    while (managementSocket && managementSocket->bytesAvailable() > 0) {
        const QIODevice *socket = managementSocket;
        const QList<QByteArray> lines = managementLines.feed(managementSocket->readAll());
        for (const QByteArray &line : lines) {
            if (managementSocket != socket) {
                return;
            }
            takeManagementLine(line);
        }
    }
}

void Protocol::takeManagementLine(const QByteArray &line)
{
    if (line != harbolink::tunnel::managementPasswordPrompt) {
        qDebug() << line;
    }
    const ManagementMessage message = harbolink::tunnel::parseManagementLine(line);
    switch (message.kind) {
    case ManagementMessage::PasswordPrompt:
        if (settings.loopbackManagement && !managementPassword.isEmpty()) {
            managementSocket->write(managementPassword + '\n');
            return;
        }
        break;
    case ManagementMessage::State:
        stateReported(message.state);
        return;
    case ManagementMessage::StateEntry:
        if (stateReplyPending) {
            stateReported(message.state);
            return;
        }
        break;
    case ManagementMessage::End:
        if (stateReplyPending) {
            stateReplyPending = false;
            return;
        }
        break;
    case ManagementMessage::Success:
        if (!commandsSent && settings.loopbackManagement && message.text.startsWith(passwordAccepted)) {
            sendSessionCommands();
            return;
        }
        if (stateReplyPending && message.text == stateOnReply) {
            return;
        }
        break;
    case ManagementMessage::ByteCount:
        // Counts of a tunnel that is not up yet belong to no session the user has been shown;
        // the running totals after it is up still include them.
        if (vpnActive) {
            emit newTspSocketStats(QDateTime::currentDateTime(), message.bytesSent, message.bytesReceived);
        }
        return;
    default:
        break;
    }
    qWarning("Wrong line format");
}

void Protocol::stateReported(const QByteArray &state)
{
    const bool up = state == harbolink::connectedState;
    switch (phase) {
    case Phase::Establishing:
        if (up) {
            tunnelUpTimer->stop();
            phase = Phase::Live;
            vpnActive = true;
            emit connected();
        } else {
            tunnelUpTimer->start(settings.tunnelUpTimeoutMs);
        }
        return;
    case Phase::Live:
        if (state == harbolink::exitingState) {
            qWarning("OpenVPN is exiting: ending the session");
            fail(tr("OpenVPN ended the connection."));
        } else if (!up) {
            // A network change or a restart of OpenVPN's: the tunnel is down until CONNECTED again.
            phase = Phase::Reconnecting;
            tunnelUpTimer->start(settings.tunnelUpTimeoutMs);
            emit reconnecting();
        }
        return;
    case Phase::Reconnecting:
        if (up) {
            tunnelUpTimer->stop();
            phase = Phase::Live;
            emit connected();
        } else if (state == harbolink::exitingState) {
            fail(tr("OpenVPN ended the connection."));
        } else {
            tunnelUpTimer->start(settings.tunnelUpTimeoutMs);
        }
        return;
    default:
        return;
    }
}

void Protocol::tunnelUpTimedOut()
{
    if (phase == Phase::Starting && !vpnProcess) {
        return;
    }
    if (phase != Phase::Starting && phase != Phase::Establishing && phase != Phase::Reconnecting) {
        return;
    }
    if (phase == Phase::Starting && vpnProcess->state() == QProcess::Running) {
        qCritical("Unable to connect to management");
        fail(tr("OpenVPN did not open its management interface."));
        return;
    }
    const QString message = phase == Phase::Starting
                                ? QStringLiteral("Connecting timed out: OpenVPN did not start")
                                : QStringLiteral("Connecting timed out: OpenVPN did not bring the tunnel up");
    qWarning().noquote() << message;
    emit serverError(message);
    fail(phase == Phase::Starting ? tr("OpenVPN did not start in time.") : unansweredReason());
}

void Protocol::managementClosed()
{
    if (phase != Phase::Establishing && phase != Phase::Live && phase != Phase::Reconnecting) {
        return;
    }
    // OpenVPN's management connection also closes when OpenVPN exits. Give that end a moment to be
    // reported first, so that the session ends with what happened to OpenVPN itself.
    const QPointer<QIODevice> socket = managementSocket;
    QTimer::singleShot(managementCloseGraceMs, this, [this, socket] {
        if (!socket || socket != managementSocket
            || (phase != Phase::Establishing && phase != Phase::Live && phase != Phase::Reconnecting)) {
            return;
        }
        const QString message = QStringLiteral("OpenVPN closed the management connection");
        qWarning().noquote() << message;
        emit serverError(message);
        fail(tr("The connection ended: OpenVPN closed its management interface."));
    });
}
