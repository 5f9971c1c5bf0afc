/*
 * Exercises NetworkManager end to end against the fixture's loopback TLS service. Each test sets
 * canned replies, creates a client, starts one or more of its calls, waits with QTRY on Spies or
 * on the requests the service recorded, and then checks the stored records (startupInfo,
 * loginFlags, loginInfo, serverList, flagTable) together with lastError. Data-driven tests pair
 * each reply shape with the signal and error text it should produce. Some tests move both service
 * hosts with setServiceHostsForTesting or shorten limits with setRequestTimeoutsForTesting, and
 * the fixture's init() resets both. NetworkManagerInspector counts the replies still owned by the
 * client's access manager, to check that each reply is released.
 */
#include "NetworkManagerTest.h"

// The service API client against a real HTTPS service on loopback: what it sends, how it reads
// every kind of answer, and what it releases.
class TestNetworkManager : public NetworkManagerTest
{
    Q_OBJECT

private slots:
    void commonHeadersInOrder();
    void requestsAsReceived_data();
    void requestsAsReceived();
    void loginBodyIsValidJson_data();
    void loginBodyIsValidJson();
    void queryValuesArriveUnchanged_data();
    void queryValuesArriveUnchanged();
    void startupReply_data();
    void startupReply();
    void startupTwiceLastToFinishDecides();
    void loginReply_data();
    void loginReply();
    void serverListReply_data();
    void serverListReply();
    void transportFailures_data();
    void transportFailures();
    void failedRequestKeepsRecords_data();
    void failedRequestKeepsRecords();
    void stalledCallTakesItsFailurePath_data();
    void stalledCallTakesItsFailurePath();
    void repliesAreReleased();
    void destroyedWithRequestsOutstanding();
};

// serviceRequest builds the request without sending it, so the header order and TLS settings are
// checked directly.
void TestNetworkManager::commonHeadersInOrder()
{
    const QNetworkRequest request = harbolink::serviceRequest(QUrl(QStringLiteral("https://localhost/")));
    QCOMPARE(request.rawHeaderList(),
             (QList<QByteArray>{QByteArray("Content-Type"), QByteArray("User-Agent"), QByteArray("Auth-Token")}));
    // VerifyPeer means a certificate the system store does not trust fails the handshake, which
    // transportFailures relies on.
    QCOMPARE(request.sslConfiguration().peerVerifyMode(), QSslSocket::VerifyPeer);
}

void TestNetworkManager::requestsAsReceived_data()
{
    QTest::addColumn<Call>("kind");
    QTest::addColumn<bool>("withCredentials");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("startup") << Call::Startup << true << QByteArray("GET") << QByteArray("/v1/startup") << QByteArray()
                             << QByteArray();
    QTest::newRow("login") << Call::Login << true << QByteArray("POST") << QByteArray("/v1/login") << QByteArray()
                           << QByteArray(R"({"email": "user@example.com", "password": "secret"})");
    QTest::newRow("server list") << Call::ServerList << true << QByteArray("POST") << QByteArray("/v1/servers")
                                 << QByteArray("email=user%40example.com") << QByteArray();
    // Without setCredentials the email is empty, yet the key is still sent, as "email=".
    QTest::newRow("server list before any credentials")
        << Call::ServerList << false << QByteArray("POST") << QByteArray("/v1/servers") << QByteArray("email=")
        << QByteArray();
    // '@' travels as %40 and the space as %20, not '+'.
    QTest::newRow("report") << Call::Report << true << QByteArray("POST") << QByteArray("/v1/report")
                            << QByteArray("email=user%40example.com&server=de1.example.com&message=Connection%20failed")
                            << QByteArray();
}

void TestNetworkManager::requestsAsReceived()
{
    QFETCH(Call, kind);
    QFETCH(bool, withCredentials);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, query);
    QFETCH(QByteArray, body);

    NetworkManager manager;
    // call() always sets the plain credentials, so the row without credentials calls the client
    // directly.
    if (withCredentials) {
        call(manager, kind);
    } else {
        manager.makeServerListRequest();
    }
    // Exactly one request arrives; the server list row's reply lists no flags to download.
    QTRY_COMPARE(service->requests().size(), 1);
    const RecordedRequest request = service->requests().constFirst();
    QCOMPARE(request.method, method);
    QCOMPARE(request.path, path);
    QCOMPARE(request.query, query);
    QCOMPARE(request.body, body);
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(request.header("User-Agent"), QByteArray("Mozilla Firefox"));
    QCOMPARE(request.header("Auth-Token"), QByteArray(harbolink::apiToken));
    // Only Auth-Token carries the token; no cookie or Authorization header may leak into any call.
    QVERIFY(request.header("Cookie").isEmpty());
    QVERIFY(request.header("Authorization").isEmpty());
}

// The rows put quotes, backslashes, control characters and non-ASCII text into the body, which
// must still parse to exactly the two given strings.
void TestNetworkManager::loginBodyIsValidJson_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("exactBody"); // empty: only the parsed values are compared

    QTest::newRow("plain texts") << plainEmail << plainPassword
                                 << QByteArray(R"({"email": "user@example.com", "password": "secret"})");
    QTest::newRow("empty texts") << QString() << QString() << QByteArray(R"({"email": "", "password": ""})");
    QTest::newRow("quotation marks") << plainEmail << QStringLiteral("pa\"ss\"\"") << QByteArray();
    QTest::newRow("backslashes") << QStringLiteral("a\\b@example.com") << QStringLiteral("\\\\x\\\"") << QByteArray();
    QTest::newRow("control characters") << plainEmail << QStringLiteral("a\nb\rc\td\be\ff") + QChar(0x01) + QChar(0x1f)
                                        << QByteArray();
    // %1 and %2 must arrive literally: e.g. the password "%1%2" stays "%1%2" and is not filled in
    // with the email or anything else.
    QTest::newRow("place-holders in the texts") << QStringLiteral("%2@example.com") << QStringLiteral("%1%2")
                                                << QByteArray(R"({"email": "%2@example.com", "password": "%1%2"})");
    QTest::newRow("non-ASCII") << QStringLiteral("müller@example.com") << QStringLiteral("пароль€😀") << QByteArray();
    // The password holds a quote followed by a second "email" member; it must stay one string
    // value.
    QTest::newRow("json inside") << plainEmail << QStringLiteral(R"(", "email": "evil@example.com)") << QByteArray();
}

void TestNetworkManager::loginBodyIsValidJson()
{
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QByteArray, exactBody);

    NetworkManager manager;
    manager.setCredentials(email, password);
    manager.makeLoginRequest();
    QTRY_COMPARE(service->requests().size(), 1);
    const QByteArray body = service->requests().constFirst().body;
    if (!exactBody.isEmpty()) {
        QCOMPARE(body, exactBody);
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    // Exactly two members, so text inside a value cannot add a member or replace the email.
    QCOMPARE(document.object().size(), 2);
    QCOMPARE(document.object().value("email").toString(), email);
    QCOMPARE(document.object().value("password").toString(), password);
}

// Each value has characters that carry meaning in a form-encoded query: '+' reads as a space, '&',
// '=', '#' and '?' are delimiters, and '%' starts an escape, valid or not (%zz).
void TestNetworkManager::queryValuesArriveUnchanged_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("message");

    QTest::newRow("plus signs") << QStringLiteral("first+tag@example.com") << QStringLiteral("1+1");
    QTest::newRow("delimiters") << QStringLiteral("a&b=c@example.com") << QStringLiteral("x=1&y=2#frag?q");
    QTest::newRow("percent signs") << QStringLiteral("a%40b@example.com") << QStringLiteral("100% %zz %2B");
    QTest::newRow("spaces and non-ASCII") << QStringLiteral(" müller @example.com") << QStringLiteral("tunnel – down");
}

void TestNetworkManager::queryValuesArriveUnchanged()
{
    QFETCH(QString, email);
    QFETCH(QString, message);

    NetworkManager manager;
    manager.setCredentials(email, plainPassword);
    // Both calls are started together; each request is then picked by its path, so their arrival
    // order does not matter.
    manager.makeServerListRequest();
    manager.makeReportRequest(QStringLiteral("de1.example.com"), message);
    QTRY_COMPARE(service->requests().size(), 2);

    // For the message "1+1" to decode back unchanged, the '+' has to travel as %2B; a raw '+'
    // would come back as "1 1".
    const QList<QPair<QString, QString>> list = formDecoded(requestsTo("/v1/servers").value(0).query);
    QCOMPARE(list, (QList<QPair<QString, QString>>{{"email", email}}));
    const QList<QPair<QString, QString>> report = formDecoded(requestsTo("/v1/report").value(0).query);
    QCOMPARE(report, (QList<QPair<QString, QString>>{
                         {"email", email}, {"server", QStringLiteral("de1.example.com")}, {"message", message}}));
}

// A call whose reply has an error status reports the network text with its code, while a 200 that
// is not a JSON document reports the text without a code. A JSON array or values of the wrong type
// still count as success, with empty fields.
void TestNetworkManager::startupReply_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QString>("errorText"); // empty: the reply succeeds
    QTest::addColumn<StartupInfo>("expected");

    const StartupInfo none = startupInfo({}, {}, {}, {}, {}, {}, {}, {}, {});
    const QString html = QStringLiteral("text/html");
    // The text for a status, e.g. 404 gives "Network error. Try again later.\nCode: 404".
    const auto code = [](int status) -> QString {
        return QString::fromLatin1(networkError) + "\nCode: " + QString::number(status);
    };
    const QByteArray bigTitle(4 * 1024 * 1024, 'x');

    QTest::newRow("full reply") << 200 << fullStartup << QByteArray("application/json") << QString()
                                << fullStartupInfo();
    QTest::newRow("empty object") << 200 << QByteArray("{}") << QByteArray("application/json") << QString() << none;
    QTest::newRow("json array") << 200 << QByteArray(R"([{"app_title":"x"}])") << QByteArray("application/json")
                                << QString() << none;
    // Only strings are read: the support path "/s" is kept, but since the domain 7 is not a
    // string, it is joined to nothing and stays "/s".
    QTest::newRow("values of the wrong type")
        << 200 << QByteArray(R"({"app_title":5,"corp_title":true,"version":{},"links":{"domain":7,"support":"/s"}})")
        << QByteArray("application/json") << QString() << startupInfo({}, {}, {}, {}, {}, {}, "/s", {}, {});
    QTest::newRow("links not an object") << 200 << QByteArray(R"({"app_title":"A","links":["https://www2.a.test"]})")
                                         << QByteArray("application/json") << QString()
                                         << startupInfo("A", {}, {}, {}, {}, {}, {}, {}, {});
    // Link paths are appended to the domain; a link the reply leaves out becomes the domain alone.
    QTest::newRow("domain and path join with one slash")
        << 200 << QByteArray(R"({"links":{"domain":"https://www2.a.test","support":"/help"}})")
        << QByteArray("application/json") << QString()
        << startupInfo({}, {}, {}, "https://www2.a.test", "https://www2.a.test", "https://www2.a.test",
                       "https://www2.a.test/help", "https://www2.a.test", "https://www2.a.test");
    QTest::newRow("both slashes are kept")
        << 200 << QByteArray(R"({"links":{"domain":"https://www2.a.test/","support":"/help"}})")
        << QByteArray("application/json") << QString()
        << startupInfo({}, {}, {}, "https://www2.a.test/", "https://www2.a.test/", "https://www2.a.test/",
                       "https://www2.a.test//help", "https://www2.a.test/", "https://www2.a.test/");
    QTest::newRow("several megabytes of json")
        << 200 << QByteArray(R"({"app_title":")" + bigTitle + R"("})") << QByteArray("application/json") << QString()
        << startupInfo(QString::fromLatin1(bigTitle), {}, {}, {}, {}, {}, {}, {}, {});
    QTest::newRow("html page") << 200 << QByteArray("<html><body>Maintenance</body></html>") << html.toLatin1()
                               << QString::fromLatin1(networkError) << none;
    QTest::newRow("empty body") << 200 << QByteArray() << QByteArray("application/json")
                                << QString::fromLatin1(networkError) << none;
    QTest::newRow("truncated json") << 200 << fullStartup.left(fullStartup.size() / 2) << QByteArray("application/json")
                                    << QString::fromLatin1(networkError) << none;
    QTest::newRow("several megabytes of junk") << 200 << QByteArray(5 * 1024 * 1024, '{') << QByteArray("text/plain")
                                               << QString::fromLatin1(networkError) << none;
    // The body would parse, but an error status discards it.
    for (int status : {401, 403, 404, 500, 502}) {
        QTest::addRow("status %d", status)
            << status << QByteArray(R"({"app_title":"x"})") << QByteArray("application/json") << code(status) << none;
    }
}

// An error row expects startupError and the row's text; a success row expects startupFinished, the
// given fields and an empty lastError.
void TestNetworkManager::startupReply()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(QString, errorText);
    QFETCH(StartupInfo, expected);

    service->setReply("GET", "/v1/startup", canned(status, body, contentType));
    NetworkManager manager;
    Spies spies(&manager);
    manager.makeStartupRequest();
    // Waits for one signal of any kind, so a wrong signal fails the comparisons below instead of
    // timing out.
    QTRY_COMPARE(spies.total(), 1);
    if (errorText.isEmpty()) {
        QCOMPARE(spies.startupFinished.count(), 1);
        QCOMPARE(manager.startupInfo(), expected);
        QVERIFY(manager.lastError().isEmpty());
    } else {
        QCOMPARE(spies.startupError.count(), 1);
        QCOMPARE(manager.lastError(), errorText);
        // On failure, a client that has never succeeded has no startup info.
        QVERIFY(manager.startupInfo().isEmpty());
    }
}

// The first reply is delayed 400 ms, and the second call is made only after the first has reached
// the service, so the second finishes first.
void TestNetworkManager::startupTwiceLastToFinishDecides()
{
    NetworkManager manager;
    Spies spies(&manager);
    service->setReply("GET", "/v1/startup", canned(200, R"({"app_title":"first"})", "application/json", 400));
    manager.makeStartupRequest();
    QTRY_COMPARE(service->requests().size(), 1);
    service->setReply("GET", "/v1/startup", canned(200, R"({"app_title":"second"})"));
    manager.makeStartupRequest();

    // After the first finish the second reply's title is in place.
    QTRY_COMPARE(spies.startupFinished.count(), 1);
    QCOMPARE(manager.startupInfo().value("app_title"), QStringLiteral("second"));
    // The earlier reply is not dropped: when it arrives it emits again and overwrites the title,
    // so the last one to finish decides.
    QTRY_COMPARE(spies.startupFinished.count(), 2);
    QCOMPARE(manager.startupInfo().value("app_title"), QStringLiteral("first"));
}

// A 401 has its own text whatever its body, while the other error statuses get the network text
// with their code. Flags count only as JSON booleans, and the message is read only from the top
// level.
void TestNetworkManager::loginReply_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("errorText"); // empty: the reply succeeds
    QTest::addColumn<bool>("login");
    QTest::addColumn<bool>("connection");
    QTest::addColumn<QString>("message");

    const QString network = QString::fromLatin1(networkError);
    const QByteArray allowed = R"({"access":{"login":true,"connection":true},"message":"Welcome"})";
    const QByteArray bigMessage(3 * 1024 * 1024, 'm');

    QTest::newRow("wrong credentials") << 401 << QByteArray() << QStringLiteral("Invalid email or password.") << false
                                       << false << QString();
    QTest::newRow("wrong credentials with a json body")
        << 401 << QByteArray(R"({"message":"no"})") << QStringLiteral("Invalid email or password.") << false << false
        << QString();
    // The body grants access, so any success here would show that the status was ignored.
    for (int status : {403, 404, 500, 502}) {
        QTest::addRow("status %d", status)
            << status << allowed << QString(network + "\nCode: " + QString::number(status)) << false << false
            << QString();
    }
    QTest::newRow("html page") << 200 << QByteArray("<!DOCTYPE html><html></html>") << network << false << false
                               << QString();
    QTest::newRow("empty body") << 200 << QByteArray() << network << false << false << QString();
    QTest::newRow("truncated json") << 200 << allowed.left(20) << network << false << false << QString();
    QTest::newRow("may log in but not connect")
        << 200 << QByteArray(R"({"access":{"login":true,"connection":false},"message":"Subscription ended"})")
        << QString() << true << false << QStringLiteral("Subscription ended");
    QTest::newRow("may connect") << 200 << allowed << QString() << true << true << QStringLiteral("Welcome");
    QTest::newRow("no access member") << 200 << QByteArray(R"({"message":"hi"})") << QString() << false << false
                                      << QStringLiteral("hi");
    QTest::newRow("message inside access")
        << 200 << QByteArray(R"({"access":{"login":true,"connection":true,"message":"inner"}})") << QString() << true
        << true << QString();
    // The string "true" and the number 1 both read as false, and a numeric message reads as empty.
    QTest::newRow("flags of the wrong type")
        << 200 << QByteArray(R"({"access":{"login":"true","connection":1},"message":7})") << QString() << false << false
        << QString();
    // With access not an object both flags are false, but the top-level message is still read.
    QTest::newRow("access not an object")
        << 200 << QByteArray(R"({"access":true,"message":"m"})") << QString() << false << false << QStringLiteral("m");
    QTest::newRow("json array") << 200 << QByteArray(R"([{"access":{"login":true}}])") << QString() << false << false
                                << QString();
    QTest::newRow("several megabytes of json")
        << 200 << QByteArray(R"({"access":{"login":true,"connection":true},"message":")" + bigMessage + R"("})")
        << QString() << true << true << QString::fromLatin1(bigMessage);
}

// A success row compares the flags and message with the row's; an error row expects loginError,
// the row's text and empty records.
void TestNetworkManager::loginReply()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, errorText);
    QFETCH(bool, login);
    QFETCH(bool, connection);
    QFETCH(QString, message);

    service->setReply("POST", "/v1/login", canned(status, body));
    NetworkManager manager;
    Spies spies(&manager);
    call(manager, Call::Login);
    QTRY_COMPARE(spies.total(), 1);
    if (errorText.isEmpty()) {
        QCOMPARE(spies.loginFinished.count(), 1);
        // Both keys are present after any success, even when the reply lacks them.
        QCOMPARE(manager.loginFlags(), (LoginFlags{{"login", login}, {"connection", connection}}));
        QCOMPARE(manager.loginInfo(), (LoginInfo{{"message", message}}));
    } else {
        QCOMPARE(spies.loginError.count(), 1);
        QCOMPARE(manager.lastError(), errorText);
        QVERIFY(manager.loginFlags().isEmpty());
        QVERIFY(manager.loginInfo().isEmpty());
    }
}

// Every error status, 401 included, reports the service-unavailable text without a code; a 200
// that is not a JSON document reports the network text. Fields that are not strings read as empty,
// and the "servers" member must be an array, or the list comes out empty.
void TestNetworkManager::serverListReply_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("errorText"); // empty: the reply succeeds
    QTest::addColumn<ServerList>("expected");

    const QString network = QString::fromLatin1(networkError);
    // The image address is empty, so the list completes without any flag download.
    const QByteArray oneServer = serversJson({server("de1.example.com", "")});
    const QString bigName(3 * 1024 * 1024, QLatin1Char('n'));

    for (int status : {401, 403, 404, 500, 502}) {
        QTest::addRow("status %d", status)
            << status << oneServer << QString::fromLatin1(serviceUnavailable) << ServerList();
    }
    QTest::newRow("html page") << 200 << QByteArray("<html>busy</html>") << network << ServerList();
    QTest::newRow("empty body") << 200 << QByteArray() << network << ServerList();
    QTest::newRow("truncated json") << 200 << oneServer.left(oneServer.size() - 5) << network << ServerList();
    QTest::newRow("several megabytes of junk") << 200 << QByteArray(4 * 1024 * 1024, '[') << network << ServerList();

    QTest::newRow("full record") << 200 << oneServer << QString()
                                 << ServerList{record("DE1.EXAMPLE.COM", "de1.example.com", "DE", "Germany", "50.11",
                                                      "8.68", "https://files.example/de1.example.com.ovpn",
                                                      "https://files.example/de1.example.com.crt", "")};
    QTest::newRow("values of the wrong type")
        << 200
        << QByteArray(R"({"servers":[{"name":true,"hostname":"h","country_code":["DE"],"country":null,)"
                      R"("latitude":50.1,"longitude":{},"files":{"ovpn":1,"crt":false,"image":{}}}]})")
        << QString() << ServerList{record({}, "h", {}, {}, {}, {}, {}, {}, {})};
    // A files value that is not an object leaves the ovpn, crt and image fields empty, while the
    // other fields are still read.
    QTest::newRow("server without files")
        << 200 << QByteArray(R"({"servers":[{"name":"N","hostname":"h","files":"x"},{"hostname":"g"}]})") << QString()
        << ServerList{record("N", "h", {}, {}, {}, {}, {}, {}, {}), record({}, "g", {}, {}, {}, {}, {}, {}, {})};
    // Entries that are not objects still give a record each, with every field empty: two entries,
    // two records.
    QTest::newRow("server not an object")
        << 200 << QByteArray(R"({"servers":["de1",7]})") << QString() << ServerList{emptyRecord(), emptyRecord()};
    QTest::newRow("several megabytes of json")
        << 200 << QByteArray(R"({"servers":[{"name":")" + bigName.toLatin1() + R"(","hostname":"h"}]})") << QString()
        << ServerList{record(bigName, "h", {}, {}, {}, {}, {}, {}, {})};
    // Nothing to wait for: the empty list completes at once.
    QTest::newRow("empty servers") << 200 << QByteArray(R"({"servers":[]})") << QString() << ServerList();
    QTest::newRow("no servers member") << 200 << QByteArray(R"({"count":0})") << QString() << ServerList();
    QTest::newRow("servers not an array") << 200 << QByteArray(R"({"servers":{"a":{}}})") << QString() << ServerList();
    QTest::newRow("json array") << 200 << QByteArray("[]") << QString() << ServerList();
}

// A success row compares the list and each host's flag; an error row expects listError, the row's
// text and an empty list.
void TestNetworkManager::serverListReply()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, errorText);
    QFETCH(ServerList, expected);

    service->setReply("POST", "/v1/servers", canned(status, body));
    NetworkManager manager;
    Spies spies(&manager);
    call(manager, Call::ServerList);
    QTRY_COMPARE(spies.total(), 1);
    if (errorText.isEmpty()) {
        QCOMPARE(spies.listFinished.count(), 1);
        QCOMPARE(manager.serverList(), expected);
        // Every listed host has its flag: none of these addresses is usable, so the built-in one.
        for (const ServerRecord &entry : expected) {
            QVERIFY(sameImage(manager.flagTable().value(entry.value("hostname")), fallbackImage()));
        }
    } else {
        QCOMPARE(spies.listError.count(), 1);
        QCOMPARE(manager.lastError(), errorText);
        QVERIFY(manager.serverList().isEmpty());
    }
    // A late second signal, such as a flag download completing the list again, would show up
    // during this wait.
    QTest::qWait(50);
    QCOMPARE(spies.total(), 1);
    QCOMPARE(service->requests().size(), 1); // no flag request for an unusable address
}

// Neither failure gets an HTTP status, so startup and login end with "Code: 0", while the server
// list reports its service-unavailable text.
void TestNetworkManager::transportFailures_data()
{
    QTest::addColumn<bool>("refused"); // else: a certificate the client does not trust
    QTest::addColumn<Call>("kind");
    QTest::addColumn<QString>("errorText");

    const QString codeZero = QString::fromLatin1(networkError) + QStringLiteral("\nCode: 0");
    for (bool refused : {true, false}) {
        const char *what = refused ? "connection refused" : "untrusted certificate";
        QTest::addRow("%s: startup", what) << refused << Call::Startup << codeZero;
        QTest::addRow("%s: login", what) << refused << Call::Login << codeZero;
        QTest::addRow("%s: server list", what)
            << refused << Call::ServerList << QString::fromLatin1(serviceUnavailable);
    }
}

void TestNetworkManager::transportFailures()
{
    QFETCH(bool, refused);
    QFETCH(Call, kind);
    QFETCH(QString, errorText);

    // Both service hosts are pointed at the failing host for this test only; init() puts them
    // back.
    const QString host = refused ? refusedHost : untrusted->host();
    harbolink::setServiceHostsForTesting(host, host);
    // The untrusted service is shared across tests and init() clears only the main one, so its
    // requests are cleared here.
    untrusted->clearRequests();
    NetworkManager manager;
    Spies spies(&manager);
    call(manager, kind);
    QTRY_COMPARE(spies.total(), 1);
    QCOMPARE(manager.lastError(), errorText);
    // Exactly one error signal, of the kind called.
    QCOMPARE(spies.startupError.count() + spies.loginError.count() + spies.listError.count(), 1);
    QVERIFY(manager.startupInfo().isEmpty());
    QVERIFY(manager.loginFlags().isEmpty());
    QVERIFY(manager.serverList().isEmpty());
    // The handshake failed before any request reached the service.
    QVERIFY(untrusted->requests().isEmpty());
}

// For each kind of call there is one row with an error status and one with a body that does not
// parse.
void TestNetworkManager::failedRequestKeepsRecords_data()
{
    QTest::addColumn<Call>("kind");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("startup 500") << Call::Startup << 500 << QByteArray();
    QTest::newRow("startup html") << Call::Startup << 200 << QByteArray("<html></html>");
    QTest::newRow("login 401") << Call::Login << 401 << QByteArray();
    QTest::newRow("login truncated") << Call::Login << 200 << QByteArray(R"({"access":{)");
    QTest::newRow("server list 502") << Call::ServerList << 502 << QByteArray();
    QTest::newRow("server list empty body") << Call::ServerList << 200 << QByteArray();
}

void TestNetworkManager::failedRequestKeepsRecords()
{
    QFETCH(Call, kind);
    QFETCH(int, status);
    QFETCH(QByteArray, body);

    NetworkManager manager;
    Spies spies(&manager);
    // Fills every record first with a successful startup, login and list, the list with one
    // downloaded flag and one built-in.
    service->setReply("GET", "/v1/startup", canned(200, fullStartup));
    service->setReply("POST", "/v1/login",
                      canned(200, R"({"access":{"login":true,"connection":false},"message":"Welcome"})"));
    service->setReply("GET", "/flags/a.png", canned(200, png(20, 10), "image/png"));
    call(manager, Call::Startup);
    call(manager, Call::Login);
    loadList(manager, spies, serversJson({server("a", service->url("/flags/a.png")), server("b", "")}));
    // Three completions: startup, login and the list.
    QTRY_COMPARE(spies.total(), 3);
    const StartupInfo startup = manager.startupInfo();
    const LoginFlags flags = manager.loginFlags();
    const LoginInfo info = manager.loginInfo();
    const ServerList servers = manager.serverList();
    const FlagTable flagTable = manager.flagTable();
    QCOMPARE(startup, fullStartupInfo());
    QCOMPARE(servers.size(), 2);
    QCOMPARE(flagTable.size(), 2);

    switch (kind) {
    case Call::Startup:
        service->setReply("GET", "/v1/startup", canned(status, body));
        break;
    case Call::Login:
        service->setReply("POST", "/v1/login", canned(status, body));
        break;
    default:
        service->setReply("POST", "/v1/servers", canned(status, body));
        break;
    }
    call(manager, kind);
    // The failed call must leave all five records as they were.
    QTRY_COMPARE(spies.startupError.count() + spies.loginError.count() + spies.listError.count(), 1);
    QVERIFY(!manager.lastError().isEmpty());
    QCOMPARE(manager.startupInfo(), startup);
    QCOMPARE(manager.loginFlags(), flags);
    QCOMPARE(manager.loginInfo(), info);
    QCOMPARE(manager.serverList(), servers);
    QCOMPARE(manager.flagTable().keys(), flagTable.keys());
    // The flag of "a" is compared by its pixels, so a table whose entry was replaced would fail
    // even with the same keys.
    QVERIFY(sameImage(manager.flagTable().value("a"), flagTable.value("a").toImage()));
}

// Startup and login report the network text with the status received, while the list reports its
// own text. The report row expects no text, as nothing reports its failure.
void TestNetworkManager::stalledCallTakesItsFailurePath_data()
{
    QTest::addColumn<Call>("kind");
    QTest::addColumn<bool>("midBody"); // else: not even the headers come
    QTest::addColumn<QString>("errorText");

    for (bool midBody : {false, true}) {
        const char *what = midBody ? "stops half-way" : "never answers";
        // The status line, if it came, is part of the text.
        const QString code = QString::fromLatin1(networkError) + QStringLiteral("\nCode: ") + (midBody ? "200" : "0");
        QTest::addRow("startup %s", what) << Call::Startup << midBody << code;
        QTest::addRow("login %s", what) << Call::Login << midBody << code;
        QTest::addRow("server list %s", what) << Call::ServerList << midBody << QString::fromLatin1(serviceUnavailable);
        QTest::addRow("report %s", what) << Call::Report << midBody << QString();
    }
}

// A service that accepts a call and then stops answering ends the call after its time limit, as a
// failed one; a slower answer within the limit still counts.
void TestNetworkManager::stalledCallTakesItsFailurePath()
{
    QFETCH(Call, kind);
    QFETCH(bool, midBody);
    QFETCH(QString, errorText);

    const int limitMs = 1000;
    harbolink::RequestTimeouts timeouts;
    timeouts.serviceCallMs = limitMs;
    harbolink::setRequestTimeoutsForTesting(timeouts);

    // Stalled answers hold a worker of the service until it stops: a service of their own.
    TestService stalling;
    // The same stalled reply serves all four paths; its body, fullStartup plus 64 KiB of spaces,
    // is what each path gets.
    CannedReply stalled = canned(200, fullStartup + QByteArray(64 * 1024, ' '));
    stalled.stall = !midBody;
    stalled.stallMidBody = midBody;
    for (const QByteArray &path : {QByteArray("/v1/login"), QByteArray("/v1/servers"), QByteArray("/v1/report")}) {
        stalling.setReply("POST", path, stalled);
    }
    stalling.setReply("GET", "/v1/startup", stalled);
    // Both service hosts point at the stalling service, so every call is sent there.
    harbolink::setServiceHostsForTesting(stalling.host(), stalling.host());

    NetworkManager manager;
    Spies spies(&manager);
    QElapsedTimer clock;
    clock.start();
    call(manager, kind);
    if (kind == Call::Report) {
        // Nothing waits for the report's answer, but its reply is released.
        QTRY_COMPARE(NetworkManagerInspector::heldReplies(manager), 0);
        // The report's reply is released only once the limit has passed.
        QVERIFY(clock.elapsed() >= limitMs * 9 / 10);
        QCOMPARE(spies.total(), 0);
        return;
    }
    QTRY_COMPARE(spies.total(), 1);
    // On failure the message shows the elapsed time.
    QVERIFY2(clock.elapsed() >= limitMs * 9 / 10, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(spies.startupError.count() + spies.loginError.count() + spies.listError.count(), 1);
    QCOMPARE(manager.lastError(), errorText);
    QVERIFY(manager.startupInfo().isEmpty());
    QVERIFY(manager.loginFlags().isEmpty());
    QVERIFY(manager.serverList().isEmpty());
    // The timed-out reply is released, not left with the access manager.
    QTRY_COMPARE(NetworkManagerInspector::heldReplies(manager), 0);

    // The same call answered slowly, but within the limit, succeeds.
    stalling.setReply("GET", "/v1/startup", canned(200, fullStartup, "application/json", limitMs / 4));
    stalling.setReply("POST", "/v1/login",
                      canned(200, R"({"access":{"login":true,"connection":true}})", "application/json", limitMs / 4));
    stalling.setReply("POST", "/v1/servers",
                      canned(200, serversJson({server("a", "")}), "application/json", limitMs / 4));
    call(manager, kind);
    // The earlier failure plus this success make two signals.
    QTRY_COMPARE(spies.total(), 2);
    QCOMPARE(spies.startupFinished.count() + spies.loginFinished.count() + spies.listFinished.count(), 1);
}

void TestNetworkManager::repliesAreReleased()
{
    service->setReply("GET", "/v1/startup", canned(200, fullStartup));
    service->setReply("POST", "/v1/login", canned(401, ""));
    // Server a's flag address gets a 404 and b has none, so the list completes with built-in flags
    // only; the report reply is delayed 100 ms.
    service->setReply("POST", "/v1/servers",
                      canned(200, serversJson({server("a", service->url("/flags/missing.png")), server("b", "")})));
    service->setReply("POST", "/v1/report", canned(200, "{}", "application/json", 100));
    NetworkManager manager;
    Spies spies(&manager);
    for (Call kind : {Call::Startup, Call::Login, Call::ServerList, Call::Report}) {
        call(manager, kind);
    }
    // Right after the four calls each one holds its reply and none has finished yet.
    QCOMPARE(NetworkManagerInspector::heldReplies(manager), 4);
    // Startup finishes, login fails with 401 and the list finishes; the report emits nothing.
    QTRY_COMPARE(spies.total(), 3);
    QTRY_COMPARE(requestsTo("/v1/report").size(), 1);
    // All replies are released, including the flag download and the report's delayed reply.
    QTRY_COMPARE(NetworkManagerInspector::heldReplies(manager), 0);
    QCOMPARE(spies.total(), 3); // the report's answer is not noticed
}

// Every call stalls, so the client is destroyed with all four requests still open.
void TestNetworkManager::destroyedWithRequestsOutstanding()
{
    TestService stalling;
    CannedReply stall;
    stall.stall = true;
    for (const QByteArray &path : {QByteArray("/v1/login"), QByteArray("/v1/servers"), QByteArray("/v1/report")}) {
        stalling.setReply("POST", path, stall);
    }
    stalling.setReply("GET", "/v1/startup", stall);
    harbolink::setServiceHostsForTesting(stalling.host(), stalling.host());

    int errors = 0;
    {
        NetworkManager manager;
        connect(&manager, &NetworkManager::startupErrorOccurred, this, [&] { ++errors; });
        connect(&manager, &NetworkManager::loginErrorOccurred, this, [&] { ++errors; });
        connect(&manager, &NetworkManager::serverListErrorOccured, this, [&] { ++errors; });
        for (Call kind : {Call::Startup, Call::Login, Call::ServerList, Call::Report}) {
            call(manager, kind);
        }
        // Waiting until the service holds all four requests ensures they are in flight when the
        // client goes out of scope.
        QTRY_COMPARE(stalling.requests().size(), 4);
    }
    // Stopping the service closes its connections after the client is gone; no error signal may
    // come from the aborted requests, before or after.
    stalling.stop();
    QTest::qWait(50);
    QCOMPARE(errors, 0);
}

QTEST_MAIN(TestNetworkManager)
#include "tst_networkmanager.moc"
