#include "tunnel/Protocol.h"

#include "platform/OpenVpnProgram.h"
#include "records/ServiceRequest.h"
#include "tunnel/OpenVpnMessages.h"

#include <QDebug>
#include <QFile>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <utility>

namespace {

// Owner read and write only: the credentials file holds the password in clear, and the
// configuration may hold keys.
constexpr QFileDevice::Permissions privateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// How long to wait for a killed OpenVPN to be gone, so that no zombie is left behind.
constexpr int killReapTimeoutMs = 1000;

// How long a closed management connection waits for OpenVPN's own end to be reported.
constexpr int managementCloseGraceMs = 250;

// What OpenVPN answers to "state on" besides the state itself.
constexpr char stateOnReply[] = "real-time state notification set to ON";

using harbolink::tunnel::ManagementMessage;
using harbolink::tunnel::OutputMessage;

// The configuration decides what a root OpenVPN does: it comes over a verified TLS connection or
// not at all.
bool isDownloadAllowed(const QUrl &url)
{
    return url.scheme().toLower() == QLatin1String("https");
}

} // namespace

Protocol::Protocol(QObject *parent)
    : QObject(parent)
    , networkManager(std::make_unique<QNetworkAccessManager>())
    , tunnelUpTimer(new QTimer(this))
    , outputLines(harbolink::tunnel::maxOutputLineLength)
    , managementLines(harbolink::tunnel::maxManagementLineLength,
                      {QByteArray(harbolink::tunnel::managementPasswordPrompt)})
{
    tunnelUpTimer->setSingleShot(true);
    connect(tunnelUpTimer, &QTimer::timeout, this, &Protocol::tunnelUpTimedOut);
    connect(this, &Protocol::filesDownloaded, this, &Protocol::tryToConnect);
}

Protocol::~Protocol()
{
    // A download still under way must not start a launch while this object goes away.
    const auto replies = networkManager->findChildren<QNetworkReply *>();
    for (QNetworkReply *reply : replies) {
        reply->disconnect(this);
    }
    releaseSession();
}

void Protocol::setTunablesForTesting(const ProtocolTunables &tunables)
{
    settings = tunables;
}

void Protocol::prepareConnection(const QString &newUserName, const QString &newUserPassword,
                                 const QString &newConfigUrl)
{
    userName = newUserName;
    userPassword = newUserPassword;
    configUrl = newConfigUrl;
    // Like a live session, a launch still coming up gives way to the one this call starts.
    vpnActive = false;
    establishing = false;
    tunnelUpTimer->stop();

    const QUrl url(configUrl, QUrl::TolerantMode);
    if (!isDownloadAllowed(url)) {
        // The address comes from the service's server list: it may name only an https: resource,
        // never a local file. Reported like a failed download, after this call has returned.
        qWarning() << "Configuration address refused:" << url.scheme();
        QMetaObject::invokeMethod(
            this,
            [this] {
                emit connectionError();
                stopConnection();
            },
            Qt::QueuedConnection);
        return;
    }

    QNetworkReply *reply = networkManager->get(harbolink::serviceRequest(url));
    connect(reply, &QNetworkReply::finished, this, [this, reply] { processReply(reply); });
}

void Protocol::processReply(QNetworkReply *reply)
{
    reply->deleteLater();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const bool httpFailure = status.isValid() && (status.toInt() < 200 || status.toInt() > 299);
    if (reply->error() != QNetworkReply::NoError || httpFailure) {
        emit connectionError();
        stopConnection();
        return;
    }

    QByteArray body = reply->readAll();
    const int nul = body.indexOf('\0');
    if (nul >= 0) {
        body.truncate(nul);
    }
    const QString text = QString::fromUtf8(body) + QLatin1String(harbolink::openVpnLogDirective);

    delete configFile;
    configFile = new QTemporaryFile(this);
    if (!configFile->open()) {
        stopConnection();
        return;
    }
    configFile->setPermissions(privateFile);
    const QByteArray bytes = text.toUtf8();
    qDebug().noquote() << bytes;
    configFile->write(bytes);
    configFile->close();

    emit filesDownloaded();
}

void Protocol::tryToConnect()
{
    // One session at a time: a launch whose tunnel is still coming up counts as one.
    if (vpnActive || establishing) {
        return;
    }
    if (!configFile) {
        qCritical("No configuration file to start OpenVPN with");
        stopConnection();
        return;
    }
    // Whatever an earlier launch left running goes before a new one starts; the new
    // configuration file stays.
    QTemporaryFile *currentConfig = std::exchange(configFile, nullptr);
    releaseSession();
    configFile = currentConfig;

    vpnProcess = new QProcess;
    connect(vpnProcess, &QProcess::readyReadStandardOutput, this, &Protocol::readProcessOutput);
    connect(vpnProcess, &QProcess::readyReadStandardError, this, &Protocol::readProcessErrors);
    connect(vpnProcess, &QProcess::errorOccurred, this, &Protocol::processErrorOccurred);
    connect(vpnProcess, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &Protocol::processFinished);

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

    const QStringList arguments{QStringLiteral("--config"), configFile->fileName(), QStringLiteral("--auth-user-pass"),
                                authFile->fileName()};
    const QString program =
        settings.programPath.isEmpty() ? harbolink::platform::openVpnProgramPath() : settings.programPath;
    vpnProcess->start(program, arguments, QIODevice::ReadWrite);
    if (!vpnProcess || !vpnProcess->waitForStarted(settings.processStartTimeoutMs)) {
        qCritical("Unable to start");
        stopConnection();
        return;
    }

    if (!openManagement()) {
        stopConnection();
        return;
    }
    qDebug("TcpSocketEnable");
    managementSocket->write(harbolink::byteCountCommand);
    // An open management interface says nothing about the tunnel: OpenVPN opens it before it has
    // even reached the server. Ask for every change of state from now on, then for the state it
    // is in already; the session goes live when either says the tunnel is up.
    managementSocket->write(harbolink::stateOnCommand);
    managementSocket->write(harbolink::stateCommand);
    managementSocket->flush();
    stateReplyPending = true;
    establishing = true;
    tunnelUpTimer->start(settings.tunnelUpTimeoutMs);
}

bool Protocol::openManagement()
{
    managementSocket = new QTcpSocket(this);
    connect(managementSocket, &QTcpSocket::readyRead, this, &Protocol::readManagementData);
    connect(managementSocket, &QTcpSocket::disconnected, this, &Protocol::managementClosed);
    managementSocket->setSocketOption(QAbstractSocket::LowDelayOption, 1);

    QAbstractSocket::SocketError error = QAbstractSocket::UnknownSocketError;
    QString errorText;
    for (int attempt = 0; attempt < settings.managementAttempts; ++attempt) {
        managementSocket->connectToHost(QLatin1String(harbolink::managementHost), settings.managementPort,
                                        QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
        if (managementSocket->waitForConnected(settings.managementAttemptTimeoutMs)) {
            return true;
        }
        error = managementSocket->error();
        errorText = managementSocket->errorString();
        managementSocket->abort();
        QThread::msleep(static_cast<unsigned long>(settings.managementRetryPauseMs));
        qWarning("Retrying management...");
    }
    qCritical() << "Unable to connect to management" << error << errorText;
    return false;
}

void Protocol::tryToDisconect()
{
    stopConnection();
}

void Protocol::stopConnection()
{
    releaseSession();
    vpnActive = false;
    emit disconnected();
}

void Protocol::releaseSession()
{
    outputLines.clear();
    managementLines.clear();
    establishing = false;
    stateReplyPending = false;
    tunnelUpTimer->stop();

    if (managementSocket) {
        QTcpSocket *socket = std::exchange(managementSocket, nullptr);
        socket->disconnect(this);
        socket->disconnectFromHost();
        if (socket->state() != QAbstractSocket::UnconnectedState) {
            socket->waitForDisconnected(settings.managementDisconnectTimeoutMs);
        }
        // This may run inside one of the socket's own signals.
        socket->deleteLater();
    }

    if (vpnProcess) {
        QProcess *process = std::exchange(vpnProcess, nullptr);
        // Its end is ours now: nothing it reports from here on is a failure of the session.
        process->disconnect(this);
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(settings.processTerminateTimeoutMs)) {
                process->kill();
                process->waitForFinished(killReapTimeoutMs);
            }
        }
        // This may run inside one of the process's own signals: delete it once that has
        // returned, or with this object, whichever comes first.
        process->setParent(this);
        process->deleteLater();
    }

    delete authFile;
    authFile = nullptr;
    delete configFile;
    configFile = nullptr;
}

void Protocol::readProcessOutput()
{
    if (!vpnProcess) {
        return;
    }
    const QByteArray chunk = vpnProcess->readAllStandardOutput();
    qDebug().noquote() << "[OUTPUT:]" << chunk;

    examineOutputLines(outputLines.feed(chunk));
}

void Protocol::examineOutputLines(const QList<QByteArray> &lines)
{
    // Every error line ends the session anew, also the ones after the first.
    for (const QByteArray &line : lines) {
        if (harbolink::tunnel::parseOutputLine(line).endsSession) {
            emit serverError(QString::fromUtf8(line));
            stopConnection();
        }
    }
}

void Protocol::readProcessErrors()
{
    if (!vpnProcess) {
        return;
    }
    qDebug().noquote() << "[ERROR:]" << vpnProcess->readAllStandardError();
}

void Protocol::processErrorOccurred(QProcess::ProcessError error)
{
    qCritical().noquote() << "OpenVPN process error:"
                          << QMetaEnum::fromType<QProcess::ProcessError>().valueToKey(error);
    emit serverError(QStringLiteral("Something goes wrong..."));
}

void Protocol::processFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    // A last line without its line feed is still a line.
    const QByteArray lastLine = outputLines.takeRest();
    if (!lastLine.isEmpty()) {
        examineOutputLines({lastLine});
        if (!vpnProcess) {
            return;
        }
    }
    const QString message = exitStatus == QProcess::CrashExit
                                ? QStringLiteral("OpenVPN ended unexpectedly")
                                : QStringLiteral("OpenVPN exited with code %1").arg(exitCode);
    qWarning().noquote() << message;
    emit serverError(message);
    stopConnection();
}

void Protocol::readManagementData()
{
    while (managementSocket && managementSocket->bytesAvailable() > 0) {
        const QTcpSocket *socket = managementSocket;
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
    qDebug() << line;
    const ManagementMessage message = harbolink::tunnel::parseManagementLine(line);
    switch (message.kind) {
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
    if (!establishing || state != harbolink::connectedState) {
        return;
    }
    establishing = false;
    tunnelUpTimer->stop();
    vpnActive = true;
    emit connected();
}

void Protocol::tunnelUpTimedOut()
{
    if (!establishing) {
        return;
    }
    const QString message = QStringLiteral("Connecting timed out: OpenVPN did not bring the tunnel up");
    qWarning().noquote() << message;
    emit serverError(message);
    stopConnection();
}

void Protocol::managementClosed()
{
    if (!vpnActive && !establishing) {
        return;
    }
    // OpenVPN's management connection also closes when OpenVPN exits. Give that end a moment to be
    // reported first, so that the session ends with what happened to OpenVPN itself.
    const QPointer<QTcpSocket> socket = managementSocket;
    QTimer::singleShot(managementCloseGraceMs, this, [this, socket] {
        if (!socket || socket != managementSocket || (!vpnActive && !establishing)) {
            return;
        }
        const QString message = QStringLiteral("OpenVPN closed the management connection");
        qWarning().noquote() << message;
        emit serverError(message);
        stopConnection();
    });
}
