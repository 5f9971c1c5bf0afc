#include "app/AppCore.h"

#include "api/NetworkManager.h"
#include "app/InstallerAddress.h"
#include "app/SettingsStore.h"
#include "app/SystemTray.h"
#include "common/Product.h"
#include "common/ResourcePaths.h"
#include "ping/Ping.h"
#include "platform/Installer.h"
#include "records/SettingsKeys.h"
#include "tunnel/Protocol.h"
#include "ui/LoginDialogWindow.h"
#include "ui/MainDialogWindow.h"
#include "ui/MessageBoxes.h"
#include "ui/NewUpdateDialogWindow.h"
#include "ui/StartupWindow.h"

#include <QAction>
#include <QDebug>
#include <QIcon>
#include <QMenu>
#include <QStringList>
#include <QTimer>

namespace {

const QString productTitle = QString::fromLatin1(harbolink::productName);
constexpr int balloonMs = 10000;
// The main window's contents are built this long after the sign-in window is shown, once that
// window has been drawn: building them earlier would hold up the first two windows.
constexpr int mainWindowBuildDelayMs = 250;

} // namespace

AppCore::AppCore(int &argc, char **argv)
    : QApplication(argc, argv)
{
    // The windows and workers have no parent: the controller owns them and deletes them itself.
    loginWindow = new LoginDialogWindow(nullptr, LoginDialogWindow::Contents::WhenNeeded);
    mainWindow = new MainDialogWindow(nullptr, MainDialogWindow::Contents::WhenNeeded);
    updateWindow = new NewUpdateDialogWindow;
    startupWindow = new StartupWindow;
    networkManager = new NetworkManager;
    ping = new Ping;
    protocol = new Protocol;

    actionShow = new QAction(tr("Show"), this);
    actionStart = new QAction(tr("Start"), this);
    actionStop = new QAction(tr("Stop"), this);
    actionExit = new QAction(tr("Exit"), this);

    trayMenu = new QMenu;
    systemTray = new QSystemTrayIcon(this);

    vpnConnected = false;
    serverChosen = false;

    wireComponents();

    emit makeStartupRequest();
    startupWindow->show();
    // The sign-in form is built while the startup request is on its way.
    QTimer::singleShot(0, loginWindow, &LoginDialogWindow::buildContents);
}

AppCore::~AppCore()
{
    delete loginWindow;
    delete startupWindow;
    delete updateWindow;
    delete networkManager;
    delete ping;
    delete protocol;
    delete actionStart;
    delete actionStop;
    delete actionExit;
    delete trayMenu;
    delete systemTray;
    delete mainWindow;
}

void AppCore::wireComponents()
{
    const auto wire = [this](QMetaObject::Connection connection) {
        if (!connection) {
            qCritical("AppCore: a connection between the components could not be made");
        }
        wiring.push_back(connection);
    };

    wire(connect(ping, &Ping::pingComplited, this, &AppCore::serverDataComplited));
    wire(connect(this, &AppCore::makeStartupRequest, networkManager, &NetworkManager::makeStartupRequest));
    wire(connect(this, &AppCore::makeLoginRequest, networkManager, &NetworkManager::makeLoginRequest));
    wire(connect(this, &AppCore::makeServerListRequest, networkManager, &NetworkManager::makeServerListRequest));
    wire(connect(loginWindow, &LoginDialogWindow::quitAction, this, &AppCore::tryToCloseLoginWindow));
    wire(connect(loginWindow, &LoginDialogWindow::makeLoginRequest, this, &AppCore::requestLogin));
    wire(connect(mainWindow, &MainDialogWindow::quitAction, this, &AppCore::tryToCloseMainWindow));
    wire(connect(mainWindow, &MainDialogWindow::serverListRequest, this, &AppCore::requestServerList));
    wire(connect(mainWindow, &MainDialogWindow::tryToConnect, this, &AppCore::tryToStartOvpn));
    wire(connect(mainWindow, &MainDialogWindow::tryToDisconect, protocol, &Protocol::tryToDisconect));
    wire(connect(mainWindow, &MainDialogWindow::saveSettingsAction, this, &AppCore::saveMainWindowSettings));
    wire(connect(mainWindow, &MainDialogWindow::currentServerChoosed, this, &AppCore::currentServerChoosed));
    wire(connect(updateWindow, &NewUpdateDialogWindow::quitAction, this, &AppCore::tryToCloseUpdateWindow));
    wire(connect(protocol, &Protocol::newTspSocketStats, mainWindow, &MainDialogWindow::newStats));
    wire(connect(protocol, &Protocol::connected, mainWindow, &MainDialogWindow::connected));
    wire(connect(protocol, &Protocol::disconnected, mainWindow, &MainDialogWindow::disconnected));
    wire(connect(protocol, &Protocol::connected, this, &AppCore::vpnStarted));
    wire(connect(protocol, &Protocol::disconnected, this, &AppCore::vpnStoped));
    wire(connect(this, &AppCore::serverDataReady, mainWindow, &MainDialogWindow::processServerList));
    wire(connect(this, &AppCore::serverListError, mainWindow, &MainDialogWindow::serverListErrorOcured));
    wire(connect(networkManager, &NetworkManager::startUpResponceFinished, this, &AppCore::processStartupReply));
    wire(connect(networkManager, &NetworkManager::loginResponceFinished, this, &AppCore::processLoginReply));
    wire(connect(networkManager, &NetworkManager::serverListResponceFinished, this, &AppCore::processServerListReply));
    wire(connect(networkManager, &NetworkManager::startupErrorOccurred, this, &AppCore::startupErrorOcurred));
    wire(connect(networkManager, &NetworkManager::loginErrorOccurred, this, &AppCore::loginErrorOccurred));
    wire(connect(networkManager, &NetworkManager::serverListErrorOccured, this, &AppCore::serverListErrorOccured));
    // The tunnel is down before the event loop ends.
    wire(connect(this, &AppCore::quitAction, protocol, &Protocol::stopNow));
    wire(connect(this, &AppCore::quitAction, this, &QCoreApplication::quit, Qt::QueuedConnection));

    // Beyond the 28: what the tunnel says of a reconnect and of a failed connect, for the window
    // and the tray.
    const bool tunnelReports =
        connect(protocol, &Protocol::reconnecting, mainWindow, &MainDialogWindow::reconnecting)
        && connect(protocol, &Protocol::reconnecting, this, &AppCore::vpnReconnecting)
        && connect(protocol, &Protocol::connectFailed, mainWindow, &MainDialogWindow::showConnectionProblem)
        && connect(protocol, &Protocol::connectFailed, this, &AppCore::vpnFailed)
        && connect(protocol, &Protocol::tunnelNotice, mainWindow, &MainDialogWindow::showTunnelNotice)
        && connect(protocol, &Protocol::trafficBlocked, mainWindow, &MainDialogWindow::showTrafficBlocked);
    if (!tunnelReports) {
        qCritical("AppCore: a connection between the components could not be made");
    }
}

QString AppCore::organization() const
{
    return startupInfo.value(QStringLiteral("corp_title"));
}

void AppCore::startupErrorOcurred()
{
    harbolink::showMessageBox(tr("Network error"), networkManager->lastError());
    emit quitAction();
}

void AppCore::loginErrorOccurred()
{
    if (dropsLoginAnswer()) {
        return;
    }
    loginAnswerAwaited = false;
    loginWindow->close();
    harbolink::showMessageBox(tr("Network error"), networkManager->lastError());
    showLoginWindow();
}

void AppCore::serverListErrorOccured()
{
    mainWindow->setBlockerMessage(networkManager->lastError());
    emit serverListError();
}

void AppCore::processStartupReply()
{
    startupInfo = networkManager->startupInfo();
    const QString domain = startupInfo.value(QStringLiteral("domain"));
    // The organisation names the settings folder, so it is given in its safe form.
    QCoreApplication::setOrganizationName(harbolink::settings::settingsOrganization(organization()));
    QCoreApplication::setOrganizationDomain(domain);
    QCoreApplication::setApplicationName(productTitle);

    startupWindow->close();

    const QString version = startupInfo.value(QStringLiteral("version"));
    if (version != QLatin1String(harbolink::ownVersion)) {
        updateWindow->setModal(true);
        updateWindow->showNewVersion(version);
        // Where the client comes as a package, the new version is found on the service's download page.
        const bool runsInstaller = updateWindow->updateRoute() == harbolink::platform::UpdateRoute::RunInstaller;
        updateWindow->setDownloadUrl(runsInstaller ? harbolink::installerAddress(domain)
                                                   : startupInfo.value(QStringLiteral("download")));
        updateWindow->exec();
    }

    showLoginWindow();
}

void AppCore::processLoginReply()
{
    if (dropsLoginAnswer()) {
        return;
    }
    loginAnswerAwaited = false;
    loginInfo = networkManager->loginInfo();
    loginFlags = networkManager->loginFlags();

    // Read before the window closes: closing clears what it captured.
    remember = loginWindow->isRememberMe();
    const QMap<QString, QString> typed = loginWindow->loginData();
    username = typed.value(QLatin1String(harbolink::keys::userName));
    password = typed.value(QLatin1String(harbolink::keys::password));

    if (remember) {
        harbolink::settings::saveLoginSettings(username, password, true, organization(), productTitle);
    } else {
        harbolink::settings::saveLoginSettings(QString(), QString(), false, organization(), productTitle);
    }

    loginWindow->close();
    autorun = harbolink::settings::loadMainWindowSetting(harbolink::settings::MainAutorun, organization(), productTitle)
                  .toBool();
    showMainWindow();
}

void AppCore::processServerListReply()
{
    serverList = networkManager->serverList();
    flagTable = networkManager->flagTable();
    measureServers();
}

void AppCore::requestLogin()
{
    const QMap<QString, QString> typed = loginWindow->loginData();
    networkManager->setCredentials(typed.value(QLatin1String(harbolink::keys::userName)),
                                   typed.value(QLatin1String(harbolink::keys::password)));
    loginAnswerAwaited = true;
    emit makeLoginRequest();
}

void AppCore::requestServerList()
{
    emit makeServerListRequest();
}

void AppCore::serverDataComplited()
{
    pingTable = ping->pingTable();
    ping->stopAndWait();
    mainWindow->setServerList(serverList);
    mainWindow->setPingTable(pingTable);
    mainWindow->setFlagTable(flagTable);
    emit serverDataReady();
}

void AppCore::tryToCloseLoginWindow(bool _needExit)
{
    // Closed while signing in: the user gave up on this sign-in. Its answer is dropped when it
    // comes (the window has forgotten what was typed, and the user asked for no main window), and
    // the close counts like one before signing in.
    const bool abandonedSignIn = loginAnswerAwaited;
    if (abandonedSignIn) {
        loginAnswerAwaited = false;
        ++loginAnswersToDrop;
        // Shown again from the tray, the window offers the form rather than the busy animation.
        loginWindow->initWindow(startupInfo, username, password, remember);
    }
    if ((_needExit || abandonedSignIn) && !keepsRunningInTray()) {
        ping->stopAndWait();
        emit quitAction();
    }
}

bool AppCore::dropsLoginAnswer()
{
    if (loginAnswersToDrop == 0) {
        return false;
    }
    --loginAnswersToDrop;
    qDebug("AppCore: the answer to a sign-in whose window was closed is dropped");
    return true;
}

void AppCore::tryToCloseMainWindow(bool _needExit)
{
    if (!_needExit) {
        // Logging out ends the tunnel, and a launch still downloading its configuration with it.
        protocol->tryToDisconect();
        showLoginWindow();
        return;
    }
    if (keepsRunningInTray()) {
        harbolink::showTrayMessage(systemTray, productTitle,
                                   QStringLiteral("%1 %2").arg(productTitle, tr("is still running...")),
                                   QSystemTrayIcon::Information, balloonMs);
        return;
    }
    ping->stopAndWait();
    emit quitAction();
}

void AppCore::tryToCloseUpdateWindow()
{
    ping->stopAndWait();
    emit quitAction();
}

void AppCore::tryToCloseApplication()
{
    ping->stopAndWait();
    emit quitAction();
}

void AppCore::saveMainWindowSettings()
{
    const QString organizationName = organization();
    const QMap<QString, bool> flags = mainWindow->settingsFlags();
    autorun = flags.value(QLatin1String(harbolink::keys::autorunSwitch), false);
    trayIcon = flags.value(QLatin1String(harbolink::keys::trayIconSwitch), false);
    setDns = flags.value(QLatin1String(harbolink::keys::dnsSwitch), false);
    protocol->setDnsEnabled(setDns);
    // Missing, blocking stays on: the safe side.
    blockTraffic = flags.value(QLatin1String(harbolink::keys::blockTrafficSwitch), true);
    allowLocalNetwork = flags.value(QLatin1String(harbolink::keys::allowLocalNetworkSwitch), true);
    protocol->setTrafficBlocking(blockTraffic, allowLocalNetwork);
    lastServer = mainWindow->lastServerHostname();
    setupTray(trayIcon);
    harbolink::settings::storeMainWindowSettings(autorun, trayIcon, setDns, lastServer, organizationName, productTitle);
    harbolink::settings::storeTrafficBlocking(blockTraffic, allowLocalNetwork, organizationName, productTitle);
}

void AppCore::tryToStartOvpn()
{
    vpnStarting = true;
    showTrayActions();
    protocol->prepareConnection(username, password, mainWindow->currentServerOvpn());
}

void AppCore::vpnStarted()
{
    // Back after a reconnect is news again; a repeated report of the same live tunnel is not.
    const bool wasUp = vpnConnected && !tunnelReconnecting;
    vpnConnected = true;
    vpnStarting = false;
    tunnelReconnecting = false;
    showTrayActions();
    if (!wasUp) {
        harbolink::showTrayMessage(systemTray, productTitle, tr("Connected to ") + mainWindow->currentServerTitle(),
                                   QSystemTrayIcon::Information, balloonMs);
    }
}

void AppCore::vpnStoped()
{
    // The tunnel also reports a stop when nothing ran (a new server choice, log-out, quitting):
    // only the end of a session or of an attempt to start one is news to the user.
    const bool wasUpOrStarting = vpnConnected || vpnStarting;
    vpnConnected = false;
    vpnStarting = false;
    tunnelReconnecting = false;
    showTrayActions();
    if (wasUpOrStarting) {
        harbolink::showTrayMessage(systemTray, productTitle, tr("Disconnected"), QSystemTrayIcon::Information,
                                   balloonMs);
    }
}

void AppCore::vpnReconnecting()
{
    if (tunnelReconnecting) {
        return;
    }
    tunnelReconnecting = true;
    showTrayActions();
    harbolink::showTrayMessage(systemTray, productTitle,
                               tr("Connection lost. Reconnecting to ") + mainWindow->currentServerTitle(),
                               QSystemTrayIcon::Warning, balloonMs);
}

void AppCore::vpnFailed(const QString &reason)
{
    // The main window shows it; out of sight, the tray says it.
    if (!mainWindow->isVisible() || mainWindow->isMinimized()) {
        harbolink::showTrayMessage(systemTray, productTitle, reason, QSystemTrayIcon::Warning, balloonMs);
    }
}

void AppCore::currentServerChoosed()
{
    serverChosen = true;
    showTrayActions();
}

void AppCore::showTrayActions()
{
    if (!serverChosen) {
        // Nothing to start yet: both greyed under their own names.
        actionStart->setText(tr("Start"));
        actionStart->setEnabled(false);
        actionStop->setText(tr("Stop"));
        actionStop->setEnabled(false);
        return;
    }
    const QString title = mainWindow->currentServerTitle();
    if (tunnelReconnecting) {
        // The tunnel is down until OpenVPN has it up again: Start greyed, saying so; Stop stays.
        actionStart->setText(tr("Reconnecting to ") + title);
        actionStart->setEnabled(false);
        actionStop->setText(tr("Stop"));
        actionStop->setEnabled(true);
    } else if (vpnStarting) {
        // Coming up: neither command until the tunnel has reported.
        actionStart->setEnabled(false);
        actionStop->setEnabled(false);
    } else if (vpnConnected) {
        actionStart->setText(tr("Connected to ") + title);
        actionStart->setEnabled(false);
        actionStop->setText(tr("Stop"));
        actionStop->setEnabled(true);
    } else {
        actionStart->setText(tr("Start"));
        actionStart->setEnabled(true);
        actionStop->setText(title);
        actionStop->setEnabled(false);
    }
}

void AppCore::trayIconDoubleClicked(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::DoubleClick) {
        showFrontWindow();
    }
}

void AppCore::showFrontWindow()
{
    QDialog *window = loginWindowActive == 1 ? static_cast<QDialog *>(loginWindow) : mainWindow;
    window->show();
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->raise();
    window->activateWindow();
}

void AppCore::bringWindowToFront()
{
    // While starting, the start-up window or the update dialog; nothing while an error of the
    // start-up request is shown, which ends the program.
    for (QWidget *window : {static_cast<QWidget *>(updateWindow), static_cast<QWidget *>(startupWindow)}) {
        if (window->isVisible()) {
            window->raise();
            window->activateWindow();
            return;
        }
    }
    if (startupInfo.isEmpty()) {
        return;
    }
    showFrontWindow();
}

bool AppCore::keepsRunningInTray() const
{
    // Without a notification area a closed window would leave a client that nobody can reach
    // (and that the instance guard keeps others from starting), so the program ends instead.
    if (trayIcon && !harbolink::systemTrayAvailable()) {
        qWarning("AppCore: the desktop has no system tray, so closing the window ends the program");
        return false;
    }
    return trayIcon;
}

void AppCore::showLoginWindow()
{
    using namespace harbolink::settings;
    loginWindowActive = 1;
    const QString organizationName = organization();
    setDns = loadMainWindowSetting(MainSetDns, organizationName, productTitle).toBool();
    protocol->setDnsEnabled(setDns);
    blockTraffic = loadMainWindowSetting(MainBlockTraffic, organizationName, productTitle).toBool();
    allowLocalNetwork = loadMainWindowSetting(MainAllowLocalNetwork, organizationName, productTitle).toBool();
    protocol->setTrafficBlocking(blockTraffic, allowLocalNetwork);
    lastServer = loadMainWindowSetting(MainLastServer, organizationName, productTitle).toString();
    trayIcon = loadMainWindowSetting(MainTrayIcon, organizationName, productTitle).toBool();
    remember = loadLoginSetting(LoginRemember, organizationName, productTitle).toBool();
    username = loadLoginSetting(LoginUserName, organizationName, productTitle).toString();
    password = loadLoginSetting(LoginPassword, organizationName, productTitle).toString();

    setupTray(trayIcon);
    loginWindow->initWindow(startupInfo, username, password, remember);
    loginWindow->show();
    QTimer::singleShot(mainWindowBuildDelayMs, mainWindow, &MainDialogWindow::buildContents);
}

void AppCore::showMainWindow()
{
    loginWindowActive = 0;
    // A new login: the window starts without a server, so the tray offers none either.
    serverChosen = false;
    setupTray(trayIcon);
    // Without a notification area the switch would only make a closed window end the program.
    mainWindow->offerTraySwitch(harbolink::systemTrayAvailable());
    mainWindow->setTrafficSwitches(blockTraffic, allowLocalNetwork);
    mainWindow->initialize(startupInfo, loginInfo, loginFlags, autorun, trayIcon, setDns, lastServer);
    mainWindow->show();
}

void AppCore::measureServers()
{
    QStringList hosts;
    hosts.reserve(serverList.size());
    for (const ServerRecord &server : qAsConst(serverList)) {
        hosts << server.value(QStringLiteral("hostname"));
    }
    ping->clearResults();
    if (hosts.isEmpty()) {
        // Nothing to measure: the main window gets the empty list at once instead of waiting.
        serverDataComplited();
        return;
    }
    ping->startPinging(hosts);
}

void AppCore::connectTray()
{
    if (trayConnected) {
        return;
    }
    trayConnected = true;
    connect(actionExit, &QAction::triggered, this, &AppCore::tryToCloseApplication);
    connect(actionStart, &QAction::triggered, this, &AppCore::tryToStartOvpn);
    connect(actionStop, &QAction::triggered, protocol, &Protocol::tryToDisconect);
    connect(
        actionShow, &QAction::triggered, actionShow, [this] { showFrontWindow(); }, Qt::DirectConnection);
    connect(systemTray, &QSystemTrayIcon::activated, this, &AppCore::trayIconDoubleClicked);
}

void AppCore::setupTray(bool enabled)
{
    trayMenu->hide();
    if (!enabled) {
        systemTray->setVisible(false);
        return;
    }
    connectTray();

    // The menu is built anew each time, so it never gathers a second separator.
    trayMenu->clear();
    trayMenu->addAction(actionShow);
    if (loginWindowActive == 1) {
        qDebug("LoginWindow");
    } else {
        qDebug("MainWindow");
        trayMenu->addAction(actionStart);
        trayMenu->addAction(actionStop);
        // Setting the tray up again changes nothing of the tunnel: no balloon.
        showTrayActions();
    }
    trayMenu->addSeparator();
    trayMenu->addAction(actionExit);

    systemTray->setIcon(QIcon(QLatin1String(harbolink::resources::logo)));
    systemTray->setToolTip(startupInfo.value(QStringLiteral("app_title")));
    systemTray->setContextMenu(trayMenu);
    systemTray->setVisible(true);
}
