/*
 * Reads each service reply body into its record. topLevelObject turns the body into a JSON object
 * or refuses it, and each parse function then fills a fixed set of keys from that object. A
 * refused body is the only case that yields no record at all.
 */
#include "api/ServiceReplyParsing.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace harbolink::api {

namespace {

// The top-level object of the body, or nothing when the body is no (non-empty) JSON document.
std::optional<QJsonObject> topLevelObject(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    // fromJson gives a null document on a parse error, and isEmpty treats that like a body with no
    // data, so both cases end here.
    if (document.isEmpty()) {
        return std::nullopt;
    }
    // For an array document object() returns an empty object, so every field read below comes out
    // empty rather than failing.
    return document.object();
}

} // namespace

std::optional<StartupInfo> parseStartupReply(const QByteArray &body)
{
    const std::optional<QJsonObject> root = topLevelObject(body);
    if (!root) {
        return std::nullopt;
    }
    StartupInfo info;
    info[QStringLiteral("app_title")] = root->value(QLatin1String("app_title")).toString();
    info[QStringLiteral("corp_title")] = root->value(QLatin1String("corp_title")).toString();
    info[QStringLiteral("version")] = root->value(QLatin1String("version")).toString();
    const QJsonObject links = root->value(QLatin1String("links")).toObject();
    const QString domain = links.value(QLatin1String("domain")).toString();
    info[QStringLiteral("domain")] = domain;
    for (const char *link : {"account", "signup", "support", "forgot_password", "download"}) {
        // Plain concatenation with no separator: a domain "d" and a signup path "/s" give "d/s". A
        // missing path leaves just the domain.
        info[QString::fromLatin1(link)] = domain + links.value(QLatin1String(link)).toString();
    }
    return info;
}

std::optional<LoginReply> parseLoginReply(const QByteArray &body)
{
    const std::optional<QJsonObject> root = topLevelObject(body);
    if (!root) {
        return std::nullopt;
    }
    LoginReply reply;
    const QJsonObject access = root->value(QLatin1String("access")).toObject();
    reply.flags[QStringLiteral("login")] = access.value(QLatin1String("login")).toBool(false);
    reply.flags[QStringLiteral("connection")] = access.value(QLatin1String("connection")).toBool(false);
    reply.info[QStringLiteral("message")] = root->value(QLatin1String("message")).toString();
    return reply;
}

std::optional<ServerList> parseServerListReply(const QByteArray &body)
{
    const std::optional<QJsonObject> root = topLevelObject(body);
    if (!root) {
        return std::nullopt;
    }
    const QJsonArray servers = root->value(QLatin1String("servers")).toArray();
    // Sized up front so that record i matches element i. An empty or missing array still gives an
    // empty list, not nullopt.
    ServerList list(servers.size());
    for (int i = 0; i < servers.size(); ++i) {
        // A non-object element reads as an empty object, so its record holds all nine keys with
        // empty texts.
        const QJsonObject server = servers.at(i).toObject();
        const QJsonObject files = server.value(QLatin1String("files")).toObject();
        ServerRecord &record = list[i];
        for (const char *key : {"name", "hostname", "country_code", "country", "latitude", "longitude"}) {
            record[QString::fromLatin1(key)] = server.value(QLatin1String(key)).toString();
        }
        for (const char *key : {"ovpn", "crt", "image"}) {
            record[QString::fromLatin1(key)] = files.value(QLatin1String(key)).toString();
        }
    }
    return list;
}

} // namespace harbolink::api
