#include "app/AppCore.h"
#include "app/FrontWindowRequests.h"
#include "app/InstanceGuard.h"
#include "common/Product.h"
#include "platform/TerminationRequests.h"
#include "platform/UserInstance.h"

#include <QGuiApplication>

int main(int argc, char *argv[])
{
    const QString key = QString::fromLatin1(harbolink::productName);
    InstanceGuard guard(key);
    if (!guard.claim()) {
        // This start shows nothing; the running client of this user brings its window to the front.
        QCoreApplication requester(argc, argv);
        harbolink::platform::allowRunningInstanceToComeToFront();
        FrontWindowRequests::ask(harbolink::platform::userServerName(key));
        return 0;
    }

    // The windows are drawn in memory only: without this, the X11 platform loads the OpenGL stack
    // (Mesa and its compiler, over 100 MB of libraries) when the first window is created, which
    // keeps the start-up window off screen for tens of milliseconds. A user's own setting wins.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) {
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    }
    int result = 0;
    {
        AppCore app(argc, argv);
        QGuiApplication::setQuitOnLastWindowClosed(false);
        // Ending the session or a kill ends the program the way the tray's Exit does: the tunnel
        // is stopped first.
        harbolink::platform::watchTerminationRequests(
            &app, [&app] { QMetaObject::invokeMethod(&app, "tryToCloseApplication", Qt::QueuedConnection); });
        FrontWindowRequests frontWindowRequests(harbolink::platform::userServerName(key));
        QObject::connect(&frontWindowRequests, &FrontWindowRequests::frontWindowRequested, &app,
                         &AppCore::bringWindowToFront);
        result = app.exec();
    }
    return result;
}
