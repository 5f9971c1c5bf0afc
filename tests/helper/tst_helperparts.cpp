// The parts of the tunnel helper that are plain functions of their input: the frames between the
// relay and the helper, what the helper reads in OpenVPN's output, and the configuration it gives
// OpenVPN.
#include "TestPaths.h"
#include "helper/Dns.h"
#include "helper/SessionConfig.h"
#include "helper/SessionPaths.h"
#include "helper/Wire.h"

#include <QFile>
#include <QtTest>

using namespace harbolink::helper;

Q_DECLARE_METATYPE(std::string)

class TestHelperParts : public QObject
{
    Q_OBJECT

private slots:
    void framesSurviveAnySplit_data();
    void framesSurviveAnySplit();
    void oversizedFrameBreaksTheReader();
    void pushReply_data();
    void pushReply();
    void openedDevice_data();
    void openedDevice();
    void sessionConfig_data();
    void sessionConfig();
    void sessionPaths();
};

void TestHelperParts::framesSurviveAnySplit_data()
{
    QTest::addColumn<int>("chunk");
    QTest::newRow("all at once") << 100000;
    QTest::newRow("byte by byte") << 1;
    QTest::newRow("split inside the header") << 3;
}

void TestHelperParts::framesSurviveAnySplit()
{
    QFETCH(int, chunk);
    const std::string config(70000, 'x');
    const std::string bytes = frame(Kind::Config, config) + frame(Kind::Credentials, "user\npass")
                              + frame(Kind::Start, "") + frame(Kind::Exit, "0");
    FrameReader reader;
    std::vector<std::pair<Kind, std::string>> frames;
    for (std::size_t at = 0; at < bytes.size(); at += std::size_t(chunk)) {
        const std::string piece = bytes.substr(at, std::size_t(chunk));
        reader.add(piece.data(), piece.size());
        Kind kind;
        std::string payload;
        while (reader.next(kind, payload)) {
            frames.emplace_back(kind, payload);
        }
    }
    QVERIFY(!reader.failed());
    QCOMPARE(frames.size(), std::size_t(4));
    QVERIFY(frames[0].first == Kind::Config && frames[0].second == config);
    QVERIFY(frames[1].first == Kind::Credentials && frames[1].second == "user\npass");
    QVERIFY(frames[2].first == Kind::Start && frames[2].second.empty());
    QVERIFY(frames[3].first == Kind::Exit && frames[3].second == "0");
}

void TestHelperParts::oversizedFrameBreaksTheReader()
{
    // A length beyond the limit is never waited for: the peer is given up at once.
    const std::string header = std::string(1, 'c') + std::string("\x7f\xff\xff\xff", 4);
    FrameReader reader;
    reader.add(header.data(), header.size());
    Kind kind;
    std::string payload;
    QVERIFY(!reader.next(kind, payload));
    QVERIFY(reader.failed());
    const std::string more = frame(Kind::Start, "");
    reader.add(more.data(), more.size());
    QVERIFY(!reader.next(kind, payload));
}

void TestHelperParts::pushReply_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("isPush");
    QTest::addColumn<QStringList>("servers");
    QTest::addColumn<QStringList>("domains");

    const QString prefix = QStringLiteral("2026-12-12 17:21:08 PUSH: Received control message: 'PUSH_REPLY,");
    QTest::newRow("the lab's reply")
        << prefix
               + QStringLiteral("dhcp-option DNS 10.214.141.53,dhcp-option DOMAIN lab.harbolink.test,route-gateway "
                                "10.214.141.1,topology subnet,ping 2,ifconfig 10.214.141.2 255.255.255.0,peer-id 0'")
        << true << QStringList{QStringLiteral("10.214.141.53")} << QStringList{QStringLiteral("lab.harbolink.test")};
    QTest::newRow("IPv6 server, two domains, a server twice")
        << prefix
               + QStringLiteral("dhcp-option DNS6 fd00::53,dhcp-option DNS 10.0.0.1,dhcp-option DNS 10.0.0.1,"
                                "dhcp-option DOMAIN-SEARCH a.test,dhcp-option DOMAIN b.test'")
        << true << QStringList{QStringLiteral("fd00::53"), QStringLiteral("10.0.0.1")}
        << QStringList{QStringLiteral("a.test"), QStringLiteral("b.test")};
    QTest::newRow("malformed values are skipped")
        << prefix
               + QStringLiteral("dhcp-option DNS 10.0.0.999,dhcp-option DNS -c,dhcp-option DOMAIN x;rm -rf,"
                                "dhcp-option DOMAIN $(id),dhcp-option DOMAIN -x,dhcp-option DNS6 10.0.0.1'")
        << true << QStringList() << QStringList();
    QTest::newRow("a reply without DNS") << prefix + QStringLiteral("route-gateway 10.0.0.1,topology subnet'") << true
                                         << QStringList() << QStringList();
    QTest::newRow("another control message")
        << QStringLiteral("PUSH: Received control message: 'AUTH_FAILED,dhcp-option DNS 10.0.0.1'") << false
        << QStringList() << QStringList();
    QTest::newRow("an ordinary line") << QStringLiteral("2026-12-12 Initialization Sequence Completed") << false
                                      << QStringList() << QStringList();
}

void TestHelperParts::pushReply()
{
    QFETCH(QString, line);
    QFETCH(bool, isPush);
    QFETCH(QStringList, servers);
    QFETCH(QStringList, domains);
    PushedDns dns;
    QCOMPARE(readPushReply(line.toStdString(), dns), isPush);
    QStringList gotServers;
    for (const std::string &server : dns.servers) {
        gotServers << QString::fromStdString(server);
    }
    QStringList gotDomains;
    for (const std::string &domain : dns.domains) {
        gotDomains << QString::fromStdString(domain);
    }
    QCOMPARE(gotServers, servers);
    QCOMPARE(gotDomains, domains);
}

void TestHelperParts::openedDevice_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("device");
    QTest::newRow("tun0") << QStringLiteral("2026-12-12 17:21:08 TUN/TAP device tun0 opened") << QStringLiteral("tun0");
    QTest::newRow("a name with a slash") << QStringLiteral("TUN/TAP device ../x opened") << QString();
    QTest::newRow("a name too long for a device")
        << QStringLiteral("TUN/TAP device abcdefghijklmnopq opened") << QString();
    QTest::newRow("another line") << QStringLiteral("TUN/TAP device tun0 closed") << QString();
}

void TestHelperParts::openedDevice()
{
    QFETCH(QString, line);
    QFETCH(QString, device);
    QCOMPARE(QString::fromStdString(harbolink::helper::openedDevice(line.toStdString())), device);
}

void TestHelperParts::sessionConfig_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("mustContain");
    QTest::addColumn<QString>("mustNotContain");

    const QString body = QStringLiteral("client\ndev tun\nremote 10.0.0.1 1194\n<ca>\nCERT\n</ca>\n");
    QTest::newRow("the client's log line on a line of its own")
        << body + QStringLiteral("log-append openvpn.log") << true << QStringLiteral("remote 10.0.0.1 1194")
        << QStringLiteral("log-append");
    QTest::newRow("the client's log line glued to the last line")
        << QStringLiteral("client\ndev tun\nremote 10.0.0.1 1194log-append openvpn.log") << true
        << QStringLiteral("remote 10.0.0.1 1194") << QStringLiteral("log-append");
    QTest::newRow("a served management line is dropped")
        << QStringLiteral("client\nmanagement 0.0.0.0 60505\ndev tun\nlog-append openvpn.log\n") << true
        << QStringLiteral("dev tun") << QStringLiteral("management");
    QTest::newRow("a served log line besides the client's")
        << QStringLiteral("client\nlog-append /etc/x\nlog-append openvpn.log") << false
        << QStringLiteral("\"log-append\"") << QString();
    QTest::newRow("a script") << QStringLiteral("client\nscript-security 2\nup /bin/true\nlog-append openvpn.log")
                              << false << QStringLiteral("\"script-security\"") << QString();
}

void TestHelperParts::sessionConfig()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QFETCH(QString, mustContain);
    QFETCH(QString, mustNotContain);
    const SessionConfig config = buildSessionConfig(text.toStdString());
    QCOMPARE(config.accepted, accepted);
    if (accepted) {
        const QString rendered = QString::fromStdString(config.text);
        QVERIFY2(rendered.contains(mustContain), qPrintable(rendered));
        QVERIFY2(!rendered.contains(mustNotContain), qPrintable(rendered));
        QVERIFY(config.refusal.empty());
    } else {
        const QString refusal = QString::fromStdString(config.refusal);
        QVERIFY2(refusal.startsWith(QLatin1String(refusedPrefix)), qPrintable(refusal));
        QVERIFY2(refusal.contains(mustContain), qPrintable(refusal));
        QVERIFY(config.text.empty());
    }
}

void TestHelperParts::sessionPaths()
{
    QCOMPARE(QString::fromStdString(runtimeDirOf(defaultSocketPath())), QLatin1String(defaultRuntimeDir));
    QCOMPARE(QString::fromStdString(managementSocketPath(runtimeDirOf("/tmp/x/helper.sock"), 1001)),
             QStringLiteral("/tmp/x/session-1001/management"));
    // The installed socket is where the relay looks by default, and open to the group the helper admits.
    QFile unit(harbolink::test::sourceDir() + QStringLiteral("/src/helper/systemd/harbolink-helper.socket"));
    QVERIFY(unit.open(QIODevice::ReadOnly));
    const QByteArray text = unit.readAll();
    QVERIFY(text.contains("\nListenStream=" + QByteArray::fromStdString(defaultSocketPath()) + '\n'));
    QVERIFY(text.contains("\nSocketGroup=" + QByteArray(permittedGroup) + '\n'));
    QVERIFY(text.contains("\nSocketMode=0660\n"));
}

QTEST_GUILESS_MAIN(TestHelperParts)
#include "tst_helperparts.moc"
