/*
 * Drives the client's flag downloads through the fixture's loopback HTTPS service, whose canned
 * replies can be delayed, stalled, oversized or malformed. Each test creates its own
 * NetworkManager with Spies on its six signals, serves a list either through loadList or by
 * setting the /v1/servers reply itself, and waits with QTRY on a spy or on the service's recorded
 * requests. Many tests copy flagTable() inside a slot on serverListResponceFinished, so the checks
 * see the table as it stood when the list completed and not after later downloads. The fixture's
 * init() resets hosts, timeouts and recorded requests before every test.
 */
#include "NetworkManagerTest.h"

// The flag pictures of a server list: where they may come from, how big they may be, and when the
// list is complete.
class TestFlagDownloads : public NetworkManagerTest
{
    Q_OBJECT

private slots:
    void threeFlagsCompleteOnceWhicheverIsLast_data();
    void threeFlagsCompleteOnceWhicheverIsLast();
    void flagOutcomes_data();
    void flagOutcomes();
    void flagLimits_data();
    void flagLimits();
    void duplicateHostNames();
    void shorterSecondListKeepsOldFlags();
    void lateFlagOfEarlierListIsNotCounted();
    void lateReplyOfEarlierListIsDropped();
    void stalledFlagsFallBack();
};

// Each row puts the 400 ms delay on a different flag, so a different download finishes last;
// completion must wait for whichever one that is.
void TestFlagDownloads::threeFlagsCompleteOnceWhicheverIsLast_data()
{
    QTest::addColumn<QVector<int>>("delays");

    QTest::newRow("first finishes last") << QVector<int>{400, 0, 100};
    QTest::newRow("second finishes last") << QVector<int>{100, 400, 0};
    QTest::newRow("third finishes last") << QVector<int>{0, 100, 400};
}

void TestFlagDownloads::threeFlagsCompleteOnceWhicheverIsLast()
{
    QFETCH(QVector<int>, delays);

    // Flag i is (10 + i) pixels wide, so each table entry can be matched to its own download by
    // its width: host2 must hold a 12 x 8 picture.
    QList<ServerSpec> servers;
    for (int i = 0; i < 3; ++i) {
        const QByteArray path = "/flags/three-" + QByteArray::number(i) + ".png";
        service->setReply("GET", path, canned(200, png(10 + i, 8), "image/png", delays[i]));
        servers.append(server(QStringLiteral("host%1").arg(i), service->url(QString::fromLatin1(path))));
    }
    service->setReply("POST", "/v1/servers", canned(200, serversJson(servers)));

    NetworkManager manager;
    Spies spies(&manager);
    FlagTable atCompletion;
    // The copy is taken when the signal fires, so a flag that arrives after completion cannot make
    // the assertions below pass.
    connect(&manager, &NetworkManager::serverListResponceFinished, this, [&] { atCompletion = manager.flagTable(); });
    call(manager, Call::ServerList);
    QTRY_COMPARE(spies.listFinished.count(), 1);
    QCOMPARE(atCompletion.keys(), (QList<QString>{"host0", "host1", "host2"}));
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(atCompletion.value(QStringLiteral("host%1").arg(i)).size(), QSize(10 + i, 8));
    }
    // One list POST and three flag GETs; a repeated or extra download would raise the count.
    QCOMPARE(service->requests().size(), 4);
    // After completion no download is left, so any signal seen during this wait would be a second
    // completion or a stray error.
    QTest::qWait(100);
    QCOMPARE(spies.total(), 1);
}

// The flag replies are registered here, once, for all rows; init() clears only the recorded
// requests. A usable address that answers with an error status expects the built-in flag, a 200
// whose body does not decode expects a null picture, and any address that is refused or cannot be
// reached expects the built-in flag.
void TestFlagDownloads::flagOutcomes_data()
{
    QTest::addColumn<QString>("image");
    QTest::addColumn<FlagOutcome>("outcome");
    QTest::addColumn<bool>("fetched"); // the service saw the download

    service->setReply("GET", "/flags/ok.png", canned(200, png(20, 10), "image/png"));
    service->setReply("GET", "/flags/broken.png", canned(500, "oops", "text/plain"));
    service->setReply("GET", "/flags/text.png", canned(200, "<html>not a picture</html>", "text/html"));
    service->setReply("GET", "/flags/empty.png", canned(200, QByteArray(), "image/png"));
    const QString ok = service->url("/flags/ok.png");
    const QString okPng = QString::fromLatin1(png(20, 10).toBase64());

    QTest::newRow("picture") << ok << FlagOutcome::Decoded << true;
    // QString(ok) copies the address first, because replace works in place and would otherwise
    // change ok for the rows below.
    QTest::newRow("upper-case scheme") << QString(ok).replace("https:", "HTTPS:") << FlagOutcome::Decoded << true;
    // No reply is registered for this path, so the service answers 404, which gets the built-in
    // flag and not a null picture.
    QTest::newRow("404") << service->url("/flags/missing.png") << FlagOutcome::Fallback << true;
    QTest::newRow("500") << service->url("/flags/broken.png") << FlagOutcome::Fallback << true;
    // Unlike an error status, a 200 whose body is not a picture leaves the entry null instead of
    // falling back.
    QTest::newRow("text page") << service->url("/flags/text.png") << FlagOutcome::Null << true;
    QTest::newRow("empty picture") << service->url("/flags/empty.png") << FlagOutcome::Null << true;
    QTest::newRow("empty address") << QString() << FlagOutcome::Fallback << false;
    QTest::newRow("relative address") << QStringLiteral("/flags/ok.png") << FlagOutcome::Fallback << false;
    QTest::newRow("file address") << QStringLiteral("file:///etc/hostname") << FlagOutcome::Fallback << false;
    QTest::newRow("resource address") << QStringLiteral("qrc:/resources/common/images/Flags/UN.png")
                                      << FlagOutcome::Fallback << false;
    // The payload is a valid 20 x 10 picture, so a fallback here shows that the address itself was
    // refused, not that its data failed to decode.
    QTest::newRow("data address") << QString("data:image/png;base64," + okPng) << FlagOutcome::Fallback << false;
    QTest::newRow("ftp address") << QStringLiteral("ftp://127.0.0.1/flag.png") << FlagOutcome::Fallback << false;
    QTest::newRow("https without a host") << QStringLiteral("https:///flags/ok.png") << FlagOutcome::Fallback << false;
    QTest::newRow("connection refused") << QString("https://" + refusedHost + "/flags/ok.png") << FlagOutcome::Fallback
                                        << false;
    // Same port and path as the picture row; only the scheme differs, and the row expects nothing
    // to be fetched.
    QTest::newRow("plain http to a TLS port")
        << QString(ok).replace("https:", "http:") << FlagOutcome::Fallback << false;
    QTest::newRow("plain http") << plainHttp->url("/flags/ok.png") << FlagOutcome::Fallback << false;
    // The untrusted service records its own requests, which this test does not count, so only the
    // fallback is checked for this row.
    QTest::newRow("untrusted certificate") << untrusted->url("/flags/ok.png") << FlagOutcome::Fallback << false;
}

void TestFlagDownloads::flagOutcomes()
{
    QFETCH(QString, image);
    QFETCH(FlagOutcome, outcome);
    QFETCH(bool, fetched);

    NetworkManager manager;
    Spies spies(&manager);
    // One server named "h" whose flag address is the row's; loadList returns once the list has
    // completed.
    loadList(manager, spies, serversJson({server("h", image)}));
    QCOMPARE(spies.total(), 1);
    // Even refused addresses leave an entry for the host, so the table must contain "h" in every
    // row.
    QVERIFY(manager.flagTable().contains("h"));
    const QPixmap flag = manager.flagTable().value("h");
    switch (outcome) {
    case FlagOutcome::Decoded:
        QCOMPARE(flag.size(), QSize(20, 10));
        break;
    case FlagOutcome::Fallback:
        QVERIFY(sameImage(flag, fallbackImage()));
        break;
    case FlagOutcome::Null:
        QVERIFY(flag.isNull());
        break;
    }
    // Counts the requests the TLS service saw for the address's path plus those the plain HTTP
    // server answered; for the 404 row that is 1 + 0, for the plain http row 0 + 0.
    QCOMPARE(requestsTo(QUrl(image).path().toLatin1()).size() + plainHttp->requests, fetched ? 1 : 0);
}

// The rows sit on both sides of each limit: 512 passes and 513 fails in either dimension, and
// exactly 1 MiB passes while one byte more fails. The 20000 x 20000 row is a tiny file whose
// header alone is too big. Without an announced length, the limit has to be kept while the body is
// read.
void TestFlagDownloads::flagLimits_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("lengthAnnounced");
    QTest::addColumn<QSize>("decoded"); // invalid: the built-in flag

    const int mebibyte = 1024 * 1024;
    QTest::newRow("picture of 512 x 512") << png(512, 512) << true << QSize(512, 512);
    QTest::newRow("picture 513 wide") << png(513, 10) << true << QSize();
    QTest::newRow("picture 513 high") << png(10, 513) << true << QSize();
    QTest::newRow("header claims 20000 x 20000") << pngClaiming(20000, 20000) << true << QSize();
    QTest::newRow("body of exactly 1 MiB") << paddedPng(mebibyte) << true << QSize(20, 10);
    QTest::newRow("body over 1 MiB, length announced") << paddedPng(mebibyte + 1) << true << QSize();
    QTest::newRow("body over 1 MiB, no length announced") << paddedPng(mebibyte + 1) << false << QSize();
    QTest::newRow("body of 16 MiB, no length announced") << paddedPng(16 * mebibyte) << false << QSize();
}

// A flag is downloaded up to 1 MiB and decoded only when its header gives at most 512 x 512
// pixels; anything larger gets the built-in flag.
void TestFlagDownloads::flagLimits()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, lengthAnnounced);
    QFETCH(QSize, decoded);

    // With noContentLength set the service sends no length, so the client only learns the size
    // from the bytes it receives.
    CannedReply reply = canned(200, body, "image/png");
    reply.noContentLength = !lengthAnnounced;
    service->setReply("GET", "/flags/limits.png", reply);
    // An ordinary flag in the same list shows that a rejected download neither holds back the list
    // nor spoils the other entries.
    service->setReply("GET", "/flags/ok.png", canned(200, png(20, 10), "image/png"));
    NetworkManager manager;
    Spies spies(&manager);
    FlagTable atCompletion;
    connect(&manager, &NetworkManager::serverListResponceFinished, this, [&] { atCompletion = manager.flagTable(); });
    loadList(
        manager, spies,
        serversJson({server("big", service->url("/flags/limits.png")), server("ok", service->url("/flags/ok.png"))}));
    QCOMPARE(spies.total(), 1);
    QCOMPARE(atCompletion.value("ok").size(), QSize(20, 10));
    const QPixmap flag = atCompletion.value("big");
    if (decoded.isValid()) {
        QCOMPARE(flag.size(), decoded);
    } else {
        QVERIFY(sameImage(flag, fallbackImage()));
    }
}

// Two servers share the host name "dup"; the slower download takes 300 ms and brings a 30 x 15
// picture, the faster a 20 x 10 one.
void TestFlagDownloads::duplicateHostNames()
{
    service->setReply("GET", "/flags/dup-fast.png", canned(200, png(20, 10), "image/png"));
    service->setReply("GET", "/flags/dup-slow.png", canned(200, png(30, 15), "image/png", 300));
    NetworkManager manager;
    Spies spies(&manager);
    FlagTable atCompletion;
    connect(&manager, &NetworkManager::serverListResponceFinished, this, [&] { atCompletion = manager.flagTable(); });
    loadList(manager, spies,
             serversJson({server("dup", service->url("/flags/dup-slow.png")),
                          server("dup", service->url("/flags/dup-fast.png"))}));

    // The list keeps both records; only the flag table is keyed by host name.
    QCOMPARE(manager.serverList().size(), 2);
    // Each address is fetched once, so neither download is skipped or repeated because of the
    // shared name.
    QCOMPARE(requestsTo("/flags/dup-fast.png").size(), 1);
    QCOMPARE(requestsTo("/flags/dup-slow.png").size(), 1);
    // The signal waited for the slower download, which replaced the entry of the faster one.
    QCOMPARE(atCompletion.keys(), QList<QString>{"dup"});
    QCOMPARE(atCompletion.value("dup").size(), QSize(30, 15));
    // Both downloads are done, so a second completion would show up in this wait.
    QTest::qWait(50);
    QCOMPARE(spies.listFinished.count(), 1);
}

// Flag entries are not cleared between lists: a and b stay from the first list, while c is
// replaced by the built-in flag because its new address is empty.
void TestFlagDownloads::shorterSecondListKeepsOldFlags()
{
    service->setReply("GET", "/flags/ok.png", canned(200, png(20, 10), "image/png"));
    const QString flag = service->url("/flags/ok.png");
    NetworkManager manager;
    Spies spies(&manager);
    loadList(manager, spies, serversJson({server("a", flag), server("b", flag), server("c", flag)}));
    QCOMPARE(manager.serverList().size(), 3);

    // loadList waits for one more completion than it saw before, so it works for the second list
    // too.
    loadList(manager, spies, serversJson({server("c", "")}));
    QCOMPARE(manager.serverList().size(), 1);
    QCOMPARE(manager.serverList().constFirst().value("hostname"), QStringLiteral("c"));
    QCOMPARE(manager.flagTable().keys(), (QList<QString>{"a", "b", "c"}));
    QCOMPARE(manager.flagTable().value("a").size(), QSize(20, 10));
    QVERIFY(sameImage(manager.flagTable().value("c"), fallbackImage()));
    // One completion for each list and nothing else.
    QCOMPARE(spies.total(), 2);
}

// Timings: the old flag takes 300 ms, b answers at once and c takes 700 ms, so the old flag
// arrives between the two new ones.
void TestFlagDownloads::lateFlagOfEarlierListIsNotCounted()
{
    service->setReply("GET", "/flags/old.png", canned(200, png(40, 20), "image/png", 300));
    service->setReply("GET", "/flags/b.png", canned(200, png(20, 10), "image/png"));
    service->setReply("GET", "/flags/c.png", canned(200, png(20, 10), "image/png", 700));
    NetworkManager manager;
    Spies spies(&manager);
    FlagTable atCompletion;
    connect(&manager, &NetworkManager::serverListResponceFinished, this, [&] { atCompletion = manager.flagTable(); });

    service->setReply("POST", "/v1/servers", canned(200, serversJson({server("old", service->url("/flags/old.png"))})));
    manager.makeServerListRequest();
    // Waiting until the old download has reached the service ensures it is still in flight when
    // the second list is requested.
    QTRY_COMPARE(requestsTo("/flags/old.png").size(), 1);
    service->setReply("POST", "/v1/servers",
                      canned(200, serversJson({server("b", service->url("/flags/b.png")),
                                               server("c", service->url("/flags/c.png"))})));
    manager.makeServerListRequest();

    // The old flag arrives between the two new ones; the list completes only with the last of them.
    QTRY_COMPARE(spies.listFinished.count(), 1);
    // Neither the late old flag nor its arrival counted toward the new list: only b and c are
    // present at completion.
    QCOMPARE(atCompletion.keys(), (QList<QString>{"b", "c"}));
    // The old flag has arrived by now; it must neither add a signal nor enter the table.
    QTest::qWait(100);
    QCOMPARE(spies.total(), 1);
    QVERIFY(!manager.flagTable().contains("old"));
}

// The first list's reply is delayed 300 ms, and the test waits until the service has received it,
// so the second request overtakes it.
void TestFlagDownloads::lateReplyOfEarlierListIsDropped()
{
    NetworkManager manager;
    Spies spies(&manager);
    service->setReply("POST", "/v1/servers", canned(200, serversJson({server("old", "")}), "application/json", 300));
    manager.makeServerListRequest();
    QTRY_COMPARE(service->requests().size(), 1);
    service->setReply("POST", "/v1/servers", canned(200, serversJson({server("new", "")})));
    manager.makeServerListRequest();

    QTRY_COMPARE(spies.listFinished.count(), 1);
    // The newer list completes first with its own host.
    QCOMPARE(manager.serverList().constFirst().value("hostname"), QStringLiteral("new"));
    QTest::qWait(400); // the earlier answer has come by now
    QCOMPARE(spies.total(), 1);
    QCOMPARE(manager.serverList().size(), 1);
    QCOMPARE(manager.serverList().constFirst().value("hostname"), QStringLiteral("new"));
    QVERIFY(!manager.flagTable().contains("old"));

    // An earlier list that fails late does not fail the newer one either.
    service->setReply("POST", "/v1/servers", canned(502, "", "text/plain", 300));
    manager.makeServerListRequest();
    QTRY_COMPARE(service->requests().size(), 3);
    service->setReply("POST", "/v1/servers", canned(200, serversJson({server("newer", "")})));
    manager.makeServerListRequest();
    // Counts the first part's completion plus this one.
    QTRY_COMPARE(spies.listFinished.count(), 2);
    QTest::qWait(400);
    // The late 502 of the overtaken request produced no list error.
    QCOMPARE(spies.listError.count(), 0);
    QCOMPARE(manager.serverList().constFirst().value("hostname"), QStringLiteral("newer"));
}

// A flag host that accepts and then stops answering costs the list its time limit, never more: the
// list completes with the built-in flag in its place.
void TestFlagDownloads::stalledFlagsFallBack()
{
    // The flag limit is shortened to 1 s so the test stays quick; init() restores the default
    // timeouts before the next test.
    const int limitMs = 1000;
    harbolink::RequestTimeouts timeouts;
    timeouts.flagMs = limitMs;
    harbolink::setRequestTimeoutsForTesting(timeouts);

    // A separate service, because stalled answers hold its workers until it stops, and it stops
    // when it leaves scope at the end of the test.
    TestService flags;
    flags.setReply("GET", "/flags/ok.png", canned(200, png(20, 10), "image/png"));
    // The silent reply accepts the request and never answers; the half reply stops partway through
    // a 400 x 300 picture.
    CannedReply silent = canned(200, png(30, 15), "image/png");
    silent.stall = true;
    flags.setReply("GET", "/flags/silent.png", silent);
    CannedReply halfWay = canned(200, png(400, 300), "image/png");
    halfWay.stallMidBody = true;
    flags.setReply("GET", "/flags/half.png", halfWay);

    NetworkManager manager;
    Spies spies(&manager);
    QElapsedTimer clock;
    clock.start();
    loadList(manager, spies,
             serversJson({server("silent", flags.url("/flags/silent.png")), server("ok", flags.url("/flags/ok.png")),
                          server("half", flags.url("/flags/half.png"))}));
    // The list cannot complete before the limit; the tenth of slack allows for timer granularity,
    // so at least 900 ms.
    QVERIFY(clock.elapsed() >= limitMs * 9 / 10);
    // All three flags were requested, so the stalled ones were abandoned only after being tried.
    QCOMPARE(flags.requests().size(), 3);
    QCOMPARE(manager.flagTable().value("ok").size(), QSize(20, 10));
    QVERIFY(sameImage(manager.flagTable().value("silent"), fallbackImage()));
    QVERIFY(sameImage(manager.flagTable().value("half"), fallbackImage()));
    QCOMPARE(spies.total(), 1);
    // The abandoned downloads are released by the client and not merely ignored; QTRY allows for a
    // release that comes after the signal.
    QTRY_COMPARE(NetworkManagerInspector::heldReplies(manager), 0);
}

QTEST_MAIN(TestFlagDownloads)
#include "tst_flagdownloads.moc"
