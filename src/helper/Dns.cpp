/*
 * Reads OpenVPN's output line by line for the tunnel device, the end of start-up and the DNS
 * options of a PUSH_REPLY, then hands the collected servers and domains to systemd-resolved
 * through busctl or to resolvconf. readPushReply adds into one PushedDns across calls, dropping
 * duplicates and keeping at most 8 servers and 16 domains. applyDns uses the backend
 * detectDnsBackend found, and revertDns needs the same backend, device and index to undo it. Every
 * external program goes through runProgram, which feeds it text on standard input and gives up
 * after five seconds.
 */
#include "Dns.h"

#include "Spawn.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace harbolink::helper {

namespace {

// The prefix OpenVPN logs before a control message from the server; the message itself follows in
// single quotes.
constexpr std::string_view pushMarker = "PUSH: Received control message: '";
constexpr std::string_view pushReply = "PUSH_REPLY,";
constexpr std::string_view deviceMarker = "TUN/TAP device ";
constexpr std::string_view deviceEnd = " opened";
// Once a list holds this many entries, further values are ignored, so the first ones pushed win.
constexpr std::size_t maxServers = 8;
constexpr std::size_t maxDomains = 16;

constexpr char busctl[] = "/usr/bin/busctl";
constexpr char resolvedSocket[] = "/run/systemd/resolve/io.systemd.Resolve";
constexpr const char *resolvconfPaths[] = {"/usr/sbin/resolvconf", "/sbin/resolvconf"};
constexpr int programTimeoutMs = 5000;

// Accepts 1 to 253 letters, digits, '-', '.' or '_', not starting with '.' or '-', so the value
// stays one word in an argument list or resolv.conf text; "corp.example" passes, while "-x" and "a
// b" do not.
bool isDomainName(std::string_view name)
{
    if (name.empty() || name.size() > 253 || name.front() == '.' || name.front() == '-') {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
               || c == '_';
    });
}

// Empty pieces are dropped, so "a,,b," gives {"a", "b"} and an empty text gives none; the pieces
// point into `text` and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        const std::string_view part = text.substr(start, end == std::string_view::npos ? end : end - start);
        if (!part.empty()) {
            parts.push_back(part);
        }
        if (end == std::string_view::npos) {
            return parts;
        }
        start = end + 1;
    }
}

void addOnce(std::vector<std::string> &list, std::string_view value, std::size_t limit)
{
    if (list.size() < limit && std::find(list.begin(), list.end(), value) == list.end()) {
        list.emplace_back(value);
    }
}

// Both applying and reverting look the program up anew; null when neither path is executable.
const char *resolvconfPath()
{
    for (const char *path : resolvconfPaths) {
        if (::access(path, X_OK) == 0) {
            return path;
        }
    }
    return nullptr;
}

// Runs a program of the system with a clean environment, the text on its standard input and its
// output discarded; true when it ends with status 0 within the time limit.
bool runProgram(const std::vector<std::string> &arguments, const std::string &input = std::string())
{
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) {
        return false;
    }
    const pid_t pid = spawn(arguments, in[0], -1, -1, false);
    ::close(in[0]);
    if (pid < 0) {
        ::close(in[1]);
        return false;
    }
    // SIGPIPE is ignored in the helper: a program that does not read its input gives EPIPE here.
    std::size_t written = 0;
    // A partial write continues where it stopped and an interrupted one retries; any other failure
    // stops writing, but the child is still waited for.
    while (written < input.size()) {
        const ssize_t n = ::write(in[1], input.data() + written, input.size() - written);
        if (n <= 0 && errno != EINTR) {
            break;
        }
        written += n > 0 ? std::size_t(n) : 0;
    }
    ::close(in[1]);

    int status = 0;
    // Polls every 10 ms instead of blocking, so a hung program holds the helper for about
    // programTimeoutMs at most; on timeout it is killed and reaped so no zombie remains.
    for (int waited = 0;; waited += 10) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        if (done < 0 && errno != EINTR) {
            return false;
        }
        if (waited >= programTimeoutMs) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return false;
        }
        const timespec tick{0, 10 * 1000 * 1000};
        ::nanosleep(&tick, nullptr);
    }
}

// The busctl argument list for a method of systemd-resolved's Manager object; the caller appends
// the values that follow the link index in the signature.
std::vector<std::string> resolvedCall(const char *method, const char *signature, int ifindex)
{
    return {
        busctl, "call",    "org.freedesktop.resolve1", "/org/freedesktop/resolve1", "org.freedesktop.resolve1.Manager",
        method, signature, std::to_string(ifindex)};
}

bool applyResolved(int ifindex, const PushedDns &dns)
{
    if (ifindex <= 0) {
        return false;
    }
    std::vector<std::string> servers = resolvedCall("SetLinkDNS", "ia(iay)", ifindex);
    servers.push_back(std::to_string(dns.servers.size()));
    for (const std::string &server : dns.servers) {
        unsigned char bytes[16];
        // Each address is tried as IPv6, then IPv4; one that is neither fails the whole call
        // before anything runs.
        const bool v6 = ::inet_pton(AF_INET6, server.c_str(), bytes) == 1;
        if (!v6 && ::inet_pton(AF_INET, server.c_str(), bytes) != 1) {
            return false;
        }
        const int size = v6 ? 16 : 4;
        servers.push_back(std::to_string(v6 ? AF_INET6 : AF_INET));
        servers.push_back(std::to_string(size));
        for (int i = 0; i < size; ++i) {
            servers.push_back(std::to_string(bytes[i]));
        }
    }
    // The search domains, and the root as a routing domain: every name is asked through the tunnel.
    std::vector<std::string> domains = resolvedCall("SetLinkDomains", "ia(sb)", ifindex);
    // One more than the pushed domains, for the root entry added below; the flag after each name
    // is false for a search domain and true for a routing-only one.
    domains.push_back(std::to_string(dns.domains.size() + 1));
    for (const std::string &domain : dns.domains) {
        domains.push_back(domain);
        domains.push_back("false");
    }
    domains.push_back(".");
    domains.push_back("true");
    // The domains are set only when setting the servers succeeded.
    return runProgram(servers) && runProgram(domains);
}

// Gives resolvconf resolv.conf-style text under the record name <device>.openvpn, the same name
// revertDns deletes.
bool applyResolvconf(const std::string &device, const PushedDns &dns)
{
    const char *program = resolvconfPath();
    if (!program || device.empty()) {
        return false;
    }
    std::string text;
    for (const std::string &server : dns.servers) {
        text += "nameserver " + server + '\n';
    }
    if (!dns.domains.empty()) {
        text += "search";
        for (const std::string &domain : dns.domains) {
            text += ' ' + domain;
        }
        text += '\n';
    }
    return runProgram({program, "-a", device + ".openvpn"}, text);
}

} // namespace

bool isTunnelUpLine(std::string_view line)
{
    return line.find("Initialization Sequence Completed") != std::string_view::npos;
}

// Only a line ending in " opened" with a name of 1 to 15 letters, digits, '-' or '_' between
// marker and end gives a name: "... TUN/TAP device tun0 opened" gives "tun0".
std::string openedDevice(std::string_view line)
{
    const std::size_t start = line.find(deviceMarker);
    if (start == std::string_view::npos || line.size() < deviceEnd.size()
        || line.substr(line.size() - deviceEnd.size()) != deviceEnd) {
        return std::string();
    }
    const std::size_t first = start + deviceMarker.size();
    const std::size_t last = line.size() - deviceEnd.size();
    if (last <= first || last - first > 15) {
        return std::string();
    }
    const std::string_view name = line.substr(first, last - first);
    const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
    return plain ? std::string(name) : std::string();
}

// True for any PUSH_REPLY line, even one without DNS options; only options of exactly three words,
// "dhcp-option KIND VALUE", are read.
bool readPushReply(std::string_view line, PushedDns &dns)
{
    const std::size_t marker = line.find(pushMarker);
    if (marker == std::string_view::npos) {
        return false;
    }
    std::string_view message = line.substr(marker + pushMarker.size());
    if (message.substr(0, pushReply.size()) != pushReply) {
        return false;
    }
    // The message ends at the last single quote; without one, the rest of the line is taken.
    const std::size_t quote = message.rfind('\'');
    message = message.substr(pushReply.size(), quote == std::string_view::npos ? quote : quote - pushReply.size());
    for (const std::string_view option : split(message, ',')) {
        const std::vector<std::string_view> words = split(option, ' ');
        if (words.size() != 3 || words[0] != "dhcp-option") {
            continue;
        }
        const std::string value(words[2]);
        unsigned char bytes[16];
        // DNS must parse as IPv4 and DNS6 as IPv6, so "dhcp-option DNS fd00::1" is skipped; both
        // kinds fill the one server list.
        if (words[1] == "DNS" && ::inet_pton(AF_INET, value.c_str(), bytes) == 1) {
            addOnce(dns.servers, value, maxServers);
        } else if (words[1] == "DNS6" && ::inet_pton(AF_INET6, value.c_str(), bytes) == 1) {
            addOnce(dns.servers, value, maxServers);
        } else if ((words[1] == "DOMAIN" || words[1] == "DOMAIN-SEARCH") && isDomainName(value)) {
            addOnce(dns.domains, value, maxDomains);
        }
    }
    return true;
}

DnsBackend detectDnsBackend()
{
    // systemd-resolved wins when its socket exists and busctl can run; otherwise resolvconf, when
    // present.
    if (::access(resolvedSocket, F_OK) == 0 && ::access(busctl, X_OK) == 0) {
        return DnsBackend::Resolved;
    }
    return resolvconfPath() ? DnsBackend::Resolvconf : DnsBackend::None;
}

bool applyDns(DnsBackend backend, const std::string &device, int ifindex, const PushedDns &dns)
{
    switch (backend) {
    case DnsBackend::Resolved:
        return applyResolved(ifindex, dns);
    case DnsBackend::Resolvconf:
        return applyResolvconf(device, dns);
    case DnsBackend::None:
        break;
    }
    return false;
}

void revertDns(DnsBackend backend, const std::string &device, int ifindex)
{
    // Results are ignored since nothing more can be done when undoing fails; with no index or no
    // device nothing is run.
    if (backend == DnsBackend::Resolved && ifindex > 0) {
        runProgram(resolvedCall("RevertLink", "i", ifindex));
    } else if (backend == DnsBackend::Resolvconf && !device.empty()) {
        if (const char *program = resolvconfPath()) {
            runProgram({program, "-d", device + ".openvpn"});
        }
    }
}

} // namespace harbolink::helper
