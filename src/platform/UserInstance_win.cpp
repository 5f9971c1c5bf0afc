/*
 * Names the instance guard and the local server for Windows, and passes foreground rights on.
 */
#include "platform/UserInstance.h"

#include <windows.h>

namespace harbolink::platform {

QString userInstanceKey(const QString &key)
{
    return key;
}

QString userServerName(const QString &name)
{
    const QString user = qEnvironmentVariable("USERNAME");
    // Without USERNAME the name is empty, so no server is made.
    return user.isEmpty() ? QString() : name + QLatin1Char('-') + user;
}

void allowRunningInstanceToComeToFront()
{
    // ASFW_ANY lets any process take the foreground.
    AllowSetForegroundWindow(ASFW_ANY);
}

} // namespace harbolink::platform
