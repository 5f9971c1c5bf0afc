// What OpenVPN (or the relay in its place) prints, and its end.
#include "tunnel/Protocol.h"

#include "tunnel/OpenVpnMessages.h"

#include <QDebug>
#include <QFile>
#include <QMetaEnum>
#include <QTimer>

namespace {

// The relay's own lines: "HARBOLINK ERROR: <word>: <sentence for the user>".
constexpr char relayErrorPrefix[] = "HARBOLINK ERROR: ";
// And its notices about a session that goes on: "HARBOLINK NOTICE: <word>: <sentence>".
constexpr char relayNoticePrefix[] = "HARBOLINK NOTICE: ";

using harbolink::tunnel::OutputMessage;

// The word of a relay's error or notice line, which says what it is about.
QByteArray relayWord(const QByteArray &line)
{
    const QByteArray rest = line.mid(line.indexOf(": ") + 2);
    const int colon = rest.indexOf(": ");
    return colon < 0 ? QByteArray() : rest.left(colon);
}

// The notice that the session's firewall rules hold.
constexpr char firewallWord[] = "firewall";

// The sentence of a relay's error or notice line, after its word.
QString relaySentence(const QByteArray &line)
{
    const QByteArray rest = line.mid(line.indexOf(": ") + 2); // past "HARBOLINK ERROR: " or "HARBOLINK NOTICE: "
    const int colon = rest.indexOf(": ");
    return QString::fromUtf8(colon < 0 ? rest : rest.mid(colon + 2)).trimmed();
}

} // namespace

QString Protocol::unansweredReason()
{
    return tr("The VPN server is not answering. Check your internet connection, or choose another server.");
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
            if (relayWord(line) == firewallWord) {
                emit trafficBlocked();
            } else {
                emit tunnelNotice(relaySentence(line));
            }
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
