#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace harbolink::platform {

// Full path of the OpenVPN program: in the folder "openvpn" beside the client, except for the
// installed client on Linux, whose relay to the tunnel helper is in its libexec folder.
QString openVpnProgramPath();

#ifndef Q_OS_WIN
// The same for a client in the folder clientDir, where the installed client is in installedBinDir
// and its relay is installedLibexecDir/harbolink-relay. Folders are compared as what they lead to, so
// a client reached through a link to the installed folder counts as installed.
QString openVpnProgramPathFor(const QString &clientDir, const QString &installedBinDir,
                              const QString &installedLibexecDir);
#endif

// How the client reaches the management interface of the OpenVPN it starts.
struct ManagementChannel {
    enum Kind {
        // A Unix socket at socketPath, in a folder only the session's OpenVPN can have put it in.
        // On Linux the program beside the client is the relay to the root tunnel helper, which
        // starts OpenVPN with its management interface there, answering the user alone.
        LocalSocket,
        // 127.0.0.1 on a free port chosen for each launch, with a password file: OpenVPN is started
        // directly and writes no log file; the client reads its output and writes openvpn.log.
        Loopback,
    };
    Kind kind = Loopback;
    QString socketPath;
    // The program is the relay: a line of its own starts with "HARBOLINK ", which no line of
    // OpenVPN's that it passes on does.
    bool relayed = false;
};

ManagementChannel managementChannel();

// What the user chose for a session, read at each launch.
struct SessionChoices {
    // Apply the DNS servers the server pushes.
    bool dns = true;
    // Drop all traffic outside the tunnel while the session lasts.
    bool blockTraffic = true;
    // While blocking, let the local network through (DNS excepted).
    bool allowLocalNetwork = true;
};

// The environment the OpenVPN program is started with: the client's, and on Linux the choices for
// the relay (with dns false the request to leave the pushed DNS servers unapplied; blocking and the
// local network always, "1" or "0").
QProcessEnvironment openVpnEnvironment(const SessionChoices &choices);

// OpenVPN's working folder, where openvpn.log is written: the user's own data folder of the client.
QString openVpnWorkingDirectory();

// Makes the started OpenVPN end when the client ends, however it ends (a crash, the task manager),
// so that no tunnel outlives the program that shows and stops it. On Windows the process joins a
// job object of the client's that ends its processes when the client's last handle to it closes;
// elsewhere nothing needs doing (the relay ends with the client that started it). False when that
// could not be arranged.
bool endWithClient(qint64 processId);

} // namespace harbolink::platform
