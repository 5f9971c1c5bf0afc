// What a program that leaks would send, for the leak test, run inside the namespace under test:
//
//   leak_probe [--dns-only | --no-dns] ADDRESS...
//
// To each address: an ICMP echo request, a UDP datagram to port 9, a TCP connection to port 80,
// and a DNS query over UDP and over TCP (port 53); --dns-only sends the DNS queries alone, --no-dns
// all but them. It waits up to a second for answers and prints "ADDRESS answered" (an echo reply,
// a connection accepted or refused, a port unreachable) or "ADDRESS silent", one line each.
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/icmp6.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

struct Probe {
    int fd = -1;
    bool tcp = false;
    bool icmp = false;
};

// A query for "probe.invalid", type A.
const unsigned char dnsQuery[] = {0x12, 0x34, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                                  0x00, 5,    'p',  'r',  'o',  'b',  'e',  7,    'i',  'n',  'v',
                                  'a',  'l',  'i',  'd',  0,    0x00, 0x01, 0x00, 0x01};

unsigned short checksum(const unsigned char *data, std::size_t size)
{
    unsigned long sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        sum += (unsigned(data[i]) << 8) | data[i + 1];
    }
    if (size % 2) {
        sum += unsigned(data[size - 1]) << 8;
    }
    while (sum >> 16) {
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return htons(static_cast<unsigned short>(~sum));
}

// The address with the port, as a socket address; the family, or 0 when the text is no address.
int socketAddress(const char *text, int port, sockaddr_storage &address, socklen_t &size)
{
    std::memset(&address, 0, sizeof(address));
    auto *v4 = reinterpret_cast<sockaddr_in *>(&address);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&address);
    if (::inet_pton(AF_INET, text, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<unsigned short>(port));
        size = sizeof(*v4);
        return AF_INET;
    }
    if (::inet_pton(AF_INET6, text, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<unsigned short>(port));
        size = sizeof(*v6);
        return AF_INET6;
    }
    return 0;
}

void add(std::vector<Probe> &probes, const char *target, int type, int port, const void *payload, std::size_t size)
{
    sockaddr_storage address{};
    socklen_t addressSize = 0;
    const int family = socketAddress(target, port, address, addressSize);
    const int fd = ::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    // A dropped packet may fail at once (EPERM): the probe then stays silent.
    const int connected = ::connect(fd, reinterpret_cast<sockaddr *>(&address), addressSize);
    if (type == SOCK_DGRAM && connected == 0) {
        (void)!::send(fd, payload, size, 0);
    }
    probes.push_back({fd, type == SOCK_STREAM, false});
}

void addEcho(std::vector<Probe> &probes, const char *target)
{
    sockaddr_storage address{};
    socklen_t addressSize = 0;
    const int family = socketAddress(target, 0, address, addressSize);
    const int fd = ::socket(family, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            family == AF_INET6 ? int(IPPROTO_ICMPV6) : int(IPPROTO_ICMP));
    if (fd < 0) {
        return;
    }
    unsigned char packet[16] = {};
    packet[0] = family == AF_INET6 ? ICMP6_ECHO_REQUEST : ICMP_ECHO;
    packet[4] = 0x4c;
    packet[5] = 0x4b;
    if (family == AF_INET) {
        const unsigned short sum = checksum(packet, sizeof(packet));
        std::memcpy(packet + 2, &sum, 2);
    }
    (void)!::sendto(fd, packet, sizeof(packet), 0, reinterpret_cast<sockaddr *>(&address), addressSize);
    probes.push_back({fd, false, true});
}

// Whether the probe has its answer; false while it may still come.
bool answered(Probe &probe, const char *target)
{
    if (probe.tcp) {
        int error = 0;
        socklen_t size = sizeof(error);
        ::getsockopt(probe.fd, SOL_SOCKET, SO_ERROR, &error, &size);
        return error == 0 || error == ECONNREFUSED;
    }
    unsigned char buffer[2048];
    sockaddr_storage from{};
    socklen_t fromSize = sizeof(from);
    const ssize_t n = ::recvfrom(probe.fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr *>(&from), &fromSize);
    if (!probe.icmp) {
        return n >= 0 || errno == ECONNREFUSED;
    }
    char source[INET6_ADDRSTRLEN] = {};
    if (n <= 0) {
        return false;
    }
    if (from.ss_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(&from)->sin_addr, source, sizeof(source));
        const std::size_t header = std::size_t(buffer[0] & 0x0f) * 4;
        return std::string(source) == target && std::size_t(n) > header && buffer[header] == ICMP_ECHOREPLY;
    }
    ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(&from)->sin6_addr, source, sizeof(source));
    return buffer[0] == ICMP6_ECHO_REPLY;
}

} // namespace

int main(int argc, char *argv[])
{
    bool dns = true;
    bool others = true;
    std::vector<const char *> targets;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--dns-only") {
            others = false;
        } else if (argument == "--no-dns") {
            dns = false;
        } else {
            sockaddr_storage address{};
            socklen_t size = 0;
            if (!socketAddress(argv[i], 0, address, size)) {
                std::fprintf(stderr, "leak_probe: not an address: %s\n", argv[i]);
                return 2;
            }
            targets.push_back(argv[i]);
        }
    }
    if (targets.empty()) {
        std::fprintf(stderr, "usage: leak_probe [--dns-only | --no-dns] ADDRESS...\n");
        return 2;
    }
    const char datagram[] = "leak probe";
    for (const char *target : targets) {
        std::vector<Probe> probes;
        if (others) {
            addEcho(probes, target);
            add(probes, target, SOCK_DGRAM, 9, datagram, sizeof(datagram));
            add(probes, target, SOCK_STREAM, 80, nullptr, 0);
        }
        if (dns) {
            add(probes, target, SOCK_DGRAM, 53, dnsQuery, sizeof(dnsQuery));
            add(probes, target, SOCK_STREAM, 53, nullptr, 0);
        }
        bool reply = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (!reply && std::chrono::steady_clock::now() < end) {
            std::vector<pollfd> fds;
            for (const Probe &probe : probes) {
                fds.push_back({probe.fd, short(probe.tcp ? POLLOUT : POLLIN), 0});
            }
            ::poll(fds.data(), fds.size(), 50);
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].revents && answered(probes[i], target)) {
                    reply = true;
                }
            }
        }
        for (const Probe &probe : probes) {
            ::close(probe.fd);
        }
        std::printf("%s %s\n", target, reply ? "answered" : "silent");
    }
    return 0;
}
