/*
 * Runs the main window after sign-in: a side menu that switches between the servers, settings and
 * about pages or opens web pages, a server table with a current-server panel, and a traffic chart.
 * The form, menu items and chart are built lazily by buildContents, which initialize, setVisible
 * and the methods that touch the form call first, so any of them may come first. A session goes
 * through initialize, which shows a loading page and asks for the server list, then setServerList,
 * setPingTable and setFlagTable, then processServerList, which fills the table and picks the
 * current server. Closing, Escape and the two log-out controls only hide the window and hand the
 * decision to the controller through quitAction, with needExit telling a log-out from a plain
 * close.
 */
#include "ui/MainDialogWindow.h"

#include "common/Product.h"
#include "common/ResourcePaths.h"
#include "ui/AppFont.h"
#include "ui/TrafficChart.h"
#include "ui/WindowHelpers.h"

#include "ui_MainDialogWindow.h"

#include <QBrush>
#include <QCloseEvent>
#include <QFile>
#include <QFont>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidgetItem>
#include <QPixmap>
#include <QTableWidgetItem>
#include <QTimer>
#include <QtCharts/QChart>
#include <QtCharts/QSplineSeries>

#include <iterator>

using namespace QtCharts;

namespace {

// Size hint of every menu row, including the Log out row in its own list; both lists draw icons at
// menuIconSize.
const QSize menuItemSize(150, 48);
const QSize menuIconSize(32, 32);
constexpr int serverRowHeight = 48;

using namespace harbolink::resources;
using harbolink::ui::openLink;

// The untranslated texts of the two menu rows that open web pages.
const char helpText[] = QT_TRANSLATE_NOOP("MainDialogWindow", "Help");
const char profileText[] = QT_TRANSLATE_NOOP("MainDialogWindow", "My profile");

// The href is only a marker: on_labelAboutDomain_linkActivated ignores it and opens the domain
// from the startup info, while %1 takes the HTML-escaped domain as the visible text.
const char domainLinkTemplate[] =
    "<html><head/><body><p align=\"left\"><a href=\"#domain_link\"><span style=\" text-decoration: underline; "
    "color:#0000ff;\">%1</span></a></p></body></html>";

const char serverTableStyle[] = "QTableWidget::item{border-bottom: 1px dotted black;}QTableWidget::item:selected{"
                                "background-color: #eaf3f6;color: black;border-bottom: 1px dotted black;}";

QFont labelFont(int pointSize)
{
    return harbolink::ui::appFont(pointSize, 1);
}

} // namespace

MainDialogWindow::MainDialogWindow(QWidget *parent)
    : MainDialogWindow(parent, Contents::AtConstruction)
{
}

MainDialogWindow::MainDialogWindow(QWidget *parent, Contents contents)
    : QDialog(parent)
    , ui(std::make_unique<Ui::MainDialogWindow>())
{
    sessionTimer = new QTimer(this);
    autorun = false;
    trayIcon = false;
    setDns = false;
    sessionTimerActive = false;
    // A plain close asks the controller to quit; initialize sets this back to true when it
    // requests the server list, and the log-out button and Log out row set it to false just before
    // closing.
    needExit = true;
    connect(sessionTimer, &QTimer::timeout, this, &MainDialogWindow::updateSessionTime);

    if (contents == Contents::AtConstruction) {
        buildContents();
    }
}

MainDialogWindow::~MainDialogWindow()
{
    // Until initialize() has put them into their lists, the menu items belong to nobody else.
    for (QListWidgetItem *item :
         {menuItemServers, menuItemProfile, menuItemSettings, menuItemAbout, menuItemHelp, menuItemLogOut}) {
        if (item && !item->listWidget()) {
            delete item;
        }
    }
}

// The form and the chart take longer to build than everything else the client does before its
// first window: the application builds them once the sign-in window is up.
void MainDialogWindow::buildContents()
{
    if (contentsBuilt) {
        return;
    }
    contentsBuilt = true;
    // setupUi must run before anything below, because the menu lists and the chart view handed to
    // TrafficChart belong to the generated form.
    ui->setupUi(this);

    // The items stay detached until createMenuItems adds them, and the destructor relies on that
    // to decide which ones it must delete itself.
    menuItemServers = new QListWidgetItem;
    menuItemProfile = new QListWidgetItem;
    menuItemSettings = new QListWidgetItem;
    menuItemAbout = new QListWidgetItem;
    menuItemHelp = new QListWidgetItem;
    menuItemLogOut = new QListWidgetItem;
    chart = new QChart;
    // Series for sent and received traffic, parented to the window and handed with the chart to
    // TrafficChart.
    sentSeries = new QSplineSeries(this);
    receivedSeries = new QSplineSeries(this);

    chart->setTitle(tr("Connection Details"));
    trafficChart = new TrafficChart(ui->graphicsViewChart, chart, sentSeries, receivedSeries, this);
}

void MainDialogWindow::setVisible(bool visible)
{
    if (visible) {
        buildContents();
    }
    QDialog::setVisible(visible);
}

void MainDialogWindow::initialize(const StartupInfo &startupInfo, const LoginInfo &loginInfo,
                                  const LoginFlags &loginFlags, bool autorun, bool trayIcon, bool setDns,
                                  const QString &lastServer)
{
    // Each call re-applies the whole view: buildContents returns at once after the first time, and
    // createMenuItems re-labels rows already in their lists instead of adding them again.
    buildContents();
    this->startupInfo = startupInfo;
    this->loginInfo = loginInfo;
    this->loginFlags = loginFlags;
    this->autorun = autorun;
    this->trayIcon = trayIcon;
    this->setDns = setDns;
    this->lastServer = lastServer;

    setupView();
    fillAboutPage();

    ui->labelCurrentServerName->setText(tr("Please chose\nserver first"));
    harbolink::ui::fitTextToLabel(ui->labelCurrentServerName, labelFont(12));
    ui->labelCurrentServerPing->clear();
    ui->labelCurrentServerFlag->setPixmap(QPixmap());
    // Nothing of the previous session's server is left to connect to or to remember.
    currentServer = ServerEntry();

    // A missing flag counts as false. Only with both flags set is the server list requested;
    // otherwise the blocker page shows the service's message and the window waits there.
    if (loginFlags.value(QStringLiteral("login"), false) && loginFlags.value(QStringLiteral("connection"), false)) {
        needExit = true;
        emit serverListRequest();
    } else {
        ui->stackedWidgetMainWindow->setCurrentWidget(ui->pageBlockerFrame);
        ui->labelBlockerMessage->setText(loginInfo.value(QStringLiteral("message")));
    }
}

void MainDialogWindow::setupView()
{
    setWindowTitle(startupInfo.value(QStringLiteral("app_title")));
    setWindowFlags(Qt::Window);
    setWindowIcon(QIcon(QLatin1String(logo)));

    // A stylesheet that cannot be opened leaves the window with its current style, and no error is
    // reported.
    QFile styleSheetFile(QString::fromLatin1(styleSheetPath));
    if (styleSheetFile.open(QIODevice::ReadOnly | QIODevice::Text)) {
        setStyleSheet(QString::fromUtf8(styleSheetFile.readAll()));
    }

    ui->listWidgetMenuItems->setSelectionMode(QAbstractItemView::SingleSelection);
    ui->listWidgetMenuItems->setIconSize(menuIconSize);

    QTableWidget *table = ui->tableWidgetAllServers;
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Column 0 holds the flag, 1 the server name and 2 the ping, as processServerList fills them.
    table->setColumnCount(3);
    table->horizontalHeader()->hide();
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(serverRowHeight);
    table->setStyleSheet(QLatin1String(serverTableStyle));
    // Server names are shown whole on one line; the ping column takes the rest of the width.
    table->setWordWrap(false);
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);

    ui->tabWidgetServers->setCurrentWidget(ui->tabCurrentServer);
    ui->listWidgetLogOut->setSelectionMode(QAbstractItemView::SingleSelection);
    ui->listWidgetLogOut->setIconSize(menuIconSize);
    ui->labelHostNameCountry->setAttribute(Qt::WA_TranslucentBackground);

    createMenuItems();
    // The Servers row is the one highlighted when the window opens; Log out is not selected.
    if (ui->listWidgetMenuItems->currentRow() == 0) {
        ui->listWidgetMenuItems->setCurrentRow(0);
        on_listWidgetMenuItems_currentRowChanged(0);
    } else {
        ui->listWidgetMenuItems->setCurrentRow(0);
    }
    // Clearing both the current item and the selection leaves the Log out row unhighlighted, even
    // after an earlier log-out selected it.
    ui->listWidgetLogOut->setCurrentItem(nullptr);
    ui->listWidgetLogOut->clearSelection();

    // The loading page stays up until processServerList shows the main frame or
    // serverListErrorOcured shows the blocker page.
    ui->stackedWidgetMainWindow->setCurrentWidget(ui->pageLoadMetadata);

    ui->pushButtonConnect->setEnabled(false);
    ui->stackedWidgetConnectProccess->setCurrentWidget(ui->pageConnectProccess);
    ui->stackedWidgetConnectedState->setCurrentWidget(ui->pageDisconected);

    showSwitches();
    applyFonts();
}

void MainDialogWindow::createMenuItems()
{
    struct MenuRow {
        QListWidgetItem *item;
        QListWidget *list;
        const char *text;
        const char *icon;
    };
    // This order is the order of the menu: resetMenuIcons and
    // on_listWidgetMenuItems_currentRowChanged look rows up by position, so all three lists must
    // keep Servers, Settings, About, My profile, Help in the same order.
    const MenuRow rows[] = {
        {menuItemServers, ui->listWidgetMenuItems, QT_TR_NOOP("Servers"), serversIcon},
        {menuItemSettings, ui->listWidgetMenuItems, QT_TR_NOOP("Settings"), settingsIcon},
        {menuItemAbout, ui->listWidgetMenuItems, QT_TR_NOOP("About"), aboutIcon},
        {menuItemProfile, ui->listWidgetMenuItems, profileText, profileIcon},
        {menuItemHelp, ui->listWidgetMenuItems, helpText, helpIcon},
        {menuItemLogOut, ui->listWidgetLogOut, QT_TR_NOOP("Log out"), logOutIcon},
    };
    for (const MenuRow &row : rows) {
        row.item->setSizeHint(menuItemSize);
        // tr() translates the QT_TR_NOOP texts and also the two QT_TRANSLATE_NOOP ones, since
        // those were marked in the same MainDialogWindow context.
        row.item->setText(tr(row.text));
        row.item->setIcon(QIcon(QLatin1String(row.icon)));
        // Only detached items are added, so a repeated call re-labels the existing rows instead of
        // adding them a second time.
        if (!row.item->listWidget()) {
            row.list->addItem(row.item);
        }
    }
}

void MainDialogWindow::resetMenuIcons()
{
    // Inactive icons by row position, matching the order in which createMenuItems adds the rows; a
    // row that is missing is skipped.
    const char *const menuIcons[] = {serversIcon, settingsIcon, aboutIcon, profileIcon, helpIcon};
    for (int row = 0; row < int(std::size(menuIcons)); ++row) {
        if (QListWidgetItem *item = ui->listWidgetMenuItems->item(row)) {
            item->setIcon(QIcon(QLatin1String(menuIcons[row])));
        }
    }
    if (QListWidgetItem *item = ui->listWidgetLogOut->item(0)) {
        item->setIcon(QIcon(QLatin1String(logOutIcon)));
    }
}

void MainDialogWindow::applyFonts()
{
    harbolink::ui::registerAppFont();

    const QFont font = labelFont(12);
    const QList<QWidget *> widgets = {
        ui->labelSent,
        ui->labelReceived,
        ui->labelAboutDomain,
        ui->labelSessionTime,
        ui->labelAboutAppName,
        ui->labelLoadMetadata,
        ui->labelCurrentServerName,
        ui->labelCurrentServerPing,
        ui->labelAboutCorpTitle,
        ui->labelBlockerMessage,
        ui->labelAboutAppVersion,
        ui->labelHostNameCountry,
        ui->labelStatusDisconected,
        ui->labelSetDNS,
        ui->pushButtonLogOut,
        ui->labelAutorun,
        ui->labelTrayIcon,
        ui->labelBlockTraffic,
        ui->labelAllowLocalNetwork,
        ui->tabWidgetAbout,
        ui->tabWidgetServers,
        ui->tabWidgetSettings,
        ui->tableWidgetAllServers,
        ui->listWidgetLogOut,
        ui->listWidgetMenuItems,
    };
    for (QWidget *widget : widgets) {
        widget->setFont(font);
    }
    ui->graphicsViewChart->setFont(labelFont(8));
}

void MainDialogWindow::fillAboutPage()
{
    const QString appTitle = startupInfo.value(QStringLiteral("app_title"));
    ui->labelAppLogoName->setText(appTitle);
    // The domain comes from the service: it is shown as text, never read as markup.
    ui->labelAboutDomain->setText(
        QString::fromLatin1(domainLinkTemplate).arg(startupInfo.value(QStringLiteral("domain")).toHtmlEscaped()));
    ui->labelAboutAppName->setText(appTitle);
    ui->labelAboutCorpTitle->setText(startupInfo.value(QStringLiteral("corp_title")));
    ui->labelAboutAppVersion->setText(tr("Application version: %1").arg(QLatin1String(harbolink::ownVersion)));
}

void MainDialogWindow::setServerList(const ServerList &serverList)
{
    buildContents();
    // The list is rebuilt from scratch, so pings and flags set earlier are lost: setPingTable and
    // setFlagTable must come after this call.
    servers.clear();
    servers.reserve(serverList.size());
    for (const ServerRecord &record : serverList) {
        servers.append(serverEntry(record));
    }
    // Only the row count is set here; the rows get their items in processServerList, and shrinking
    // the count drops the table's surplus rows.
    ui->tableWidgetAllServers->setRowCount(servers.size());
}

void MainDialogWindow::setPingTable(const PingTable &pingTable)
{
    for (ServerEntry &entry : servers) {
        entry.ping = pingTable.value(entry.hostname);
    }
}

void MainDialogWindow::setFlagTable(const FlagTable &flagTable)
{
    for (ServerEntry &entry : servers) {
        entry.flag = flagTable.value(entry.hostname);
    }
}

void MainDialogWindow::setBlockerMessage(const QString &text)
{
    buildContents();
    ui->labelBlockerMessage->setText(text);
}

QString MainDialogWindow::lastServerHostname() const
{
    return lastServer;
}

QString MainDialogWindow::currentServerTitle() const
{
    return currentServer.name + QLatin1Char('/') + currentServer.hostname;
}

QString MainDialogWindow::currentServerOvpn() const
{
    return currentServer.ovpn;
}

void MainDialogWindow::processServerList()
{
    buildContents();
    QTableWidget *table = ui->tableWidgetAllServers;
    int bestRow = -1;
    // Starting at 999 means only a server rated below 999 can become the best, and the strict
    // comparison keeps the earlier row on a tie: values 120, 45, 45 pick row 1.
    int bestValue = 999;
    for (int i = 0; i < servers.size(); ++i) {
        const ServerEntry &entry = servers.at(i);
        const int value = pingValue(entry.ping);

        auto *flagItem = new QTableWidgetItem;
        const QPixmap flag = flagPicture(entry.flag);
        if (!flag.isNull()) {
            flagItem->setData(Qt::DecorationRole, flag);
        }
        auto *nameItem = new QTableWidgetItem(entry.name);
        nameItem->setForeground(QBrush(Qt::black));
        nameItem->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        auto *pingItem = new QTableWidgetItem(entry.ping);
        pingItem->setForeground(QBrush(pingColor(value)));
        pingItem->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);

        // The table owns its items from here on.
        table->setItem(i, 1, nameItem);
        table->setItem(i, 2, pingItem);
        table->setItem(i, 0, flagItem);

        if (value < bestValue) {
            bestRow = i;
            bestValue = value;
        }
    }

    bool remembered = false;
    if (!lastServer.isEmpty()) {
        // The loop does not stop at a match: with a hostname listed twice, the later entry becomes
        // current, and showCurrentServer runs once for each match.
        for (const ServerEntry &entry : qAsConst(servers)) {
            if (entry.hostname == lastServer) {
                currentServer = entry;
                showCurrentServer();
                remembered = true;
            }
        }
    }
    if (!remembered && !servers.isEmpty()) {
        // Else the fastest server; where none answered (ICMP is often blocked) the first one, with
        // its "999ms": a server that did not answer a ping may well take a tunnel.
        currentServer = servers.at(bestRow >= 0 ? bestRow : 0);
        // A remembered hostname that is missing from the list stays remembered here, and only an
        // empty one takes the chosen server's; closeEvent later replaces it with the server shown.
        if (lastServer.isEmpty()) {
            lastServer = currentServer.hostname;
        }
        showCurrentServer();
    }

    // With an empty list, the main frame keeps the placeholder text and Connect stays disabled.
    ui->stackedWidgetMainWindow->setCurrentWidget(ui->pageMainFrame);
}

void MainDialogWindow::serverListErrorOcured()
{
    buildContents();
    ui->stackedWidgetMainWindow->setCurrentWidget(ui->pageBlockerFrame);
}

void MainDialogWindow::showCurrentServer()
{
    ui->labelCurrentServerFlag->setPixmap(flagPicture(currentServer.flag));
    ui->labelCurrentServerName->setText(currentServer.name + QLatin1Char('\n') + currentServer.hostname);
    harbolink::ui::fitTextToLabel(ui->labelCurrentServerName, labelFont(12));
    ui->labelCurrentServerPing->setText(currentServer.ping);
    ui->labelCurrentServerPing->setStyleSheet(pingLabelStyle(pingValue(currentServer.ping)));
    ui->tabWidgetServers->setCurrentWidget(ui->tabCurrentServer);
    // Connect is enabled and currentServerChoosed is emitted on every call, including each
    // remembered match in processServerList.
    ui->pushButtonConnect->setEnabled(true);
    emit currentServerChoosed();
}

void MainDialogWindow::on_tableWidgetAllServers_cellDoubleClicked(int row, int column)
{
    Q_UNUSED(column)
    if (row < 0 || row >= servers.size()) {
        return;
    }
    currentServer = servers.at(row);
    showCurrentServer();
    // tryToDisconect is emitted after the new server is shown, so its listener already sees the
    // new current server.
    emit tryToDisconect();
}

void MainDialogWindow::on_listWidgetMenuItems_currentRowChanged(int currentRow)
{
    struct PageRow {
        const char *activeIcon;
        QWidget *page; // null: the row opens a web page and the shown page stays
    };
    const PageRow rows[] = {{serversActiveIcon, ui->pageServers},
                            {settingsActiveIcon, ui->pageSettings},
                            {aboutActiveIcon, ui->pageAbout},
                            {profileActiveIcon, nullptr},
                            {helpActiveIcon, nullptr}};
    // Rows out of range, such as -1 when the list loses its current item, change nothing.
    if (currentRow < 0 || currentRow >= int(std::size(rows))) {
        return;
    }
    resetMenuIcons();
    if (QListWidgetItem *item = ui->listWidgetMenuItems->item(currentRow)) {
        item->setIcon(QIcon(QLatin1String(rows[currentRow].activeIcon)));
    }
    // Rows without a page (My profile, Help) still get their active icon; their web page opens
    // from on_listWidgetMenuItems_itemClicked instead, which also runs on a click on the row that
    // is already current.
    if (rows[currentRow].page) {
        ui->stackedWidgetMainFrame->setCurrentWidget(rows[currentRow].page);
    }
}

void MainDialogWindow::on_listWidgetMenuItems_itemClicked(QListWidgetItem *item)
{
    const QString text = item->text();
    if (text == QLatin1String(helpText)) {
        openLink(startupInfo.value(QStringLiteral("support")));
    } else if (text == QLatin1String(profileText)) {
        openLink(startupInfo.value(QStringLiteral("account")));
    }
}

void MainDialogWindow::on_labelAboutDomain_linkActivated(QString link)
{
    Q_UNUSED(link)
    openLink(startupInfo.value(QStringLiteral("domain")));
}

void MainDialogWindow::on_pushButtonLogOut_clicked()
{
    // close() runs closeEvent, which emits quitAction(false), marking a log-out rather than a
    // quit.
    needExit = false;
    close();
}

void MainDialogWindow::on_listWidgetLogOut_itemClicked(QListWidgetItem *item)
{
    Q_UNUSED(item)
    resetMenuIcons();
    if (QListWidgetItem *logOut = ui->listWidgetLogOut->item(0)) {
        logOut->setIcon(QIcon(QLatin1String(logOutActiveIcon)));
    }
    // tryToDisconect goes out before close(), so the disconnect request comes before
    // saveSettingsAction and quitAction(false).
    needExit = false;
    emit tryToDisconect();
    close();
}

void MainDialogWindow::closeEvent(QCloseEvent *event)
{
    // Closing only hides the window; the controller decides what happens next.
    event->ignore();
    // With no server chosen (no list yet, a blocked account) the remembered one stays.
    if (!currentServer.hostname.isEmpty()) {
        // This is updated before saveSettingsAction, so a listener saving settings on that signal
        // finds the shown server's hostname through lastServerHostname.
        lastServer = currentServer.hostname;
    }
    emit saveSettingsAction();
    hide();
    emit quitAction(needExit);
}

void MainDialogWindow::keyPressEvent(QKeyEvent *event)
{
    // Escape would reject the dialog: hidden without a word to the controller, the client would
    // run on unseen with the tunnel up. It closes the window like its close button.
    if (harbolink::ui::closeOnEscape(this, event)) {
        return;
    }
    // The side menu's lists leave Return and Enter to the window: on a menu row they do what a
    // click does (the arrow keys already switch the pages).
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Keypad Enter carries KeypadModifier, which is masked off here so it counts like Return;
    // Return with Shift, Ctrl or Alt is left to QDialog.
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (ui->listWidgetMenuItems->hasFocus() && ui->listWidgetMenuItems->currentItem()) {
            event->accept();
            on_listWidgetMenuItems_itemClicked(ui->listWidgetMenuItems->currentItem());
            return;
        }
        if (ui->listWidgetLogOut->hasFocus() && ui->listWidgetLogOut->currentItem()) {
            event->accept();
            on_listWidgetLogOut_itemClicked(ui->listWidgetLogOut->currentItem());
            return;
        }
    }
    // Other keys, and Return or Enter anywhere else, get QDialog's own handling, which can press a
    // default button.
    QDialog::keyPressEvent(event);
}

void MainDialogWindow::serverErrorOcured(QString message)
{
    emit reportRequest(currentServer.hostname, message);
}
