// The main window's Settings page: its switches.
#include "ui/MainDialogWindow.h"

#include "records/SettingsKeys.h"

#include "ui_MainDialogWindow.h"

void MainDialogWindow::showSwitches()
{
    ui->stackedWidgetAutorun->setCurrentWidget(autorun ? ui->pageAutorunEnabled : ui->pageAutorunDisabled);
    // The DNS switch is kept and reported, but the user cannot change it.
    ui->stackedWidgetSetDNS->setCurrentWidget(ui->pageDisabledSetDNS);
    ui->pushButtonEnableSetDNS->hide();
    ui->labelSetDNS->hide();
    ui->pushButtonDisableSetDNS->hide();
    ui->stackedWidgetTrayIcon->setCurrentWidget(trayIcon ? ui->pageEnabledTrayIcon : ui->pageDisabledTrayIcon);
}

void MainDialogWindow::offerTraySwitch(bool offered)
{
    buildContents();
    ui->labelTrayIcon->setVisible(offered);
    ui->stackedWidgetTrayIcon->setVisible(offered);
}

QMap<QString, bool> MainDialogWindow::settingsFlags() const
{
    return {
        {QLatin1String(harbolink::keys::autorunSwitch), autorun},
        {QLatin1String(harbolink::keys::trayIconSwitch), trayIcon},
        {QLatin1String(harbolink::keys::dnsSwitch), setDns},
    };
}

void MainDialogWindow::on_pushButtonEnableAutorun_clicked()
{
    autorun = true;
    ui->stackedWidgetAutorun->setCurrentWidget(ui->pageAutorunEnabled);
    emit saveSettingsAction();
}

void MainDialogWindow::on_pushButtonDisableAutorun_clicked()
{
    autorun = false;
    ui->stackedWidgetAutorun->setCurrentWidget(ui->pageAutorunDisabled);
    emit saveSettingsAction();
}

void MainDialogWindow::on_pushButtonEnableTrayIcon_clicked()
{
    trayIcon = true;
    ui->stackedWidgetTrayIcon->setCurrentWidget(ui->pageEnabledTrayIcon);
    emit saveSettingsAction();
}

void MainDialogWindow::on_pushButtonDisableTrayIcon_clicked()
{
    trayIcon = false;
    ui->stackedWidgetTrayIcon->setCurrentWidget(ui->pageDisabledTrayIcon);
    emit saveSettingsAction();
}

void MainDialogWindow::on_pushButtonDisableSetDNS_clicked()
{
    setDns = false;
    ui->stackedWidgetSetDNS->setCurrentWidget(ui->pageDisabledSetDNS);
    emit saveSettingsAction();
}

void MainDialogWindow::on_pushButtonEnableSetDNS_clicked()
{
    setDns = true;
    ui->stackedWidgetSetDNS->setCurrentWidget(ui->pageEnabledSetDNS);
    emit saveSettingsAction();
}
