/*
 * Builds and runs the nft scripts for the session's firewall table, resolves server names in a
 * child process, and notices suspends and default-route changes. firewallScript makes the table,
 * and dnsServersScript then fills its dns4 and dns6 sets; until then every DNS packet is dropped.
 * runNft and resolveNames share the monotonic-deadline helpers, so each stays within its time
 * limit however often signals interrupt it. ResumeDetector keeps only the previous clock gap, and
 * changesDefaultRoute parses what is read from the socket openRouteWatch opens.
 */
#include "Firewall.h"

#include "Spawn.h"
#include "Wire.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netdb.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace harbolink::helper {

namespace {

constexpr char defaultNft[] = "/usr/sbin/nft";
constexpr char nftEnvironment[] = "HARBOLINK_NFT";
constexpr char tablePrefix[] = "harbolink_";
constexpr char devicePrefix[] = "hlvpn";
constexpr int nftTimeoutMs = 5000;
constexpr std::size_t maxAddressesPerName = 16;
// A growth of boot-time over monotonic time larger than this between two checks counts as a
// suspend.
constexpr long long resumeGapMs = 2000;

// Whole milliseconds; any remainder below a millisecond is cut off.
long long milliseconds(const timespec &time)
{
    return static_cast<long long>(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}

// Negative once the deadline has passed; the monotonic clock keeps wall-clock changes from moving
// it.
long long msLeft(const timespec &deadline)
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return milliseconds(deadline) - milliseconds(now);
}

// Carries nanoseconds over: 900 ms past a second plus 1300 ms adds 1 s, then 1,200,000,000 ns
// becomes one more second and 200,000,000 ns.
timespec deadlineIn(int ms)
{
    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += long(ms % 1000) * 1000000;
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000;
    }
    return deadline;
}

// What the pipe gives until its end or the deadline, up to `limit` bytes kept.
std::string readUntil(int fd, const timespec &deadline, std::size_t limit)
{
    std::string text;
    for (;;) {
        const long long left = msLeft(deadline);
        pollfd ready{fd, POLLIN, 0};
        // The time left is recomputed each round, so interrupted polls never stretch the deadline.
        const int polled = left > 0 ? ::poll(&ready, 1, int(left)) : 0;
        if (left <= 0 || (polled < 0 && errno != EINTR)) {
            return text;
        }
        if (polled <= 0) {
            // The time is up (checked above), or a signal came.
            continue;
        }
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return text;
        }
        // Past `limit`, data is still read and discarded so the writer never blocks on a full
        // pipe; as the check precedes the append, up to limit + 4095 bytes can be kept.
        if (text.size() < limit) {
            text.append(buffer, std::size_t(n));
        }
    }
}

// Ends a child at once and reaps it.
void endChild(pid_t pid)
{
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// A colon marks an IPv6 literal; used only to choose ip or ip6 in a rule.
bool isIpv6(const std::string &address)
{
    return address.find(':') != std::string::npos;
}

} // namespace

std::string nftProgram()
{
    const char *override = std::getenv(nftEnvironment);
    // An empty HARBOLINK_NFT counts as unset.
    return override && *override ? override : defaultNft;
}

std::string firewallTableName(pid_t helperPid)
{
    return tablePrefix + std::to_string(helperPid);
}

std::string tunnelDeviceName(pid_t helperPid)
{
    // At most 15 bytes: "hlvpn" and a process id of up to 7 digits.
    return devicePrefix + std::to_string(helperPid);
}

// "harbolink_" and then 1 to 10 digits only, enough for any process id: "harbolink_4242" matches,
// "harbolink_" and "harbolink_42x" do not.
bool isFirewallTableName(const std::string &name)
{
    const std::size_t prefix = std::strlen(tablePrefix);
    return name.size() > prefix && name.size() <= prefix + 10 && name.compare(0, prefix, tablePrefix) == 0
           && name.find_first_not_of("0123456789", prefix) == std::string::npos;
}

std::string firewallScript(const FirewallRules &rules)
{
    std::ostringstream out;
    const std::string &table = rules.table;
    // Made (if missing), deleted and made anew in one transaction: never a moment without rules.
    out << "table inet " << table << "\ndelete table inet " << table << "\ntable inet " << table << " {\n";
    // Both sets start empty, so no DNS passes until dnsServersScript fills them.
    out << "    set dns4 { type ipv4_addr; }\n    set dns6 { type ipv6_addr; }\n";
    out << "    chain allowed {\n";
    out << "        oifname \"lo\" accept\n";
    out << "        oifname \"" << rules.device << "\" accept\n";
    for (const ServerEndpoint &server : rules.servers) {
        out << "        " << (isIpv6(server.address) ? "ip6" : "ip") << " daddr " << server.address << ' '
            << (server.tcp ? "tcp" : "udp") << " dport " << server.port << " accept\n";
    }
    // DHCP (68 to 67) and DHCPv6 (546 to 547) client-to-server traffic, so a lease can be renewed
    // outside the tunnel.
    out << "        udp sport 68 udp dport 67 accept\n";
    out << "        udp sport 546 udp dport 547 accept\n";
    // Router and neighbour discovery, without which IPv6 on the local link cannot reach its
    // router.
    out << "        icmpv6 type { nd-router-solicit, nd-neighbor-solicit, nd-neighbor-advert } accept\n";
    // DNS only to the session's own servers, even on the local network.
    out << "        ip daddr @dns4 meta l4proto { tcp, udp } th dport 53 accept\n";
    out << "        ip6 daddr @dns6 meta l4proto { tcp, udp } th dport 53 accept\n";
    // Placed before the local-network accept, so DNS to any resolver outside the sets is dropped,
    // local ones included.
    out << "        meta l4proto { tcp, udp } th dport 53 drop\n";
    if (rules.localNetwork) {
        out << "        ip daddr { 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, 169.254.0.0/16, 224.0.0.0/4, "
               "255.255.255.255 } accept\n";
        out << "        ip6 daddr { fe80::/10, fc00::/7, ff00::/8 } accept\n";
    }
    out << "    }\n";
    // Both hooks drop by policy; a packet that allowed does not accept returns from the jump and
    // is dropped.
    for (const char *hook : {"output", "forward"}) {
        out << "    chain " << hook << " {\n        type filter hook " << hook
            << " priority filter; policy drop;\n        jump allowed\n    }\n";
    }
    out << "}\n";
    return out.str();
}

std::string firewallDeleteScript(const std::string &table)
{
    return "table inet " + table + "\ndelete table inet " + table + '\n';
}

std::string dnsServersScript(const std::string &table, const std::vector<std::string> &servers)
{
    // Flushing first makes the script replace the sets' contents instead of adding to them.
    std::string script = "flush set inet " + table + " dns4\nflush set inet " + table + " dns6\n";
    for (const bool v6 : {false, true}) {
        std::string elements;
        for (const std::string &server : servers) {
            unsigned char bytes[16];
            if (::inet_pton(v6 ? AF_INET6 : AF_INET, server.c_str(), bytes) == 1) {
                elements += (elements.empty() ? "" : ", ") + server;
            }
        }
        if (!elements.empty()) {
            script += "add element inet " + table + (v6 ? " dns6 { " : " dns4 { ") + elements + " }\n";
        }
    }
    return script;
}

bool runNft(const std::string &script, std::string &error)
{
    const std::string program = nftProgram();
    // Checked first so a missing program gives a clear error instead of a failed start.
    if (::access(program.c_str(), X_OK) != 0) {
        error = "cannot run " + program + ": " + std::strerror(errno);
        return false;
    }
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) {
        error = "pipe failed";
        return false;
    }
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        error = "pipe failed";
        return false;
    }
    const pid_t pid = spawn({program, "-f", "-"}, in[0], out[1], -1, false);
    ::close(in[0]);
    ::close(out[1]);
    if (pid < 0) {
        ::close(in[1]);
        ::close(out[0]);
        error = "cannot start " + program;
        return false;
    }
    // The input is small (a pipe's buffer holds it); a program that does not read it gets EOF.
    writeAll(in[1], script);
    ::close(in[1]);
    const timespec deadline = deadlineIn(nftTimeoutMs);
    // Reads until nft closes its output or the deadline passes, keeping up to 4096 bytes for the
    // error message.
    const std::string said = readUntil(out[0], deadline, 4096);
    ::close(out[0]);
    // Its output ends as it exits: it is waited for until the same deadline.
    int status = 0;
    pid_t done;
    // Polls every 2 ms against the deadline shared with reading, so once the script is written the
    // run takes at most nftTimeoutMs.
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 || (done < 0 && errno == EINTR)) {
        if (msLeft(deadline) <= 0) {
            break;
        }
        const timespec tick{0, 2 * 1000 * 1000};
        ::nanosleep(&tick, nullptr);
    }
    // A child still running, or a failed waitpid, ends in a kill and reap.
    if (done != pid) {
        endChild(pid);
        error = program + " took too long";
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = program + " failed: " + said;
        return false;
    }
    return true;
}

ResolvedNames resolveNames(const std::vector<std::string> &names, int timeoutMs)
{
    ResolvedNames resolved;
    for (const std::string &name : names) {
        // Every name gets an entry, empty until an address is read for it.
        resolved[name];
    }
    int pipeFds[2];
    if (names.empty() || ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return resolved;
    }
    // getaddrinfo takes no time limit, so it runs in a child that is killed once its output ends
    // or the deadline passes.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A line for each name: the name, then its addresses, separated by spaces.
        ::close(pipeFds[0]);
        for (const std::string &name : names) {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            // One socket type yields one entry per address rather than one per type; AI_ADDRCONFIG
            // leaves out families with no configured address.
            hints.ai_socktype = SOCK_DGRAM;
            hints.ai_flags = AI_ADDRCONFIG;
            addrinfo *found = nullptr;
            std::string line = name;
            if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) == 0) {
                for (const addrinfo *entry = found; entry; entry = entry->ai_next) {
                    char text[INET6_ADDRSTRLEN] = {};
                    const void *bytes = entry->ai_family == AF_INET6
                                            ? static_cast<const void *>(
                                                &reinterpret_cast<const sockaddr_in6 *>(entry->ai_addr)->sin6_addr)
                                            : &reinterpret_cast<const sockaddr_in *>(entry->ai_addr)->sin_addr;
                    if ((entry->ai_family == AF_INET || entry->ai_family == AF_INET6)
                        && ::inet_ntop(entry->ai_family, bytes, text, sizeof(text))) {
                        line += ' ';
                        line += text;
                    }
                }
                ::freeaddrinfo(found);
            }
            line += '\n';
            writeAll(pipeFds[1], line);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    if (pid < 0) {
        ::close(pipeFds[0]);
        return resolved;
    }
    const std::string text = readUntil(pipeFds[0], deadlineIn(timeoutMs), 1024 * 1024);
    ::close(pipeFds[0]);
    // The child is killed even after a complete answer; endChild also reaps it.
    endChild(pid);
    // Only whole lines count: a name cut off by the deadline has no addresses.
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (lines.eof()) {
            break;
        }
        std::istringstream words(line);
        std::string name;
        std::string address;
        // A name not asked for is ignored along with its addresses; repeated addresses are dropped
        // and at most 16 kept.
        words >> name;
        const auto entry = resolved.find(name);
        while (entry != resolved.end() && words >> address) {
            std::vector<std::string> &addresses = entry->second;
            if (addresses.size() < maxAddressesPerName
                && std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
                addresses.push_back(address);
            }
        }
    }
    return resolved;
}

bool ResumeDetector::resumed(const timespec &boottime, const timespec &monotonic)
{
    // The gap grows only while the machine is suspended: CLOCK_BOOTTIME counts that time and
    // CLOCK_MONOTONIC does not.
    const long long gap = milliseconds(boottime) - milliseconds(monotonic);
    // The first call only records the gap; after that, gaps of 0 then 5000 ms give 5000 > 2000 and
    // report a resume, while exactly 2000 does not.
    const bool jumped = lastGapMs >= 0 && gap - lastGapMs > resumeGapMs;
    lastGapMs = gap;
    return jumped;
}

bool ResumeDetector::resumedNow()
{
    timespec boottime{};
    timespec monotonic{};
    ::clock_gettime(CLOCK_BOOTTIME, &boottime);
    ::clock_gettime(CLOCK_MONOTONIC, &monotonic);
    return resumed(boottime, monotonic);
}

bool changesDefaultRoute(const char *data, std::size_t size, int ownIfindex)
{
    // Aligned for the netlink macros.
    std::vector<nlmsghdr> aligned(size / sizeof(nlmsghdr) + 1);
    // Copied into nlmsghdr-sized elements, one more than needed so all `size` bytes fit.
    std::memcpy(aligned.data(), data, size);
    int left = int(size);
    for (const nlmsghdr *message = aligned.data(); NLMSG_OK(message, left); message = NLMSG_NEXT(message, left)) {
        if ((message->nlmsg_type != RTM_NEWROUTE && message->nlmsg_type != RTM_DELROUTE)
            || message->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) {
            continue;
        }
        const auto *route = static_cast<const rtmsg *>(NLMSG_DATA(message));
        // Only default routes count: prefix length 0, unicast, IPv4 or IPv6.
        if ((route->rtm_family != AF_INET && route->rtm_family != AF_INET6) || route->rtm_dst_len != 0
            || route->rtm_type != RTN_UNICAST) {
            continue;
        }
        // rtm_table holds only 8 bits; an RTA_TABLE attribute, when present, gives the full table
        // id.
        unsigned table = route->rtm_table;
        int oif = 0;
        int attributesLeft = int(RTM_PAYLOAD(message));
        for (const rtattr *attribute = RTM_RTA(route); RTA_OK(attribute, attributesLeft);
             attribute = RTA_NEXT(attribute, attributesLeft)) {
            if (attribute->rta_type == RTA_TABLE && RTA_PAYLOAD(attribute) >= sizeof(unsigned)) {
                std::memcpy(&table, RTA_DATA(attribute), sizeof(unsigned));
            } else if (attribute->rta_type == RTA_OIF && RTA_PAYLOAD(attribute) >= sizeof(int)) {
                std::memcpy(&oif, RTA_DATA(attribute), sizeof(int));
            }
        }
        // A route without RTA_OIF keeps oif 0 and so counts, and with ownIfindex <= 0 every
        // main-table default route counts; the first match ends the scan.
        if (table == RT_TABLE_MAIN && (ownIfindex <= 0 || oif != ownIfindex)) {
            return true;
        }
    }
    return false;
}

int openRouteWatch()
{
    // Non-blocking, so a reader can drain it until EAGAIN.
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) {
        return -1;
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    // Joins the IPv4 and IPv6 route multicast groups; nl_pid 0 lets the kernel choose the port id.
    address.nl_groups = RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace harbolink::helper
