#pragma once
// The bodies of the service's answers, as the tests' services and the demo service send them: the
// startup reply, the login reply and the server list.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <utility>

namespace harbolink::test {

// The startup answer; the links are paths below the domain.
struct StartupSpec {
    QString version = QStringLiteral("1.0.0");
    QString domain = QStringLiteral("https://www2.harbolink.net");
    QString corpTitle = QStringLiteral("Harbo Networks");
    QString appTitle = QStringLiteral("Harbolink VPN");
    QString account = QStringLiteral("/account");
    QString signup = QStringLiteral("/signup");
    QString support = QStringLiteral("/support");
    QString forgotPassword = QStringLiteral("/forgot");
    QString download = QStringLiteral("/download");
};

QByteArray startupJson(const StartupSpec &startup);
inline QByteArray startupJson(const QString &version,
                              const QString &domain = QStringLiteral("https://www2.harbolink.net"),
                              const QString &corpTitle = QStringLiteral("Harbo Networks"),
                              const QString &appTitle = QStringLiteral("Harbolink VPN"))
{
    StartupSpec startup;
    startup.version = version;
    startup.domain = domain;
    startup.corpTitle = corpTitle;
    startup.appTitle = appTitle;
    return startupJson(startup);
}

QByteArray loginJson(bool login, bool connection, const QString &message = QString());

// One server of the list.
struct ServerSpec {
    ServerSpec() = default;
    ServerSpec(QString name, QString hostname, QString ovpn, QString image)
        : name(std::move(name))
        , hostname(std::move(hostname))
        , ovpn(std::move(ovpn))
        , image(std::move(image))
    {
    }

    QString name;
    QString hostname;
    QString ovpn;  // full address of the configuration
    QString image; // full address of the flag
    QString crt;
    QString countryCode = QStringLiteral("DE");
    QString country = QStringLiteral("Germany");
    QString latitude = QStringLiteral("50.1");
    QString longitude = QStringLiteral("8.7");
};

QJsonObject serverJson(const ServerSpec &server);
QByteArray serversJson(const QList<ServerSpec> &servers);

} // namespace harbolink::test
