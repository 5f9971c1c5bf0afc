#pragma once
// What the flows of a signed-in session share: the loopback service with its three servers, the
// stand-in OpenVPN in place of the program, and the steps of connecting and disconnecting through
// the real windows and the tray.

#include "FlowSupport.h"
#include "ReservedPort.h"
#include "TemporaryHome.h"
#include "api/NetworkManager.h"
#include "app/SettingsStore.h"
#include "records/ServiceRequest.h"
#include "tunnel/Protocol.h"
#include "ui/LoginDialogWindow.h"
#include "ui/MainDialogWindow.h"

#include <QBuffer>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QUrl>
#include <QtTest>

using namespace harbolink::test;
using namespace harbolink::settings;

namespace {
std::unique_ptr<TestService> service;
const QString corpTitle = QStringLiteral("Harbo Networks");
const QString product = QStringLiteral("harbolink");

QByteArray flagPicture(QRgb colour)
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The first server cannot be measured (999ms); the other two answer on the loopback.
CannedReply serverListReply(int delayMs = 0)
{
    CannedReply reply = jsonReply(serversJson(
        {{QStringLiteral("Nowhere 0"), QStringLiteral("nowhere.invalid"),
          service->url(QStringLiteral("/configs/nowhere.ovpn")), service->url(QStringLiteral("/flags/missing.png"))},
         {QStringLiteral("Frankfurt 1"), QStringLiteral("127.0.0.2"),
          service->url(QStringLiteral("/configs/fra1.ovpn")), service->url(QStringLiteral("/flags/de.png"))},
         {QStringLiteral("Amsterdam 2"), QStringLiteral("127.0.0.3"),
          service->url(QStringLiteral("/configs/ams2.ovpn")), service->url(QStringLiteral("/flags/nl.png"))}}));
    reply.delayMs = delayMs;
    return reply;
}

// A configuration for the stand-in OpenVPN: it reports byte counts five times a second. The client
// adds the management line of its own.
QByteArray configuration(const QByteArray &remote)
{
    return "client\ndev tun\nremote " + remote + " 1194\n#fake bytecount-interval-ms 200\n";
}
} // namespace

// The base of a flow test class: one application object per executable, the tunnel run by the
// stand-in OpenVPN. A class calls prepare() before the application exists (through
// HARBOLINK_APPCORE_TEST_MAIN) and useStandInOpenVpn() once it does.
class SessionFlowTest : public QObject
{
    Q_OBJECT

public:
    static void prepare()
    {
        QDir::setCurrent(useTemporaryHome());
        service = std::make_unique<TestService>();
        service->setReply("GET", "/v1/startup", jsonReply(startupJson(QStringLiteral("1.0.0"))));
        service->setReply("POST", "/v1/login", jsonReply(loginJson(true, true)));
        service->setReply("POST", "/v1/servers", serverListReply());
        CannedReply flag;
        flag.contentType = "image/png";
        flag.body = flagPicture(qRgb(200, 0, 0));
        service->setReply("GET", "/flags/de.png", flag);
        flag.body = flagPicture(qRgb(0, 0, 200));
        service->setReply("GET", "/flags/nl.png", flag);
        CannedReply config;
        config.contentType = "text/plain";
        for (const auto &[path, remote] :
             {std::pair{"/configs/nowhere.ovpn", "127.0.0.1"}, std::pair{"/configs/fra1.ovpn", "127.0.0.2"},
              std::pair{"/configs/ams2.ovpn", "127.0.0.3"}}) {
            config.body = configuration(remote);
            service->setReply("GET", path, config);
        }
        harbolink::setServiceHostsForTesting(service->host(), service->host());
    }

protected:
    static LoginDialogWindow *loginWindow() { return AppCoreInspector::loginWindow(); }
    static MainDialogWindow *mainWindow() { return AppCoreInspector::mainWindow(); }
    static QTableWidget *serverTable() { return child<QTableWidget>(mainWindow(), "tableWidgetAllServers"); }
    static int pingValue(const QString &text) { return text.split(QStringLiteral("ms")).value(0).toInt(); }

    void useStandInOpenVpn()
    {
        recorder.attach();
        ProtocolTunables tunables = AppCoreInspector::protocol()->tunables();
        tunables.programPath = QStringLiteral(HARBOLINK_FAKE_OPENVPN);
        // The stand-in is started directly, with the management socket in the test's home.
        tunables.managementSocketPath = QDir::current().filePath(QStringLiteral("management"));
        tunables.workingDirectory = QDir::currentPath();
        tunables.relayed = false;
        tunables.managementAttemptTimeoutMs = 5000;
        tunables.managementRetryPauseMs = 100;
        tunables.processStartTimeoutMs = 10000;
        tunables.stopGraceMs = 2000;
        AppCoreInspector::protocol()->setTunablesForTesting(tunables);
    }

    static QString rowTitle(int row)
    {
        static const QStringList names{QStringLiteral("Nowhere 0"), QStringLiteral("Frankfurt 1"),
                                       QStringLiteral("Amsterdam 2")};
        static const QStringList hosts{QStringLiteral("nowhere.invalid"), QStringLiteral("127.0.0.2"),
                                       QStringLiteral("127.0.0.3")};
        return names.value(row) + QLatin1Char('/') + hosts.value(row);
    }

    bool connectTunnel(const std::function<void()> &start)
    {
        const QString title = mainWindow()->currentServerTitle();
        const int balloons = recorder.balloons().size();
        start();
        return QTest::qWaitFor(
            [&] {
                return recorder.balloons().size() > balloons
                       && recorder.balloons().last().text == QStringLiteral("Connected to ") + title;
            },
            20000);
    }

    bool disconnectTunnel(const std::function<void()> &stop)
    {
        const int balloons = recorder.balloons().size();
        stop();
        return QTest::qWaitFor(
            [&] {
                return recorder.balloons().size() > balloons
                       && recorder.balloons().last().text == QStringLiteral("Disconnected");
            },
            20000);
    }

    FlowRecorder recorder;
};

namespace {

// Serves the current server's configuration with these lines after the usual ones.
inline void serveCurrentConfiguration(const QByteArray &extra)
{
    CannedReply config;
    config.contentType = "text/plain";
    config.body = configuration("127.0.0.2") + extra;
    service->setReply("GET", QUrl(AppCoreInspector::mainWindow()->currentServerOvpn()).path().toLatin1(), config);
}

inline QString connectionStatus()
{
    return child<QLabel>(AppCoreInspector::mainWindow(), "labelConnectionStatus")->text();
}

} // namespace
