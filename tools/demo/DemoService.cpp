/*
 * Runs the demo VPN service on a service::HttpsService: start() registers one handler per endpoint
 * (startup, login, server list, report, one configuration per server, the CA, the installer) plus
 * fixed flag replies, then starts serving. Every handler except the flags is wrapped by
 * Private::guarded, which checks the Auth-Token header and logs each outcome through note(). The
 * VPN configuration and CA can be replaced while serving, under vpnMutex, and the log is read
 * under logMutex. publicHost is set only once the server has started, since its default needs the
 * bound port.
 */
#include "DemoService.h"

#include "DemoData.h"
#include "HttpsService.h"
#include "ServiceReplies.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QUrlQuery>

namespace harbolink::demo {

using service::Reply;
using service::Request;

namespace {

// The token every client sends; requests without it are refused.
constexpr char apiToken[] = "KD7QW2MPX9TLRV4HZN8CGJ5YBF3SAE6UQM2WKX7PTL9DRH4VZN";
// The site the links point to; its name after "https://www2." names the installer's path.
constexpr char domain[] = "https://www2.harbolink.test";
constexpr char siteName[] = "harbolink.test";

// Only the body is set, so status and content type stay at Reply's defaults.
Reply json(const QByteArray &body)
{
    Reply reply;
    reply.body = body.toStdString();
    return reply;
}

// A newline is appended, so plain(403, "Forbidden") sends "Forbidden\n" as text/plain.
Reply plain(int status, const std::string &text)
{
    Reply reply;
    reply.status = status;
    reply.body = text + "\n";
    reply.contentType = "text/plain";
    return reply;
}

// Header names are matched without regard to case and the first match wins; an absent header
// yields an empty string.
std::string header(const Request &request, const std::string &name)
{
    for (const auto &entry : request.headers) {
        if (QString::fromStdString(entry.first).compare(QString::fromStdString(name), Qt::CaseInsensitive) == 0) {
            return entry.second;
        }
    }
    return {};
}

// Emails are compared without regard to case; the first matching account is returned, or nullptr
// if none matches.
const Account *findAccount(const QString &email)
{
    for (const Account &account : accounts()) {
        if (account.email.compare(email, Qt::CaseInsensitive) == 0) {
            return &account;
        }
    }
    return nullptr;
}

} // namespace

struct DemoService::Private {
    service::HttpsService server;
    DemoOptions options;
    QString publicHost;
    mutable QMutex vpnMutex; // guards the two VPN files of options

    mutable QMutex logMutex;
    QStringList logLines;

    // The stderr print happens under the same lock as the append, so stderr shows lines in the
    // same order as logLines.
    void note(const QString &line)
    {
        QMutexLocker locker(&logMutex);
        logLines << line;
        fprintf(stderr, "demo-service: %s\n", qPrintable(line));
    }

    QString address(const QString &path) const { return QStringLiteral("https://") + publicHost + path; }

    // Wraps a handler with the token check and a log line.
    service::Handler guarded(std::function<Reply(const Request &)> handler)
    {
        // A refused request never reaches the handler; for accepted ones the status is logged only
        // after the handler has produced its reply.
        return [this, handler](const Request &request) {
            if (header(request, "Auth-Token") != apiToken) {
                note(QStringLiteral("%1 %2 refused: wrong token")
                         .arg(QString::fromStdString(request.method), QString::fromStdString(request.path)));
                return plain(403, "Forbidden");
            }
            Reply reply = handler(request);
            note(QStringLiteral("%1 %2 -> %3")
                     .arg(QString::fromStdString(request.method), QString::fromStdString(request.path))
                     .arg(reply.status));
            return reply;
        };
    }

    // The startup delay is not applied here; start() adds it to the reply.
    Reply startup() const
    {
        test::StartupSpec startup;
        startup.version = options.announcedVersion;
        startup.domain = QLatin1String(domain);
        startup.corpTitle = QLatin1String(corpTitle);
        startup.appTitle = QStringLiteral("harbolink");
        startup.forgotPassword = QStringLiteral("/forgot-password");
        return json(test::startupJson(startup));
    }

    // Unknown email and wrong password both get the same 401. The password comparison is
    // case-sensitive, unlike the email lookup.
    Reply login(const Request &request)
    {
        const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
        const QString email = body.value(QLatin1String("email")).toString();
        const Account *account = findAccount(email);
        if (!account || account->password != body.value(QLatin1String("password")).toString()) {
            note(QStringLiteral("login refused for \"%1\"").arg(email));
            return plain(401, "Unauthorized");
        }
        return json(test::loginJson(true, account->mayConnect, account->message));
    }

    // The account is taken from the email in the query string, not the body; accounts that may not
    // connect get 401 just like unknown ones.
    Reply serverList(const Request &request) const
    {
        const QUrlQuery query(QString::fromStdString(request.query));
        const Account *account = findAccount(query.queryItemValue(QStringLiteral("email"), QUrl::FullyDecoded));
        if (!account || !account->mayConnect) {
            return plain(401, "Unauthorized");
        }
        QList<test::ServerSpec> list;
        for (const Server &server : servers()) {
            test::ServerSpec entry;
            entry.name = server.name;
            entry.hostname = server.hostname;
            // The configuration path keeps the country code's case, while the flag path is
            // lower-cased; both must match the paths start() registers.
            entry.ovpn = address(QStringLiteral("/configs/%1.ovpn").arg(server.countryCode));
            entry.image = address(QStringLiteral("/flags/%1.png").arg(server.countryCode.toLower()));
            entry.crt = address(QStringLiteral("/configs/ca.crt"));
            entry.countryCode = server.countryCode;
            entry.country = server.country;
            entry.latitude = server.latitude;
            entry.longitude = server.longitude;
            list.append(entry);
        }
        return json(test::serversJson(list));
    }

    // Always answers 200, whatever the query holds.
    Reply report(const Request &request)
    {
        const QUrlQuery query(QString::fromStdString(request.query));
        note(QStringLiteral("report from %1 about %2: %3")
                 .arg(query.queryItemValue(QStringLiteral("email"), QUrl::FullyDecoded),
                      query.queryItemValue(QStringLiteral("server"), QUrl::FullyDecoded),
                      query.queryItemValue(QStringLiteral("message"), QUrl::FullyDecoded)));
        return plain(200, "OK");
    }
};

DemoService::DemoService()
    : d(std::make_unique<Private>())
{
}

// stop() runs before d is destroyed, so serving ends while the Private the handlers point into
// still exists.
DemoService::~DemoService()
{
    stop();
}

bool DemoService::start(const DemoOptions &options)
{
    // Options are stored before the handlers are registered, because every handler reads them
    // through p.
    d->options = options;
    Private *p = d.get();

    p->server.setHandler("GET", "/v1/startup", p->guarded([p](const Request &) {
        Reply reply = p->startup();
        reply.delayMs = p->options.startupDelayMs;
        return reply;
    }));
    p->server.setHandler("POST", "/v1/login", p->guarded([p](const Request &r) { return p->login(r); }));
    p->server.setHandler("POST", "/v1/servers", p->guarded([p](const Request &r) { return p->serverList(r); }));
    p->server.setHandler("POST", "/v1/report", p->guarded([p](const Request &r) { return p->report(r); }));

    // Flags are fixed replies set with setReply and not guarded, so they are served without a
    // token.
    for (const Server &server : servers()) {
        const std::string code = server.countryCode.toStdString();
        p->server.setHandler("GET", "/configs/" + code + ".ovpn", p->guarded([p](const Request &) {
            Reply reply = plain(200, std::string());
            // Taken because setVpnConfiguration may replace the configuration from another thread
            // while this request is served.
            QMutexLocker locker(&p->vpnMutex);
            reply.body = p->options.vpnConfiguration.toStdString();
            return reply;
        }));
        Reply flag;
        flag.body = flagPng(server.countryCode).toStdString();
        flag.contentType = "image/png";
        p->server.setReply("GET", "/flags/" + server.countryCode.toLower().toStdString() + ".png", flag);
    }

    p->server.setHandler("GET", "/configs/ca.crt", p->guarded([p](const Request &) {
        QMutexLocker locker(&p->vpnMutex);
        // With no CA set the answer is 404 and its body is empty.
        Reply reply = plain(p->options.vpnCaCertificate.isEmpty() ? 404 : 200, std::string());
        reply.body = p->options.vpnCaCertificate.toStdString();
        reply.contentType = "application/x-pem-file";
        return reply;
    }));

    // With siteName "harbolink.test" this is "/harbolink.test/harbolink.test_installer.exe".
    const std::string installerPath = std::string("/") + siteName + "/" + siteName + "_installer.exe";
    p->server.setHandler("GET", installerPath, p->guarded([p](const Request &) {
        Reply reply;
        reply.body = p->options.installer.toStdString();
        reply.contentType = "application/octet-stream";
        return reply;
    }));

    service::Options serverOptions;
    serverOptions.certificateFile = options.certificateFile.toStdString();
    serverOptions.keyFile = options.keyFile.toStdString();
    serverOptions.host = options.bindAddress.toStdString();
    serverOptions.port = options.port;
    if (!p->server.start(serverOptions)) {
        return false;
    }
    // When the requested port is 0 and the server binds 50123, this becomes "localhost:50123".
    p->publicHost =
        options.publicHost.isEmpty() ? QStringLiteral("localhost:%1").arg(p->server.port()) : options.publicHost;
    return true;
}

void DemoService::stop()
{
    d->server.stop();
}

QString DemoService::errorString() const
{
    return QString::fromStdString(d->server.errorString());
}

int DemoService::port() const
{
    return d->server.port();
}

QString DemoService::publicHost() const
{
    return d->publicHost;
}

void DemoService::setVpnConfiguration(const QByteArray &configuration, const QByteArray &caCertificate)
{
    // The same lock the configuration and CA handlers take, so a request sees either both old
    // values or both new ones.
    QMutexLocker locker(&d->vpnMutex);
    d->options.vpnConfiguration = configuration;
    d->options.vpnCaCertificate = caCertificate;
}

QStringList DemoService::log() const
{
    // A copy is returned, so the caller can read it while handlers keep logging.
    QMutexLocker locker(&d->logMutex);
    return d->logLines;
}

} // namespace harbolink::demo
