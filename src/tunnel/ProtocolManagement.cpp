// The management channel: reaching it, the session's commands, and the states and counts it reports.
#include "tunnel/Protocol.h"

#include "tunnel/OpenVpnMessages.h"

#include <QDebug>
#include <QHostAddress>
#include <QLocalSocket>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <utility>

namespace {

// How long a closed management connection waits for OpenVPN's own end to be reported.
constexpr int managementCloseGraceMs = 250;

// What OpenVPN answers to "state on" besides the state itself.
constexpr char stateOnReply[] = "real-time state notification set to ON";
// What OpenVPN answers to the right management password.
constexpr char passwordAccepted[] = "password is correct";

using harbolink::tunnel::ManagementMessage;

} // namespace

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
