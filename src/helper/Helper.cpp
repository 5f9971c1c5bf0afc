// harbolink-helper: runs OpenVPN as root for members of the group harbolink, one session on the
// machine at a time. See README.md ("OpenVPN on Linux: the tunnel helper") and Wire.h for what it
// accepts.
//
//   harbolink-helper                          socket handed over by systemd (socket activation)
//   harbolink-helper --socket PATH [--runtime-dir DIR]   standalone
//
// Everything of a session lives in <runtime dir>/session-<uid> (root, 0711): the configuration as
// rendered here, the credentials (0600) and OpenVPN's management socket, which OpenVPN lets only
// that user use. The helper never opens a path the user names, never runs anything the user sends,
// and stops OpenVPN by signal. Unless the relay says otherwise, a session runs behind firewall rules
// of the helper's own (Firewall.h), made with /usr/sbin/nft or the program in HARBOLINK_NFT.
#include "Helper.h"
#include "common/SessionPaths.h"

#include <cstdio>
#include <string>
#include <unistd.h>

int main(int argc, char *argv[])
{
    std::string socketPath;
    std::string runtimeDir;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if ((option == "--socket" || option == "--runtime-dir") && i + 1 < argc) {
            (option == "--socket" ? socketPath : runtimeDir) = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: harbolink-helper [--socket PATH] [--runtime-dir DIR]\n"
                         "Without --socket the socket comes from systemd, else it is %s.\n"
                         "The runtime folder is that of the socket unless given.\n"
                         "HARBOLINK_NFT names the nft program for the firewall rules (default /usr/sbin/nft).\n",
                         harbolink::helper::defaultSocketPath().c_str());
            return 2;
        }
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "harbolink-helper: must run as root\n");
        return 1;
    }
    if (runtimeDir.empty()) {
        runtimeDir =
            socketPath.empty() ? harbolink::helper::defaultRuntimeDir : harbolink::helper::runtimeDirOf(socketPath);
    }
    harbolink::helper::Helper helper;
    if (!helper.setUp(socketPath, runtimeDir)) {
        return 1;
    }
    return helper.run();
}
