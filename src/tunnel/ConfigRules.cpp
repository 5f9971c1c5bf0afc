/*
 * Holds the allow-list's table, one Rule per directive name, and looks a name up in it. Allowed
 * entries give the range of arguments a line may carry, whether the directive may or must come as
 * an inline block, and whether it may also appear inside a <connection> block. For example,
 * "remote" takes 1 to 3 arguments and may sit in a <connection> block, while "ca" takes none and
 * is accepted only as a <ca>...</ca> block. Every other entry names only a group (RunsPrograms,
 * Files, Management, NotAllowed) and keeps the defaults: 0 to 0 arguments, never inline, not in a
 * connection block. Each such group has a matching reason text in ConfigFilter.h. The five entries
 * under _WIN32 exist only in Windows builds, so elsewhere findRule does not know those names at
 * all.
 */
#include "tunnel/ConfigRules.h"

#include <unordered_map>

namespace harbolink::config {

namespace {

// clang-format off
const Rule rules[] = {
    // Connection.
    {"client", Kind::Allowed, 0, 0},
    {"pull", Kind::Allowed, 0, 0},
    {"tls-client", Kind::Allowed, 0, 0},
    {"dev", Kind::Allowed, 1, 1},
    {"dev-type", Kind::Allowed, 1, 1},
    {"topology", Kind::Allowed, 1, 1},
    {"proto", Kind::Allowed, 1, 1, InlineUse::Never, true},
    {"remote", Kind::Allowed, 1, 3, InlineUse::Never, true},
    {"port", Kind::Allowed, 1, 1, InlineUse::Never, true},
    {"rport", Kind::Allowed, 1, 1, InlineUse::Never, true},
    {"remote-random", Kind::Allowed, 0, 0},
    {"remote-random-hostname", Kind::Allowed, 0, 0},
    {"resolv-retry", Kind::Allowed, 1, 1},
    {"nobind", Kind::Allowed, 0, 0, InlineUse::Never, true},
    {"persist-key", Kind::Allowed, 0, 0},
    {"persist-tun", Kind::Allowed, 0, 0},
    {"connect-retry", Kind::Allowed, 1, 2, InlineUse::Never, true},
    {"connect-retry-max", Kind::Allowed, 1, 1},
    {"connect-timeout", Kind::Allowed, 1, 1, InlineUse::Never, true},
    {"server-poll-timeout", Kind::Allowed, 1, 1, InlineUse::Never, true},
    {"explicit-exit-notify", Kind::Allowed, 0, 1, InlineUse::Never, true},
    {"float", Kind::Allowed, 0, 0, InlineUse::Never, true},
    {"keepalive", Kind::Allowed, 2, 2},
    {"ping", Kind::Allowed, 1, 1},
    {"ping-restart", Kind::Allowed, 1, 1},
    {"ping-exit", Kind::Allowed, 1, 1},
    {"ping-timer-rem", Kind::Allowed, 0, 0},
    {"inactive", Kind::Allowed, 1, 2},
    {"tun-mtu", Kind::Allowed, 1, 2, InlineUse::Never, true},
    {"tun-mtu-extra", Kind::Allowed, 1, 1, InlineUse::Never, true},
    {"link-mtu", Kind::Allowed, 1, 1, InlineUse::Never, true},
    {"fragment", Kind::Allowed, 1, 2, InlineUse::Never, true},
    {"mssfix", Kind::Allowed, 0, 2, InlineUse::Never, true},
    {"mtu-disc", Kind::Allowed, 1, 1},
    {"sndbuf", Kind::Allowed, 1, 1},
    {"rcvbuf", Kind::Allowed, 1, 1},
    {"fast-io", Kind::Allowed, 0, 0},
    {"disable-dco", Kind::Allowed, 0, 0},
    {"allow-pull-fqdn", Kind::Allowed, 0, 0},
    {"tun-ipv6", Kind::Allowed, 0, 0},
    // Crypto.
    {"cipher", Kind::Allowed, 1, 1},
    {"data-ciphers", Kind::Allowed, 1, 1},
    {"data-ciphers-fallback", Kind::Allowed, 1, 1},
    {"ncp-ciphers", Kind::Allowed, 1, 1},
    {"auth", Kind::Allowed, 1, 1},
    {"tls-cipher", Kind::Allowed, 1, 1},
    {"tls-ciphersuites", Kind::Allowed, 1, 1},
    {"tls-groups", Kind::Allowed, 1, 1},
    {"tls-cert-profile", Kind::Allowed, 1, 1},
    {"tls-version-min", Kind::Allowed, 1, 2},
    {"tls-version-max", Kind::Allowed, 1, 1},
    {"tls-timeout", Kind::Allowed, 1, 1},
    {"hand-window", Kind::Allowed, 1, 1},
    {"tran-window", Kind::Allowed, 1, 1},
    {"tls-exit", Kind::Allowed, 0, 0},
    {"remote-cert-tls", Kind::Allowed, 1, 1},
    {"remote-cert-ku", Kind::Allowed, 1, anyCount},
    {"remote-cert-eku", Kind::Allowed, 1, 1},
    {"ns-cert-type", Kind::Allowed, 1, 1},
    {"verify-x509-name", Kind::Allowed, 1, 2},
    {"key-direction", Kind::Allowed, 1, 1},
    {"reneg-sec", Kind::Allowed, 1, 2},
    {"reneg-bytes", Kind::Allowed, 1, 1},
    {"reneg-pkts", Kind::Allowed, 1, 1},
    {"replay-window", Kind::Allowed, 1, 2},
    {"mute-replay-warnings", Kind::Allowed, 0, 0},
    {"auth-nocache", Kind::Allowed, 0, 0},
    {"auth-retry", Kind::Allowed, 1, 1},
    // Without an argument OpenVPN asks for the credentials; the client names its own file.
    {"auth-user-pass", Kind::Allowed, 0, 0},
    // Keys and certificates only inline: their other form names a file.
    {"ca", Kind::Allowed, 0, 0, InlineUse::Only},
    {"cert", Kind::Allowed, 0, 0, InlineUse::Only},
    {"key", Kind::Allowed, 0, 0, InlineUse::Only},
    {"extra-certs", Kind::Allowed, 0, 0, InlineUse::Only},
    {"pkcs12", Kind::Allowed, 0, 0, InlineUse::Only},
    {"tls-auth", Kind::Allowed, 0, 0, InlineUse::Only},
    {"tls-crypt", Kind::Allowed, 0, 0, InlineUse::Only},
    {"tls-crypt-v2", Kind::Allowed, 0, 0, InlineUse::Only},
    {"crl-verify", Kind::Allowed, 0, 0, InlineUse::Only},
    {"peer-fingerprint", Kind::Allowed, 1, 1, InlineUse::Either},
    // Compression: OpenVPN 2.6 then only takes compressed packets and sends none.
    {"comp-lzo", Kind::Allowed, 0, 1},
    {"compress", Kind::Allowed, 0, 1},
    // Routing.
    {"redirect-gateway", Kind::Allowed, 0, 5},
    {"redirect-private", Kind::Allowed, 0, 5},
    {"route", Kind::Allowed, 1, 4},
    {"route-ipv6", Kind::Allowed, 1, 3},
    {"route-gateway", Kind::Allowed, 1, 1},
    {"route-metric", Kind::Allowed, 1, 1},
    {"route-delay", Kind::Allowed, 0, 2},
    {"route-nopull", Kind::Allowed, 0, 0},
    {"pull-filter", Kind::Allowed, 2, 2},
    {"dhcp-option", Kind::Allowed, 1, 2},
    {"ifconfig-nowarn", Kind::Allowed, 0, 0},
    // Output. Above 6, OpenVPN logs the session's keys.
    {"verb", Kind::Allowed, 1, 1},
    {"mute", Kind::Allowed, 1, 1},
    // 0 or 1: OpenVPN may call the system's own network programs, never a script.
    {"script-security", Kind::Allowed, 1, 1},
#ifdef _WIN32
    {"block-outside-dns", Kind::Allowed, 0, 0},
    {"register-dns", Kind::Allowed, 0, 0},
    {"ip-win32", Kind::Allowed, 1, 3},
    {"route-method", Kind::Allowed, 1, 1},
    {"windows-driver", Kind::Allowed, 1, 1},
#endif

    // Run programs or load code.
    {"up", Kind::RunsPrograms}, {"down", Kind::RunsPrograms}, {"down-pre", Kind::RunsPrograms},
    {"up-delay", Kind::RunsPrograms}, {"up-restart", Kind::RunsPrograms}, {"route-up", Kind::RunsPrograms},
    {"route-pre-down", Kind::RunsPrograms}, {"ipchange", Kind::RunsPrograms}, {"tls-verify", Kind::RunsPrograms},
    {"tls-crypt-v2-verify", Kind::RunsPrograms}, {"auth-user-pass-verify", Kind::RunsPrograms},
    {"client-connect", Kind::RunsPrograms}, {"client-disconnect", Kind::RunsPrograms},
    {"client-crresponse", Kind::RunsPrograms}, {"learn-address", Kind::RunsPrograms},
    {"plugin", Kind::RunsPrograms}, {"iproute", Kind::RunsPrograms}, {"engine", Kind::RunsPrograms},
    {"providers", Kind::RunsPrograms}, {"pkcs11-providers", Kind::RunsPrograms},
    {"pkcs11-id", Kind::RunsPrograms}, {"pkcs11-id-management", Kind::RunsPrograms},
    // The environment of the programs OpenVPN runs (LD_PRELOAD, PATH, ...).
    {"setenv", Kind::RunsPrograms}, {"setenv-safe", Kind::RunsPrograms},

    // Read or write files that the server names.
    {"log", Kind::Files}, {"log-append", Kind::Files}, {"status", Kind::Files}, {"writepid", Kind::Files},
    {"cd", Kind::Files}, {"chroot", Kind::Files}, {"config", Kind::Files}, {"daemon", Kind::Files},
    {"syslog", Kind::Files}, {"tmp-dir", Kind::Files}, {"replay-persist", Kind::Files},
    {"ifconfig-pool-persist", Kind::Files}, {"client-config-dir", Kind::Files}, {"tls-export-cert", Kind::Files},
    {"dev-node", Kind::Files}, {"capath", Kind::Files}, {"secret", Kind::Files}, {"dh", Kind::Files},
    {"askpass", Kind::Files}, {"http-proxy-user-pass", Kind::Files}, {"auth-gen-token-secret", Kind::Files},
    {"cryptoapicert", Kind::Files},

    // OpenVPN's management interface belongs to the client.
    {"management", Kind::Management},

    // Known to OpenVPN, of no use to this client.
    {"ignore-unknown-option", Kind::NotAllowed}, {"user", Kind::NotAllowed}, {"group", Kind::NotAllowed},
    {"server", Kind::NotAllowed}, {"server-bridge", Kind::NotAllowed}, {"mode", Kind::NotAllowed},
    {"tls-server", Kind::NotAllowed}, {"machine-readable-output", Kind::NotAllowed},
    {"allow-compression", Kind::NotAllowed}, {"http-proxy", Kind::NotAllowed}, {"socks-proxy", Kind::NotAllowed},
    {"http-proxy-option", Kind::NotAllowed}, {"echo", Kind::NotAllowed}, {"parameter", Kind::NotAllowed},
    {"push", Kind::NotAllowed}, {"ifconfig", Kind::NotAllowed}, {"lladdr", Kind::NotAllowed},
    {"mlock", Kind::NotAllowed}, {"nice", Kind::NotAllowed}, {"status-version", Kind::NotAllowed},
};
// clang-format on

} // namespace

// Returns the table entry whose name matches exactly, or null for any other name. The match is
// case-sensitive and sees the name as given: "remote" is found, while "--remote" and "Remote" are
// not, so any "--" prefix must be stripped before the call. The pointer refers into the static
// array, so it stays valid for the whole run and must not be freed. The argument need not outlive
// the call, because the map keys never point into it.
const Rule *findRule(std::string_view name)
{
    // The index is a function-local static, so it is built once, on the first call. The language
    // makes that first initialization thread-safe, so concurrent first calls still build one map.
    // Its string_view keys point at the string literals in the table, which live for the whole
    // program.
    static const std::unordered_map<std::string_view, const Rule *> byName = [] {
        std::unordered_map<std::string_view, const Rule *> map;
        for (const Rule &rule : rules) {
            // emplace does not replace an existing key, so if a name ever appeared twice in the
            // table, the first entry would be the one found.
            map.emplace(rule.name, &rule);
        }
        return map;
    }();
    // Lookup costs a hash of the name; a name absent from the table, including one compiled out by
    // _WIN32, yields null.
    const auto found = byName.find(name);
    return found == byName.end() ? nullptr : found->second;
}

} // namespace harbolink::config
