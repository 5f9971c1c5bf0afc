#include "LinkRecorder.h"
#include "PeerSkip.h"
#include "TestService.h"
#include "ThrowawayUser.h"
#include "WidgetFinder.h"

#include "records/ServiceRequest.h"
#include "ui/MessageBoxes.h"
#include "ui/NewUpdateDialogWindow.h"

#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <unistd.h>

using harbolink::test::ActingAs;
using harbolink::test::LinkRecorder;
using harbolink::test::ThrowawayUser;

namespace {

const QString installerName = QStringLiteral("harbolink_installer.exe");
const QString markerName = QStringLiteral("installer-ran");
const QByteArray installerPath = "/site/site_installer.exe";
// How long the download may go without a byte arriving, here.
const int stallLimitMs = 1000;

// A harmless installer: it writes the number of its arguments into a marker file beside itself
// and ends. The rest of the file is random padding that the shell never reads.
QByteArray standInInstaller(int size)
{
    QByteArray installer = "#!/bin/sh\necho \"$#\" > \"$(dirname \"$0\")/installer-ran\"\nexit 0\n";
    QRandomGenerator generator(20191);
    while (installer.size() < size) {
        const quint32 word = generator.generate();
        installer.append(reinterpret_cast<const char *>(&word), sizeof(word));
    }
    installer.resize(size);
    return installer;
}

QByteArray fileContents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct ShownBox {
    QString title;
    QString text;
    bool dialogVisible;
};

} // namespace

// The update dialog against a local HTTPS service: the offer, the download of the installer into
// the working directory, its start, and every way the download can fail (the route of installers,
// Windows', run here with a stand-in installer); and the route of packages, Linux's, where OK opens
// the download page and nothing is downloaded.
class TestNewUpdateDialogWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void cancelOnTheOfferStartsNothing();
    void installerIsSavedAndStarted_data();
    void installerIsSavedAndStarted();
    void failedDownloadShowsErrorAndClosesSafely_data();
    void failedDownloadShowsErrorAndClosesSafely();
    void installerNotSavedOrStartedIsNoSuccess_data();
    void installerNotSavedOrStartedIsNoSuccess();
    void packageRouteOpensTheDownloadPage_data();
    void packageRouteOpensTheDownloadPage();

private:
    template <typename T> T *child(const char *name) const { return harbolink::test::child<T>(*dialog, name); }
    void assertOfferShown() const;

    QString originalDirectory;
    std::unique_ptr<QTemporaryDir> workDirectory;
    std::unique_ptr<harbolink::test::TestService> service;
    std::unique_ptr<NewUpdateDialogWindow> dialog;
    QList<ShownBox> boxes;
};

void TestNewUpdateDialogWindow::init()
{
    originalDirectory = QDir::currentPath();
    workDirectory = std::make_unique<QTemporaryDir>();
    QVERIFY(workDirectory->isValid());
    QVERIFY(QDir::setCurrent(workDirectory->path()));

    service = std::make_unique<harbolink::test::TestService>();
    harbolink::setServiceHostsForTesting(service->host(), service->host());
    harbolink::RequestTimeouts timeouts;
    timeouts.installerStallMs = stallLimitMs;
    harbolink::setRequestTimeoutsForTesting(timeouts);

    dialog = std::make_unique<NewUpdateDialogWindow>();
    dialog->setUpdateRoute(harbolink::platform::UpdateRoute::RunInstaller);
    boxes.clear();
    harbolink::setMessageBoxHandler([this](const QString &title, const QString &text) {
        boxes.append({title, text, dialog && dialog->isVisible()});
    });

    dialog->showNewVersion(QStringLiteral("2.0.0"));
    dialog->setDownloadUrl(service->url(QString::fromLatin1(installerPath)));
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
}

void TestNewUpdateDialogWindow::cleanup()
{
    dialog.reset();
    harbolink::setMessageBoxHandler({});
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    harbolink::setRequestTimeoutsForTesting(harbolink::RequestTimeouts());
    service.reset();
    QDir::setCurrent(originalDirectory);
    workDirectory.reset();
}

void TestNewUpdateDialogWindow::assertOfferShown() const
{
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Version 2.0.0 aviable!"));
    QCOMPARE(child<QStackedWidget>("stackedWidgetUpdateWindow")->currentWidget()->objectName(),
             QStringLiteral("pageUpdateDialog"));
    QCOMPARE(child<QLabel>("labelUpdateMessage")->text(),
             QStringLiteral("harbolink 2.0.0 is now aviable. Press OK to download it."));
    QCOMPARE(child<QLabel>("labelDownloadingMessage")->text(),
             QStringLiteral("Downloading harbolink 2.0.0 installer..."));
    QVERIFY(child<QPushButton>("pushButtonOk")->isVisible());
    QVERIFY(child<QPushButton>("pushButtonCancel")->isVisible());
}

void TestNewUpdateDialogWindow::cancelOnTheOfferStartsNothing()
{
    assertOfferShown();
    QSignalSpy cancels(dialog.get(), &NewUpdateDialogWindow::cancelDownload);
    QSignalSpy quits(dialog.get(), &NewUpdateDialogWindow::quitAction);

    QTest::mouseClick(child<QPushButton>("pushButtonCancel"), Qt::LeftButton);

    QVERIFY(dialog->isHidden());
    // Once from the button, once from the close event.
    QCOMPARE(cancels.count(), 2);
    QTest::qWait(200);
    QVERIFY(service->requests().isEmpty());
    QCOMPARE(quits.count(), 0);
    QVERIFY(boxes.isEmpty());
    QVERIFY(!QFile::exists(installerName));
}

void TestNewUpdateDialogWindow::installerIsSavedAndStarted_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("noContentLength");
    QTest::addColumn<int>("pieceDelayMs");

    QTest::newRow("server announces the size") << 3 * 1024 * 1024 + 17 << false << 0;
    QTest::newRow("server without a total size") << 2 * 1024 * 1024 + 5 << true << 0;
    // Longer in all than the limit, but never that long without a byte: the limit is on stalling.
    QTest::newRow("slow but steady") << 160 * 1024 + 3 << false << stallLimitMs / 4;
}

void TestNewUpdateDialogWindow::installerIsSavedAndStarted()
{
    QFETCH(int, size);
    QFETCH(bool, noContentLength);
    QFETCH(int, pieceDelayMs);

    const QByteArray installer = standInInstaller(size);
    harbolink::test::CannedReply reply;
    reply.body = installer;
    reply.contentType = "application/octet-stream";
    reply.noContentLength = noContentLength;
    reply.pieceDelayMs = pieceDelayMs;
    service->setReply("GET", installerPath, reply);

    // An older, larger installer of the same name is replaced, not overwritten in part.
    {
        QFile older(installerName);
        QVERIFY(older.open(QIODevice::WriteOnly));
        QVERIFY(older.write(QByteArray(size + 4096, 'x')) > 0);
    }

    auto *bar = child<QProgressBar>("progressBarDownload");
    if (noContentLength) {
        // Progress without a total (-1) leaves the bar without a range: it shows that it is busy.
        // Over loopback the transfer is too quick for the network stack to report it in between.
        QVERIFY(
            QMetaObject::invokeMethod(dialog.get(), "downloadProgress", Q_ARG(qlonglong, 65536), Q_ARG(qlonglong, -1)));
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 0);
    }
    QSignalSpy quits(dialog.get(), &NewUpdateDialogWindow::quitAction);

    QTest::mouseClick(child<QPushButton>("pushButtonOk"), Qt::LeftButton);
    QVERIFY(child<QPushButton>("pushButtonOk")->isHidden());
    QCOMPARE(child<QStackedWidget>("stackedWidgetUpdateWindow")->currentWidget()->objectName(),
             QStringLiteral("pageDownloadlnstallerProgress"));

    QTRY_COMPARE_WITH_TIMEOUT(quits.count(), 1, 20000);
    QVERIFY(boxes.isEmpty());
    QCOMPARE(fileContents(installerName), installer);
    QVERIFY(QFile::permissions(installerName).testFlag(QFileDevice::ExeOwner));
    // Started without arguments, in the working directory.
    QTRY_COMPARE(fileContents(markerName), QByteArray("0\n"));

    const QList<harbolink::test::RecordedRequest> requests = service->requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().method, QByteArray("GET"));
    QCOMPARE(requests.first().path, installerPath);
    QCOMPARE(requests.first().header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(requests.first().header("User-Agent"), QByteArray("Mozilla Firefox"));
    QCOMPARE(requests.first().header("Auth-Token"), QByteArray("KD7QW2MPX9TLRV4HZN8CGJ5YBF3SAE6UQM2WKX7PTL9DRH4VZN"));

    QCOMPARE(bar->value(), size);
    QCOMPARE(bar->maximum(), size);
}

void TestNewUpdateDialogWindow::failedDownloadShowsErrorAndClosesSafely_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("abandonBy");
    QTest::addColumn<QString>("stall"); // "before", "mid-body" or none

    const QByteArray installer = standInInstaller(64 * 1024);
    QTest::newRow("Cancel during the download")
        << 200 << installer << QStringLiteral("Cancel") << QStringLiteral("before");
    QTest::newRow("Escape during the download")
        << 200 << installer << QStringLiteral("Escape") << QStringLiteral("before");
    QTest::newRow("HTTP error") << 404 << QByteArray("no such installer") << QString() << QString();
    QTest::newRow("redirect is not an installer") << 302 << QByteArray("moved") << QString() << QString();
    QTest::newRow("empty installer") << 200 << QByteArray() << QString() << QString();
    QTest::newRow("server never answers") << 200 << installer << QString() << QStringLiteral("before");
    QTest::newRow("server stops half-way") << 200 << installer << QString() << QStringLiteral("mid-body");
}

void TestNewUpdateDialogWindow::failedDownloadShowsErrorAndClosesSafely()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, abandonBy);
    QFETCH(QString, stall);
    const bool cancelWhileDownloading = !abandonBy.isEmpty();

    harbolink::test::CannedReply reply;
    reply.status = status;
    reply.body = body;
    reply.contentType = "application/octet-stream";
    reply.stall = stall == QLatin1String("before");
    reply.stallMidBody = stall == QLatin1String("mid-body");
    service->setReply("GET", installerPath, reply);
    QSignalSpy quits(dialog.get(), &NewUpdateDialogWindow::quitAction);

    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(child<QPushButton>("pushButtonOk"), Qt::LeftButton);
    if (cancelWhileDownloading) {
        QTRY_COMPARE(service->requests().size(), 1);
        if (abandonBy == QLatin1String("Escape")) {
            QTest::keyClick(dialog.get(), Qt::Key_Escape);
        } else {
            QTest::mouseClick(child<QPushButton>("pushButtonCancel"), Qt::LeftButton);
        }
        QVERIFY(dialog->isHidden());
    } else {
        QTRY_COMPARE(boxes.size(), 1);
        if (!stall.isEmpty()) {
            // Given up once nothing came for the limit, not earlier.
            QVERIFY(clock.elapsed() >= stallLimitMs * 9 / 10);
        }
        // The dialog stays on the download page; only Cancel is left.
        QVERIFY(dialog->isVisible());
        QCOMPARE(child<QStackedWidget>("stackedWidgetUpdateWindow")->currentWidget()->objectName(),
                 QStringLiteral("pageDownloadlnstallerProgress"));
        QVERIFY(child<QPushButton>("pushButtonOk")->isHidden());
    }

    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first().title, QStringLiteral("Download error"));
    QCOMPARE(boxes.first().text, QStringLiteral("Download unsuccessful"));
    // The box comes while the dialog is still there, also when the user cancelled.
    QVERIFY(boxes.first().dialogVisible);

    // Closing again, before and after the reply is released, reaches no reply.
    dialog->show();
    QTest::mouseClick(child<QPushButton>("pushButtonCancel"), Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    dialog->show();
    dialog->close();
    QTest::qWait(100);

    QCOMPARE(boxes.size(), 1);
    QCOMPARE(quits.count(), 0);
    QVERIFY(!QFile::exists(installerName));
}

void TestNewUpdateDialogWindow::installerNotSavedOrStartedIsNoSuccess_data()
{
    // Neither a script nor a program this system can run.
    static const char notAProgram[] = "MZ\x90\x00\x03 not a program here";

    QTest::addColumn<QString>("obstacle");
    QTest::addColumn<QByteArray>("installer");

    const QByteArray script = standInInstaller(1024 * 1024);
    QTest::newRow("read-only working directory") << QStringLiteral("read-only") << script;
    QTest::newRow("working directory removed") << QStringLiteral("removed") << script;
    QTest::newRow("disk full while writing") << QStringLiteral("disk full") << script;
    QTest::newRow("installer cannot be started")
        << QStringLiteral("not a program") << QByteArray(notAProgram, sizeof(notAProgram) - 1);
}

void TestNewUpdateDialogWindow::installerNotSavedOrStartedIsNoSuccess()
{
    QFETCH(QString, obstacle);
    QFETCH(QByteArray, installer);

    harbolink::test::CannedReply reply;
    reply.body = installer;
    reply.contentType = "application/octet-stream";
    service->setReply("GET", installerPath, reply);

    // Root writes into read-only folders: there the download runs as a throwaway user who owns the
    // folder, for whom its mode counts.
    std::unique_ptr<ThrowawayUser> user;
    std::unique_ptr<ActingAs> actingAsUser;
    if (obstacle == QLatin1String("read-only")) {
        if (::geteuid() == 0) {
            user = std::make_unique<ThrowawayUser>();
            if (!user->isValid()) {
                HARBOLINK_SKIP_WITHOUT_PEER(user->error());
            }
            QVERIFY(::chown(QFile::encodeName(workDirectory->path()).constData(), user->uid(), user->gid()) == 0);
        }
        QVERIFY(QFile::setPermissions(workDirectory->path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        if (user) {
            actingAsUser = std::make_unique<ActingAs>(*user);
            QVERIFY(actingAsUser->isActive());
        }
        QFile probe(QStringLiteral("probe"));
        if (probe.open(QIODevice::WriteOnly)) {
            probe.remove();
            actingAsUser.reset();
            QFile::setPermissions(workDirectory->path(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            HARBOLINK_SKIP_WITHOUT_PEER("this user writes into read-only folders");
        }
    } else if (obstacle == QLatin1String("removed")) {
        QVERIFY(QDir().mkdir(QStringLiteral("gone")));
        QVERIFY(QDir::setCurrent(QStringLiteral("gone")));
        QVERIFY(QDir(workDirectory->path()).rmdir(QStringLiteral("gone")));
    } else if (obstacle == QLatin1String("disk full")) {
        if (!QFile::exists(QStringLiteral("/dev/full"))) {
            HARBOLINK_SKIP_WITHOUT_PEER("no /dev/full on this system");
        }
        QVERIFY(QFile::link(QStringLiteral("/dev/full"), installerName));
    }
    QSignalSpy quits(dialog.get(), &NewUpdateDialogWindow::quitAction);

    QTest::mouseClick(child<QPushButton>("pushButtonOk"), Qt::LeftButton);

    QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 1, 20000);
    QCOMPARE(boxes.first().title, QStringLiteral("Download error"));
    QCOMPARE(boxes.first().text, QStringLiteral("Download unsuccessful"));
    QCOMPARE(quits.count(), 0);
    QVERIFY(dialog->isVisible());
    if (obstacle != QLatin1String("not a program")) {
        // Nothing half-written is left behind to be started later.
        QVERIFY(!QFileInfo(installerName).isSymLink());
        QVERIFY(!QFile::exists(installerName));
    }
    QTest::qWait(200);
    QVERIFY(!QFile::exists(QDir(workDirectory->path()).filePath(markerName)));

    QFile::setPermissions(workDirectory->path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void TestNewUpdateDialogWindow::packageRouteOpensTheDownloadPage_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("opened");

    QTest::newRow("the browser opens the page") << QStringLiteral("https://www2.harbolink.net/download") << true;
    // The address comes from the service: anything but a web page is never handed to the system.
    QTest::newRow("a local file instead of a page") << QStringLiteral("file:///etc/passwd") << false;
    QTest::newRow("no address announced") << QString() << false;
}

void TestNewUpdateDialogWindow::packageRouteOpensTheDownloadPage()
{
    QFETCH(QString, address);
    QFETCH(bool, opened);

#ifndef Q_OS_WIN
    // Where the client comes as a package, a new dialog takes this route by itself.
    QCOMPARE(NewUpdateDialogWindow().updateRoute(), harbolink::platform::UpdateRoute::OpenDownloadPage);
#endif
    LinkRecorder browser;
    for (const QString &scheme : {QStringLiteral("https"), QStringLiteral("file")}) {
        QDesktopServices::setUrlHandler(scheme, &browser, "open");
    }
    // An installer is there to be had; this route never asks for it.
    harbolink::test::CannedReply reply;
    reply.body = standInInstaller(4096);
    reply.contentType = "application/octet-stream";
    service->setReply("GET", installerPath, reply);
    dialog->setUpdateRoute(harbolink::platform::UpdateRoute::OpenDownloadPage);
    dialog->setDownloadUrl(address);
    assertOfferShown();
    QSignalSpy quits(dialog.get(), &NewUpdateDialogWindow::quitAction);
    QSignalSpy finished(dialog.get(), &QDialog::finished);

    QTest::mouseClick(child<QPushButton>("pushButtonOk"), Qt::LeftButton);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

    // The dialog is done and the client goes on, whatever became of the page.
    QVERIFY(dialog->isHidden());
    QCOMPARE(finished.count(), 1);
    QCOMPARE(quits.count(), 0);
    if (opened) {
        QCOMPARE(browser.opened, QList<QUrl>{QUrl(address)});
        QVERIFY(boxes.isEmpty());
    } else {
        // A page that cannot be opened is said, so that the user does not wait for it.
        QVERIFY(browser.opened.isEmpty());
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.first().title, QStringLiteral("Download error"));
        QCOMPARE(boxes.first().text, QStringLiteral("Download unsuccessful"));
    }
    QTest::qWait(100);
    QVERIFY(service->requests().isEmpty());
    QVERIFY(!QFile::exists(installerName));
    QVERIFY(!QFile::exists(markerName));
}

QTEST_MAIN(TestNewUpdateDialogWindow)
#include "tst_newupdatedialogwindow.moc"
