/*
 * Runs the application core against a test service whose startup request answers status 500 with
 * an HTML body. It then checks the result: one "Network error" box while the startup window is up,
 * exactly one quit request, no login window or tray, and a single startup request. The test never
 * sends that request itself, so prepare() has to set the temporary home, the reply and the service
 * hosts before the core asks.
 */
#include "AppCoreTestMain.h"
#include "FlowSupport.h"
#include "TemporaryHome.h"
#include "records/ServiceRequest.h"
#include "ui/LoginDialogWindow.h"
#include "ui/StartupWindow.h"

#include <QEventLoop>
#include <QTimer>
#include <QtTest>

using namespace harbolink::test;

namespace {
std::unique_ptr<TestService> service;
} // namespace

// A start whose startup request fails: the error, then the end of the program.
class TestStartupFailure : public QObject
{
    Q_OBJECT

public:
    static void prepare()
    {
        useTemporaryHome();
        service = std::make_unique<TestService>();
        service->setReply("GET", "/v1/startup", jsonReply("<html>busy</html>", 500));
        harbolink::setServiceHostsForTesting(service->host(), service->host());
    }

private slots:
    void initTestCase()
    {
        recorder.attach();
        // The quit has to reach the event loop here, because the last check depends on it.
        recorder.letQuitThrough = true;
    }
    void cleanupTestCase()
    {
        recorder.detach();
        service.reset();
    }

    void failedStartShowsTheErrorThenEnds();

private:
    FlowRecorder recorder;
};

void TestStartupFailure::failedStartShowsTheErrorThenEnds()
{
    bool startupWindowShownWithBox = false;
    // Read at the moment the quit is requested, since the window's state after the quit does not
    // tell.
    recorder.onQuit = [&] { startupWindowShownWithBox = AppCoreInspector::startupWindow()->isVisible(); };

    QTRY_COMPARE(recorder.boxes().size(), 1);
    QCOMPARE(recorder.boxes().at(0).title, QStringLiteral("Network error"));
    QCOMPARE(recorder.boxes().at(0).text, QStringLiteral("Network error. Try again later.\nCode: 500"));
    QCOMPARE(recorder.quitRequests(), 1);
    QVERIFY(startupWindowShownWithBox);
    QVERIFY(!AppCoreInspector::loginWindow()->isVisible());
    QVERIFY(!AppCoreInspector::systemTray()->isVisible());
    QCOMPARE(requestCount(*service, "GET", "/v1/startup"), 1);

    // The end of the event loop is on its way: a loop run now ends without waiting for the timer.
    QEventLoop loop;
    // Exit code 1 means the five-second timer fired first; the pending quit ends the loop with
    // another code.
    QTimer::singleShot(5000, &loop, [&loop] { loop.exit(1); });
    QVERIFY(loop.exec() != 1);
}

HARBOLINK_APPCORE_TEST_MAIN(TestStartupFailure)
#include "tst_startupfailure.moc"
