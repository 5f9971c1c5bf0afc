/*
 * Turns a client's OpenVPN configuration into the text the helper hands to OpenVPN, by filtering
 * it through the allow-list and rendering the accepted directives again. Every entry point first
 * strips the client's trailing log line through filtered, so all of them see the same directives.
 * For sessions behind firewall rules, callers take the host names from remoteNames, resolve them,
 * and pass the result to buildPinnedSessionConfig. That function works out the default protocol
 * and port, then has pinned rewrite each remote through one Pinning object. Pinning collects the
 * server endpoints and keeps only the first failure.
 */
#include "SessionConfig.h"

#include "Wire.h"
#include "tunnel/ConfigFilter.h"

#include <algorithm>
#include <arpa/inet.h>

namespace harbolink::helper {

namespace {

using config::Directive;

// Matched only at the very end of the text once trailing blanks are trimmed; see
// withoutClientLogLine.
constexpr std::string_view clientLogLine = "log-append openvpn.log";
constexpr int defaultPort = 1194;

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Trailing blanks are trimmed so that a final line feed after the log line does not hide it.
std::string_view trimmedEnd(std::string_view text)
{
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// A family of 4 tests only IPv4 and a family of 6 tests only IPv6; any other value, including the
// default 0, accepts either. For example, "::1" with family 4 gives false. The 16-byte buffer fits
// an IPv6 address.
bool isAddress(const std::string &host, int family = 0)
{
    unsigned char bytes[16];
    return (family != 6 && ::inet_pton(AF_INET, host.c_str(), bytes) == 1)
           || (family != 4 && ::inet_pton(AF_INET6, host.c_str(), bytes) == 1);
}

// 1 to 65535, else 0.
int portNumber(const std::string &text)
{
    // At most five digits, so std::stoi cannot overflow. "65536" passes this test and is then
    // turned into 0 below. Signs, blanks and the empty string all give 0, and "00443" gives 443.
    if (text.empty() || text.size() > 5
        || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return 0;
    }
    const int port = std::stoi(text);
    return port <= 65535 ? port : 0;
}

// What a protocol name says: TCP or UDP, and the address family it keeps to (4, 6 or 0 for both).
struct Protocol {
    bool tcp = false;
    int family = 0;
};

// "tcp-client" is TCP with family 0, "udp6" is UDP with family 6, and "tcp4-server" is TCP with
// family 4. Any name that does not start with "tcp" counts as UDP.
Protocol protocolOf(const std::string &name)
{
    Protocol protocol;
    protocol.tcp = name.compare(0, 3, "tcp") == 0;
    if (name.size() > 3 && (name[3] == '4' || name[3] == '6')) {
        protocol.family = name[3] - '0';
    }
    return protocol;
}

// The protocol and port a remote line takes when it names none: those of its <connection> block,
// else those of the configuration.
struct Defaults {
    std::string proto = "udp";
    int port = defaultPort;
    bool valid = true;
};

// Later proto, port and rport lines override earlier ones. An rport wins over a port whatever
// their order, and an invalid value counts as 0, so it falls back to the other one or to the outer
// port. Any malformed port or rport clears valid, even one that is overridden. For example, "port
// 443" followed by "rport x" gives port 443 with valid false. The result is a modified copy of
// outer.
Defaults defaultsOf(const std::vector<Directive> &directives, Defaults outer)
{
    int port = 0;
    int rport = 0;
    for (const Directive &directive : directives) {
        if (directive.isInline || directive.args.empty()) {
            continue;
        }
        if (directive.name == "proto") {
            outer.proto = directive.args[0];
        } else if (directive.name == "port" || directive.name == "rport") {
            (directive.name == "port" ? port : rport) = portNumber(directive.args[0]);
            outer.valid = outer.valid && portNumber(directive.args[0]) > 0;
        }
    }
    outer.port = rport ? rport : port ? port : outer.port;
    return outer;
}

// Every public entry point filters through here, so remoteNames and both builders see exactly the
// same directives.
config::FilterResult filtered(std::string_view clientText)
{
    return config::filterConfiguration(withoutClientLogLine(clientText));
}

// Holds a reference to the resolved names, so the map must outlive the object. The servers list
// accumulates across every remote and never holds a duplicate endpoint.
struct Pinning {
    const ResolvedNames &addresses;
    std::vector<ServerEndpoint> servers;
    std::string failure; // the refusal line
    int failureCode = 0;

    // The addresses a remote line stands for, with its endpoints noted; empty after a failure.
    std::vector<std::string> pin(const Directive &remote, const Defaults &defaults)
    {
        const std::string &host = remote.args[0];
        // An explicit port or protocol on the remote line beats the defaults. An explicit port
        // that is malformed becomes 0 and refuses the remote.
        const int port = remote.args.size() > 1 ? portNumber(remote.args[1]) : defaults.port;
        const Protocol protocol = protocolOf(remote.args.size() > 2 ? remote.args[2] : defaults.proto);
        // Defaults marked invalid refuse every remote, even one with a valid explicit port.
        if (port == 0 || !defaults.valid) {
            fail(exitRefusedConfig, std::string(refusedPrefix) + "\"remote\" (malformed)");
            return {};
        }
        std::vector<std::string> usable;
        // A numeric host is kept as written: it is not looked up and not filtered by family.
        if (isAddress(host)) {
            usable.push_back(host);
        } else {
            const auto found = addresses.find(host);
            // A name missing from the map counts as having no addresses. Addresses of the other
            // family are dropped, so "udp4" with only IPv6 addresses ends as unresolved.
            for (const std::string &address : found == addresses.end() ? std::vector<std::string>() : found->second) {
                if (isAddress(address, protocol.family)) {
                    usable.push_back(address);
                }
            }
        }
        if (usable.empty()) {
            fail(exitUnresolved, std::string(unresolvedPrefix) + host + '.');
            return {};
        }
        for (const std::string &address : usable) {
            const ServerEndpoint endpoint{address, protocol.tcp, port};
            // Endpoints compare on address, protocol and port together, so the same address over
            // TCP and over UDP makes two entries.
            if (std::find(servers.begin(), servers.end(), endpoint) == servers.end()) {
                servers.push_back(endpoint);
            }
        }
        return usable;
    }

    // Only the first failure is kept. Pinning carries on, but each failing remote yields no
    // addresses and so disappears from the output.
    void fail(int code, const std::string &line)
    {
        if (failure.empty()) {
            failure = line;
            failureCode = code;
        }
    }
};

// The directives with every remote pinned and the device renamed; a <connection> block's remote is
// pinned with the block's own protocol and port.
std::vector<Directive> pinned(const std::vector<Directive> &directives, const Defaults &defaults, Pinning &pinning,
                              const std::string &device)
{
    // The renamed device no longer tells tun from tap, so dev-type is added from the original name
    // unless the configuration already sets it. For example, "dev tap0" becomes the device name
    // plus "dev-type tap", and any other name gets "tun".
    const bool typed = std::any_of(directives.begin(), directives.end(),
                                   [](const Directive &directive) { return directive.name == "dev-type"; });
    std::vector<Directive> out;
    for (const Directive &directive : directives) {
        if (directive.isInline && directive.name == "connection") {
            const config::FilterResult inner = config::filterConfiguration(directive.inlineBody);
            // The block's own proto, port and rport are layered over the top-level defaults.
            const Defaults own = defaultsOf(inner.directives, defaults);
            const auto remote = std::find_if(inner.directives.begin(), inner.directives.end(),
                                             [](const Directive &d) { return d.name == "remote" && !d.isInline; });
            // A block the filter refuses, or one with no remote, is passed through unchanged. Only
            // the first remote of a block is pinned, and the whole block is copied once per
            // address.
            if (!inner.accepted || remote == inner.directives.end()) {
                out.push_back(directive);
                continue;
            }
            for (const std::string &address : pinning.pin(*remote, own)) {
                std::vector<Directive> copy = inner.directives;
                copy[std::size_t(remote - inner.directives.begin())].args[0] = address;
                Directive block = directive;
                block.inlineBody = config::renderConfiguration(copy);
                out.push_back(std::move(block));
            }
        } else if (directive.name == "remote" && !directive.isInline) {
            // A top-level remote line is repeated once per address, keeping its port and protocol
            // arguments.
            for (const std::string &address : pinning.pin(directive, defaults)) {
                Directive line = directive;
                line.args[0] = address;
                out.push_back(std::move(line));
            }
        } else if (directive.name == "remote-random-hostname") {
            // It changes names only, and none are left.
        } else if (directive.name == "dev" && !directive.isInline && !directive.args.empty()) {
            Directive line = directive;
            line.args = {device};
            out.push_back(line);
            if (!typed) {
                Directive type;
                type.name = "dev-type";
                type.args = {directive.args[0].compare(0, 3, "tap") == 0 ? "tap" : "tun"};
                out.push_back(std::move(type));
            }
        } else {
            out.push_back(directive);
        }
    }
    return out;
}

} // namespace

// The result is a view into the caller's text, so that storage must outlive it. Without the log
// line at the end, the original, untrimmed text comes back. For example, "remote h\nlog-append
// openvpn.log\n" gives "remote h\n".
std::string_view withoutClientLogLine(std::string_view text)
{
    const std::string_view trimmed = trimmedEnd(text);
    if (trimmed.size() < clientLogLine.size()
        || trimmed.substr(trimmed.size() - clientLogLine.size()) != clientLogLine) {
        return text;
    }
    // The client may have glued it to the end of the served text's last line.
    return trimmed.substr(0, trimmed.size() - clientLogLine.size());
}

SessionConfig buildSessionConfig(std::string_view clientText)
{
    SessionConfig config;
    const config::FilterResult result = filtered(clientText);
    if (!result.accepted) {
        // For a directive "x" refused as "not allowed", this gives refusedPrefix followed by "x"
        // in quotes and "(not allowed)".
        config.refusal = std::string(refusedPrefix) + '"' + result.refused + "\" (" + result.reason + ")";
        config.refusalCode = exitRefusedConfig;
        return config;
    }
    config.accepted = true;
    config.text = config::renderConfiguration(result.directives);
    return config;
}

std::vector<std::string> remoteNames(std::string_view clientText)
{
    std::vector<std::string> names;
    const auto collect = [&names](const std::vector<Directive> &directives) {
        for (const Directive &directive : directives) {
            // Only non-inline remote lines with an argument count. Top-level names come first,
            // then those of the blocks, and a name already seen is skipped.
            if (directive.name == "remote" && !directive.isInline && !directive.args.empty()
                && !isAddress(directive.args[0])
                && std::find(names.begin(), names.end(), directive.args[0]) == names.end()) {
                names.push_back(directive.args[0]);
            }
        }
    };
    const config::FilterResult result = filtered(clientText);
    collect(result.directives);
    for (const Directive &directive : result.directives) {
        if (directive.isInline && directive.name == "connection") {
            // A block the filter refuses adds nothing, since its directive list comes back empty.
            collect(config::filterConfiguration(directive.inlineBody).directives);
        }
    }
    return names;
}

SessionConfig buildPinnedSessionConfig(std::string_view clientText, const ResolvedNames &addresses,
                                       const std::string &device)
{
    // Allow-list refusal is checked first, so it takes precedence over any pinning failure.
    SessionConfig config = buildSessionConfig(clientText);
    if (!config.accepted) {
        return config;
    }
    // Filtered again because buildSessionConfig returns only the rendered text, not the
    // directives.
    const config::FilterResult result = filtered(clientText);
    Pinning pinning{addresses, {}, {}, 0};
    const std::vector<Directive> directives =
        pinned(result.directives, defaultsOf(result.directives, {}), pinning, device);
    // Any pinning failure discards the whole configuration: the result is not accepted and has no
    // text or servers.
    if (!pinning.failure.empty()) {
        SessionConfig refused;
        refused.refusal = pinning.failure;
        refused.refusalCode = pinning.failureCode;
        return refused;
    }
    config.text = config::renderConfiguration(directives);
    config.servers = std::move(pinning.servers);
    return config;
}

} // namespace harbolink::helper
