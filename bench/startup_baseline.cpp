// startup_baseline: the least a Qt program of the client's kind does before its first real window.
//
//   startup_baseline URL CA_PEM
//
// Linked with the same Qt modules as the client (Widgets, Network, Charts), it sends one HTTPS GET
// to URL with the service's headers, trusting the system store plus CA_PEM as the client does,
// and maps a small window titled "startup-baseline" when the reply arrives. startup_bench measures
// it beside the client.
#include "records/ServiceRequest.h"

#include <QApplication>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QtCharts/QChart>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: startup_baseline URL CA_PEM\n");
        return 2;
    }
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setCaCertificates(ssl.caCertificates() + QSslCertificate::fromPath(QString::fromLocal8Bit(argv[2])));
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);

    QNetworkRequest request(QUrl(QString::fromLocal8Bit(argv[1])));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray(harbolink::contentType));
    request.setRawHeader("User-Agent", harbolink::userAgent);
    request.setRawHeader("Auth-Token", harbolink::apiToken);
    request.setSslConfiguration(ssl);

    QNetworkAccessManager network;
    QLabel window;
    // A use of Qt Charts, so that it is loaded at start as in the client.
    window.setObjectName(QLatin1String(QtCharts::QChart::staticMetaObject.className()));
    window.setWindowTitle(QStringLiteral("startup-baseline"));
    QNetworkReply *reply = network.get(request);
    QObject::connect(reply, &QNetworkReply::finished, &window, [&window, reply] {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            std::fprintf(stderr, "startup_baseline: %s\n", qPrintable(reply->errorString()));
            QCoreApplication::exit(1);
            return;
        }
        window.setText(QString::fromUtf8(reply->readAll().left(40)));
        window.resize(240, 100);
        window.show();
    });
    return app.exec();
}
