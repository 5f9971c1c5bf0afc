// The allow-list for served OpenVPN configurations: every spelling of a refused directive that
// OpenVPN itself would obey is refused, the client directives of a real served configuration pass,
// and what passes renders to text that reads back the same, also for Debian's OpenVPN.
#include "PeerSkip.h"
#include "TestPaths.h"
#include "tunnel/ConfigFilter.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <string>

using harbolink::config::Directive;
using harbolink::config::filterConfiguration;
using harbolink::config::FilterResult;
using harbolink::config::renderConfiguration;

namespace {

#ifndef Q_OS_WIN
const char openVpnProgram[] = "/usr/sbin/openvpn";
#endif

// What the lab's OpenVPN server serves, with a short stand-in for its certificate.
const char servedConfiguration[] = "client\n"
                                   "dev tun\n"
                                   "proto udp\n"
                                   "remote 10.213.7.2 1194\n"
                                   "nobind\n"
                                   "disable-dco\n"
                                   "remote-cert-tls server\n"
                                   "verify-x509-name server name\n"
                                   "auth-user-pass\n"
                                   "management localhost 60505\n"
                                   "verb 3\n"
                                   "<ca>\n"
                                   "-----BEGIN CERTIFICATE-----\n"
                                   "MIIBszCCAVmgAwIBAgIUQ2VydGlmaWNhdGU=\n"
                                   "-----END CERTIFICATE-----\n"
                                   "</ca>\n";

QString describe(const FilterResult &result)
{
    return QStringLiteral("accepted=%1 refused='%2' reason='%3' directives=%4")
        .arg(result.accepted)
        .arg(QString::fromStdString(result.refused), QString::fromStdString(result.reason))
        .arg(result.directives.size());
}

QStringList names(const FilterResult &result)
{
    QStringList list;
    for (const Directive &directive : result.directives) {
        list << QString::fromStdString(directive.isInline ? "<" + directive.name + ">" : directive.name);
    }
    return list;
}

#ifndef Q_OS_WIN
// Runs Debian's OpenVPN on the configuration without a tunnel device, towards a loopback port that
// nobody answers, until `done` holds for its output so far or 10 s have passed.
bool runOpenVpn(const QString &configPath, const QStringList &extraArguments,
                const std::function<bool(const QByteArray &)> &done, QByteArray *output)
{
    QProcess openvpn;
    openvpn.setProcessChannelMode(QProcess::MergedChannels);
    openvpn.start(QString::fromLatin1(openVpnProgram),
                  QStringList{QStringLiteral("--config"), configPath, QStringLiteral("--dev"), QStringLiteral("null"),
                              QStringLiteral("--remote"), QStringLiteral("127.0.0.1"), QStringLiteral("9"),
                              QStringLiteral("--nobind"), QStringLiteral("--verb"), QStringLiteral("3")}
                      + extraArguments);
    if (!openvpn.waitForStarted(5000)) {
        return false;
    }
    output->clear();
    const bool reached = QTest::qWaitFor(
        [&] {
            *output += openvpn.readAll();
            return done(*output) || openvpn.state() == QProcess::NotRunning;
        },
        10000);
    openvpn.terminate();
    if (!openvpn.waitForFinished(3000)) {
        openvpn.kill();
        openvpn.waitForFinished(3000);
    }
    *output += openvpn.readAll();
    return reached && done(*output);
}
#endif

} // namespace

class TestConfigFilter : public QObject
{
    Q_OBJECT

private slots:
    void refused_data();
    void refused();
    void accepted_data();
    void accepted();
    void servedManagementIsDropped();
    void renderReadsBack_data();
    void renderReadsBack();
#ifndef Q_OS_WIN
    void openVpnRunsWhatIsRefused_data();
    void openVpnRunsWhatIsRefused();
    void openVpnReadsTheRenderedArguments();
    void openVpnReadsTheSameWords_data();
    void openVpnReadsTheSameWords();
#endif
};

void TestConfigFilter::refused_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("refused");
    QTest::addColumn<QString>("reason");

    const QString programs = QString::fromLatin1(harbolink::config::reasonRunsPrograms);
    const QString files = QString::fromLatin1(harbolink::config::reasonFiles);
    const QString management = QString::fromLatin1(harbolink::config::reasonManagement);
    const QString unknown = QString::fromLatin1(harbolink::config::reasonUnknown);
    const QString notAllowed = QString::fromLatin1(harbolink::config::reasonNotAllowed);
    const QString malformed = QString::fromLatin1(harbolink::config::reasonMalformed);
    const QString up = QStringLiteral("up");

    QTest::newRow("up") << QByteArray("client\nup /tmp/x.sh\n") << up << programs;
    QTest::newRow("\"up\"") << QByteArray("client\n\"up\" /tmp/x.sh\n") << up << programs;
    QTest::newRow("'up'") << QByteArray("client\n'up' /tmp/x.sh\n") << up << programs;
    QTest::newRow("--up") << QByteArray("client\n--up /tmp/x.sh\n") << up << programs;
    QTest::newRow("\"--up\"") << QByteArray("client\n\"--up\" /tmp/x.sh\n") << up << programs;
    QTest::newRow("setenv opt up") << QByteArray("client\nsetenv opt up /tmp/x.sh\n") << up << programs;
    QTest::newRow("ignore-unknown-option up") << QByteArray("client\nignore-unknown-option up\nup /tmp/x.sh\n")
                                              << QStringLiteral("ignore-unknown-option") << notAllowed;
    QTest::newRow("leading blanks") << QByteArray("client\n \t up /tmp/x.sh\n") << up << programs;
    QTest::newRow("CRLF line ends") << QByteArray("client\r\nup /tmp/x.sh\r\n") << up << programs;
    QTest::newRow("last line without line end") << QByteArray("client\nup /tmp/x.sh") << up << programs;
    QTest::newRow("after a byte order mark") << QByteArray("\xEF\xBB\xBFup /tmp/x.sh\n") << up << programs;
    QTest::newRow("inline <up>") << QByteArray("<up>\n/tmp/x.sh\n</up>\n") << up << programs;
    QTest::newRow("inside a <connection> block")
        << QByteArray("<connection>\nremote 10.0.0.1 1194\nup /tmp/x.sh\n</connection>\n") << up << programs;
    QTest::newRow("setenv opt inside a <connection> block")
        << QByteArray("<connection>\nremote 10.0.0.1\nsetenv opt up /tmp/x.sh\n</connection>\n") << up << programs;
    QTest::newRow("script-security 2") << QByteArray("script-security 2\n") << QStringLiteral("script-security")
                                       << programs;
    QTest::newRow("script-security 02, read as 2")
        << QByteArray("script-security 02\n") << QStringLiteral("script-security") << programs;
    QTest::newRow("plugin") << QByteArray("plugin /usr/lib/x.so\n") << QStringLiteral("plugin") << programs;
    QTest::newRow("route-up") << QByteArray("route-up /tmp/x.sh\n") << QStringLiteral("route-up") << programs;
    QTest::newRow("tls-verify") << QByteArray("tls-verify /tmp/x.sh\n") << QStringLiteral("tls-verify") << programs;
    QTest::newRow("setenv of the programs' environment")
        << QByteArray("setenv LD_PRELOAD /tmp/x.so\n") << QStringLiteral("setenv") << programs;
    QTest::newRow("log /etc/x") << QByteArray("log /etc/x\n") << QStringLiteral("log") << files;
    QTest::newRow("writepid") << QByteArray("writepid /etc/x\n") << QStringLiteral("writepid") << files;
    QTest::newRow("config") << QByteArray("config /etc/x\n") << QStringLiteral("config") << files;
    QTest::newRow("ca as a file") << QByteArray("ca /etc/ssl/x.pem\n") << QStringLiteral("ca") << files;
    QTest::newRow("tls-auth [inline] names a file")
        << QByteArray("tls-auth [inline] 1\n") << QStringLiteral("tls-auth") << files;
    QTest::newRow("auth-user-pass with a file")
        << QByteArray("auth-user-pass /etc/x\n") << QStringLiteral("auth-user-pass") << files;
    QTest::newRow("management-client") << QByteArray("management-client\n") << QStringLiteral("management-client")
                                       << management;
    QTest::newRow("management-hold") << QByteArray("--management-hold\n") << QStringLiteral("management-hold")
                                     << management;
    QTest::newRow("management-query-passwords")
        << QByteArray("management-query-passwords\n") << QStringLiteral("management-query-passwords") << management;
    QTest::newRow("management-external-key")
        << QByteArray("management-external-key\n") << QStringLiteral("management-external-key") << management;
    QTest::newRow("management as an inline block")
        << QByteArray("<management>\n127.0.0.1 1\n</management>\n") << QStringLiteral("management") << management;
    QTest::newRow("management inside a <connection> block")
        << QByteArray("<connection>\nremote 10.0.0.1\nmanagement 127.0.0.1 1\n</connection>\n")
        << QStringLiteral("management") << management;
    QTest::newRow("unknown directive") << QByteArray("client\nfrobnicate 1\n") << QStringLiteral("frobnicate")
                                       << unknown;
    QTest::newRow("unknown after setenv opt")
        << QByteArray("setenv opt frobnicate 1\n") << QStringLiteral("frobnicate") << unknown;
    QTest::newRow("empty name, named by its line")
        << QByteArray("client\n''p\n") << QStringLiteral("line 2") << unknown;
    QTest::newRow("upper case is another name") << QByteArray("UP /tmp/x.sh\n") << QStringLiteral("UP") << unknown;
    QTest::newRow("switch user") << QByteArray("user nobody\n") << QStringLiteral("user") << notAllowed;
    QTest::newRow("verb above 6 logs keys") << QByteArray("verb 7\n") << QStringLiteral("verb") << notAllowed;
    QTest::newRow("inline credentials") << QByteArray("<auth-user-pass>\nu\np\n</auth-user-pass>\n")
                                        << QStringLiteral("auth-user-pass") << notAllowed;
    // OpenVPN ignores what follows an end tag, so a directive there would pass unseen.
    QTest::newRow("text after an end tag")
        << QByteArray("<ca>\nx\n</ca> up /tmp/x.sh\n") << QStringLiteral("ca") << malformed;
    QTest::newRow("inline block without its end")
        << QByteArray("<ca>\nx\n</cax>\n") << QStringLiteral("ca") << malformed;
    QTest::newRow("backslash before a letter") << QByteArray("u\\p /tmp/x.sh\n") << QStringLiteral("u\\p") << malformed;
    QTest::newRow("open quote") << QByteArray("remote \"10.0.0.1\n") << QStringLiteral("remote") << malformed;
    // A lone CR is a blank to OpenVPN: this is one line, "dev" with three arguments.
    QTest::newRow("lone CR joins the lines")
        << QByteArray("dev tun\rup /tmp/x.sh\n") << QStringLiteral("dev") << malformed;
    QTest::newRow("line of 254 bytes") << QByteArray("verb 3 #" + QByteArray(246, 'a') + "\n") << QStringLiteral("verb")
                                       << malformed;
    QTest::newRow("NUL byte") << QByteArray("client\ndev tun\0\nup /tmp/x.sh\n", 29) << QStringLiteral("dev")
                              << malformed;
    QTest::newRow("unreadable line named by its number")
        << QByteArray("client\n\x01\x02 'x\n") << QStringLiteral("line 2") << malformed;
    QTest::newRow("line feed escaped into an argument")
        << QByteArray("remote host\\\n") << QStringLiteral("remote") << malformed;
    QTest::newRow("17 words, of which OpenVPN keeps 16")
        << QByteArray("remote-cert-ku a b c d e f g h i j k l m n o p\n") << QStringLiteral("remote-cert-ku")
        << malformed;
    QTest::newRow("setenv opt without a directive")
        << QByteArray("setenv opt\n") << QStringLiteral("setenv") << malformed;
}

void TestConfigFilter::refused()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, refused);
    QFETCH(QString, reason);

    const FilterResult result = filterConfiguration(std::string_view(text.constData(), size_t(text.size())));
    QVERIFY2(!result.accepted, qPrintable(describe(result)));
    QCOMPARE(QString::fromStdString(result.refused), refused);
    QCOMPARE(QString::fromStdString(result.reason), reason);
    QVERIFY(result.directives.empty());
}

void TestConfigFilter::accepted_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("served configuration") << QByteArray(servedConfiguration) << QStringList{"client",
                                                                                            "dev",
                                                                                            "proto",
                                                                                            "remote",
                                                                                            "nobind",
                                                                                            "disable-dco",
                                                                                            "remote-cert-tls",
                                                                                            "verify-x509-name",
                                                                                            "auth-user-pass",
                                                                                            "verb",
                                                                                            "<ca>"};
    QTest::newRow("comments, blanks, CRLF and -- prefixes")
        << QByteArray("# comment\r\n; another\r\n\r\n  --client\r\n\tdev tun # trailing\r\nverb 3 ;x\r\n")
        << QStringList{"client", "dev", "verb"};
    QTest::newRow("inline <key> and <tls-crypt>")
        << QByteArray("<key>\n-----BEGIN PRIVATE KEY-----\nabc\n-----END PRIVATE KEY-----\n</key>\n"
                      "<tls-crypt>\nxyz\n  </tls-crypt>\n")
        << QStringList{"<key>", "<tls-crypt>"};
    QTest::newRow("setenv opt of an allowed directive")
        << QByteArray("setenv opt tls-client\nclient\n") << QStringList{"tls-client", "client"};
    QTest::newRow("connection blocks") << QByteArray(
        "client\n<connection>\nremote 10.0.0.1 1194 udp\nexplicit-exit-notify\n</connection>\n"
        "<connection>\r\nremote 10.0.0.2 443 tcp-client\r\n</connection>\r\n")
                                       << QStringList{"client", "<connection>", "<connection>"};
    QTest::newRow("script-security 1") << QByteArray("script-security 1\n") << QStringList{"script-security"};
    QTest::newRow("empty") << QByteArray() << QStringList{};
}

void TestConfigFilter::accepted()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, names);

    const FilterResult result = filterConfiguration(std::string_view(text.constData(), size_t(text.size())));
    QVERIFY2(result.accepted, qPrintable(describe(result)));
    QVERIFY(result.refused.empty());
    QVERIFY(result.reason.empty());
    QCOMPARE(::names(result), names);
}

void TestConfigFilter::servedManagementIsDropped()
{
    const FilterResult result = filterConfiguration("client\nmanagement 0.0.0.0 60505\nsetenv opt management /tmp/s "
                                                    "unix\n--management 127.0.0.1 1\ndev tun\n");
    QVERIFY2(result.accepted, qPrintable(describe(result)));
    QCOMPARE(names(result), (QStringList{"client", "dev"}));

    const FilterResult served = filterConfiguration(servedConfiguration);
    QVERIFY(!names(served).contains(QStringLiteral("management")));
    const Directive &ca = served.directives.back();
    QVERIFY(ca.isInline);
    QCOMPARE(QString::fromStdString(ca.inlineBody), QStringLiteral("-----BEGIN CERTIFICATE-----\n"
                                                                   "MIIBszCCAVmgAwIBAgIUQ2VydGlmaWNhdGU=\n"
                                                                   "-----END CERTIFICATE-----\n"));
    const Directive &verify = served.directives.at(7);
    QCOMPARE(verify.name, std::string("verify-x509-name"));
    QCOMPARE(verify.args, (std::vector<std::string>{"server", "name"}));
}

void TestConfigFilter::renderReadsBack_data()
{
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("served configuration") << QByteArray(servedConfiguration);
    QTest::newRow("quotes, escapes and comment characters in arguments")
        << QByteArray("verify-x509-name \"CN=a \\\"b\\\" \\\\c #d ;e\" subject\n"
                      "pull-filter ignore 'route \\x'\n"
                      "pull-filter accept a\\ b\n"
                      "remote \"\" 1194\n");
    QTest::newRow("connection block rendered from its directives")
        << QByteArray("<connection>\n  --remote 10.0.0.1 # x\r\n</connection>\n");
    QTest::newRow("inline body with CRLF and a last line without its line end")
        << QByteArray("<ca>\r\nA\r\n B\r\n</ca>\r\nverb 1");
}

void TestConfigFilter::renderReadsBack()
{
    QFETCH(QByteArray, text);

    const FilterResult first = filterConfiguration(std::string_view(text.constData(), size_t(text.size())));
    QVERIFY2(first.accepted, qPrintable(describe(first)));
    const std::string rendered = renderConfiguration(first.directives);
    const FilterResult second = filterConfiguration(rendered);
    QVERIFY2(second.accepted, qPrintable(describe(second) + QLatin1Char('\n') + QString::fromStdString(rendered)));
    QVERIFY2(first.directives == second.directives, rendered.c_str());
    QCOMPARE(renderConfiguration(second.directives), rendered);
}

// Each spelling that the filter refuses as "up" really is "up" to Debian's OpenVPN: given to it
// directly, the script runs. So neither side of this table can drift unnoticed.
#ifndef Q_OS_WIN
// Debian's OpenVPN reads the configurations: a Linux program, which a Windows build cannot run.
void TestConfigFilter::openVpnRunsWhatIsRefused_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("refused");

    const QString up = QStringLiteral("up");
    QTest::newRow("up") << QByteArray("up SCRIPT\n") << up;
    QTest::newRow("\"up\"") << QByteArray("\"up\" SCRIPT\n") << up;
    QTest::newRow("'up'") << QByteArray("'up' \"SCRIPT\"\n") << up;
    QTest::newRow("--up") << QByteArray("--up SCRIPT\n") << up;
    QTest::newRow("setenv opt up") << QByteArray("setenv opt up SCRIPT\n") << up;
    QTest::newRow("ignore-unknown-option up")
        << QByteArray("ignore-unknown-option up\nup SCRIPT\n") << QStringLiteral("ignore-unknown-option");
    QTest::newRow("leading blanks and CRLF") << QByteArray("  \t up SCRIPT\r\n") << up;
    QTest::newRow("after a byte order mark") << QByteArray("\xEF\xBB\xBFup SCRIPT\n") << up;
    // A static key, the one inline block that OpenVPN takes without TLS.
    QTest::newRow("after an inline block whose end tag carries text")
        << QByteArray("<secret>\nKEY</secret> ignored\nup SCRIPT\n") << QStringLiteral("secret");
    QTest::newRow("comment after an escaped #") << QByteArray("up SCRIPT \\#x\n") << up;
}

void TestConfigFilter::openVpnRunsWhatIsRefused()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, refused);
    if (!QFile::exists(QString::fromLatin1(openVpnProgram))) {
        HARBOLINK_SKIP_WITHOUT_PEER("Debian's OpenVPN is not installed");
    }
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString marker = dir.filePath(QStringLiteral("marker"));
    const QString script = dir.filePath(QStringLiteral("up.sh"));
    QFile scriptFile(script);
    QVERIFY(scriptFile.open(QIODevice::WriteOnly));
    scriptFile.write("#!/bin/sh\ntouch '" + QFile::encodeName(marker) + "'\n");
    scriptFile.close();
    QVERIFY(scriptFile.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

    QByteArray text = QByteArray(line).replace("SCRIPT", QFile::encodeName(script));
    if (text.contains("KEY")) {
        const QString keyPath = dir.filePath(QStringLiteral("static.key"));
        QCOMPARE(QProcess::execute(QString::fromLatin1(openVpnProgram),
                                   {QStringLiteral("--genkey"), QStringLiteral("secret"), keyPath}),
                 0);
        QFile key(keyPath);
        QVERIFY(key.open(QIODevice::ReadOnly));
        text.replace("KEY", key.readAll());
    }
    const FilterResult result = filterConfiguration(std::string_view(text.constData(), size_t(text.size())));
    QVERIFY2(!result.accepted, qPrintable(describe(result)));
    QCOMPARE(QString::fromStdString(result.refused), refused);

    const QString configPath = dir.filePath(QStringLiteral("served.conf"));
    QFile config(configPath);
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(text);
    config.close();
    QStringList arguments{QStringLiteral("--script-security"), QStringLiteral("2")};
    if (text.contains("<secret>")) {
        arguments << QStringLiteral("--cipher") << QStringLiteral("AES-256-CBC");
    }
    QByteArray output;
    const bool ran = runOpenVpn(
        configPath, arguments, [&](const QByteArray &) { return QFile::exists(marker); }, &output);
    QVERIFY2(ran, output.constData());
}

// The renderer's quoting as OpenVPN reads it: a file name full of the characters that need quotes
// or escapes comes out exactly so.
void TestConfigFilter::openVpnReadsTheRenderedArguments()
{
    if (!QFile::exists(QString::fromLatin1(openVpnProgram))) {
        HARBOLINK_SKIP_WITHOUT_PEER("Debian's OpenVPN is not installed");
    }
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString name = QStringLiteral("status \"quoted\" 'single' back\\slash #hash ;semi\ttab");
    const QString path = dir.filePath(name);
    const std::string rendered =
        renderConfiguration({Directive{"status", {QFile::encodeName(path).toStdString(), "1"}, std::string(), false}});

    const QString configPath = dir.filePath(QStringLiteral("rendered.conf"));
    QFile config(configPath);
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(rendered.c_str());
    config.close();
    QByteArray output;
    const bool written = runOpenVpn(
        configPath, {}, [&](const QByteArray &) { return QFile::exists(path); }, &output);
    QVERIFY2(written, QByteArray(QByteArray(rendered.c_str()) + output).constData());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 2);
}

// The words of a line as the filter reads them are the words OpenVPN reads: the value that passes
// is the value that OpenVPN uses (shown in its list of settings).
void TestConfigFilter::openVpnReadsTheSameWords_data()
{
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("plain word") << QByteArray("verify-x509-name server name\n");
    QTest::newRow("double quotes with escapes") << QByteArray("verify-x509-name \"CN=a \\\"b\\\" \\\\c\" subject\n");
    QTest::newRow("single quotes keep backslashes") << QByteArray("verify-x509-name 'a\\b \"c\"' subject\n");
    QTest::newRow("escaped blank") << QByteArray("verify-x509-name a\\ b subject\n");
    QTest::newRow("escaped quote outside quotes") << QByteArray("verify-x509-name a\\\"b name\n");
    QTest::newRow("# and ; inside a word") << QByteArray("verify-x509-name a#b;c name\n");
    QTest::newRow("comment after the value") << QByteArray("verify-x509-name abc #name\n");
    QTest::newRow("escaped # still starts a comment") << QByteArray("verify-x509-name abc \\#x\n");
    QTest::newRow("word right after a closing quote") << QByteArray("verify-x509-name \"a b\"name\n");
    QTest::newRow("leading blanks and CRLF") << QByteArray("  \t verify-x509-name abc name\r\n");
    QTest::newRow("-- prefix") << QByteArray("--verify-x509-name abc\n");
    QTest::newRow("setenv opt") << QByteArray("setenv opt verify-x509-name 'x y'\n");
}

void TestConfigFilter::openVpnReadsTheSameWords()
{
    QFETCH(QByteArray, line);
    if (!QFile::exists(QString::fromLatin1(openVpnProgram))) {
        HARBOLINK_SKIP_WITHOUT_PEER("Debian's OpenVPN is not installed");
    }
    const FilterResult result = filterConfiguration(std::string_view(line.constData(), size_t(line.size())));
    QVERIFY2(result.accepted && result.directives.size() == 1, qPrintable(describe(result)));
    const QByteArray ours = QByteArray::fromStdString(result.directives.front().args.at(0));

    // OpenVPN shows the name only in TLS mode: the test certificates make a client of it.
    QByteArray text("tls-client\n");
    for (const char *part : {"ca", "cert", "key"}) {
        const QString file = harbolink::test::pkiDir()
                             + QLatin1String(qstrcmp(part, "ca") == 0     ? "/ca.pem"
                                             : qstrcmp(part, "cert") == 0 ? "/server.pem"
                                                                          : "/server.key");
        QFile pem(file);
        QVERIFY2(pem.open(QIODevice::ReadOnly), qPrintable(file));
        text += QByteArray("<") + part + ">\n" + pem.readAll() + "</" + part + ">\n";
    }
    text += line;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString configPath = dir.filePath(QStringLiteral("served.conf"));
    QFile config(configPath);
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(text);
    config.close();

    const QByteArray setting("verify_x509_name = '");
    const auto shown = [&setting](const QByteArray &output) {
        const int at = output.indexOf(setting);
        return at >= 0 && output.indexOf('\n', at) > at;
    };
    QByteArray output;
    QVERIFY2(runOpenVpn(configPath, {QStringLiteral("--verb"), QStringLiteral("4")}, shown, &output),
             output.constData());
    const int start = output.indexOf(setting) + setting.size();
    const int end = output.lastIndexOf('\'', output.indexOf('\n', start));
    QCOMPARE(output.mid(start, end - start), ours);
}

#endif
QTEST_GUILESS_MAIN(TestConfigFilter)
#include "tst_configfilter.moc"
