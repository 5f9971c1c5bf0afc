// The main window's connection view: the connect button, the state of the session and its details.
#include "ui/MainDialogWindow.h"

#include "ui/TrafficChart.h"

#include "ui_MainDialogWindow.h"

#include <QTimer>

namespace {

constexpr quint64 bytesPerMegabyte = 1048576;
constexpr int sessionTimerPeriodMs = 500;

} // namespace

void MainDialogWindow::on_pushButtonConnect_clicked()
{
    ui->labelConnectionStatus->clear();
    tunnelNotice.clear();
    statusLead.clear();
    trafficBlocked = false;
    problemShown = false;
    ui->labelHostNameCountry->setText(currentServer.name + QLatin1Char('/') + currentServer.hostname);
    ui->stackedWidgetConnectProccess->setCurrentWidget(ui->pageAwaitingConnectionProccess);
    emit tryToConnect();
}

void MainDialogWindow::on_pushButtonDisconect_clicked()
{
    ui->stackedWidgetConnectProccess->setCurrentWidget(ui->pageAwaitingConnectionProccess);
    emit tryToDisconect();
}

void MainDialogWindow::connected()
{
    buildContents();
    // A notice about the session (pushed DNS not applied, say) stays in view while it lasts.
    statusLead.clear();
    showSessionStatus();
    // Back after a reconnect, the session goes on: its time counts from its start.
    if (!sessionTimerActive) {
        sessionTimerActive = true;
        connectionStart = QDateTime::currentDateTime();
        sessionTimer->start(sessionTimerPeriodMs);
    }
    // Shown at once, so the time of an earlier session does not linger until the first tick.
    updateSessionTime();
    ui->labelHostNameCountry->setText(currentServer.name + QLatin1Char('/') + currentServer.hostname);
    ui->stackedWidgetConnectProccess->setCurrentWidget(ui->pageDisconectProccess);
    ui->stackedWidgetConnectedState->setCurrentWidget(ui->pageConected);
}

void MainDialogWindow::reconnecting()
{
    // The tunnel is down until OpenVPN has it up again: the connecting state, and saying so. The
    // details stay, with the session's time running on.
    buildContents();
    statusLead = tr("Connection lost. Reconnecting...");
    showSessionStatus();
    ui->stackedWidgetConnectProccess->setCurrentWidget(ui->pageAwaitingConnectionProccess);
}

void MainDialogWindow::showTunnelNotice(const QString &notice)
{
    buildContents();
    tunnelNotice = notice;
    showSessionStatus();
}

void MainDialogWindow::showTrafficBlocked()
{
    buildContents();
    trafficBlocked = true;
    showSessionStatus();
}

void MainDialogWindow::showSessionStatus()
{
    // A session that reports is one that goes on: it takes the place of an earlier one's failure.
    problemShown = false;
    QStringList lines;
    for (const QString &line :
         {statusLead, tunnelNotice, trafficBlocked ? tr("Traffic outside the VPN is blocked.") : QString()}) {
        if (!line.isEmpty()) {
            lines << line;
        }
    }
    ui->labelConnectionStatus->setText(lines.join(QLatin1Char('\n')));
}

void MainDialogWindow::showConnectionProblem(const QString &reason)
{
    buildContents();
    problemShown = true;
    ui->labelConnectionStatus->setText(reason);
}

void MainDialogWindow::disconnected()
{
    buildContents();
    trafficChart->clear();
    ui->stackedWidgetConnectProccess->setCurrentWidget(ui->pageConnectProccess);
    ui->stackedWidgetConnectedState->setCurrentWidget(ui->pageDisconected);
    if (sessionTimerActive) {
        sessionTimer->stop();
    }
    sessionTimerActive = false;
    // The session's rules are gone with it; a notice about it stays until the next connect.
    statusLead.clear();
    trafficBlocked = false;
    if (!problemShown) {
        showSessionStatus();
    }
}

void MainDialogWindow::updateSessionTime()
{
    const qint64 seconds = connectionStart.secsTo(QDateTime::currentDateTime());
    const qint64 hours = seconds / 3600;
    const qint64 minutes = (seconds - 3600 * hours) / 60;
    const qint64 rest = seconds - 3600 * hours - 60 * minutes;
    const QChar zero(QLatin1Char('0'));
    ui->labelSessionTime->setText(
        tr("Session time: %1:%2:%3").arg(hours, 2, 10, zero).arg(minutes, 2, 10, zero).arg(rest, 2, 10, zero));
}

void MainDialogWindow::newStats(QDateTime timestamp, quint64 bytesSent, quint64 bytesReceived)
{
    buildContents();
    trafficChart->addSample(timestamp, bytesSent, bytesReceived);
    ui->labelReceived->setText(tr("Received: %1 MB").arg(trafficChart->totalReceived() / bytesPerMegabyte));
    ui->labelSent->setText(tr("Sent: %1 MB").arg(trafficChart->totalSent() / bytesPerMegabyte));
}
