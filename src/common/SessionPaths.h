#pragma once
// Where the tunnel helper listens and where it keeps a user's session. The client computes the
// management socket of its session from these alone; it never takes the path from OpenVPN's
// output. One session runs on the machine at a time, so a folder per user is enough.
//
//   <runtime dir>/helper.sock                          the helper's socket (group harbolink, 0660)
//   <runtime dir>/session-<uid>/                       the session folder (root, 0711)
//   <runtime dir>/session-<uid>/management             OpenVPN's management socket, for <uid> only
//
// The runtime folder is the folder of the helper's socket: /run/harbolink when installed.

#include <string>
#include <sys/types.h>

namespace harbolink::helper {

inline constexpr char defaultRuntimeDir[] = "/run/harbolink";
inline constexpr char socketName[] = "helper.sock";
inline constexpr char sessionPrefix[] = "session-";
inline constexpr char managementName[] = "management";

// The group whose members may start a tunnel.
inline constexpr char permittedGroup[] = "harbolink";

// Read by the relay only: a helper socket other than the default (tests, the demo).
inline constexpr char socketEnvironment[] = "HARBOLINK_HELPER_SOCKET";
// Read by the relay only: "0", "off" or "false" keeps the pushed DNS servers unapplied.
inline constexpr char dnsEnvironment[] = "HARBOLINK_DNS";
// Read by the relay only: "0", "off" or "false" starts the session without firewall rules; any
// other value, or none, has the helper drop all traffic outside the tunnel while the session lasts.
inline constexpr char blockEnvironment[] = "HARBOLINK_BLOCK";
// Read by the relay only, when blocking: "0", "off" or "false" blocks the local network as well.
inline constexpr char localNetworkEnvironment[] = "HARBOLINK_LOCAL_NETWORK";

inline std::string defaultSocketPath()
{
    return std::string(defaultRuntimeDir) + '/' + socketName;
}

// The runtime folder of a helper socket: the part of the path before its last slash.
inline std::string runtimeDirOf(const std::string &socketPath)
{
    const std::string::size_type slash = socketPath.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : socketPath.substr(0, slash);
}

inline std::string sessionDirName(uid_t uid)
{
    return sessionPrefix + std::to_string(uid);
}

inline std::string sessionDir(const std::string &runtimeDir, uid_t uid)
{
    return runtimeDir + '/' + sessionDirName(uid);
}

inline std::string managementSocketPath(const std::string &runtimeDir, uid_t uid)
{
    return sessionDir(runtimeDir, uid) + '/' + managementName;
}

} // namespace harbolink::helper
