/*
 * Wraps HttpsService in a Qt-facing test object. The constructors start the server with a
 * certificate and key, or abort the whole test run if it cannot start. The other methods convert
 * between QByteArray/QString and the std::string types the service uses. Canned replies go in
 * field by field through setReply(), recorded requests come back the same way through requests(),
 * and the destructor stops the server through stop().
 */
#include "TestService.h"

#include "HttpsService.h"
#include "TestPaths.h"

#include <QtGlobal>

namespace harbolink::test {

namespace {

std::string toStd(const QByteArray &bytes)
{
    // The size is passed explicitly so that zero bytes inside a body survive the conversion.
    return std::string(bytes.constData(), size_t(bytes.size()));
}

QByteArray fromStd(const std::string &text)
{
    return QByteArray(text.data(), int(text.size()));
}

} // namespace

QByteArray RecordedRequest::header(const QByteArray &name) const
{
    // A linear scan that returns the first match, so with repeated headers only the earliest value
    // is seen; an absent header and an empty one both give an empty array.
    for (const auto &entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0) {
            return entry.second;
        }
    }
    return QByteArray();
}

TestService::TestService()
    : TestService(pkiDir() + QStringLiteral("/server.pem"), pkiDir() + QStringLiteral("/server.key"))
{
}

TestService::TestService(const QString &certificateFile, const QString &keyFile)
    : server(std::make_unique<service::HttpsService>())
{
    service::Options options;
    options.certificateFile = certificateFile.toStdString();
    options.keyFile = keyFile.toStdString();
    // A service that fails to start ends the test process through qFatal, instead of leaving tests
    // to fail against a port nobody serves.
    if (!server->start(options)) {
        qFatal("The test service could not start: %s", server->errorString().c_str());
    }
}

TestService::~TestService()
{
    stop();
}

QString TestService::host() const
{
    return QString::fromStdString(server->host()) + QLatin1Char(':') + QString::number(server->port());
}

QString TestService::url(const QString &path) const
{
    return QStringLiteral("https://") + host() + path;
}

void TestService::setReply(const QByteArray &method, const QByteArray &path, const CannedReply &reply)
{
    // Copies each field across; a field added to CannedReply but not copied here is not passed on
    // to the service.
    service::Reply canned;
    canned.status = reply.status;
    canned.body = toStd(reply.body);
    canned.contentType = toStd(reply.contentType);
    canned.delayMs = reply.delayMs;
    canned.stall = reply.stall;
    canned.noContentLength = reply.noContentLength;
    canned.pieceDelayMs = reply.pieceDelayMs;
    canned.stallMidBody = reply.stallMidBody;
    server->setReply(toStd(method), toStd(path), canned);
}

QList<RecordedRequest> TestService::requests() const
{
    QList<RecordedRequest> result;
    // Builds a fresh copy of every request on each call, so the result is a snapshot and later
    // requests do not appear in it.
    for (const service::Request &request : server->requests()) {
        RecordedRequest recorded;
        recorded.method = fromStd(request.method);
        recorded.path = fromStd(request.path);
        recorded.query = fromStd(request.query);
        for (const auto &header : request.headers) {
            recorded.headers.append(qMakePair(fromStd(header.first), fromStd(header.second)));
        }
        recorded.body = fromStd(request.body);
        result.append(recorded);
    }
    return result;
}

void TestService::clearRequests()
{
    server->clearRequests();
}

void TestService::stop()
{
    server->stop();
}

} // namespace harbolink::test
