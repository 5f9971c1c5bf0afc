/*
 * On Windows the file is left as it is, and both arguments go unused.
 */
#include "platform/PrivateFile.h"

namespace harbolink::platform {

void restrictToOwner(const QString &fileName, bool create)
{
    Q_UNUSED(fileName)
    Q_UNUSED(create)
}

} // namespace harbolink::platform
