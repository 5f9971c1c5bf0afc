// The Windows client in one process, as a user drives it, on a real display: the application object
// and its windows against the local VPN service (run on the Linux side and named by
// HARBOLINK_TEST_SERVICE=host:port), pings through the command interpreter, and the stand-in OpenVPN
// on its loopback management port. Its settings stay in the registry for the caller to look at.
#include "AppCoreInspector.h"
#include "AppCoreTestMain.h"
#include "PeerSkip.h"
#include "Recorder.h"
#include "ServerListCheck.h"
#include "WidgetFinder.h"
#include "records/ServiceRequest.h"
#include "tunnel/Protocol.h"
#include "ui/LoginDialogWindow.h"
#include "ui/MainDialogWindow.h"
#include "ui/MessageBoxes.h"
#include "ui/StartupWindow.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtCharts/QChartView>
#include <QtCharts/QXYSeries>
#include <QtTest>

#include <memory>

using harbolink::test::child;

namespace {

const QString runKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");

QString serviceHost()
{
    return qEnvironmentVariable("HARBOLINK_TEST_SERVICE");
}

// The management line of a configuration the stand-in recorded: "management", host, port, file.
QList<QByteArray> managementLine(const QString &recordPath)
{
    QFile file(recordPath);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QJsonObject record = QJsonDocument::fromJson(file.readAll()).object();
    const QByteArray config = QByteArray::fromBase64(record.value(QStringLiteral("config")).toString().toLatin1());
    QList<QByteArray> last;
    for (const QByteArray &line : config.split('\n')) {
        if (line.startsWith("management ")) {
            last = line.trimmed().split(' ');
        }
    }
    return last;
}

} // namespace

class TestWindowsClient : public QObject
{
    Q_OBJECT

public:
    // Before the application exists: the service the client is pointed at.
    static void prepare()
    {
        if (!serviceHost().isEmpty()) {
            harbolink::setServiceHostsForTesting(serviceHost(), serviceHost());
        }
    }

private slots:
    void initTestCase();
    void signInSeeServersConnectAndDisconnect();
    void portTakenBeforeOpenVpnFailsWithAMessage();
    void quitFromTheTrayWithTheTunnelUp();

private:
    void connectAndWaitForTraffic();

    harbolink::test::Recorder boxes;
    QTemporaryDir records;
};

void TestWindowsClient::initTestCase()
{
    if (serviceHost().isEmpty()) {
        HARBOLINK_SKIP_WITHOUT_PEER("no local service: HARBOLINK_TEST_SERVICE=host:port names the one to use");
    }
    QVERIFY(records.isValid());
    harbolink::setMessageBoxHandler([this](const QString &title, const QString &text) {
        boxes.add(QStringLiteral("box"), {title, text});
    });
    // The stand-in built for Windows, on the loopback channel that the client uses on Windows.
    ProtocolTunables tunables = AppCoreInspector::protocol()->tunables();
    QVERIFY(!tunables.relayed);
    tunables.programPath = QStringLiteral(HARBOLINK_FAKE_OPENVPN);
    AppCoreInspector::protocol()->setTunablesForTesting(tunables);
}

void TestWindowsClient::signInSeeServersConnectAndDisconnect()
{
    LoginDialogWindow *login = AppCoreInspector::loginWindow();
    MainDialogWindow *main = AppCoreInspector::mainWindow();

    // Start-up: the start-up window while the service answers, then the login window.
    QTRY_VERIFY_WITH_TIMEOUT(login->isVisible(), 30000);
    QVERIFY(!AppCoreInspector::startupWindow()->isVisible());

    // Sign in as the user would, remembering the login (a login remembered before is typed over).
    child<QLineEdit>(login, "lineEditUsername")->clear();
    child<QLineEdit>(login, "lineEditPassword")->clear();
    QTest::keyClicks(child<QLineEdit>(login, "lineEditUsername"), QStringLiteral("demo@harbolink.test"));
    QTest::keyClicks(child<QLineEdit>(login, "lineEditPassword"), QStringLiteral("harbolink"));
    child<QCheckBox>(login, "checkBoxRemeberMe")->setChecked(true);
    QTest::mouseClick(child<QPushButton>(login, "pushButtonSingIn"), Qt::LeftButton);

    // The main window with the servers, their flags and the times Windows' ping measured.
    QTRY_VERIFY_WITH_TIMEOUT(main->isVisible(), 30000);
    auto *pages = child<QStackedWidget>(main, "stackedWidgetMainWindow");
    QTRY_COMPARE_WITH_TIMEOUT(pages->currentWidget()->objectName(), QStringLiteral("pageMainFrame"), 60000);
    QVERIFY2(boxes.entries().isEmpty(), qPrintable(boxes.entries().join(QLatin1Char('\n'))));
    harbolink::test::verifyAllServersMeasured(main);
    if (QTest::currentTestFailed()) {
        return;
    }
    const QString title = main->currentServerTitle();
    QVERIFY2(title.contains(QLatin1String("/127.0.0.")), qPrintable(title));

    // Start at log-on: the user's own "Run" value, which a user without administrator rights can write.
    child<QPushButton>(main, "pushButtonEnableAutorun")->click();
    const QString value =
        QSettings(runKey, QSettings::NativeFormat).value(QCoreApplication::applicationName()).toString();
    QCOMPARE(value,
             QLatin1Char('"') + QDir::toNativeSeparators(QCoreApplication::applicationFilePath()) + QLatin1Char('"'));

    connectAndWaitForTraffic();
    QCOMPARE(AppCoreInspector::actionStart()->text(), QStringLiteral("Connected to ") + title);

    // Disconnect: OpenVPN ends, the button is the connect button again.
    auto *connectStack = child<QStackedWidget>(main, "stackedWidgetConnectProccess");
    QTest::mouseClick(child<QPushButton>(main, "pushButtonDisconect"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(connectStack->currentWidget()->objectName(), QStringLiteral("pageConnectProccess"),
                              30000);
}

void TestWindowsClient::portTakenBeforeOpenVpnFailsWithAMessage()
{
    // The service's configuration has the stand-in open its interface a moment after its start;
    // before that another program takes the port.
    MainDialogWindow *main = AppCoreInspector::mainWindow();
    const QString recordPath = records.filePath(QStringLiteral("taken.json"));
    qputenv("HARBOLINK_FAKE_OPENVPN_RECORD", QDir::toNativeSeparators(recordPath).toLocal8Bit());
    QTest::mouseClick(child<QPushButton>(main, "pushButtonConnect"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(managementLine(recordPath).size() == 4, 15000);
    qunsetenv("HARBOLINK_FAKE_OPENVPN_RECORD");
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress::LocalHost, quint16(managementLine(recordPath).at(2).toUInt())));

    auto *status = child<QLabel>(main, "labelConnectionStatus");
    QTRY_COMPARE_WITH_TIMEOUT(
        status->text(),
        QStringLiteral("OpenVPN could not open its management interface: another program holds its port."), 30000);
    auto *connectStack = child<QStackedWidget>(main, "stackedWidgetConnectProccess");
    QTRY_COMPARE_WITH_TIMEOUT(connectStack->currentWidget()->objectName(), QStringLiteral("pageConnectProccess"),
                              15000);
    QVERIFY(!AppCoreInspector::actionStart()->text().startsWith(QLatin1String("Connected")));
}

void TestWindowsClient::quitFromTheTrayWithTheTunnelUp()
{
    MainDialogWindow *main = AppCoreInspector::mainWindow();
    connectAndWaitForTraffic();
    child<QPushButton>(main, "pushButtonEnableTrayIcon")->click();
    QVERIFY(AppCoreInspector::systemTray()->isVisible());
    QSignalSpy quits(&AppCoreInspector::app(), &AppCore::quitAction);
    AppCoreInspector::actionExit()->trigger();
    QCOMPARE(quits.count(), 1);
    auto *connectStack = child<QStackedWidget>(main, "stackedWidgetConnectProccess");
    QCOMPARE(connectStack->currentWidget()->objectName(), QStringLiteral("pageConnectProccess"));
}

void TestWindowsClient::connectAndWaitForTraffic()
{
    MainDialogWindow *main = AppCoreInspector::mainWindow();
    auto *connectStack = child<QStackedWidget>(main, "stackedWidgetConnectProccess");
    QTest::mouseClick(child<QPushButton>(main, "pushButtonConnect"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(connectStack->currentWidget()->objectName(), QStringLiteral("pageDisconectProccess"),
                              60000);
    // Byte counts arrive and reach the chart.
    QTRY_VERIFY_WITH_TIMEOUT(child<QLabel>(main, "labelSent")->text().startsWith(QLatin1String("Sent: ")), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(
        child<QLabel>(main, "labelSessionTime")->text().startsWith(QLatin1String("Session time: ")), 5000);
    auto *sent = qobject_cast<QtCharts::QXYSeries *>(
        child<QtCharts::QChartView>(main, "graphicsViewChart")->chart()->series().value(0));
    QVERIFY(sent);
    QTRY_VERIFY_WITH_TIMEOUT(sent->count() > 0, 20000);
}

HARBOLINK_APPCORE_TEST_MAIN(TestWindowsClient)
#include "tst_windowsclient.moc"
