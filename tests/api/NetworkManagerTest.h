#pragma once
// What the service API client's tests share: a real HTTPS service on loopback, a plain-HTTP one,
// canned replies and pictures, and the fixture that sets them up before each test.

#include "ServiceReplies.h"
#include "TestPaths.h"
#include "TestService.h"

#include "api/ApiConstants.h"
#include "api/NetworkManager.h"
#include "common/ResourcePaths.h"
#include "records/ServiceRequest.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using harbolink::test::CannedReply;
using harbolink::test::RecordedRequest;
using harbolink::test::serversJson;
using harbolink::test::ServerSpec;
using harbolink::test::TestService;

// Reaches the access manager of the client to see which replies it still holds.
class NetworkManagerInspector
{
public:
    static int heldReplies(const NetworkManager &manager)
    {
        return manager.accessManager->findChildren<QNetworkReply *>().size();
    }
};

// Answers every request on a loopback port in plain HTTP, with a picture.
class PlainHttpServer : public QObject
{
public:
    PlainHttpServer()
    {
        server.listen(QHostAddress::LocalHost);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->readAll().contains("\r\n\r\n")) {
                        return; // the request of this test fits in one read; a longer one is not answered
                    }
                    ++requests;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n"
                                  "Content-Length: "
                                  + QByteArray::number(picture.size()) + "\r\n\r\n" + picture);
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path);
    }

    QByteArray picture;
    int requests = 0;

private:
    QTcpServer server;
};

namespace networkmanagertest {

enum class Call { Startup, Login, ServerList, Report };
enum class FlagOutcome { Decoded, Fallback, Null };

const QString plainEmail = QStringLiteral("user@example.com");
const QString plainPassword = QStringLiteral("secret");
const QByteArray networkError = "Network error. Try again later.";
const QByteArray serviceUnavailable = "Service unaviable. Try again later.";

inline CannedReply canned(int status, const QByteArray &body, const QByteArray &contentType = "application/json",
                          int delayMs = 0)
{
    CannedReply reply;
    reply.status = status;
    reply.body = body;
    reply.contentType = contentType;
    reply.delayMs = delayMs;
    return reply;
}

inline QByteArray png(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A picture whose header claims a size that its data never fills.
inline QByteArray pngClaiming(quint32 width, quint32 height)
{
    QByteArray bytes = png(1, 1);
    // The IHDR chunk follows the 8-byte signature: length, type, width, height, 5 more bytes, CRC.
    for (int i = 0; i < 4; ++i) {
        bytes[16 + i] = char(width >> (24 - 8 * i));
        bytes[20 + i] = char(height >> (24 - 8 * i));
    }
    quint32 crc = 0xffffffffu;
    for (int i = 12; i < 29; ++i) {
        crc ^= quint8(bytes[i]);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
    }
    crc ^= 0xffffffffu;
    for (int i = 0; i < 4; ++i) {
        bytes[29 + i] = char(crc >> (24 - 8 * i));
    }
    return bytes;
}

// A picture followed by padding up to size bytes, which decoders ignore.
inline QByteArray paddedPng(int size)
{
    QByteArray bytes = png(20, 10);
    bytes.append(QByteArray(size - bytes.size(), '\0'));
    return bytes;
}

inline bool sameImage(const QPixmap &picture, const QImage &image)
{
    return picture.toImage().convertToFormat(QImage::Format_ARGB32) == image.convertToFormat(QImage::Format_ARGB32);
}

inline QImage fallbackImage()
{
    return QImage(QString::fromLatin1(harbolink::resources::fallbackFlag));
}

// A server of a list reply.
inline ServerSpec server(const QString &hostName, const QString &image)
{
    ServerSpec entry;
    entry.name = hostName.toUpper();
    entry.hostname = hostName;
    entry.ovpn = "https://files.example/" + hostName + ".ovpn";
    entry.crt = "https://files.example/" + hostName + ".crt";
    entry.image = image;
    entry.latitude = "50.11";
    entry.longitude = "8.68";
    return entry;
}

inline ServerRecord record(const QString &name, const QString &hostName, const QString &countryCode,
                           const QString &country, const QString &latitude, const QString &longitude,
                           const QString &ovpn, const QString &crt, const QString &image)
{
    return ServerRecord{{"name", name},       {"hostname", hostName}, {"country_code", countryCode},
                        {"country", country}, {"latitude", latitude}, {"longitude", longitude},
                        {"ovpn", ovpn},       {"crt", crt},           {"image", image}};
}

inline ServerRecord emptyRecord()
{
    return record({}, {}, {}, {}, {}, {}, {}, {}, {});
}

inline StartupInfo startupInfo(const QString &appTitle, const QString &corpTitle, const QString &version,
                               const QString &domain, const QString &account, const QString &signup,
                               const QString &support, const QString &forgot, const QString &download)
{
    return StartupInfo{{"app_title", appTitle}, {"corp_title", corpTitle},   {"version", version},
                       {"domain", domain},      {"account", account},        {"signup", signup},
                       {"support", support},    {"forgot_password", forgot}, {"download", download}};
}

const QByteArray fullStartup =
    R"({"app_title":"Harbo","corp_title":"Harbo Ltd","version":"1.2.0","links":{"domain":"https://www2.harbo.test",)"
    R"("account":"/account","signup":"/signup","support":"/support","forgot_password":"/forgot","download":"/get"}})";

inline StartupInfo fullStartupInfo()
{
    return startupInfo("Harbo", "Harbo Ltd", "1.2.0", "https://www2.harbo.test", "https://www2.harbo.test/account",
                       "https://www2.harbo.test/signup", "https://www2.harbo.test/support",
                       "https://www2.harbo.test/forgot", "https://www2.harbo.test/get");
}

// What a service that decodes its query as a form sees: '+' is a space, %XX a byte.
inline QList<QPair<QString, QString>> formDecoded(const QByteArray &query)
{
    QList<QPair<QString, QString>> items;
    for (const QByteArray &pair : query.split('&')) {
        const int equals = pair.indexOf('=');
        const auto decode = [](QByteArray part) {
            return QString::fromUtf8(QByteArray::fromPercentEncoding(part.replace('+', ' ')));
        };
        items.append({decode(pair.left(equals)), decode(pair.mid(equals + 1))});
    }
    return items;
}

// The client's six signals.
struct Spies {
    explicit Spies(NetworkManager *manager)
        : loginFinished(manager, &NetworkManager::loginResponceFinished)
        , listFinished(manager, &NetworkManager::serverListResponceFinished)
        , startupFinished(manager, &NetworkManager::startUpResponceFinished)
        , loginError(manager, &NetworkManager::loginErrorOccurred)
        , listError(manager, &NetworkManager::serverListErrorOccured)
        , startupError(manager, &NetworkManager::startupErrorOccurred)
    {
    }
    int total() const
    {
        return loginFinished.count() + listFinished.count() + startupFinished.count() + loginError.count()
               + listError.count() + startupError.count();
    }

    QSignalSpy loginFinished;
    QSignalSpy listFinished;
    QSignalSpy startupFinished;
    QSignalSpy loginError;
    QSignalSpy listError;
    QSignalSpy startupError;
};

} // namespace networkmanagertest

using namespace networkmanagertest;

Q_DECLARE_METATYPE(Call)
Q_DECLARE_METATYPE(FlagOutcome)

// The fixture of the tests of the service API client: the services they talk to.
class NetworkManagerTest : public QObject
{
    Q_OBJECT

protected slots:
    void initTestCase();
    void init();

protected:
    // Sends one request of the given kind with the stored plain credentials.
    static void call(NetworkManager &manager, Call kind);
    // Serves a list with the given reply and waits for the client to complete it.
    void loadList(NetworkManager &manager, Spies &spies, const QByteArray &body);
    // The requests the service received for a path, in order.
    QList<RecordedRequest> requestsTo(const QByteArray &path) const;

    std::unique_ptr<TestService> service;
    std::unique_ptr<TestService> untrusted; // a certificate of a CA the client does not know
    QString refusedHost;                    // nothing listens there
    std::unique_ptr<PlainHttpServer> plainHttp;
    QTemporaryDir otherPki;
};

inline void NetworkManagerTest::initTestCase()
{
    // Else a fallback flag could not be told from a null one.
    QVERIFY(!fallbackImage().isNull());
    service = std::make_unique<TestService>();

    QVERIFY(otherPki.isValid());
    QProcess pki;
    pki.start(QStringLiteral("bash"),
              {harbolink::test::sourceDir() + QStringLiteral("/scripts/make-pki.sh"), otherPki.path()});
    QVERIFY(pki.waitForFinished(30000));
    QCOMPARE(pki.exitCode(), 0);
    untrusted = std::make_unique<TestService>(otherPki.filePath(QStringLiteral("server.pem")),
                                              otherPki.filePath(QStringLiteral("server.key")));
    untrusted->setReply("GET", "/v1/startup", canned(200, fullStartup));
    untrusted->setReply("POST", "/v1/login", canned(200, R"({"access":{"login":true,"connection":true}})"));
    untrusted->setReply("POST", "/v1/servers", canned(200, serversJson({server("a", "")})));
    untrusted->setReply("GET", "/flags/ok.png", canned(200, png(20, 10), "image/png"));

    TestService closed;
    refusedHost = closed.host();
    closed.stop();

    plainHttp = std::make_unique<PlainHttpServer>();
    plainHttp->picture = png(20, 10);
}

inline void NetworkManagerTest::init()
{
    harbolink::setServiceHostsForTesting(service->host(), service->host());
    harbolink::setRequestTimeoutsForTesting(harbolink::RequestTimeouts());
    service->clearRequests();
    plainHttp->requests = 0;
}

inline void NetworkManagerTest::call(NetworkManager &manager, Call kind)
{
    manager.setCredentials(plainEmail, plainPassword);
    switch (kind) {
    case Call::Startup:
        manager.makeStartupRequest();
        break;
    case Call::Login:
        manager.makeLoginRequest();
        break;
    case Call::ServerList:
        manager.makeServerListRequest();
        break;
    case Call::Report:
        manager.makeReportRequest(QStringLiteral("de1.example.com"), QStringLiteral("Connection failed"));
        break;
    }
}

inline void NetworkManagerTest::loadList(NetworkManager &manager, Spies &spies, const QByteArray &body)
{
    service->setReply("POST", "/v1/servers", canned(200, body));
    const int before = spies.listFinished.count();
    manager.makeServerListRequest();
    QTRY_COMPARE(spies.listFinished.count(), before + 1);
}

inline QList<RecordedRequest> NetworkManagerTest::requestsTo(const QByteArray &path) const
{
    QList<RecordedRequest> matching;
    for (const RecordedRequest &request : service->requests()) {
        if (request.path == path) {
            matching.append(request);
        }
    }
    return matching;
}
