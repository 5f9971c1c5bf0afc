#pragma once
// The DNS servers and search domains an OpenVPN server pushes, read from OpenVPN's own output, and
// their application to the tunnel device: through systemd-resolved when it runs (busctl), else
// through resolvconf. Only fixed programs of the system are run, with arguments built here from
// checked addresses and names.

#include <string>
#include <string_view>
#include <vector>

namespace harbolink::helper {

struct PushedDns {
    std::vector<std::string> servers; // IPv4 or IPv6 addresses, as OpenVPN printed them
    std::vector<std::string> domains; // search domains
    bool empty() const { return servers.empty() && domains.empty(); }
};

// What one line of OpenVPN's output (verbosity 3) says about the session.
bool isTunnelUpLine(std::string_view line);
// The device in "TUN/TAP device tun0 opened"; empty for any other line or an odd name.
std::string openedDevice(std::string_view line);
// Adds the DNS servers and domains of a "PUSH: Received control message: 'PUSH_REPLY,...'" line;
// false for any other line. Addresses and names that are not well formed are skipped.
bool readPushReply(std::string_view line, PushedDns &dns);

enum class DnsBackend { None, Resolved, Resolvconf };

// What this machine offers now.
DnsBackend detectDnsBackend();

// Applies the servers and domains to the device; false when that failed.
bool applyDns(DnsBackend backend, const std::string &device, int ifindex, const PushedDns &dns);
// Takes back what applyDns did.
void revertDns(DnsBackend backend, const std::string &device, int ifindex);

} // namespace harbolink::helper
