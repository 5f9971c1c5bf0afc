/*
 * Lets a second start of the client ask the running one, over a local socket, to bring its window
 * to the front. The running client builds FrontWindowRequests, which listens; takeConnection
 * handles each incoming connection and emits frontWindowRequested when the fixed request line
 * arrives. The second start calls the static ask, which connects, writes that line and closes.
 */
#include "app/FrontWindowRequests.h"

#include <QDebug>
#include <QLocalServer>
#include <QLocalSocket>

namespace {

const QByteArray request = QByteArrayLiteral("front\n");

} // namespace

FrontWindowRequests::FrontWindowRequests(const QString &serverName, QObject *parent)
    : QObject(parent)
    , server(new QLocalServer(this))
{
    if (serverName.isEmpty())
        return;
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by a killed instance would make listen fail, so it is removed first.
    QLocalServer::removeServer(serverName);
    if (!server->listen(serverName)) {
        qWarning() << "FrontWindowRequests: cannot listen on" << serverName << ":" << server->errorString();
        return;
    }
    connect(server, &QLocalServer::newConnection, this, &FrontWindowRequests::takeConnection);
}

bool FrontWindowRequests::isListening() const
{
    return server->isListening();
}

void FrontWindowRequests::takeConnection()
{
    // One newConnection signal can stand for several pending sockets, so all of them are drained
    // here.
    while (QLocalSocket *socket = server->nextPendingConnection()) {
        // Each socket is freed once it disconnects, whichever side closes it.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // One short request per connection; anything else closes it.
            if (socket->bytesAvailable() < request.size())
                return;
            // Exactly the request's length is read, and any other bytes of that length close the
            // connection without the signal.
            const bool asked = socket->read(request.size()) == request;
            socket->disconnectFromServer();
            if (asked)
                emit frontWindowRequested();
        });
    }
}

bool FrontWindowRequests::ask(const QString &serverName, int timeoutMs)
{
    if (serverName.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(request);
    const bool sent = socket.waitForBytesWritten(timeoutMs);
    socket.disconnectFromServer();
    // The wait runs only while unsent data keeps the socket from closing at once.
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    // The result only says the bytes were handed over, not that the running client acted on them.
    return sent;
}
