#include "platform/OpenVpnProgram.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Where the client finds the program it starts as OpenVPN: beside itself in a build tree, in its
// libexec folder once installed.
class TestOpenVpnProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void programOfTheClientsFolder_data();
    void programOfTheClientsFolder();

private:
    QTemporaryDir root;
};

void TestOpenVpnProgram::initTestCase()
{
    QVERIFY(root.isValid());
    // A small file system: an installation under usr/, /bin as a link to it (a merged /usr), a
    // build tree and another prefix.
    for (const char *folder : {"usr/bin", "usr/libexec/harbolink", "build/bin/openvpn", "opt/bin"}) {
        QVERIFY(QDir(root.path()).mkpath(QLatin1String(folder)));
    }
    QVERIFY(QFile::link(root.filePath(QStringLiteral("usr/bin")), root.filePath(QStringLiteral("bin"))));
}

void TestOpenVpnProgram::programOfTheClientsFolder_data()
{
    QTest::addColumn<QString>("clientDir");
    QTest::addColumn<QString>("installedBinDir");
    QTest::addColumn<QString>("expected");

    const auto row = [](const char *name, const char *clientDir, const char *installedBinDir, const char *expected) {
        QTest::newRow(name) << QString::fromLatin1(clientDir) << QString::fromLatin1(installedBinDir)
                            << QString::fromLatin1(expected);
    };
    const char relay[] = "usr/libexec/harbolink/harbolink-relay";
    row("installed client", "usr/bin", "usr/bin", relay);
    row("installed client reached through a link", "bin", "usr/bin", relay);
    row("build tree", "build/bin", "usr/bin", "build/bin/openvpn/openvpn");
    row("a copy under another prefix", "opt/bin", "usr/bin", "opt/bin/openvpn/openvpn");
    // Two folders that do not exist are not the same folder.
    row("neither folder exists", "gone/bin", "missing/bin", "gone/bin/openvpn/openvpn");
}

void TestOpenVpnProgram::programOfTheClientsFolder()
{
    QFETCH(QString, clientDir);
    QFETCH(QString, installedBinDir);
    QFETCH(QString, expected);

    QCOMPARE(harbolink::platform::openVpnProgramPathFor(root.filePath(clientDir), root.filePath(installedBinDir),
                                                        root.filePath(QStringLiteral("usr/libexec/harbolink"))),
             root.filePath(expected));
}

QTEST_GUILESS_MAIN(TestOpenVpnProgram)
#include "tst_openvpnprogram.moc"
