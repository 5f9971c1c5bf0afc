#pragma once
// The configuration the helper gives OpenVPN: only the directives the allow-list accepts, rendered
// anew, never the text as it came. Behind firewall rules, the servers' names are resolved by the
// helper first: OpenVPN then gets the addresses the rules let through, and a tunnel device whose
// name the rules know before it exists.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace harbolink::helper {

// The text without the log line the client appends at its very end ("log-append openvpn.log"):
// the helper reads OpenVPN's output itself, and the relay writes that log as the user.
std::string_view withoutClientLogLine(std::string_view text);

// A server the session may reach outside the tunnel.
struct ServerEndpoint {
    std::string address; // IPv4 or IPv6, numeric
    bool tcp = false;    // else UDP
    int port = 1194;

    friend bool operator==(const ServerEndpoint &a, const ServerEndpoint &b)
    {
        return a.address == b.address && a.tcp == b.tcp && a.port == b.port;
    }
};

struct SessionConfig {
    bool accepted = false;
    std::string text;                    // what OpenVPN reads, when accepted
    std::string refusal;                 // the line the relay prints, when not
    int refusalCode = 0;                 // the relay's exit code with it
    std::vector<ServerEndpoint> servers; // for the firewall rules (pinned configurations only)
};

SessionConfig buildSessionConfig(std::string_view clientText);

// The host names of the configuration's `remote` lines, its own and those of its <connection>
// blocks, that are not numeric addresses; each once. Empty when the configuration is refused.
std::vector<std::string> remoteNames(std::string_view clientText);

// Name to addresses (numeric, IPv4 or IPv6), as the helper resolved them.
using ResolvedNames = std::map<std::string, std::vector<std::string>>;

// The configuration for a session behind firewall rules: every remote name replaced by its
// addresses (a remote line, or a <connection> block, for each address in turn, those of another
// family than the remote's protocol left out), the tunnel device called `device`, and the servers
// with their protocols and ports. A name without a usable address refuses the configuration
// (unresolvedPrefix).
SessionConfig buildPinnedSessionConfig(std::string_view clientText, const ResolvedNames &addresses,
                                       const std::string &device);

} // namespace harbolink::helper
