/*
 * Each test builds its own TestService, registers canned replies per method and path with
 * setReply, sends through the shared manager via send and polls with QTRY until the reply
 * finishes. The checks cover status, headers, body and Content-Length for configured and
 * unconfigured paths, the service's log of received requests, delayed answers, and a stalled
 * answer cut off by stop. Services are locals that end with their test, while replies stay
 * parented to the manager until the test object is destroyed.
 */
#include "TestService.h"

#include "records/ServiceRequest.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QtTest>

#include <memory>

using harbolink::test::CannedReply;
using harbolink::test::RecordedRequest;
using harbolink::test::TestService;

// The loopback HTTPS service the API tests run against: the client reaches it through the
// common request with the test build's CA, it answers as configured and records what it got.
class TestTestService : public QObject
{
    Q_OBJECT

private slots:
    void answersAsConfigured_data();
    void answersAsConfigured();
    void recordsWhatTheClientSent();
    void delaysTheAnswer();
    void stalledAnswerEndsWhenTheServiceStops();

private:
    // Sends a request and waits for it to finish; the reply is deleted with the manager.
    QNetworkReply *send(const QByteArray &method, const QUrl &url, const QByteArray &body = QByteArray());

    // Shared by all tests; every reply from send is parented here, so replies from earlier tests
    // are still alive while later tests run.
    QNetworkAccessManager manager;
};

QNetworkReply *TestTestService::send(const QByteArray &method, const QUrl &url, const QByteArray &body)
{
    // send sets no headers itself, so any header the service records comes from serviceRequest or
    // the manager; the call returns at once and callers wait with QTRY_VERIFY on isFinished.
    QNetworkReply *reply = manager.sendCustomRequest(harbolink::serviceRequest(url), method, body);
    reply->setParent(&manager);
    return reply;
}

void TestTestService::answersAsConfigured_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("configuredPath"); // empty: nothing configured
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    // True makes the service answer without a Content-Length header, which answersAsConfigured
    // checks as an absent header on the reply.
    QTest::addColumn<bool>("noContentLength");
    QTest::addColumn<QNetworkReply::NetworkError>("error");

    QTest::newRow("json 200") << QByteArray("GET") << QByteArray("/v1/startup") << 200
                              << QByteArray(R"({"app_title":"x"})") << QByteArray("application/json") << false
                              << QNetworkReply::NoError;
    QTest::newRow("post 201 text") << QByteArray("POST") << QByteArray("/v1/login") << 201 << QByteArray("created")
                                   << QByteArray("text/plain") << false << QNetworkReply::NoError;
    QTest::newRow("500 with body") << QByteArray("GET") << QByteArray("/v1/startup") << 500
                                   << QByteArray("<html>oops</html>") << QByteArray("text/html") << false
                                   << QNetworkReply::InternalServerError;
    // 200000 bytes with no Content-Length, so the client can only know the body has ended by
    // reading until the stream ends.
    QTest::newRow("chunked binary") << QByteArray("GET") << QByteArray("/files/a.bin") << 200
                                    << QByteArray(200000, '\x7f') << QByteArray("application/octet-stream") << true
                                    << QNetworkReply::NoError;
    QTest::newRow("empty body") << QByteArray("GET") << QByteArray("/empty") << 200 << QByteArray()
                                << QByteArray("application/json") << false << QNetworkReply::NoError;
    // Nothing is registered for this row; the expected 404, "Not Found\n" and text/plain are what
    // the service sends for any unknown path, and Qt maps 404 to ContentNotFoundError.
    QTest::newRow("unconfigured path") << QByteArray("GET") << QByteArray() << 404 << QByteArray("Not Found\n")
                                       << QByteArray("text/plain") << false << QNetworkReply::ContentNotFoundError;
}

void TestTestService::answersAsConfigured()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, configuredPath);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(bool, noContentLength);
    QFETCH(QNetworkReply::NetworkError, error);

    TestService service;
    // Used only when the row configures nothing, so the request hits a path the service has no
    // reply for.
    QString path = QStringLiteral("/not/configured");
    if (!configuredPath.isEmpty()) {
        CannedReply canned;
        canned.status = status;
        canned.body = body;
        canned.contentType = contentType;
        canned.noContentLength = noContentLength;
        service.setReply(method, configuredPath, canned);
        path = QString::fromLatin1(configuredPath);
    }

    QNetworkReply *reply = send(method, QUrl(service.url(path)));
    // QTRY_VERIFY spins the event loop until the condition holds or its timeout passes, which lets
    // the reply complete.
    QTRY_VERIFY(reply->isFinished());
    QCOMPARE(reply->error(), error);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
    QCOMPARE(reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(), contentType);
    QCOMPARE(reply->readAll(), body);
    QCOMPARE(reply->header(QNetworkRequest::ContentLengthHeader).isValid(), !noContentLength);
}

void TestTestService::recordsWhatTheClientSent()
{
    TestService service;
    // A default-constructed CannedReply; the test only needs the POST to get some answer, not a
    // particular one.
    service.setReply("POST", "/v1/servers", CannedReply());

    QNetworkReply *first = send("POST", QUrl(service.url(QStringLiteral("/v1/servers?email=a%40b.example&x=1"))),
                                QByteArray("{\"k\": \"v\"}"));
    QTRY_VERIFY(first->isFinished());
    // Sent only after the first has finished, so the recorded order is fixed; this path is
    // unconfigured yet is still expected in the log.
    QNetworkReply *second = send("GET", QUrl(service.url(QStringLiteral("/elsewhere"))));
    QTRY_VERIFY(second->isFinished());

    const QList<RecordedRequest> requests = service.requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests[0].method, QByteArray("POST"));
    QCOMPARE(requests[0].path, QByteArray("/v1/servers"));
    // The path and query are recorded separately, and the query keeps its percent-encoding (%40 is
    // not decoded).
    QCOMPARE(requests[0].query, QByteArray("email=a%40b.example&x=1"));
    QCOMPARE(requests[0].body, QByteArray("{\"k\": \"v\"}"));
    QCOMPARE(requests[0].header("content-type"), QByteArray("application/json"));
    QCOMPARE(requests[0].header("User-Agent"), QByteArray("Mozilla Firefox"));
    QCOMPARE(requests[0].header("Auth-Token"), QByteArray("KD6QW8GXA9ZRFP7NBV1FLB8JZQ7CIN9VEV8MAP3NUW7GVL1COD"));
    QCOMPARE(requests[1].method, QByteArray("GET"));
    QCOMPARE(requests[1].path, QByteArray("/elsewhere"));
    QVERIFY(requests[1].query.isEmpty());
    QVERIFY(requests[1].body.isEmpty());

    service.clearRequests();
    QVERIFY(service.requests().isEmpty());
}

void TestTestService::delaysTheAnswer()
{
    TestService service;
    CannedReply slow;
    slow.delayMs = 300;
    slow.body = "{}";
    service.setReply("GET", "/slow", slow);

    QElapsedTimer timer;
    timer.start();
    QNetworkReply *reply = send("GET", QUrl(service.url(QStringLiteral("/slow"))));
    QTRY_VERIFY(reply->isFinished());
    // The timer starts before send, so the elapsed time includes the 300 ms delay.
    QVERIFY(timer.elapsed() >= 300);
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->readAll(), QByteArray("{}"));
}

void TestTestService::stalledAnswerEndsWhenTheServiceStops()
{
    TestService service;
    CannedReply stalled;
    stalled.stall = true;
    service.setReply("GET", "/stall", stalled);

    QNetworkReply *reply = send("GET", QUrl(service.url(QStringLiteral("/stall"))));
    // Waits until the service has logged the request, so the stall is known to be in effect before
    // the reply is checked.
    QTRY_COMPARE(service.requests().size(), 1);
    QTest::qWait(100);
    QVERIFY(!reply->isFinished());

    QElapsedTimer timer;
    timer.start();
    // stop must return within 2000 ms rather than block on the stalled connection; afterwards the
    // reply must end with an error and no body.
    service.stop();
    QVERIFY(timer.elapsed() < 2000);
    QTRY_VERIFY(reply->isFinished());
    QVERIFY(reply->error() != QNetworkReply::NoError);
    QVERIFY(reply->readAll().isEmpty());
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestTestService)
#include "tst_testservice.moc"
