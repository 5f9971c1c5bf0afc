#pragma once
// What the relay and the tunnel helper say to each other over the helper's Unix socket, and what
// the relay prints and exits with when the helper says no.
//
// A frame is one byte of kind, the payload's length as four bytes (most significant first) and
// the payload. The relay sends Config, Credentials, Dns and Firewall once each, then Start; later Stop when
// the session is to end (closing the connection ends it as well). The helper answers with Output
// for every line OpenVPN prints and Notice for a line of its own, then Exit with OpenVPN's exit
// status when OpenVPN has ended and the session is cleaned up; or with Refused, when it will not
// run the session, and closes the connection.

#include <cstdint>
#include <string>
#include <string_view>

namespace harbolink::helper {

enum class Kind : char {
    // relay to helper
    Config = 'c',      // the configuration text as the client wrote it
    Credentials = 'a', // the credentials file: user name, line feed, password
    Dns = 'd',         // "1": apply the DNS servers the server pushes; "0": leave DNS alone
    // Two characters: blocking ("1": drop all traffic outside the tunnel while the session lasts;
    // "0": no firewall rules), then the local network ("1": reachable while blocking; "0": not).
    // Without this frame the helper blocks, the local network allowed.
    Firewall = 'f',
    Start = 's', // everything is sent: start OpenVPN
    Stop = 'q',  // end the session
    // helper to relay
    Output = 'o',  // one line of OpenVPN's output, without its line end
    Notice = 'n',  // one line of the helper's own, to print like OpenVPN's
    Refused = 'r', // "<exit code> <line to print>": the session is not run
    Exit = 'x',    // OpenVPN's exit status in decimal: the session has ended
};

// A frame may be no larger; the helper takes a configuration of up to 1 MiB.
inline constexpr std::uint32_t maxPayload = 1024 * 1024 + 1024;
inline constexpr std::size_t headerSize = 5;

// Exit codes of the relay besides OpenVPN's own (0 after a stop, 1 after a failure, 128 plus the
// signal when it was killed).
enum ExitCode : int {
    exitUsage = 64,          // bad command line
    exitRefusedConfig = 65,  // a directive of the configuration is not allowed
    exitUnreadable = 66,     // the configuration or credentials file cannot be read
    exitUnresolved = 68,     // a server name of the configuration does not resolve
    exitNoHelper = 69,       // the helper is not running
    exitHelperFailed = 70,   // the helper could not set up the session
    exitHelperLost = 71,     // the helper ended the session or went away
    exitFirewallFailed = 72, // the firewall rules could not be installed: nothing was started
    exitBusy = 75,           // another session is active
    exitNotPermitted = 77,   // the user is not in the group harbolink
};

// Every line the relay prints of its own starts with this, then a word saying which case it is,
// a colon and a sentence for the user. The word and its exit code:
//   "not-permitted" 77, "no-helper" 69, "busy" 75, "refused" 65, "helper-failed" 70,
//   "helper-lost" 71, "unresolved" 68, "firewall" 72, "unreadable" 66, "usage" 64; and "dns" and
//   "firewall" for a notice that does not end the session (then the prefix is noticePrefix).
inline constexpr char errorPrefix[] = "HARBOLINK ERROR: ";
inline constexpr char noticePrefix[] = "HARBOLINK NOTICE: ";

inline constexpr char notPermittedMessage[] =
    "HARBOLINK ERROR: not-permitted: This user may not start a tunnel. Add it to the group harbolink "
    "(sudo adduser USER harbolink), then log in again.";
inline constexpr char noHelperMessage[] =
    "HARBOLINK ERROR: no-helper: The tunnel helper is not running. Start it with: "
    "sudo systemctl start harbolink-helper.socket";
inline constexpr char busyOtherMessage[] =
    "HARBOLINK ERROR: busy: Another user's session is active on this computer. Try again once it has ended.";
inline constexpr char busySelfMessage[] =
    "HARBOLINK ERROR: busy: A session of this user is already active on this computer.";
inline constexpr char refusedPrefix[] = "HARBOLINK ERROR: refused: The configuration was refused: ";
inline constexpr char helperFailedMessage[] =
    "HARBOLINK ERROR: helper-failed: The tunnel helper could not start the session.";
inline constexpr char helperLostMessage[] = "HARBOLINK ERROR: helper-lost: The tunnel helper ended the session.";
inline constexpr char dnsNotAppliedMessage[] =
    "HARBOLINK NOTICE: dns: The pushed DNS could not be applied; names are resolved outside the tunnel.";
// Blocking was asked for and the rules could not be installed (no nft, or the kernel refused them):
// the session is not started rather than run unprotected.
inline constexpr char firewallFailedMessage[] =
    "HARBOLINK ERROR: firewall: Traffic outside the VPN cannot be blocked on this computer (nftables is "
    "missing or the kernel refused the rules), so the connection was not started. Install nftables, or turn "
    "off \"Block traffic outside the VPN\" in Settings.";
// A server name of the configuration has no address (the name follows, then a full stop).
inline constexpr char unresolvedPrefix[] = "HARBOLINK ERROR: unresolved: The server's address could not be found: ";
// While the session's firewall rules hold (printed when they are installed).
inline constexpr char trafficBlockedMessage[] = "HARBOLINK NOTICE: firewall: Traffic outside the VPN is blocked.";

std::string frame(Kind kind, std::string_view payload);

// What the relay prints for a line of OpenVPN's. OpenVPN's output can carry text the server chose,
// so no such line may pass for one of the relay's own: one that starts with "HARBOLINK" gets this
// marker in front, and a line end inside it (which would start a line of its own) becomes a space.
inline constexpr char relayedMarker[] = "openvpn: ";
std::string relayedLine(std::string_view line);

// Writes all of `data` to `fd`, going on after an interruption; false when that fails.
bool writeAll(int fd, std::string_view data);

// Collects bytes as they come and hands out whole frames.
class FrameReader
{
public:
    void add(const char *data, std::size_t size) { buffer.append(data, size); }
    // Takes the next whole frame, if one is there.
    bool next(Kind &kind, std::string &payload);
    // The peer announced a frame larger than allowed: nothing more is read from it.
    bool failed() const { return broken; }

private:
    std::string buffer;
    bool broken = false;
};

} // namespace harbolink::helper
