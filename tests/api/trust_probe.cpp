// Fetches one address with the client's request settings, in a process of its own so that it sees
// the certificate store of the mount namespace it runs in. Prints "accepted <HTTP status>" or
// "refused <error>" on standard output, and on standard error how long building the TLS settings
// and the request took.
#include "records/ServiceRequest.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: trust_probe URL\n");
        return 2;
    }
    QElapsedTimer clock;
    clock.start();
    const QNetworkRequest request = harbolink::serviceRequest(QUrl(QString::fromLocal8Bit(argv[1])));
    const qint64 settingsMs = clock.elapsed();

    QNetworkAccessManager manager;
    QNetworkReply *reply = manager.get(request);
    QObject::connect(reply, &QNetworkReply::finished, &app, [&] {
        const qint64 requestMs = clock.elapsed() - settingsMs;
        if (reply->error() == QNetworkReply::NoError) {
            std::printf("accepted %d\n", reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
        } else {
            std::printf("refused %s\n", qUtf8Printable(reply->errorString()));
        }
        std::fprintf(stderr, "settings %lld ms, request %lld ms\n", static_cast<long long>(settingsMs),
                     static_cast<long long>(requestMs));
        app.quit();
    });
    return app.exec();
}
