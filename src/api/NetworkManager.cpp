/*
 * Sends the service's startup, login, server-list and report requests through one
 * QNetworkAccessManager, each with a timeout, and reads the startup, login and server-list answers
 * in handlers that run directly on the reply's finished signal. Each handler either stores the
 * parsed record and emits its finished signal, or sets lastErrorText and emits an error signal. A
 * server list then starts one flag download per server, and the list counts as done only once
 * every server's flag has been answered. listGeneration, raised by each list request, makes the
 * handlers drop list and flag replies that belong to an earlier list. The login, list and report
 * requests take the email and password last given to setCredentials.
 */
#include "api/NetworkManager.h"

#include "api/ApiConstants.h"
#include "api/ServiceReplyParsing.h"
#include "common/ResourcePaths.h"
#include "records/ServiceRequest.h"

#include <QBuffer>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>

#include <algorithm>

namespace {

// The text as the contents of a JSON string: quotation mark, reverse solidus and control
// characters escaped.
QString jsonStringContents(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"':
            escaped += QLatin1String("\\\"");
            break;
        case '\\':
            escaped += QLatin1String("\\\\");
            break;
        case '\b':
            escaped += QLatin1String("\\b");
            break;
        case '\f':
            escaped += QLatin1String("\\f");
            break;
        case '\n':
            escaped += QLatin1String("\\n");
            break;
        case '\r':
            escaped += QLatin1String("\\r");
            break;
        case '\t':
            escaped += QLatin1String("\\t");
            break;
        default:
            if (c.unicode() < 0x20) {
                escaped += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            } else {
                escaped += c;
            }
        }
    }
    return escaped;
}

// Adds a query item whose value arrives as it stands: everything but the unreserved characters
// is percent-encoded, so '+', '&', '=', '%' and '#' in an address or a message keep their meaning.
void addQueryItem(QUrlQuery &query, const QString &key, const QString &value)
{
    // With no exclusions only letters, digits and "-._~" stay as they are, so "a+b&c" is sent as
    // "a%2Bb%26c".
    QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(value));
    if (encoded.isNull()) {
        encoded = QLatin1String(""); // "key=", not a bare key
    }
    query.addQueryItem(key, encoded);
}

// The query is set only when it has items, so a plain path gets no trailing "?".
QUrl apiAddress(const char *path, const QUrlQuery &query = QUrlQuery())
{
    QUrl url(harbolink::apiBaseAddress() + QLatin1String(path), QUrl::TolerantMode);
    if (!query.isEmpty()) {
        url.setQuery(query);
    }
    return url;
}

// Gives 0 when the reply carries no HTTP status, as after a timeout abort or a connection failure,
// so the error text then reads "Code: 0".
int httpStatus(const QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

QPixmap fallbackFlag()
{
    return QPixmap(QString::fromLatin1(harbolink::resources::fallbackFlag));
}

// Aborts a flag download whose announced or received size passes the limit: it fails like any
// other download, so its server gets the built-in flag.
void abortWhenTooLarge(QNetworkReply *reply)
{
    // Without a Content-Length header the value is 0, and only the bytes already received are
    // checked; this runs on new headers and on each arrival of data.
    const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    if (announced > harbolink::flagBodyLimit || reply->bytesAvailable() > harbolink::flagBodyLimit) {
        qWarning("Flag %s is larger than %d bytes; not used", qUtf8Printable(reply->url().toString()),
                 harbolink::flagBodyLimit);
        reply->abort();
    }
}

// Decodes a flag picture. Bytes that are no picture give a null one; a picture larger than the
// limit, as its header says, is not decoded at all and gives the built-in flag.
QPixmap decodeFlag(QByteArray body)
{
    // The buffer reads this function's own copy of the body, which lives until the reader is done.
    QBuffer buffer(&body);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // A null picture is still handed on and stored in the flag table; only the size checks below
    // give the built-in flag.
    if (!reader.canRead()) {
        return QPixmap();
    }
    // Read from the picture's header, so an oversized picture is refused before any pixel is
    // decoded.
    const QSize size = reader.size();
    if (!size.isValid()) {
        qWarning("Flag picture of a format that does not tell its size; not used");
        return fallbackFlag();
    }
    if (size.width() > harbolink::flagSideLimit || size.height() > harbolink::flagSideLimit) {
        qWarning("Flag picture of %d x %d pixels is larger than %d x %d; not used", size.width(), size.height(),
                 harbolink::flagSideLimit, harbolink::flagSideLimit);
        return fallbackFlag();
    }
    return QPixmap::fromImage(reader.read());
}

} // namespace

// The access manager has no Qt parent; the unique_ptr alone owns it, and through it every reply it
// creates.
NetworkManager::NetworkManager(QObject *parent)
    : QObject(parent)
    , accessManager(std::make_unique<QNetworkAccessManager>())
{
}

NetworkManager::~NetworkManager()
{
    // Release the outstanding replies while the records their handlers write still exist.
    const QList<QNetworkReply *> replies = accessManager->findChildren<QNetworkReply *>();
    // Any finished signal that a reply sends while the access manager deletes it below then
    // reaches no handler of this object.
    for (QNetworkReply *reply : replies) {
        reply->disconnect(this);
    }
    accessManager.reset();
}

// Only stores the values; no request is sent until one of the make calls.
void NetworkManager::setCredentials(const QString &newEmail, const QString &newPassword)
{
    email = newEmail;
    password = newPassword;
}

// This and the getters below return copies of what the last successful reply stored, or empty
// records before any.
ServerList NetworkManager::serverList() const
{
    return serverListRecord;
}

FlagTable NetworkManager::flagTable() const
{
    return flagTableRecord;
}

StartupInfo NetworkManager::startupInfo() const
{
    return startupInfoRecord;
}

LoginInfo NetworkManager::loginInfo() const
{
    return loginInfoRecord;
}

LoginFlags NetworkManager::loginFlags() const
{
    return loginFlagsRecord;
}

QString NetworkManager::lastError() const
{
    return lastErrorText;
}

void NetworkManager::makeLoginRequest()
{
    // Each value is escaped before it goes between quotes, so a password such as a"b is sent as
    // "a\"b" and cannot end the JSON string early.
    const QString body = QStringLiteral("{\"email\": \"%1\", \"password\": \"%2\"}")
                             .arg(jsonStringContents(email), jsonStringContents(password));
    QNetworkReply *reply =
        accessManager->post(harbolink::serviceRequest(apiAddress(harbolink::loginPath)), body.toUtf8());
    // When the time runs out the reply is aborted and finishes with an error, which the handler
    // reports like any network failure.
    harbolink::abortAfter(reply, harbolink::requestTimeouts().serviceCallMs);
    connect(
        reply, &QNetworkReply::finished, this, [this, reply] { handleLoginReply(reply); }, Qt::DirectConnection);
}

void NetworkManager::makeServerListRequest()
{
    // Reset together with the new generation, so the count covers only the flags of the list asked
    // for now.
    flagRepliesReceived = 0;
    const quint32 generation = ++listGeneration;
    QUrlQuery query;
    addQueryItem(query, QStringLiteral("email"), email);
    QNetworkReply *reply =
        accessManager->post(harbolink::serviceRequest(apiAddress(harbolink::serversPath, query)), QByteArray());
    harbolink::abortAfter(reply, harbolink::requestTimeouts().serviceCallMs);
    connect(
        reply, &QNetworkReply::finished, this, [this, reply, generation] { handleServerListReply(reply, generation); },
        Qt::DirectConnection);
}

void NetworkManager::makeStartupRequest()
{
    QNetworkReply *reply = accessManager->get(harbolink::serviceRequest(apiAddress(harbolink::startupPath)));
    harbolink::abortAfter(reply, harbolink::requestTimeouts().serviceCallMs);
    connect(
        reply, &QNetworkReply::finished, this, [this, reply] { handleStartupReply(reply); }, Qt::DirectConnection);
}

void NetworkManager::handleStartupReply(QNetworkReply *reply)
{
    // Deleted only once control is back in the event loop, so the reply can still be read below.
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        lastErrorText =
            tr("Network error. Try again later.") + QStringLiteral("\nCode: ") + QString::number(httpStatus(reply));
        emit startupErrorOccurred();
        return;
    }
    std::optional<StartupInfo> info = harbolink::api::parseStartupReply(reply->readAll());
    if (!info) {
        lastErrorText = tr("Network error. Try again later.");
        emit startupErrorOccurred();
        return;
    }
    startupInfoRecord = std::move(*info);
    emit startUpResponceFinished();
}

void NetworkManager::handleLoginReply(QNetworkReply *reply)
{
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        const int status = httpStatus(reply);
        // 401 is the service's refusal of the credentials; any other failure shows its status
        // code.
        if (status == 401) {
            lastErrorText = tr("Invalid email or password.");
        } else {
            lastErrorText =
                tr("Network error. Try again later.") + QStringLiteral("\nCode: ") + QString::number(status);
        }
        emit loginErrorOccurred();
        return;
    }
    std::optional<harbolink::api::LoginReply> verdict = harbolink::api::parseLoginReply(reply->readAll());
    if (!verdict) {
        lastErrorText = tr("Network error. Try again later.");
        emit loginErrorOccurred();
        return;
    }
    loginFlagsRecord = std::move(verdict->flags);
    loginInfoRecord = std::move(verdict->info);
    emit loginResponceFinished();
}

void NetworkManager::handleServerListReply(QNetworkReply *reply, quint32 generation)
{
    reply->deleteLater();
    // Checked before the error test, so even a failed stale reply emits nothing.
    if (generation != listGeneration) {
        // A newer list has been asked for; only its answer counts.
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        lastErrorText = tr("Service unaviable. Try again later.");
        emit serverListErrorOccured();
        return;
    }
    std::optional<ServerList> servers = harbolink::api::parseServerListReply(reply->readAll());
    if (!servers) {
        lastErrorText = tr("Network error. Try again later.");
        emit serverListErrorOccured();
        return;
    }
    serverListRecord = std::move(*servers);
    // With no servers no flag would ever complete, so the finished signal is emitted here instead
    // of by completeFlag.
    if (serverListRecord.isEmpty()) {
        // No flag to wait for: the list is complete as it stands.
        emit serverListResponceFinished();
        return;
    }
    requestFlags();
}

void NetworkManager::requestFlags()
{
    // Over a copy: a flag that fails at once is handled right here, and what its completion
    // triggers may replace the list.
    const ServerList servers = serverListRecord;
    for (const ServerRecord &server : servers) {
        requestFlag(server.value(QStringLiteral("hostname")), server.value(QStringLiteral("image")));
    }
}

void NetworkManager::requestFlag(const QString &hostName, const QString &url)
{
    const QUrl address(url, QUrl::TolerantMode);
    if (address.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
        // The address comes from the service: a picture travels over TLS only, and the address
        // never names a local file or resource.
        completeFlag(hostName, fallbackFlag());
        return;
    }
    // The generation of the list this flag belongs to, compared when its reply finishes.
    const quint32 generation = listGeneration;
    QNetworkReply *reply = accessManager->get(harbolink::serviceRequest(address));
    harbolink::abortAfter(reply, harbolink::requestTimeouts().flagMs);
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply] { abortWhenTooLarge(reply); });
    connect(reply, &QIODevice::readyRead, this, [reply] { abortWhenTooLarge(reply); });
    connect(
        reply, &QNetworkReply::finished, this,
        [this, hostName, reply, generation] { handleFlagReply(hostName, reply, generation); }, Qt::DirectConnection);
}

void NetworkManager::handleFlagReply(const QString &hostName, QNetworkReply *reply, quint32 generation)
{
    QPixmap picture;
    reply->deleteLater();
    if (generation != listGeneration) {
        // Belongs to an earlier list: neither stored nor counted.
        return;
    }
    // The size is checked again at the end, since the last data can arrive after the final
    // readyRead check.
    if (reply->error() != QNetworkReply::NoError || reply->bytesAvailable() > harbolink::flagBodyLimit) {
        picture = fallbackFlag();
    } else {
        picture = decodeFlag(reply->readAll());
    }
    completeFlag(hostName, picture);
}

void NetworkManager::completeFlag(const QString &hostName, const QPixmap &picture)
{
    // A flag for a host name missing from the current list is not stored but is still counted; a
    // duplicate host name keeps the last picture answered.
    const bool listed = std::any_of(serverListRecord.cbegin(), serverListRecord.cend(), [&](const ServerRecord &r) {
        return r.value(QStringLiteral("hostname")) == hostName;
    });
    if (listed) {
        flagTableRecord.insert(hostName, picture);
    }
    ++flagRepliesReceived;
    // Equality fires the signal once, when the last flag is in: with three servers, the third
    // completion emits it and no other does.
    if (flagRepliesReceived == quint32(serverListRecord.size())) {
        emit serverListResponceFinished();
    }
}

void NetworkManager::makeReportRequest(QString errorServerHostname, QString errorServerMessage)
{
    // The report is sent as three query items with an empty body; all three values are
    // percent-encoded by addQueryItem.
    QUrlQuery query;
    addQueryItem(query, QStringLiteral("email"), email);
    addQueryItem(query, QStringLiteral("server"), errorServerHostname);
    addQueryItem(query, QStringLiteral("message"), errorServerMessage);
    QNetworkReply *reply =
        accessManager->post(harbolink::serviceRequest(apiAddress(harbolink::reportPath, query)), QByteArray());
    harbolink::abortAfter(reply, harbolink::requestTimeouts().serviceCallMs);
    // The answer is not read; the reply goes once it has finished.
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}
