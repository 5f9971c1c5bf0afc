#include "PeerSkip.h"
#include "TestPaths.h"
#include "TestService.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

#include <memory>

using harbolink::test::CannedReply;
using harbolink::test::TestService;

namespace {

// The machine's certificate store, where OpenSSL looks up the system's roots by hashed names.
const QString systemStore = QStringLiteral("/etc/ssl/certs");

enum class Signer { BuiltIn, SystemStore, Unknown };

} // namespace

Q_DECLARE_METATYPE(Signer)

// The client trusts the system's certificate store and the authority built into it, both at once,
// and no other. The system store of the probe is a copy of the machine's with one authority more,
// mounted over the machine's in a private mount namespace of the probe alone: the machine's own
// store is never changed.
class TestTrust : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void hostsTrusted_data();
    void hostsTrusted();

private:
    // Makes a certificate authority named caName with a certificate for the loopback addresses.
    static QString makePki(const QString &directory, const QString &caName);
    // The probe's answer for url: "accepted <status>" or "refused <error>".
    QString probe(const QString &url, bool withStoreCopy) const;

    QTemporaryDir work;
    QString storeCopy;
    std::unique_ptr<TestService> builtInSigned; // the certificate of the test build, whose CA is built in
    std::unique_ptr<TestService> systemSigned;  // by the authority added to the store copy
    std::unique_ptr<TestService> unknownSigned; // by an authority known nowhere
};

QString TestTrust::makePki(const QString &directory, const QString &caName)
{
    QProcess pki;
    pki.start(QStringLiteral("bash"),
              {harbolink::test::sourceDir() + QStringLiteral("/scripts/make-pki.sh"), directory, caName});
    if (!pki.waitForFinished(60000) || pki.exitCode() != 0) {
        return QStringLiteral("make-pki.sh failed: ") + QString::fromLocal8Bit(pki.readAllStandardError());
    }
    return QString();
}

QString TestTrust::probe(const QString &url, bool withStoreCopy) const
{
    const QString program = QStringLiteral(HARBOLINK_TRUST_PROBE);
    QProcess process;
    if (withStoreCopy) {
        process.start(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("--propagation"),
                                                  QStringLiteral("private"), QStringLiteral("sh"), QStringLiteral("-c"),
                                                  QStringLiteral("mount --bind \"$1\" \"$2\" && exec \"$3\" \"$4\""),
                                                  QStringLiteral("sh"), storeCopy, systemStore, program, url});
    } else {
        process.start(program, {url});
    }
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return QStringLiteral("no answer from the probe");
    }
    const QString diagnostics = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    if (!diagnostics.isEmpty()) {
        qDebug("probe: %s", qUtf8Printable(diagnostics));
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

void TestTrust::initTestCase()
{
    if (::geteuid() != 0) {
        HARBOLINK_SKIP_WITHOUT_PEER("needs root: the probe mounts a certificate store in a mount namespace of its own");
    }
    for (const char *tool : {"unshare", "mount", "openssl"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) {
            HARBOLINK_SKIP_WITHOUT_PEER(QStringLiteral("needs the %1 command").arg(QLatin1String(tool)));
        }
    }
    if (QProcess::execute(QStringLiteral("unshare"),
                          {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                           QStringLiteral("mount"), QStringLiteral("--bind"), systemStore, systemStore})
        != 0) {
        HARBOLINK_SKIP_WITHOUT_PEER("cannot make a mount namespace here");
    }
    QVERIFY(work.isValid());

    const QString systemPki = work.filePath(QStringLiteral("system-pki"));
    const QString unknownPki = work.filePath(QStringLiteral("unknown-pki"));
    QString failure = makePki(systemPki, QStringLiteral("harbolink test CA of the system store"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    failure = makePki(unknownPki, QStringLiteral("harbolink test CA known nowhere"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    // The copy keeps the machine's certificates and hashed names, and gains the one authority.
    storeCopy = work.filePath(QStringLiteral("certs"));
    QCOMPARE(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), systemStore, storeCopy}), 0);
    const QString added = storeCopy + QStringLiteral("/harbolink-test-system-store-ca.pem");
    QVERIFY(QFile::copy(systemPki + QStringLiteral("/ca.pem"), added));
    QProcess hash;
    hash.start(QStringLiteral("openssl"), {QStringLiteral("x509"), QStringLiteral("-hash"), QStringLiteral("-noout"),
                                           QStringLiteral("-in"), added});
    QVERIFY(hash.waitForFinished(10000));
    const QString subjectHash = QString::fromLatin1(hash.readAllStandardOutput()).trimmed();
    QVERIFY(!subjectHash.isEmpty());
    int index = 0;
    while (QFileInfo::exists(storeCopy + QStringLiteral("/%1.%2").arg(subjectHash).arg(index))) {
        ++index;
    }
    QVERIFY(QFile::link(QFileInfo(added).fileName(), storeCopy + QStringLiteral("/%1.%2").arg(subjectHash).arg(index)));

    builtInSigned = std::make_unique<TestService>();
    systemSigned = std::make_unique<TestService>(systemPki + QStringLiteral("/server.pem"),
                                                 systemPki + QStringLiteral("/server.key"));
    unknownSigned = std::make_unique<TestService>(unknownPki + QStringLiteral("/server.pem"),
                                                  unknownPki + QStringLiteral("/server.key"));
    CannedReply answer;
    answer.body = "{}";
    for (TestService *service : {builtInSigned.get(), systemSigned.get(), unknownSigned.get()}) {
        service->setReply("GET", "/trust", answer);
    }
}

void TestTrust::hostsTrusted_data()
{
    QTest::addColumn<Signer>("signer");
    QTest::addColumn<bool>("withStoreCopy");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("signed by the built-in CA") << Signer::BuiltIn << true << true;
    QTest::newRow("signed by a CA of the system store") << Signer::SystemStore << true << true;
    QTest::newRow("signed by an unknown CA") << Signer::Unknown << true << false;
    // The same host against the machine's own store, which lacks its CA: what trusts it is the store.
    QTest::newRow("signed by a CA the system store lacks") << Signer::SystemStore << false << false;
}

void TestTrust::hostsTrusted()
{
    QFETCH(Signer, signer);
    QFETCH(bool, withStoreCopy);
    QFETCH(bool, accepted);

    TestService *service = signer == Signer::BuiltIn       ? builtInSigned.get()
                           : signer == Signer::SystemStore ? systemSigned.get()
                                                           : unknownSigned.get();
    service->clearRequests();
    const QString answer = probe(service->url(QStringLiteral("/trust")), withStoreCopy);
    if (accepted) {
        QCOMPARE(answer, QStringLiteral("accepted 200"));
        QCOMPARE(service->requests().size(), 1);
    } else {
        QVERIFY2(answer.startsWith(QLatin1String("refused ")), qPrintable(answer));
        // The handshake failed before any request reached the service.
        QVERIFY(service->requests().isEmpty());
    }
}

QTEST_MAIN(TestTrust)
#include "tst_trust.moc"
