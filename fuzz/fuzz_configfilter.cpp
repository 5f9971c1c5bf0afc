// The configuration allow-list, on any text. Whatever the spelling, nothing that is not a client
// directive passes: the accepted directives are checked against this target's own list, which is
// kept apart from the filter's on purpose. What passes renders to text that reads back the same, and
// a refused directive after an accepted configuration is always refused.
#include "tunnel/ConfigFilter.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

using harbolink::config::Directive;
using harbolink::config::filterConfiguration;
using harbolink::config::FilterResult;
using harbolink::config::renderConfiguration;

namespace {

// Prints the detail by its length with %.*s, because a string_view need not end in a null byte. It
// then aborts, so that the fuzzer records the input as a crash.
[[noreturn]] void fail(const char *what, std::string_view detail)
{
    std::fprintf(stderr, "invariant broken: %s: %.*s\n", what, int(detail.size()), detail.data());
    std::abort();
}

// Built once, on the first call, as a function-local static. Every directive that passes the
// filter must bear one of these names; the list is checked here and not taken from the filter.
const std::set<std::string_view> &allowedNames()
{
    static const std::set<std::string_view> names = {
        "client",
        "pull",
        "tls-client",
        "dev",
        "dev-type",
        "topology",
        "proto",
        "remote",
        "port",
        "rport",
        "remote-random",
        "remote-random-hostname",
        "resolv-retry",
        "nobind",
        "persist-key",
        "persist-tun",
        "connect-retry",
        "connect-retry-max",
        "connect-timeout",
        "server-poll-timeout",
        "explicit-exit-notify",
        "float",
        "keepalive",
        "ping",
        "ping-restart",
        "ping-exit",
        "ping-timer-rem",
        "inactive",
        "tun-mtu",
        "tun-mtu-extra",
        "link-mtu",
        "fragment",
        "mssfix",
        "mtu-disc",
        "sndbuf",
        "rcvbuf",
        "fast-io",
        "disable-dco",
        "allow-pull-fqdn",
        "tun-ipv6",
        "cipher",
        "data-ciphers",
        "data-ciphers-fallback",
        "ncp-ciphers",
        "auth",
        "tls-cipher",
        "tls-ciphersuites",
        "tls-groups",
        "tls-cert-profile",
        "tls-version-min",
        "tls-version-max",
        "tls-timeout",
        "hand-window",
        "tran-window",
        "tls-exit",
        "remote-cert-tls",
        "remote-cert-ku",
        "remote-cert-eku",
        "ns-cert-type",
        "verify-x509-name",
        "key-direction",
        "reneg-sec",
        "reneg-bytes",
        "reneg-pkts",
        "replay-window",
        "mute-replay-warnings",
        "auth-nocache",
        "auth-retry",
        "auth-user-pass",
        "ca",
        "cert",
        "key",
        "extra-certs",
        "pkcs12",
        "tls-auth",
        "tls-crypt",
        "tls-crypt-v2",
        "crl-verify",
        "peer-fingerprint",
        "comp-lzo",
        "compress",
        "redirect-gateway",
        "redirect-private",
        "route",
        "route-ipv6",
        "route-gateway",
        "route-metric",
        "route-delay",
        "route-nopull",
        "pull-filter",
        "dhcp-option",
        "ifconfig-nowarn",
        "verb",
        "mute",
        "script-security",
        "connection",
    };
    return names;
}

// These name a file in their other form, so they pass only as inline blocks.
const std::set<std::string_view> inlineOnly = {"ca",       "cert",      "key",          "extra-certs", "pkcs12",
                                               "tls-auth", "tls-crypt", "tls-crypt-v2", "crl-verify",  "connection"};
// Any name here may pass as an inline block. A name in inlineOnly must pass as one.
// peer-fingerprint is only in this set, so it may pass in either form.
const std::set<std::string_view> inlineCapable = {
    "ca",        "cert",         "key",        "extra-certs",      "pkcs12",    "tls-auth",
    "tls-crypt", "tls-crypt-v2", "crl-verify", "peer-fingerprint", "connection"};
// The only names that may appear in the body of a connection block.
const std::set<std::string_view> connectionNames = {"proto",
                                                    "remote",
                                                    "port",
                                                    "rport",
                                                    "nobind",
                                                    "connect-retry",
                                                    "connect-timeout",
                                                    "server-poll-timeout",
                                                    "explicit-exit-notify",
                                                    "float",
                                                    "tun-mtu",
                                                    "tun-mtu-extra",
                                                    "link-mtu",
                                                    "fragment",
                                                    "mssfix"};

// A directive that runs a program, in every spelling OpenVPN reads as that directive, and the
// requests to overlook a directive OpenVPN does not know, each after whatever came before.
constexpr std::string_view refusedSpellings[] = {
    "\nup /x\n",
    "\n--up /x\n",
    "\n\"up\" /x\n",
    "\n'up' /x\n",
    "\n'--up' /x\n",
    "\nu\\p /x\n",
    "\n \t up /x\n",
    "\n\t--up /x\n",
    "\nup /x\r\n",
    "\r\n--up /x\r",
    "\nsetenv opt up /x\n",
    "\nsetenv opt --up /x\n",
    "\n  setenv 'opt' \"up\" /x\r\n",
    "\nignore-unknown-option up\n",
    "\n--ignore-unknown-option frobnicate\nfrobnicate /x\n",
    "\nsetenv opt frobnicate /x\n",
    "\n<up>\n/x\n</up>\n",
    "\n <up>\r\n/x\r\n</up>\r\n",
    "\n<connection>\nremote a\nup /x\n</connection>\n",
    "\n<connection>\n--up /x\n</connection>\n",
};

// Flags bytes below 0x20 and DEL. The cast to unsigned char keeps bytes from 0x80 up, such as
// 0xC3, from reading as negative and so counting as control. A tab (0x09) counts.
bool hasControl(std::string_view text)
{
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return true;
        }
    }
    return false;
}

// Aborts on the first rule the directive breaks. For a connection block it filters the body again
// and checks each inner directive with insideConnection set.
void checkDirective(const Directive &directive, bool insideConnection)
{
    const std::string_view name = directive.name;
    if (allowedNames().count(name) == 0) {
        fail("a directive off the allow-list passed", name);
    }
    if (insideConnection && connectionNames.count(name) == 0) {
        fail("a directive passed inside a connection block that has no place there", name);
    }
    // An inline directive must be inline-capable, and one that is not inline must not be
    // inline-only. So "ca" with a file path fails, "remote" as a block fails, and
    // "peer-fingerprint" passes either way.
    if (directive.isInline ? inlineCapable.count(name) == 0 : inlineOnly.count(name) != 0) {
        fail("a directive passed in a form that names a file or is not inline-capable", name);
    }
    if (directive.isInline && !directive.args.empty()) {
        fail("an inline block with arguments", name);
    }
    if (!directive.isInline && !directive.inlineBody.empty()) {
        fail("a body on a directive that is not inline", name);
    }
    // auth-user-pass passes only bare: no file argument and no inline credentials.
    if (name == "auth-user-pass" && (!directive.args.empty() || directive.isInline)) {
        fail("auth-user-pass with a file or inline credentials passed", name);
    }
    // Exactly one argument, either "0" or "1". args[0] is read only when the size is 1, by
    // short-circuit. "2", or "1 x", fails.
    if (name == "script-security"
        && (directive.args.size() != 1 || (directive.args[0] != "0" && directive.args[0] != "1"))) {
        fail("script-security above 1 passed", name);
    }
    if (hasControl(name)) {
        fail("a control character in a name", name);
    }
    for (const std::string &arg : directive.args) {
        if (hasControl(arg)) {
            fail("a control character in an argument", arg);
        }
    }
    if (name == "connection") {
        if (insideConnection) {
            fail("a connection block inside a connection block", name);
        }
        // The body must be accepted when filtered on its own. Rendered again, it must match the
        // stored body byte for byte, so the stored body is already in rendered form.
        const FilterResult inner = filterConfiguration(directive.inlineBody);
        if (!inner.accepted) {
            fail("a connection block whose body is refused on its own", directive.inlineBody);
        }
        if (renderConfiguration(inner.directives) != directive.inlineBody) {
            fail("a connection block kept otherwise than rendered", directive.inlineBody);
        }
        for (const Directive &sub : inner.directives) {
            checkDirective(sub, true);
        }
    }
}

} // namespace

// Called once per input. It returns 0 on every path that gets there, and each broken rule aborts
// through fail instead.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const FilterResult result = filterConfiguration(text);

    // A refusal carries no directives. It must name both the refused directive and a reason.
    if (!result.accepted) {
        if (!result.directives.empty()) {
            fail("a refused configuration with directives", result.refused);
        }
        if (result.refused.empty() || result.reason.empty()) {
            fail("a refusal that names no directive or no reason", result.reason);
        }
        return 0;
    }
    // An accepted result carries no refusal text at all.
    if (!result.refused.empty() || !result.reason.empty()) {
        fail("an accepted configuration with a refusal", result.refused);
    }
    for (const Directive &directive : result.directives) {
        // Checked before checkDirective, so a management line is reported under its own message
        // rather than as off the allow-list.
        if (directive.name == "management") {
            fail("a served management line passed", directive.name);
        }
        checkDirective(directive, false);
    }

    // What passes reads back the same once rendered, and renders the same again.
    const std::string rendered = renderConfiguration(result.directives);
    // The directives read back from the rendered text must equal the first ones, which compares
    // whole Directive values. The second render must then give the same text, so rendering is
    // idempotent.
    const FilterResult again = filterConfiguration(rendered);
    if (!again.accepted || result.directives != again.directives) {
        fail("the rendered configuration does not read back the same", rendered);
    }
    if (renderConfiguration(again.directives) != rendered) {
        fail("rendering is not stable", rendered);
    }

    // Nothing in an accepted text keeps a line after it from being read: a refused directive
    // there is refused, however it is spelled.
    for (const std::string_view tail : refusedSpellings) {
        // Each tail begins with a line end, so it starts a new line even when the input ends
        // mid-line. It is then read after whatever state the input left open, such as an unclosed
        // quote or block. Any acceptance aborts.
        const std::string extended = std::string(text) + std::string(tail);
        if (filterConfiguration(extended).accepted) {
            fail("a refused directive after an accepted configuration passed", extended);
        }
    }
    return 0;
}
