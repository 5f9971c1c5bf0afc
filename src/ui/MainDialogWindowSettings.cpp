// The main window's Settings page: its switches.
#include "ui/MainDialogWindow.h"

#include "records/SettingsKeys.h"

#include "ui_MainDialogWindow.h"

#include <QStackedWidget>

// Sets the page of all five switch stacks from the members, so it has to run after they hold their
// values; the DNS stack always shows its disabled page whatever setDns holds, and the
// local-network row's visibility is fixed last.
void MainDialogWindow::showSwitches()
{
    ui->stackedWidgetAutorun->setCurrentWidget(autorun ? ui->pageAutorunEnabled : ui->pageAutorunDisabled);
    // The DNS switch is kept and reported, but the user cannot change it.
    ui->stackedWidgetSetDNS->setCurrentWidget(ui->pageDisabledSetDNS);
    ui->pushButtonEnableSetDNS->hide();
    ui->labelSetDNS->hide();
    ui->pushButtonDisableSetDNS->hide();
    ui->stackedWidgetTrayIcon->setCurrentWidget(trayIcon ? ui->pageEnabledTrayIcon : ui->pageDisabledTrayIcon);
    ui->stackedWidgetBlockTraffic->setCurrentWidget(blockTraffic ? ui->pageEnabledBlockTraffic
                                                                 : ui->pageDisabledBlockTraffic);
    ui->stackedWidgetAllowLocalNetwork->setCurrentWidget(allowLocalNetwork ? ui->pageEnabledAllowLocalNetwork
                                                                           : ui->pageDisabledAllowLocalNetwork);
    showLocalNetworkRow();
}

void MainDialogWindow::showLocalNetworkRow()
{
    // The row only follows blockTraffic: while it is hidden, allowLocalNetwork keeps its value and
    // settingsFlags still reports it.
    ui->labelAllowLocalNetwork->setVisible(blockTraffic);
    ui->stackedWidgetAllowLocalNetwork->setVisible(blockTraffic);
}

void MainDialogWindow::setTrafficSwitches(bool block, bool allowLan)
{
    blockTraffic = block;
    allowLocalNetwork = allowLan;
    // Until the contents are built the values are only kept; once they are, the pages change at
    // once.
    if (contentsBuilt) {
        showSwitches();
    }
}

void MainDialogWindow::offerTraySwitch(bool offered)
{
    // Building first means the tray row's widgets exist before their visibility is set, even when
    // this comes before the window is shown.
    buildContents();
    ui->labelTrayIcon->setVisible(offered);
    ui->stackedWidgetTrayIcon->setVisible(offered);
}

QMap<QString, bool> MainDialogWindow::settingsFlags() const
{
    // Reports setDns as held, though the page offers no way to change it.
    return {
        {QLatin1String(harbolink::keys::autorunSwitch), autorun},
        {QLatin1String(harbolink::keys::trayIconSwitch), trayIcon},
        {QLatin1String(harbolink::keys::dnsSwitch), setDns},
        {QLatin1String(harbolink::keys::blockTrafficSwitch), blockTraffic},
        {QLatin1String(harbolink::keys::allowLocalNetworkSwitch), allowLocalNetwork},
    };
}

// Each switch stack must have its "on" page at index 0 and its "off" page at index 1: on=false
// shows index 1. A save is asked for on every click, even when the value does not change.
void MainDialogWindow::flipSwitch(bool &member, bool on, QStackedWidget *stack)
{
    member = on;
    stack->setCurrentIndex(on ? 0 : 1);
    emit saveSettingsAction();
}

void MainDialogWindow::on_pushButtonEnableAutorun_clicked()
{
    flipSwitch(autorun, true, ui->stackedWidgetAutorun);
}

void MainDialogWindow::on_pushButtonDisableAutorun_clicked()
{
    flipSwitch(autorun, false, ui->stackedWidgetAutorun);
}

void MainDialogWindow::on_pushButtonEnableTrayIcon_clicked()
{
    flipSwitch(trayIcon, true, ui->stackedWidgetTrayIcon);
}

void MainDialogWindow::on_pushButtonDisableTrayIcon_clicked()
{
    flipSwitch(trayIcon, false, ui->stackedWidgetTrayIcon);
}

void MainDialogWindow::on_pushButtonDisableSetDNS_clicked()
{
    flipSwitch(setDns, false, ui->stackedWidgetSetDNS);
}

void MainDialogWindow::on_pushButtonEnableSetDNS_clicked()
{
    flipSwitch(setDns, true, ui->stackedWidgetSetDNS);
}

void MainDialogWindow::on_pushButtonEnableBlockTraffic_clicked()
{
    flipSwitch(blockTraffic, true, ui->stackedWidgetBlockTraffic);
    // Turning blocking off hides the local-network row, and turning it on shows it again.
    showLocalNetworkRow();
}

void MainDialogWindow::on_pushButtonDisableBlockTraffic_clicked()
{
    flipSwitch(blockTraffic, false, ui->stackedWidgetBlockTraffic);
    showLocalNetworkRow();
}

void MainDialogWindow::on_pushButtonEnableAllowLocalNetwork_clicked()
{
    flipSwitch(allowLocalNetwork, true, ui->stackedWidgetAllowLocalNetwork);
}

void MainDialogWindow::on_pushButtonDisableAllowLocalNetwork_clicked()
{
    flipSwitch(allowLocalNetwork, false, ui->stackedWidgetAllowLocalNetwork);
}
