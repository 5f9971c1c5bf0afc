#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

// How a second start of the client reaches the running one of the same user: the running client
// listens on a local server that only its user can reach (platform::userServerName); a refused
// second start asks it for its window and ends without showing anything itself.
class FrontWindowRequests : public QObject
{
    Q_OBJECT

public:
    // Listens on serverName (nothing happens for an empty name). Call it only while holding the
    // single-instance guard: a socket left by a killed instance is removed first.
    explicit FrontWindowRequests(const QString &serverName, QObject *parent = nullptr);

    bool isListening() const;

    // Asks the client listening on serverName to bring its window to the front. Waits at most
    // timeoutMs for the request to be handed over; false when no client listens there.
    static bool ask(const QString &serverName, int timeoutMs = 1000);

signals:
    void frontWindowRequested();

private:
    void takeConnection();

    QLocalServer *server = nullptr;
};
