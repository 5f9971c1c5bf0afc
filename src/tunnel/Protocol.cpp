// Tunnel control: the download of the configuration, the session's phases and its stop.
#include "tunnel/Protocol.h"

#include "platform/OpenVpnProgram.h"
#include "records/ServiceRequest.h"
#include "tunnel/ConfigFilter.h"

#include <QDebug>
#include <QLocalSocket>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>

#include <utility>

namespace {

// How long to wait for a killed OpenVPN to be gone when this object goes away.
constexpr int killReapTimeoutMs = 1000;

// The configuration decides what a root OpenVPN does: it comes over a verified TLS connection or
// not at all.
bool isDownloadAllowed(const QUrl &url)
{
    return url.scheme().toLower() == QLatin1String("https");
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
