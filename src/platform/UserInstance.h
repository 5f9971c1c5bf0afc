#pragma once

#include <QString>

namespace harbolink::platform {

// The key of the single-instance guard for the user who runs this process. On Unix the key
// followed by "-" and the user id, so that each user of the machine has a guard of their own and
// nobody else can hold or block it; on Windows the key unchanged, since the system already keeps
// the named objects of each session apart.
QString userInstanceKey(const QString &key);

// The name of a local server (QLocalServer) that only this user can reach, or an empty text where
// none can be made. On Unix the path of a socket in a folder that belongs to the user and that no
// one else may enter: the runtime folder (XDG_RUNTIME_DIR) when it is such a folder, else
// "/tmp/<name>-<uid>", made with mode 0700 when missing and refused when it is anything else. On
// Windows a pipe name that carries the user's name; the server admits the user only
// (QLocalServer::UserAccessOption).
QString userServerName(const QString &name);

// Called by a second start before it asks the running instance to bring its window to the front.
// Windows lets only the program the user just started take the foreground; this passes that right
// on, so that the running instance's window really comes to the front instead of only flashing in
// the taskbar. Nothing to do elsewhere.
void allowRunningInstanceToComeToFront();

} // namespace harbolink::platform
