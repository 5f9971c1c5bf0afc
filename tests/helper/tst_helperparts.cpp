// The parts of the tunnel helper that are plain functions of their input: the frames between the
// relay and the helper, what the helper reads in OpenVPN's output, the configuration it gives
// OpenVPN, and its firewall rules (loaded into the kernel in a network namespace of the test's own).
#include "PeerSkip.h"
#include "TestPaths.h"
#include "common/SessionPaths.h"
#include "helper/Dns.h"
#include "helper/Firewall.h"
#include "helper/SessionConfig.h"
#include "helper/Wire.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace harbolink::helper;

// Lets std::string travel in a QVariant, so it can serve as a QTest data column type or a QFETCH
// target.
Q_DECLARE_METATYPE(std::string)

class TestHelperParts : public QObject
{
    Q_OBJECT

private slots:
    // Each _data slot fills the rows that its same-named test slot reads through QFETCH, and QTest
    // runs each test once per row.
    void framesSurviveAnySplit_data();
    void framesSurviveAnySplit();
    void oversizedFrameBreaksTheReader();
    void relayedLinesNeverPassForTheRelays_data();
    void relayedLinesNeverPassForTheRelays();
    void pushReply_data();
    void pushReply();
    void openedDevice_data();
    void openedDevice();
    void sessionConfig_data();
    void sessionConfig();
    void pinnedSessionConfig_data();
    void pinnedSessionConfig();
    void firewallRulesLoad_data();
    void firewallRulesLoad();
    void nftOverride();
    void defaultRouteChanges_data();
    void defaultRouteChanges();
    void resumeDetector_data();
    void resumeDetector();
    void sessionPaths();
};

void TestHelperParts::framesSurviveAnySplit_data()
{
    // The chunk size the byte stream is fed in. 100000 is well above the roughly 70000 bytes of
    // the four frames, so that row hands everything over in one add call.
    QTest::addColumn<int>("chunk");
    QTest::newRow("all at once") << 100000;
    QTest::newRow("byte by byte") << 1;
    QTest::newRow("split inside the header") << 3;
}

// FrameReader has to give back the same four frames, in order and unchanged, whether the bytes
// arrive whole, one at a time or cut inside a frame header.
void TestHelperParts::framesSurviveAnySplit()
{
    QFETCH(int, chunk);
    // At 70000 bytes this payload is longer than 65535, so a length field limited to 16 bits could
    // not carry it.
    const std::string config(70000, 'x');
    const std::string bytes = frame(Kind::Config, config) + frame(Kind::Credentials, "user\npass")
                              + frame(Kind::Start, "") + frame(Kind::Exit, "0");
    FrameReader reader;
    std::vector<std::pair<Kind, std::string>> frames;
    for (std::size_t at = 0; at < bytes.size(); at += std::size_t(chunk)) {
        // substr stops at the end of the stream, so the last piece may be shorter than chunk.
        const std::string piece = bytes.substr(at, std::size_t(chunk));
        reader.add(piece.data(), piece.size());
        Kind kind;
        std::string payload;
        // All complete frames are drained after every add. With one big piece all four come out in
        // the first round; byte by byte, most rounds give none.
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
    // The reader fails as soon as it sees the header and does not wait for a payload that is never
    // sent.
    QVERIFY(!reader.next(kind, payload));
    QVERIFY(reader.failed());
    // Once the reader has failed it stays failed. A valid Start frame added afterwards is never
    // returned.
    const std::string more = frame(Kind::Start, "");
    reader.add(more.data(), more.size());
    QVERIFY(!reader.next(kind, payload));
}

void TestHelperParts::relayedLinesNeverPassForTheRelays_data()
{
    // The line OpenVPN printed, and what the helper passes on for it. A line that begins, after
    // any blanks, with the relay's own marker gets "openvpn: " put in front of it.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("printed");

    QTest::newRow("ordinary line kept") << QByteArray("2026-01-01 Initialization Sequence Completed")
                                        << QByteArray("2026-01-01 Initialization Sequence Completed");
    QTest::newRow("error line of the relay's form")
        << QByteArray("HARBOLINK ERROR: busy: Another user's session is active")
        << QByteArray("openvpn: HARBOLINK ERROR: busy: Another user's session is active");
    QTest::newRow("notice of the relay's form")
        << QByteArray("HARBOLINK NOTICE: dns: x") << QByteArray("openvpn: HARBOLINK NOTICE: dns: x");
    // The leading blanks are kept, after the added prefix.
    QTest::newRow("after leading blanks")
        << QByteArray(" \tHARBOLINK ERROR: x: y") << QByteArray("openvpn:  \tHARBOLINK ERROR: x: y");
    // A line end inside would make the rest a line of its own.
    QTest::newRow("line end inside") << QByteArray("AUTH: message\nHARBOLINK ERROR: x: y\rz")
                                     << QByteArray("AUTH: message HARBOLINK ERROR: x: y z");
    // The marker counts only at the start of the line. Here it comes after "PUSH: ", so the line
    // is passed on unchanged.
    QTest::newRow("later in the line") << QByteArray("PUSH: HARBOLINK ERROR: x")
                                       << QByteArray("PUSH: HARBOLINK ERROR: x");
}

void TestHelperParts::relayedLinesNeverPassForTheRelays()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, printed);
    // The explicit size keeps every byte of the line, including the embedded \n and \r of the
    // "line end inside" row.
    const std::string shown = harbolink::helper::relayedLine(std::string(line.constData(), std::size_t(line.size())));
    QCOMPARE(QByteArray::fromStdString(shown), printed);
    // Holds for every row: nothing printed ever starts with the marker, whether it was prefixed or
    // was never at the start.
    QVERIFY(!QByteArray::fromStdString(shown).startsWith("HARBOLINK "));
}

void TestHelperParts::pushReply_data()
{
    // readPushReply returns true only for a PUSH_REPLY control message. It collects DNS and DNS6
    // values into servers and DOMAIN and DOMAIN-SEARCH values into domains.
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
    // An octet above 255, values starting with '-', values with shell characters, and an IPv4
    // address given as DNS6 are all dropped. The line still counts as a push reply.
    QTest::newRow("malformed values are skipped")
        << prefix
               + QStringLiteral("dhcp-option DNS 10.0.0.999,dhcp-option DNS -c,dhcp-option DOMAIN x;rm -rf,"
                                "dhcp-option DOMAIN $(id),dhcp-option DOMAIN -x,dhcp-option DNS6 10.0.0.1'")
        << true << QStringList() << QStringList();
    QTest::newRow("a reply without DNS") << prefix + QStringLiteral("route-gateway 10.0.0.1,topology subnet'") << true
                                         << QStringList() << QStringList();
    // Only PUSH_REPLY counts: an AUTH_FAILED message returns false and yields no server, even
    // though it carries a dhcp-option.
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
    // dns starts empty for each row, so the comparisons below see only what this one line added.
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
    // openedDevice takes the name from a "TUN/TAP device NAME opened" line. It returns an empty
    // string when the name has a slash, when the name is too long, or when the line ends in
    // anything other than "opened".
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("device");
    QTest::newRow("tun0") << QStringLiteral("2026-12-12 17:21:08 TUN/TAP device tun0 opened") << QStringLiteral("tun0");
    QTest::newRow("a name with a slash") << QStringLiteral("TUN/TAP device ../x opened") << QString();
    // The name is 17 characters, more than the 15 that a Linux interface name can hold.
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
    // When a row is accepted, mustContain and mustNotContain are checked against the text OpenVPN
    // will read. When it is refused, mustContain is checked against the refusal message, and
    // mustNotContain is not used.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("mustContain");
    QTest::addColumn<QString>("mustNotContain");

    const QString body = QStringLiteral("client\ndev tun\nremote 10.0.0.1 1194\n<ca>\nCERT\n</ca>\n");
    QTest::newRow("the client's log line on a line of its own")
        << body + QStringLiteral("log-append openvpn.log") << true << QStringLiteral("remote 10.0.0.1 1194")
        << QStringLiteral("log-append");
    // The client's log-append has no line end before it, yet it is still removed, and the remote
    // line it was glued to comes out whole.
    QTest::newRow("the client's log line glued to the last line")
        << QStringLiteral("client\ndev tun\nremote 10.0.0.1 1194log-append openvpn.log") << true
        << QStringLiteral("remote 10.0.0.1 1194") << QStringLiteral("log-append");
    // A management line in the served configuration is dropped quietly rather than refusing the
    // whole configuration.
    QTest::newRow("a served management line is dropped")
        << QStringLiteral("client\nmanagement 0.0.0.0 60505\ndev tun\nlog-append openvpn.log\n") << true
        << QStringLiteral("dev tun") << QStringLiteral("management");
    // Only the client's own log-append is removed. A second log-append from the server refuses the
    // configuration, and the refusal names the option in quotes.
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
    // Exactly one of text and refusal is filled: text when the configuration is accepted, refusal
    // when it is refused.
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
    // runtimeDirOf gives the directory of a socket path. The management socket is put under it, at
    // session-<number>/management, so "/tmp/x/helper.sock" with 1001 gives
    // "/tmp/x/session-1001/management".
    QCOMPARE(QString::fromStdString(runtimeDirOf(defaultSocketPath())), QLatin1String(defaultRuntimeDir));
    QCOMPARE(QString::fromStdString(managementSocketPath(runtimeDirOf("/tmp/x/helper.sock"), 1001)),
             QStringLiteral("/tmp/x/session-1001/management"));
    // The installed socket is where the relay looks by default, and open to the group the helper admits.
    QFile unit(harbolink::test::sourceDir() + QStringLiteral("/src/helper/systemd/harbolink-helper.socket"));
    QVERIFY(unit.open(QIODevice::ReadOnly));
    const QByteArray text = unit.readAll();
    // Each key is matched between two line ends, so only a whole unit line with exactly that value
    // passes.
    QVERIFY(text.contains("\nListenStream=" + QByteArray::fromStdString(defaultSocketPath()) + '\n'));
    QVERIFY(text.contains("\nSocketGroup=" + QByteArray(permittedGroup) + '\n'));
    QVERIFY(text.contains("\nSocketMode=0660\n"));
}

namespace {

// "name=a,b;other=c" as the helper's resolution would give it.
ResolvedNames resolvedFrom(const QString &text)
{
    // Worked example: "a=1,2;b=" gives a with {1,2} and b with an empty list.
    ResolvedNames resolved;
    for (const QString &entry : text.split(QLatin1Char(';'))) {
        // Skips the empty entry that split returns for an empty string or after a trailing ';', so
        // an empty text gives an empty map.
        if (entry.isEmpty()) {
            continue;
        }
        // operator[] adds the name even when no address follows. That lets "nowhere.invalid=" give
        // a name with no addresses, which is not the same as a name that is absent.
        std::vector<std::string> &addresses = resolved[entry.section(QLatin1Char('='), 0, 0).toStdString()];
        for (const QString &address : entry.section(QLatin1Char('='), 1).split(QLatin1Char(','))) {
            if (!address.isEmpty()) {
                addresses.push_back(address.toStdString());
            }
        }
    }
    return resolved;
}

} // namespace

void TestHelperParts::pinnedSessionConfig_data()
{
    // resolved uses the "name=a,b;other=c" form of resolvedFrom. An empty refusal means the
    // configuration must be accepted.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("resolved");
    QTest::addColumn<QStringList>("mustContain");
    QTest::addColumn<QStringList>("mustNotContain");
    QTest::addColumn<QStringList>("servers"); // address/protocol/port
    QTest::addColumn<QString>("refusal");

    const QString log = QStringLiteral("log-append openvpn.log");
    // Each address of the name gets its own remote line, keeping the port and protocol. The name
    // itself and the client's log-append are gone from the text.
    QTest::newRow("a name becomes a remote line for each of its addresses")
        << QStringLiteral("client\ndev tun\nremote vpn.example.test 443 tcp\n") + log
        << QStringLiteral("vpn.example.test=192.0.2.1,2001:db8::7")
        << QStringList{QStringLiteral("remote 192.0.2.1 443 tcp\nremote 2001:db8::7 443 tcp\n")}
        << QStringList{QStringLiteral("vpn.example.test"), QStringLiteral("log-append")}
        << QStringList{QStringLiteral("192.0.2.1/tcp/443"), QStringLiteral("2001:db8::7/tcp/443")} << QString();
    // The top-level proto udp and port 1195 fill in for remotes that give neither. tcp-client
    // counts as tcp. Lines keep the form they were written in, remote-random stays, and
    // remote-random-hostname is dropped.
    QTest::newRow("several remotes with their own ports and protocols, remote-random")
        << QStringLiteral("client\ndev tun\nproto udp\nport 1195\nremote a.example.test\nremote 192.0.2.9 443 "
                          "tcp-client\nremote b.example.test 53\nremote-random\nremote-random-hostname\n")
               + log
        << QStringLiteral("a.example.test=192.0.2.2;b.example.test=192.0.2.3")
        << QStringList{QStringLiteral("remote 192.0.2.2\n"), QStringLiteral("remote 192.0.2.9 443 tcp-client\n"),
                       QStringLiteral("remote 192.0.2.3 53\n"), QStringLiteral("remote-random\n")}
        << QStringList{QStringLiteral("remote-random-hostname"), QStringLiteral(".example.test")}
        << QStringList{QStringLiteral("192.0.2.2/udp/1195"), QStringLiteral("192.0.2.9/tcp/443"),
                       QStringLiteral("192.0.2.3/udp/53")}
        << QString();
    // For the server endpoint, rport 2000 is used instead of port 1000.
    QTest::newRow("rport wins over port")
        << QStringLiteral("client\nport 1000\nrport 2000\nremote 192.0.2.4\n") + log << QString() << QStringList()
        << QStringList() << QStringList{QStringLiteral("192.0.2.4/udp/2000")} << QString();
    // A block naming a host is repeated once per address, each copy with the block's own proto and
    // port. The block without them takes the top-level udp and the default port 1194.
    QTest::newRow("a connection block for each address, with the block's own protocol and port")
        << QStringLiteral("client\ndev tun\nproto udp\n<connection>\nremote c.example.test\nproto tcp-client\nport "
                          "443\n</connection>\n<connection>\nremote 192.0.2.5\n</connection>\n")
               + log
        << QStringLiteral("c.example.test=192.0.2.6,192.0.2.7")
        << QStringList{QStringLiteral("<connection>\nremote 192.0.2.6\nproto tcp-client\nport 443\n</connection>\n"
                                      "<connection>\nremote 192.0.2.7\nproto tcp-client\nport 443\n</connection>\n"
                                      "<connection>\nremote 192.0.2.5\n</connection>")}
        << QStringList{QStringLiteral("c.example.test")}
        << QStringList{QStringLiteral("192.0.2.6/tcp/443"), QStringLiteral("192.0.2.7/tcp/443"),
                       QStringLiteral("192.0.2.5/udp/1194")}
        << QString();
    // udp6 keeps only the IPv6 address of the name, both in the text and in the server list.
    QTest::newRow("a protocol of one family keeps to its addresses")
        << QStringLiteral("client\nremote d.example.test 1194 udp6\n") + log
        << QStringLiteral("d.example.test=192.0.2.8,2001:db8::8") << QStringList{QStringLiteral("remote 2001:db8::8")}
        << QStringList{QStringLiteral("192.0.2.8")} << QStringList{QStringLiteral("2001:db8::8/udp/1194")} << QString();
    // The served dev is replaced by the name passed to buildPinnedSessionConfig. Its type comes
    // from the served dev, so "tun" gives tun and "tap0" gives tap.
    QTest::newRow("the device gets the helper's name")
        << QStringLiteral("client\ndev tun\nremote 192.0.2.1\n") + log << QString()
        << QStringList{QStringLiteral("dev hlvpn42\ndev-type tun\n")} << QStringList{QStringLiteral("dev tun\n")}
        << QStringList{QStringLiteral("192.0.2.1/udp/1194")} << QString();
    QTest::newRow("a tap device stays one")
        << QStringLiteral("client\ndev tap0\nremote 192.0.2.1\n") + log << QString()
        << QStringList{QStringLiteral("dev hlvpn42\ndev-type tap\n")} << QStringList()
        << QStringList{QStringLiteral("192.0.2.1/udp/1194")} << QString();
    // A name with no addresses refuses the configuration with unresolvedPrefix, the name and a
    // full stop, even though another remote resolves.
    QTest::newRow("a name that does not resolve")
        << QStringLiteral("client\nremote 192.0.2.1\nremote nowhere.invalid 443\n") + log
        << QStringLiteral("nowhere.invalid=") << QStringList() << QStringList() << QStringList()
        << QString::fromLatin1(unresolvedPrefix) + QStringLiteral("nowhere.invalid.");
    // With tcp4, a name that has only IPv6 addresses is treated like a name that does not resolve.
    QTest::newRow("a name with addresses of the other family only")
        << QStringLiteral("client\nremote e.example.test 1194 tcp4\n") + log
        << QStringLiteral("e.example.test=2001:db8::9") << QStringList() << QStringList() << QStringList()
        << QString::fromLatin1(unresolvedPrefix) + QStringLiteral("e.example.test.");
    // A port must be a number: "https" makes the remote line malformed.
    QTest::newRow("a port that is no number")
        << QStringLiteral("client\nremote 192.0.2.1 https\n") + log << QString() << QStringList() << QStringList()
        << QStringList() << QString::fromLatin1(refusedPrefix) + QStringLiteral("\"remote\" (malformed)");
    // The allow-list refusal of "up" is what is reported, not the name that was never resolved.
    QTest::newRow("a refused configuration stays refused")
        << QStringLiteral("client\nremote x.example.test\nup /bin/true\n") + log << QString() << QStringList()
        << QStringList() << QStringList()
        << QString::fromLatin1(refusedPrefix) + QStringLiteral("\"up\" (runs programs)");
}

void TestHelperParts::pinnedSessionConfig()
{
    QFETCH(QString, text);
    QFETCH(QString, resolved);
    QFETCH(QStringList, mustContain);
    QFETCH(QStringList, mustNotContain);
    QFETCH(QStringList, servers);
    QFETCH(QString, refusal);

    // The names to resolve are those of the remote lines and blocks, never an address.
    for (const std::string &name : remoteNames(text.toStdString())) {
        // Every name must appear in the text, contain a dot, and have some character other than a
        // digit, dot or colon. So literal IPv4 and IPv6 addresses are never handed to resolution.
        QVERIFY2(text.contains(QString::fromStdString(name)) && !name.empty() && name.find('.') != std::string::npos
                     && name.find_first_not_of("0123456789.:") != std::string::npos,
                 name.c_str());
    }
    // "hlvpn42" is the device name the rows expect to find in the rendered dev line.
    const SessionConfig config = buildPinnedSessionConfig(text.toStdString(), resolvedFrom(resolved), "hlvpn42");
    QCOMPARE(QString::fromStdString(config.refusal), refusal);
    QCOMPARE(config.accepted, refusal.isEmpty());
    if (!config.accepted) {
        QVERIFY(config.text.empty() && config.servers.empty());
        // A refusal about an unresolved name exits with exitUnresolved; every other refusal exits
        // with exitRefusedConfig.
        QCOMPARE(config.refusalCode,
                 refusal.contains(QLatin1String("unresolved")) ? int(exitUnresolved) : int(exitRefusedConfig));
        return;
    }
    const QString rendered = QString::fromStdString(config.text);
    for (const QString &part : mustContain) {
        QVERIFY2(rendered.contains(part), qPrintable(rendered));
    }
    for (const QString &part : mustNotContain) {
        QVERIFY2(!rendered.contains(part), qPrintable(rendered));
    }
    QStringList got;
    // The servers come in the order of their remote lines and blocks, one entry for each resolved
    // address.
    for (const ServerEndpoint &server : config.servers) {
        got << QStringLiteral("%1/%2/%3")
                   .arg(QString::fromStdString(server.address), QLatin1String(server.tcp ? "tcp" : "udp"))
                   .arg(server.port);
    }
    QCOMPARE(got, servers);
    // What OpenVPN reads passes the allow-list as it stands.
    QVERIFY(buildSessionConfig(config.text).accepted);
}

void TestHelperParts::firewallRulesLoad_data()
{
    QTest::addColumn<bool>("localNetwork");
    QTest::newRow("local network allowed") << true;
    QTest::newRow("local network blocked") << false;
}

void TestHelperParts::firewallRulesLoad()
{
    QFETCH(bool, localNetwork);
    // The test needs root, unshare on PATH and nft at /usr/sbin/nft; without any of them it is
    // skipped.
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty()
        || !QFile::exists(QStringLiteral("/usr/sbin/nft"))) {
        HARBOLINK_SKIP_WITHOUT_PEER("needs root, unshare and nftables (/usr/sbin/nft)");
    }
    FirewallRules rules;
    // Session 4242 gives the table harbolink_4242 and the device hlvpn4242, as the checked rules
    // below show.
    rules.table = firewallTableName(4242);
    rules.device = tunnelDeviceName(4242);
    rules.servers = {{"192.0.2.1", false, 1194}, {"2001:db8::1", true, 443}};
    rules.localNetwork = localNetwork;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The scripts run in this order in one shell. Loading again must replace the table, and the
    // DNS sets are given one value that is not an address. Deleting twice must not fail, because
    // set -e would stop the shell.
    const QList<QPair<const char *, std::string>> scripts = {
        {"make", firewallScript(rules)},
        // Made again over itself: the same table, replaced in one go.
        {"again", firewallScript(rules)},
        {"dns", dnsServersScript(rules.table, {"10.8.0.1", "fd00::53", "not-an-address"})},
        {"delete", firewallDeleteScript(rules.table)},
        {"deleted-again", firewallDeleteScript(rules.table)},
    };
    // set -e stops at the first nft that fails, which gives a non-zero exit code. After each load
    // a marker line and the whole ruleset are printed, and the sections below cut the output at
    // those markers.
    QString shell = QStringLiteral("set -e\n");
    for (const auto &script : scripts) {
        QFile file(dir.filePath(QLatin1String(script.first)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(script.second.data(), qint64(script.second.size()));
        file.close();
        shell += QStringLiteral("nft -f %1\necho '-- %2'\nnft list ruleset\n")
                     .arg(file.fileName(), QLatin1String(script.first));
    }
    // A network namespace of the test's own: nothing of this reaches the machine's rules.
    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    // unshare -n runs the shell in a new, empty network namespace.
    run.start(QStringLiteral("unshare"),
              {QStringLiteral("-n"), QStringLiteral("/bin/sh"), QStringLiteral("-c"), shell});
    QVERIFY(run.waitForFinished(20000));
    const QString output = QString::fromLocal8Bit(run.readAll());
    QVERIFY2(run.exitCode() == 0, qPrintable(output));
    // The ruleset listed after the first load only, that is the text between the "-- make" and "--
    // again" markers.
    const QString made = output.section(QStringLiteral("-- make"), 1).section(QStringLiteral("-- again"), 0, 0);
    // Expected rules: loopback and tunnel traffic allowed, each server allowed only by its family,
    // protocol and port, output and forward dropped by default, and port 53 dropped.
    for (const QString &rule :
         {QStringLiteral("table inet harbolink_4242"), QStringLiteral("oifname \"lo\" accept"),
          QStringLiteral("oifname \"hlvpn4242\" accept"), QStringLiteral("ip daddr 192.0.2.1 udp dport 1194 accept"),
          QStringLiteral("ip6 daddr 2001:db8::1 tcp dport 443 accept"),
          QStringLiteral("type filter hook output priority filter; policy drop;"),
          QStringLiteral("type filter hook forward priority filter; policy drop;"),
          QStringLiteral("th dport 53 drop")}) {
        QVERIFY2(made.contains(rule), qPrintable(rule + QStringLiteral(" in:\n") + made));
    }
    // The private ranges appear only when the local network is allowed.
    QCOMPARE(made.contains(QLatin1String("192.168.0.0/16")), localNetwork);
    QCOMPARE(made.contains(QLatin1String("fc00::/7")), localNetwork);
    // After the first load the ruleset holds exactly one inet table.
    QCOMPARE(made.count(QStringLiteral("table inet")), 1);
    const QString dns = output.section(QStringLiteral("-- dns"), 1).section(QStringLiteral("-- delete"), 0, 0);
    // Each family's set holds only its valid address. "not-an-address" was passed in, and the load
    // still had to succeed.
    QVERIFY2(dns.contains(QLatin1String("elements = { 10.8.0.1 }"))
                 && dns.contains(QLatin1String("elements = { fd00::53 }")),
             qPrintable(dns));
    // After the first delete no table is listed, and the repeated delete leaves none either.
    QVERIFY2(!output.section(QStringLiteral("-- delete"), 1).contains(QLatin1String("table")), qPrintable(output));
}

void TestHelperParts::nftOverride()
{
    // The helper's own environment names another nft (the tests point it at one that is missing).
    qputenv("HARBOLINK_NFT", "/nonexistent/nft");
    std::string error;
    QVERIFY(!runNft(firewallDeleteScript(firewallTableName(1)), error));
    // The error names the program that could not be run.
    QVERIFY2(QString::fromStdString(error).contains(QLatin1String("/nonexistent/nft")), error.c_str());
    qunsetenv("HARBOLINK_NFT");
    // With the variable unset, the fixed default path is used.
    QCOMPARE(QString::fromStdString(nftProgram()), QStringLiteral("/usr/sbin/nft"));
    // Even session 4194304 gives a valid table name and a device name of at most 15 characters,
    // the Linux limit.
    QVERIFY(isFirewallTableName(firewallTableName(4194304)));
    QVERIFY(tunnelDeviceName(4194304).size() <= 15);
    // Only the prefix followed by digits is accepted. An empty number, a non-digit, trailing
    // commands and other tables are all rejected.
    for (const char *other : {"filter", "harbolink_", "harbolink_12x", "harbolink_1 ; flush ruleset", "nat"}) {
        QVERIFY2(!isFirewallTableName(other), other);
    }
}

namespace {

// One rtnetlink route message, as the kernel sends it.
QByteArray routeMessage(quint16 type, quint8 family, quint8 prefixLength, int oif, unsigned table = RT_TABLE_MAIN)
{
    // Attributes are built first, so the header length can count them.
    QByteArray attributes;
    // Each attribute's rta_len covers its header and data, and the bytes are zero-padded to
    // RTA_SPACE. For a 4-byte value both come to 8.
    const auto add = [&attributes](quint16 kind, const void *data, int size) {
        rtattr attribute{};
        attribute.rta_type = kind;
        attribute.rta_len = quint16(RTA_LENGTH(size));
        QByteArray bytes(int(RTA_SPACE(size)), '\0');
        std::memcpy(bytes.data(), &attribute, sizeof(attribute));
        std::memcpy(bytes.data() + RTA_LENGTH(0), data, std::size_t(size));
        attributes += bytes;
    };
    // RTA_TABLE always carries the full table number, and RTA_OIF is added only for a positive
    // interface index.
    add(RTA_TABLE, &table, sizeof(table));
    if (oif > 0) {
        add(RTA_OIF, &oif, sizeof(oif));
    }
    rtmsg route{};
    route.rtm_family = family;
    route.rtm_dst_len = prefixLength;
    // rtm_table has only 8 bits. A table such as 1000 is marked RT_TABLE_COMPAT here, and its real
    // number lives only in the attribute.
    route.rtm_table = table < 256 ? quint8(table) : quint8(RT_TABLE_COMPAT);
    route.rtm_type = RTN_UNICAST;
    nlmsghdr header{};
    header.nlmsg_type = type;
    // nlmsg_len counts the netlink header, the rtmsg and all attributes. The attributes are then
    // appended after the padded rtmsg.
    header.nlmsg_len = quint32(NLMSG_LENGTH(sizeof(route)) + quint32(attributes.size()));
    QByteArray message(int(NLMSG_SPACE(sizeof(route))), '\0');
    std::memcpy(message.data(), &header, sizeof(header));
    std::memcpy(message.data() + NLMSG_LENGTH(0), &route, sizeof(route));
    return message + attributes;
}

} // namespace

void TestHelperParts::defaultRouteChanges_data()
{
    QTest::addColumn<QByteArray>("messages");
    QTest::addColumn<bool>("changed");
    // own must match the interface index 9 passed to changesDefaultRoute. A default route is
    // prefix length 0 in the main table through some other interface.
    const int own = 9;
    QTest::newRow("a new IPv4 default route") << routeMessage(RTM_NEWROUTE, AF_INET, 0, 2) << true;
    QTest::newRow("the IPv6 default route removed") << routeMessage(RTM_DELROUTE, AF_INET6, 0, 2) << true;
    QTest::newRow("a default route through the tunnel itself") << routeMessage(RTM_NEWROUTE, AF_INET, 0, own) << false;
    QTest::newRow("a route to a network") << routeMessage(RTM_NEWROUTE, AF_INET, 24, 2) << false;
    QTest::newRow("a default route of another table") << routeMessage(RTM_NEWROUTE, AF_INET, 0, 2, 1000) << false;
    // Several messages in one buffer: a /1 through the tunnel and an IPv6 /64 do not count, and
    // the final IPv4 default deletion makes the whole buffer count.
    QTest::newRow("the change after other messages")
        << routeMessage(RTM_NEWROUTE, AF_INET, 1, own) + routeMessage(RTM_NEWROUTE, AF_INET6, 64, 2)
               + routeMessage(RTM_DELROUTE, AF_INET, 0, 2)
        << true;
    // 12 bytes are shorter than the 16-byte nlmsghdr, so nothing is read and the result is false.
    QTest::newRow("a cut message") << routeMessage(RTM_NEWROUTE, AF_INET, 0, 2).left(12) << false;
}

void TestHelperParts::defaultRouteChanges()
{
    QFETCH(QByteArray, messages);
    QFETCH(bool, changed);
    QCOMPARE(changesDefaultRoute(messages.constData(), std::size_t(messages.size()), 9), changed);
}

void TestHelperParts::resumeDetector_data()
{
    QTest::addColumn<int>("sleptMs"); // the boot-time clock's lead grows by this between two looks
    QTest::addColumn<bool>("resumed");
    // 30 ms of growth is treated as noise and a minute as a resume, so the threshold lies
    // somewhere between the two.
    QTest::newRow("no sleep") << 0 << false;
    QTest::newRow("clock noise") << 30 << false;
    QTest::newRow("a minute of sleep") << 60000 << true;
}

void TestHelperParts::resumeDetector()
{
    QFETCH(int, sleptMs);
    QFETCH(bool, resumed);
    ResumeDetector detector;
    const timespec monotonic{1000, 0};
    // Here boot time leads monotonic time by 5 s.
    QVERIFY(!detector.resumed({1005, 0}, monotonic)); // the first look only sets the mark
    const timespec later{1001, 0};
    // Monotonic time moves on 1 s and boot time 1 s plus sleptMs, so the lead grows by exactly
    // sleptMs. For 60000 that is {1066,0}, a lead of 65 s, up by 60 s.
    const timespec boottime{1006 + sleptMs / 1000, long(sleptMs % 1000) * 1000000};
    QCOMPARE(detector.resumed(boottime, later), resumed);
    // Asking again with the same times must be false. This shows the mark moved to the new lead,
    // even after a resume was reported.
    QVERIFY(!detector.resumed(boottime, later));
}

// Runs the tests with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestHelperParts)
#include "tst_helperparts.moc"
