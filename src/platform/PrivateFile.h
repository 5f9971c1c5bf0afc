#pragma once

#include <QString>

namespace harbolink::platform {

// Keeps a file that holds a password readable by its owner only. With create, makes an empty file
// of that mode (and its folder, for the owner only) when there is none yet, so that a program
// rewriting it keeps the mode; a wider mode of an existing regular file is narrowed. Does nothing
// on Windows, where the settings live in the registry.
void restrictToOwner(const QString &fileName, bool create);

} // namespace harbolink::platform
