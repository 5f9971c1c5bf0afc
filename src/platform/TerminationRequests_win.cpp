/*
 * On Windows no signals are watched, and the context and handler go unused.
 */
#include "platform/TerminationRequests.h"

namespace harbolink::platform {

void watchTerminationRequests(QObject *context, std::function<void()> handler)
{
    Q_UNUSED(context)
    Q_UNUSED(handler)
}

} // namespace harbolink::platform
