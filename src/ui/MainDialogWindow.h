#pragma once

#include "records/ServiceRecords.h"
#include "ui/ServerEntry.h"
#include "ui/WindowContents.h"

#include <QDateTime>
#include <QDialog>
#include <QMap>
#include <QString>
#include <QVector>

#include <memory>

class QCloseEvent;
class QKeyEvent;
class QListWidgetItem;
class QStackedWidget;
class QTimer;
class TrafficChart;

namespace QtCharts {
class QChart;
class QSplineSeries;
} // namespace QtCharts

namespace Ui {
class MainDialogWindow;
}

// The client's main window: the side menu, the server views with the connection view and the
// traffic chart, the settings and about pages, and the blocker and loading pages.
class MainDialogWindow : public QDialog
{
    Q_OBJECT

public:
    // When the window's contents (the form, the menu and the traffic chart) are built.
    using Contents = harbolink::ui::WindowContents;

    explicit MainDialogWindow(QWidget *parent = nullptr);
    MainDialogWindow(QWidget *parent, Contents contents);
    ~MainDialogWindow() override;

    // Builds the contents unless they are built already.
    void buildContents();
    void setVisible(bool visible) override;

    void initialize(const StartupInfo &startupInfo, const LoginInfo &loginInfo, const LoginFlags &loginFlags,
                    bool autorun, bool trayIcon, bool setDns, const QString &lastServer);
    void setServerList(const ServerList &serverList);
    void setPingTable(const PingTable &pingTable);
    void setFlagTable(const FlagTable &flagTable);
    void setBlockerMessage(const QString &text);
    // Shows or hides the "Show tray icon" row of the settings page (offered only where the desktop
    // has a notification area).
    void offerTraySwitch(bool offered);
    // The two switches of traffic blocking, as stored; shown from the next initialize() (at once
    // when the window is set up already).
    void setTrafficSwitches(bool blockTraffic, bool allowLocalNetwork);

    QString lastServerHostname() const;
    QString currentServerTitle() const;
    QString currentServerOvpn() const;
    QMap<QString, bool> settingsFlags() const;

signals:
    void tryToConnect();
    void tryToDisconect();
    void currentServerChoosed();
    void serverListRequest();
    void quitAction(bool _needExit);
    void saveSettingsAction();
    void reportRequest(QString errorServerHostname, QString errorServerMessage);

private slots:
    // Bound to the form's widgets by object name.
    void on_listWidgetMenuItems_currentRowChanged(int currentRow);
    void on_pushButtonLogOut_clicked();
    void on_pushButtonConnect_clicked();
    void on_pushButtonDisconect_clicked();
    void on_labelAboutDomain_linkActivated(QString link);
    void on_tableWidgetAllServers_cellDoubleClicked(int row, int column);
    void on_listWidgetLogOut_itemClicked(QListWidgetItem *item);
    void on_listWidgetMenuItems_itemClicked(QListWidgetItem *item);
    void on_pushButtonEnableAutorun_clicked();
    void on_pushButtonDisableAutorun_clicked();
    void on_pushButtonEnableTrayIcon_clicked();
    void on_pushButtonDisableTrayIcon_clicked();
    void on_pushButtonDisableSetDNS_clicked();
    void on_pushButtonEnableSetDNS_clicked();
    void on_pushButtonEnableBlockTraffic_clicked();
    void on_pushButtonDisableBlockTraffic_clicked();
    void on_pushButtonEnableAllowLocalNetwork_clicked();
    void on_pushButtonDisableAllowLocalNetwork_clicked();

public slots:
    void disconnected();
    void connected();
    // OpenVPN lost the live tunnel and is connecting again.
    void showTunnelNotice(const QString &notice);
    // The session's firewall rules hold: said with the session's status until it ends.
    void showTrafficBlocked();
    void reconnecting();
    // Why the last connect failed or the session ended, in words for the user; stays until the
    // next connect.
    void showConnectionProblem(const QString &reason);
    void serverErrorOcured(QString message);
    void processServerList();
    void serverListErrorOcured();
    // Running totals of the session; 64-bit, a live session passes 4 GiB easily.
    void newStats(QDateTime timestamp, quint64 bytesSent, quint64 bytesReceived);

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void setupView();
    void createMenuItems();
    void resetMenuIcons();
    void showSwitches();
    // Sets a switch's member and shows its page (page 0 on, page 1 off), then has it stored.
    void flipSwitch(bool &member, bool on, QStackedWidget *stack);
    // "Allow local network" is offered only while traffic is blocked.
    void showLocalNetworkRow();
    // The status line of a session that goes on, in place of what the label held: its lead
    // ("Reconnecting...", say), the tunnel's notice and, while the rules hold, that traffic
    // outside the VPN is blocked.
    void showSessionStatus();
    void applyFonts();
    void fillAboutPage();
    void showCurrentServer();
    void updateSessionTime();

    std::unique_ptr<Ui::MainDialogWindow> ui;
    StartupInfo startupInfo;
    LoginInfo loginInfo;
    LoginFlags loginFlags;
    // Created without a list; a list owns its items once they are inserted.
    QListWidgetItem *menuItemServers = nullptr;
    QListWidgetItem *menuItemProfile = nullptr;
    QListWidgetItem *menuItemSettings = nullptr;
    QListWidgetItem *menuItemAbout = nullptr;
    QListWidgetItem *menuItemHelp = nullptr;
    QListWidgetItem *menuItemLogOut = nullptr;
    QVector<ServerEntry> servers;
    ServerEntry currentServer;
    // The chart lives in the scene of graphicsViewChart, which deletes it with the view; the
    // series belong to the chart. trafficChart feeds them the session's samples.
    QtCharts::QChart *chart = nullptr;
    QtCharts::QSplineSeries *sentSeries = nullptr;
    QtCharts::QSplineSeries *receivedSeries = nullptr;
    TrafficChart *trafficChart = nullptr;
    QTimer *sessionTimer;
    QDateTime connectionStart;
    // What the tunnel said about the session that goes on, shown with it.
    QString tunnelNotice;
    QString statusLead;
    bool trafficBlocked = false;
    // The label holds why the last connect failed, until the next one.
    bool problemShown = false;
    bool blockTraffic = true;
    bool allowLocalNetwork = true;
    bool autorun;
    bool trayIcon;
    bool setDns;
    QString lastServer;
    bool needExit;
    bool sessionTimerActive;
    bool contentsBuilt = false;

    friend class MainDialogWindowInspector;
};
