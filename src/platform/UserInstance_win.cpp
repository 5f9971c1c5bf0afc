#include "platform/UserInstance.h"

namespace harbolink::platform {

QString userInstanceKey(const QString &key)
{
    return key;
}

QString userServerName(const QString &name)
{
    const QString user = qEnvironmentVariable("USERNAME");
    return user.isEmpty() ? QString() : name + QLatin1Char('-') + user;
}

} // namespace harbolink::platform
