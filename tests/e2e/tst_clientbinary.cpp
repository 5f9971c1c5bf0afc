// The real harbolink program on an X display: what a user sees first, the single instance, and a
// clean end. Needs Xvfb and xdotool; skips without them.
#include "DemoService.h"
#include "PeerSkip.h"
#include "SecondStart.h"
#include "TestPaths.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class TestClientBinary : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void showsStartupThenLoginAndEndsCleanly();
    void secondStartBringsTheWindowToTheFront();

private:
    QProcessEnvironment clientEnvironment() const;
    // Whether a visible window of that title exists on the test display.
    bool windowVisible(const QString &title) const;
    // The id of the visible window of that title, 0 if there is none.
    quint64 visibleWindow(const QString &title) const;
    // Whether window `upper` lies above window `lower` on the display (it has no window manager, so
    // the windows are children of the root window, listed by xwininfo from the top down).
    bool isAbove(quint64 upper, quint64 lower) const;
    QProcessEnvironment displayEnvironment() const;

    std::unique_ptr<QProcess> display;
    QString displayName;
    QTemporaryDir home;
    harbolink::demo::DemoService service;
};

static QString clientPath()
{
    return harbolink::test::binaryDir() + QStringLiteral("/bin/harbolink");
}

void TestClientBinary::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
        HARBOLINK_SKIP_WITHOUT_PEER("Xvfb and xdotool are needed to run the client on a display of its own");
    }
    QVERIFY(home.isValid());

    // A display of our own; Xvfb prints the number it took.
    // It stays as it is between the clients of the tests (no reset when the last one leaves), and
    // what it says on its standard error shows in the test's output.
    display = std::make_unique<QProcess>();
    display->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    display->start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"),
                    QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                    QStringLiteral("1280x1024x24")});
    QVERIFY(display->waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(display->canReadLine() || display->state() == QProcess::NotRunning, 10000);
    displayName = QStringLiteral(":") + QString::fromLatin1(display->readLine().trimmed());
    QVERIFY2(displayName.size() > 1, "Xvfb did not report its display");

    // The service the test build is made to reach: localhost:47443 with the test CA's certificate.
    harbolink::demo::DemoOptions options;
    options.certificateFile = harbolink::test::pkiDir() + QStringLiteral("/server.pem");
    options.keyFile = harbolink::test::pkiDir() + QStringLiteral("/server.key");
    options.port = 47443;
    options.startupDelayMs = 1500;
    QVERIFY2(service.start(options), qPrintable(service.errorString()));
}

void TestClientBinary::cleanupTestCase()
{
    service.stop();
    if (display) {
        display->terminate();
        display->waitForFinished(5000);
    }
}

QProcessEnvironment TestClientBinary::clientEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), displayName);
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    environment.remove(QStringLiteral("XAUTHORITY"));
    // In a sanitizer build, LeakSanitizer's own tracer now and then crashes while it stops the many
    // threads of the client at its exit ("Tracer caught signal 11"), a fault of the sanitizer's
    // runtime that turns a clean exit into an abort. This test judges the program's exit, so its
    // client runs with AddressSanitizer's memory checks only; the end-to-end test checks the whole
    // client for leaks in one process.
    const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
    if (!asan.isEmpty()) {
        environment.insert(QStringLiteral("ASAN_OPTIONS"), asan + QStringLiteral(":detect_leaks=0"));
    }
    return environment;
}

QProcessEnvironment TestClientBinary::displayEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), displayName);
    return environment;
}

bool TestClientBinary::windowVisible(const QString &title) const
{
    return visibleWindow(title) != 0;
}

quint64 TestClientBinary::visibleWindow(const QString &title) const
{
    QProcess search;
    search.setProcessEnvironment(displayEnvironment());
    search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--name"), QStringLiteral("^%1$").arg(title)});
    search.waitForFinished(5000);
    if (search.exitCode() != 0)
        return 0;
    return search.readAllStandardOutput().split('\n').value(0).trimmed().toULongLong();
}

bool TestClientBinary::isAbove(quint64 upper, quint64 lower) const
{
    QProcess tree;
    tree.setProcessEnvironment(displayEnvironment());
    tree.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")});
    tree.waitForFinished(5000);
    QList<quint64> topDown;
    static const QRegularExpression child(QStringLiteral("^\\s+0x([0-9a-f]+) "));
    for (const QByteArray &line : tree.readAllStandardOutput().split('\n')) {
        const QRegularExpressionMatch match = child.match(QString::fromLatin1(line));
        if (match.hasMatch())
            topDown << match.captured(1).toULongLong(nullptr, 16);
    }
    const int upperAt = topDown.indexOf(upper);
    const int lowerAt = topDown.indexOf(lower);
    return upperAt >= 0 && lowerAt >= 0 && upperAt < lowerAt;
}

void TestClientBinary::showsStartupThenLoginAndEndsCleanly()
{
    QProcess client;
    client.setProcessEnvironment(clientEnvironment());
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.start(clientPath(), QStringList());
    QVERIFY(client.waitForStarted(10000));

    // The start-up window while the service takes its time, then the login window titled with the
    // service's application title.
    QTRY_VERIFY_WITH_TIMEOUT(windowVisible(QStringLiteral("RODIDARUD")), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(windowVisible(QStringLiteral("harbolink")), 15000);
    QVERIFY(!windowVisible(QStringLiteral("RODIDARUD")));

    // A second start ends at once with status 0.
    QProcess second;
    second.setProcessEnvironment(clientEnvironment());
    const QString outcome = harbolink::test::endsAtOnceWithStatusZero(second, clientPath());
    QVERIFY2(outcome.isEmpty(), qPrintable(outcome));
    QCOMPARE(client.state(), QProcess::Running);

    // Asked to end, the client quits like the tray's Exit and leaves no process behind.
    client.terminate();
    QVERIFY(client.waitForFinished(15000));
    QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(client.exitCode(), 0);
}

void TestClientBinary::secondStartBringsTheWindowToTheFront()
{
    if (QStandardPaths::findExecutable(QStringLiteral("xwininfo")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("xmessage")).isEmpty()) {
        HARBOLINK_SKIP_WITHOUT_PEER(
            "xwininfo and xmessage (x11-utils) are needed to cover a window and see the stacking order");
    }
    QProcess client;
    client.setProcessEnvironment(clientEnvironment());
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.start(clientPath(), QStringList());
    QVERIFY(client.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(windowVisible(QStringLiteral("harbolink")), 15000);
    const quint64 login = visibleWindow(QStringLiteral("harbolink"));

    // Another program's window covers the whole screen.
    QProcess cover;
    cover.setProcessEnvironment(displayEnvironment());
    cover.start(QStringLiteral("xmessage"),
                {QStringLiteral("-title"), QStringLiteral("cover"), QStringLiteral("-geometry"),
                 QStringLiteral("1280x1024+0+0"), QStringLiteral("covering the client")});
    QTRY_VERIFY_WITH_TIMEOUT(windowVisible(QStringLiteral("cover")), 10000);
    const quint64 covering = visibleWindow(QStringLiteral("cover"));
    QVERIFY(isAbove(covering, login));

    // A second start shows nothing itself and ends at once; the running client's window comes up.
    QProcess second;
    second.setProcessEnvironment(clientEnvironment());
    second.start(clientPath(), QStringList());
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(isAbove(login, covering), 5000);
    QCOMPARE(visibleWindow(QStringLiteral("harbolink")), login);

    cover.kill();
    cover.waitForFinished(5000);
    client.terminate();
    QVERIFY(client.waitForFinished(15000));
    QCOMPARE(client.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestClientBinary)
#include "tst_clientbinary.moc"
