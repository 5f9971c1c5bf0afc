// The service's startup, login and server-list replies, each input read as all three. A record holds
// exactly the keys the client reads, each the member's text when that is a JSON string and empty
// otherwise (false for a flag), as the document's own variant form tells; the three readings agree
// on what is no document at all. Then the values go where the client takes them: the installer
// still comes from the installer host whatever domain is announced, and a host name that passes
// the ping check can only be a host to ping.
#include "api/ServiceReplyParsing.h"
#include "app/InstallerAddress.h"
#include "platform/PingCommand.h"
#include "records/ServiceRequest.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *what, const QString &detail)
{
    std::fprintf(stderr, "invariant broken: %s: %s\n", what, detail.toUtf8().toPercentEncoding(" /:").constData());
    std::abort();
}

// A member as the client should read it: its text when it is a string, else empty.
QString text(const QVariantMap &object, const char *key)
{
    const QVariant value = object.value(QLatin1String(key));
    return value.type() == QVariant::String ? value.toString() : QString();
}

QVariantMap object(const QVariant &value)
{
    return value.type() == QVariant::Map ? value.toMap() : QVariantMap();
}

QStringList sortedKeys(QStringList keys)
{
    keys.sort();
    return keys;
}

template <typename Map> void checkKeys(const Map &record, const QStringList &expected, const char *what)
{
    if (record.keys() != sortedKeys(expected)) {
        fail(what, record.keys().join(QLatin1Char(',')));
    }
}

void checkStartup(const StartupInfo &info, const QVariantMap &root)
{
    checkKeys(
        info,
        {"app_title", "corp_title", "version", "domain", "account", "signup", "support", "forgot_password", "download"},
        "a startup record with other keys than the client's");
    for (const char *key : {"app_title", "corp_title", "version"}) {
        if (info.value(QLatin1String(key)) != text(root, key)) {
            fail("a startup value read otherwise than the reply's", info.value(QLatin1String(key)));
        }
    }
    const QVariantMap links = object(root.value(QLatin1String("links")));
    const QString domain = text(links, "domain");
    if (info.value(QStringLiteral("domain")) != domain) {
        fail("the domain read otherwise than the reply's", info.value(QStringLiteral("domain")));
    }
    for (const char *key : {"account", "signup", "support", "forgot_password", "download"}) {
        if (info.value(QLatin1String(key)) != domain + text(links, key)) {
            fail("a link that is not the domain and its path", info.value(QLatin1String(key)));
        }
    }
    // The update offer's download: whatever the service announces, it is an https address on the
    // installer host.
    const QUrl installer(harbolink::installerAddress(domain), QUrl::TolerantMode);
    if (!installer.isValid() || installer.scheme() != QLatin1String("https")
        || installer.host() != QUrl(QStringLiteral("https://") + harbolink::installerHost()).host()) {
        fail("an installer address off the installer host", installer.toString());
    }
}

void checkLogin(const harbolink::api::LoginReply &reply, const QVariantMap &root)
{
    checkKeys(reply.flags, {"login", "connection"}, "login flags with other keys than the client's");
    checkKeys(reply.info, {"message"}, "a login record with other keys than the client's");
    const QVariantMap access = object(root.value(QLatin1String("access")));
    for (const char *key : {"login", "connection"}) {
        const QVariant value = access.value(QLatin1String(key));
        const bool expected = value.type() == QVariant::Bool && value.toBool();
        if (reply.flags.value(QLatin1String(key)) != expected) {
            fail("a flag read otherwise than the reply's", QLatin1String(key));
        }
    }
    if (reply.info.value(QStringLiteral("message")) != text(root, "message")) {
        fail("the message read otherwise than the reply's", reply.info.value(QStringLiteral("message")));
    }
}

// What the ping command gets of a host name from the list: nothing but a host.
void checkPingHost(const QString &host)
{
    if (!harbolink::platform::isValidPingHost(host)) {
        return;
    }
    for (const QChar c : host) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
                           || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                           || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.')
                           || c == QLatin1Char('-') || c == QLatin1Char(':');
        if (!plain) {
            fail("a host for the ping command with a character that is no host's", host);
        }
    }
    if (host.startsWith(QLatin1Char('-'))) {
        fail("a host for the ping command that reads as an option", host);
    }
    const QStringList linuxArguments = harbolink::platform::linuxPingCommand(host).arguments;
    if (linuxArguments.size() < 2 || linuxArguments.constLast() != host
        || linuxArguments.at(linuxArguments.size() - 2) != QLatin1String("--")) {
        fail("a host that is not the ping command's last argument after the options", host);
    }
    if (harbolink::platform::windowsPingCommand(host).arguments.constLast() != host) {
        fail("a host that is not the Windows ping command's last argument", host);
    }
}

void checkServerList(const ServerList &list, const QVariantMap &root)
{
    const QVariant servers = root.value(QLatin1String("servers"));
    const QVariantList elements = servers.type() == QVariant::List ? servers.toList() : QVariantList();
    if (list.size() != elements.size()) {
        fail("a server list not as long as the reply's", QString::number(list.size()));
    }
    for (int i = 0; i < list.size(); ++i) {
        const ServerRecord &record = list.at(i);
        checkKeys(record,
                  {"name", "hostname", "country_code", "country", "latitude", "longitude", "ovpn", "crt", "image"},
                  "a server record with other keys than the client's");
        const QVariantMap server = object(elements.at(i));
        const QVariantMap files = object(server.value(QLatin1String("files")));
        for (const char *key : {"name", "hostname", "country_code", "country", "latitude", "longitude"}) {
            if (record.value(QLatin1String(key)) != text(server, key)) {
                fail("a server value read otherwise than the reply's", record.value(QLatin1String(key)));
            }
        }
        for (const char *key : {"ovpn", "crt", "image"}) {
            if (record.value(QLatin1String(key)) != text(files, key)) {
                fail("a file address read otherwise than the reply's", record.value(QLatin1String(key)));
            }
        }
        checkPingHost(record.value(QStringLiteral("hostname")));
    }
}

} // namespace

// Qt 5.15's JSON reader leaks the earlier value of a member whose name comes twice when that value
// is an array or object ({"a":[1],"a":[2]}), inside QJsonDocument::fromJson. Qt's own frames carry
// no frame pointers, so the recorded stacks end in its library and name nothing finer: leaks that
// Qt Core allocates are not reported here. This code holds no memory of its own outside Qt's
// containers. The leak check after each input is off (replies.options); this list holds for the
// check at exit.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libQt5Core.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    const std::optional<StartupInfo> startup = harbolink::api::parseStartupReply(body);
    const std::optional<harbolink::api::LoginReply> login = harbolink::api::parseLoginReply(body);
    const std::optional<ServerList> servers = harbolink::api::parseServerListReply(body);

    const QJsonDocument document = QJsonDocument::fromJson(body);
    const bool readable = !document.isEmpty();
    if (startup.has_value() != readable || login.has_value() != readable || servers.has_value() != readable) {
        fail("a reply read as a document by one and not by another", QString::fromUtf8(body));
    }
    if (!readable) {
        return 0;
    }
    // An array document counts as an empty object.
    const QVariantMap root = document.isObject() ? document.toVariant().toMap() : QVariantMap();
    checkStartup(*startup, root);
    checkLogin(*login, root);
    checkServerList(*servers, root);
    return 0;
}
