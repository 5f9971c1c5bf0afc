#pragma once

#include "tunnel/OpenVpnMessages.h"
#include "tunnel/TunnelConstants.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>

#include <memory>

class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;
class QTemporaryFile;
class QTimer;

// Where OpenVPN is, how the client reaches its management interface and how long each step may
// take. The program uses the defaults; tests point it at a stand-in, at channels of their own and
// at shorter pauses.
struct ProtocolTunables {
    QString programPath;      // empty: the OpenVPN program beside the client
    QString workingDirectory; // empty: the platform's folder for openvpn.log
    // How the management interface is reached. Empty socket path and no loopback: the platform's
    // channel (a Unix socket on Linux, 127.0.0.1 with a password on Windows).
    QString managementSocketPath;
    bool loopbackManagement = false;
    // The lines of the program that start with "HARBOLINK " are the relay's own.
    bool relayed = false;
    int managementAttempts = harbolink::managementAttempts;
    int managementAttemptTimeoutMs = harbolink::managementAttemptTimeoutMs;
    int managementRetryPauseMs = harbolink::managementRetryPauseMs;
    int processStartTimeoutMs = harbolink::processStartTimeoutMs;
    int stopGraceMs = harbolink::stopGraceMs;
    int tunnelUpTimeoutMs = harbolink::tunnelUpTimeoutMs;
    int downloadIdleTimeoutMs = harbolink::downloadIdleTimeoutMs;
};

// Runs one OpenVPN session at a time: downloads the chosen server's configuration over https:,
// checks it against the allow-list, writes it and the credentials to temporary files, starts
// OpenVPN, reads its management interface and stops it. Nothing here blocks the thread: the start,
// the management connection and the stop are driven by signals and timers.
//
// The session is live (connected()) only once OpenVPN reports its tunnel up, not when its
// management interface opens. Once up, a reconnect of OpenVPN's (RECONNECTING and the states after
// it) is reported by reconnecting() and its end by connected() again; EXITING ends the session.
// A launch or session that fails says why in connectFailed(), in words for the user, before its
// disconnected().
class Protocol : public QObject
{
    Q_OBJECT

public:
    explicit Protocol(QObject *parent = nullptr);
    ~Protocol() override;

    void prepareConnection(const QString &userName, const QString &userPassword, const QString &configUrl);

    // Whether the DNS servers the server pushes are applied (the stored DNS switch); read at each launch.
    void setDnsEnabled(bool enabled) { dnsEnabled = enabled; }
    // Whether the session drops all traffic outside the tunnel, and whether the local network is let
    // through then (the stored switches); read at each launch. On Linux the tunnel helper holds the
    // rules; the direct launch (Windows) asks OpenVPN to block DNS outside the tunnel.
    void setTrafficBlocking(bool block, bool allowLocalNetwork)
    {
        blockTraffic = block;
        localNetworkAllowed = allowLocalNetwork;
    }

    const ProtocolTunables &tunables() const { return settings; }
    void setTunablesForTesting(const ProtocolTunables &tunables);

signals:
    // Running totals of the session; 64-bit, a live session passes 4 GiB easily.
    void newTspSocketStats(QDateTime timestamp, quint64 bytesSent, quint64 bytesReceived);
    void connected();
    void connectionError();
    void serverError(QString message);
    void filesDownloaded();
    void disconnected();
    // The live tunnel is down for a moment: OpenVPN is connecting again.
    void reconnecting();
    void connectFailed(QString reason);
    // Something the user should know about a session that goes on (pushed DNS not applied, say).
    void tunnelNotice(QString notice);
    // The session's firewall rules hold: traffic outside the tunnel is dropped until the session
    // ends (its disconnected()).
    void trafficBlocked();

public slots:
    void processReply(QNetworkReply *reply);
    void tryToConnect();
    void tryToDisconect();
    // The stop sequence to its end before returning, for a client that is quitting: OpenVPN is
    // asked to end, waited for up to the grace of the stop, then killed.
    void stopNow();

private:
    enum class Phase {
        Idle,
        Starting,     // OpenVPN started, its management interface not open yet
        Establishing, // management open, the tunnel not up yet
        Live,
        Reconnecting, // was live; OpenVPN is bringing the tunnel up again
        Stopping,     // asked to end; waiting for the process
    };

    void stopConnection();
    // The launch or session failed: says why, then stops.
    void fail(const QString &reason);
    // Why a launch ends when no server of the configuration answered, in words for the user.
    static QString unansweredReason();
    void abortDownload();
    void downloadStalled();
    bool writeConfiguration(const QByteArray &served);
    void finishStop();
    void askToEnd(QProcess *process);
    void releaseFiles();

    void processStarted();
    void readProcessOutput();
    void readProcessErrors();
    void processErrorOccurred(QProcess::ProcessError error);
    void processFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void examineOutputLines(const QList<QByteArray> &lines);
    void writeLog(const QByteArray &bytes);

    int managementLimitMs() const;
    void attemptManagement();
    void managementAttemptFailed();
    void managementOpened();
    void sendSessionCommands();
    void readManagementData();
    void takeManagementLine(const QByteArray &line);
    void stateReported(const QByteArray &state);
    void tunnelUpTimedOut();
    void managementClosed();

    QString userName;
    QString userPassword;
    QString configUrl;
    bool dnsEnabled = true;
    bool blockTraffic = true;
    bool localNetworkAllowed = true;
    std::unique_ptr<QNetworkAccessManager> networkManager;
    QPointer<QNetworkReply> download;
    QTimer *downloadTimer = nullptr;
    bool downloadTimedOut = false;

    Phase phase = Phase::Idle;
    bool vpnActive = false;
    // A download finished while the last session was still ending: its launch follows that end.
    bool launchPending = false;
    // The answer to the state command is still to come.
    bool stateReplyPending = false;
    bool commandsSent = false;
    // The reason of the failure being reported, so that later lines of the same end add nothing.
    bool failureReported = false;
    // The number of remote servers in the configuration, and how many failed to answer so far.
    int remoteCount = 1;
    int remotesFailed = 0;
    QString lastUnansweredReason;

    QTimer *tunnelUpTimer = nullptr;
    QTimer *retryTimer = nullptr;
    QTimer *stopTimer = nullptr;
    QElapsedTimer managementClock;
    int retryDelayMs = 0;

    QProcess *vpnProcess = nullptr;
    QIODevice *managementSocket = nullptr;
    bool managementConnected = false;
    QTemporaryFile *authFile = nullptr;
    QTemporaryFile *configFile = nullptr;
    QTemporaryFile *passwordFile = nullptr;
    QByteArray managementPassword;
    quint16 managementPort = 0;
    bool managementListening = false;
    std::unique_ptr<class QFile> logFile;

    // A line of standard output or of the management interface is examined once it is complete.
    harbolink::tunnel::LineAccumulator outputLines;
    harbolink::tunnel::LineAccumulator managementLines;
    ProtocolTunables settings;
};
