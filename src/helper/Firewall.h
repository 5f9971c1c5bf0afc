#pragma once
// The session's firewall rules: one nftables table of the helper's own in the inet family, in the
// network namespace the helper runs in, made and removed with `nft -f -` in one transaction each.
// While it exists, output and forwarded traffic leaves only on loopback, on the session's tunnel
// device, to the servers with their protocols and ports, for DHCP and IPv6 neighbour discovery, and
// (when allowed) to the local network; DNS only to the servers the session pushed. Everything else,
// IPv6 included, is dropped. No other table or chain is ever touched.

#include "SessionConfig.h"

#include <ctime>
#include <string>
#include <sys/types.h>
#include <vector>

namespace harbolink::helper {

// The nft program: /usr/sbin/nft, or the path in HARBOLINK_NFT of the helper's own environment.
std::string nftProgram();

// The table of the helper with this process id, and the tunnel device its sessions get.
std::string firewallTableName(pid_t helperPid);
std::string tunnelDeviceName(pid_t helperPid);
// Whether a name is one that firewallTableName() makes (nothing else is ever deleted).
bool isFirewallTableName(const std::string &name);

struct FirewallRules {
    std::string table;
    std::string device;
    std::vector<ServerEndpoint> servers;
    bool localNetwork = true;
};

// nft input that makes the table anew (replacing one of the same name) with the rules.
std::string firewallScript(const FirewallRules &rules);
// nft input that deletes the table (nothing happens when it is already gone).
std::string firewallDeleteScript(const std::string &table);
// nft input that lets DNS go to these servers (numeric addresses), and to no others.
std::string dnsServersScript(const std::string &table, const std::vector<std::string> &servers);

// Runs nft with the input; false when it is missing, fails or takes too long (then `error` says
// what happened).
bool runNft(const std::string &script, std::string &error);

// Resolves the names within the time limit, in a child process: the names with their addresses
// (numeric). A name that does not resolve in time has none.
ResolvedNames resolveNames(const std::vector<std::string> &names, int timeoutMs);

// A jump of the boot-time clock against the monotonic one: the machine was suspended in between.
class ResumeDetector
{
public:
    // Both clocks now; true when the machine slept more than two seconds since the last call.
    bool resumed(const timespec &boottime, const timespec &monotonic);
    bool resumedNow();

private:
    long long lastGapMs = -1;
};

// Whether a batch of rtnetlink messages adds or removes a default route (IPv4 or IPv6, main table)
// that does not go through the device with index `ownIfindex`.
bool changesDefaultRoute(const char *data, std::size_t size, int ownIfindex);
// A socket that receives route changes of this namespace (-1 when it cannot be had).
int openRouteWatch();

} // namespace harbolink::helper
