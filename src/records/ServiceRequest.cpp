#include "records/ServiceRequest.h"

#include "BuildConfig.h"

#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslSocket>
#include <QTimer>

namespace harbolink {

namespace {

struct ServiceHosts {
    QString api = QString::fromLatin1(build::apiHost);
    QString installer = QString::fromLatin1(build::installerHost);
};

ServiceHosts &hosts()
{
    static ServiceHosts instance;
    return instance;
}

RequestTimeouts &timeouts()
{
    static RequestTimeouts instance;
    return instance;
}

// A single-shot timer owned by the reply that aborts it; stopped when the reply finishes. what
// completes the diagnostic: "<address> aborted: <what> <ms> ms".
QTimer *abortTimer(QNetworkReply *reply, int ms, const char *what)
{
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    timer->setInterval(ms);
    QObject::connect(timer, &QTimer::timeout, reply, [reply, ms, what] {
        // The address without its query, which may carry the user's e-mail address.
        qWarning("Request to %s aborted: %s %d ms",
                 qUtf8Printable(reply->url().toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo)), what, ms);
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, timer, &QTimer::stop);
    if (!reply->isFinished()) {
        timer->start();
    }
    return timer;
}

} // namespace

QString apiBaseAddress()
{
    return QStringLiteral("https://") + hosts().api;
}

QString installerHost()
{
    return hosts().installer;
}

void setServiceHostsForTesting(const QString &apiHost, const QString &installerHostName)
{
    hosts().api = apiHost;
    hosts().installer = installerHostName;
}

RequestTimeouts requestTimeouts()
{
    return timeouts();
}

void setRequestTimeoutsForTesting(const RequestTimeouts &limits)
{
    timeouts() = limits;
}

void abortAfter(QNetworkReply *reply, int ms)
{
    abortTimer(reply, ms, "not finished within");
}

void abortWhenStalled(QNetworkReply *reply, int ms)
{
    QTimer *timer = abortTimer(reply, ms, "nothing received for");
    const auto restart = [timer] {
        if (timer->isActive()) {
            timer->start();
        }
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, timer, restart);
    QObject::connect(reply, &QIODevice::readyRead, timer, restart);
}

QSslConfiguration sslConfiguration()
{
    static const QSslConfiguration configuration = [] {
        const QList<QSslCertificate> extra = QSslCertificate::fromData(QByteArray(build::extraCaCertificates));
        if (!extra.isEmpty()) {
            // Where the system store has hashed certificate folders (Linux), Qt leaves its roots to
            // OpenSSL, which reads the one it needs during a handshake. Any configuration whose CA
            // list is set turns that off, so the system store would be trusted no more (and
            // loading it all instead costs a tenth of a second at start). Certificates added to
            // the process's default list are trusted alongside the system store; its replacement
            // in Qt 5.15, QSslConfiguration::addCaCertificates, sets the list as well.
            QT_WARNING_PUSH
            QT_WARNING_DISABLE_DEPRECATED
            QSslSocket::addDefaultCaCertificates(extra);
            QT_WARNING_POP
        }
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setPeerVerifyMode(QSslSocket::VerifyPeer);
        return config;
    }();
    return configuration;
}

QNetworkRequest serviceRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray(contentType));
    request.setRawHeader("User-Agent", userAgent);
    request.setRawHeader("Auth-Token", apiToken);
    request.setSslConfiguration(sslConfiguration());
    return request;
}

} // namespace harbolink
