/*
 * Builds the JSON bodies that the test services send from the spec structs, always in compact
 * form. startupJson puts the six link paths under "links", beside the titles and the version.
 * loginJson wraps the two access flags next to a message. serversJson turns each ServerSpec into
 * an object through serverJson and collects them under "servers". Each function reads only its
 * arguments, so they can be called in any order.
 */
#include "ServiceReplies.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace harbolink::test {

QByteArray startupJson(const StartupSpec &startup)
{
    // The paths are copied as given, so "/account" stays relative; nothing joins it with the
    // domain.
    const QJsonObject links{{QStringLiteral("domain"), startup.domain},
                            {QStringLiteral("account"), startup.account},
                            {QStringLiteral("signup"), startup.signup},
                            {QStringLiteral("support"), startup.support},
                            {QStringLiteral("forgot_password"), startup.forgotPassword},
                            {QStringLiteral("download"), startup.download}};
    const QJsonObject root{{QStringLiteral("app_title"), startup.appTitle},
                           {QStringLiteral("corp_title"), startup.corpTitle},
                           {QStringLiteral("version"), startup.version},
                           {QStringLiteral("links"), links}};
    // Compact output has no spaces or line breaks, so a test that compares bytes sees one line.
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

QByteArray loginJson(bool login, bool connection, const QString &message)
{
    // The flags go in as JSON booleans, not as strings or numbers.
    const QJsonObject access{{QStringLiteral("login"), login}, {QStringLiteral("connection"), connection}};
    return QJsonDocument(QJsonObject{{QStringLiteral("access"), access}, {QStringLiteral("message"), message}})
        .toJson(QJsonDocument::Compact);
}

QJsonObject serverJson(const ServerSpec &server)
{
    // crt is written whatever it holds, empty by default.
    const QJsonObject files{{QStringLiteral("ovpn"), server.ovpn},
                            {QStringLiteral("crt"), server.crt},
                            {QStringLiteral("image"), server.image}};
    // Latitude and longitude stay strings, as the spec holds them.
    return QJsonObject{{QStringLiteral("name"), server.name},
                       {QStringLiteral("hostname"), server.hostname},
                       {QStringLiteral("country_code"), server.countryCode},
                       {QStringLiteral("country"), server.country},
                       {QStringLiteral("latitude"), server.latitude},
                       {QStringLiteral("longitude"), server.longitude},
                       {QStringLiteral("files"), files}};
}

QByteArray serversJson(const QList<ServerSpec> &servers)
{
    QJsonArray array;
    // The array keeps the list's order; an empty list gives an empty "servers" array.
    for (const ServerSpec &server : servers) {
        array.append(serverJson(server));
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("servers"), array}}).toJson(QJsonDocument::Compact);
}

} // namespace harbolink::test
