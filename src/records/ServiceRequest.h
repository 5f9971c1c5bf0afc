#pragma once
// What every request to the service has in common: where it goes, the three headers it carries,
// the certificate authorities it trusts and how long it may take.

#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

class QNetworkReply;

namespace harbolink {

// The fixed values of the common headers.
inline constexpr char apiToken[] = "KD7QW2MPX9TLRV4HZN8CGJ5YBF3SAE6UQM2WKX7PTL9DRH4VZN";
inline constexpr char userAgent[] = "Mozilla Firefox";
inline constexpr char contentType[] = "application/json";

// "https://" followed by the service API host.
QString apiBaseAddress();
// host[:port] of the installer download host.
QString installerHost();

// The system's CA certificates plus the ones built into the client; peers are always verified.
QSslConfiguration sslConfiguration();

// A request for url with the common headers (Content-Type, User-Agent, Auth-Token, in that order)
// and the client's TLS configuration.
QNetworkRequest serviceRequest(const QUrl &url);

// How long a request may take before it is aborted; it then ends like any failed request, with
// QNetworkReply::OperationCanceledError.
struct RequestTimeouts {
    int serviceCallMs = 20000;    // a call of the service API, from sending to the end of the answer
    int flagMs = 10000;           // one flag picture, likewise
    int installerStallMs = 30000; // the installer download, without a byte arriving
};
RequestTimeouts requestTimeouts();

// Aborts reply unless it has finished within ms milliseconds.
void abortAfter(QNetworkReply *reply, int ms);
// Aborts reply once ms milliseconds pass in which neither its headers nor any data arrive.
void abortWhenStalled(QNetworkReply *reply, int ms);

// Tests point the client at a loopback service on a port of their own. Never used by the program.
void setServiceHostsForTesting(const QString &apiHost, const QString &installerHost);
// Tests shorten the time limits. Never used by the program.
void setRequestTimeoutsForTesting(const RequestTimeouts &timeouts);

} // namespace harbolink
