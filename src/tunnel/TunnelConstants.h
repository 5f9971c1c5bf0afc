#pragma once
// What the tunnel control appends to OpenVPN's configuration, what it says to and reads from
// OpenVPN's management interface, and how long it waits for each step.

#include <QtGlobal>

namespace harbolink {

// The directive appended to every configuration.
inline constexpr char openVpnLogDirective[] = "log-append openvpn.log";

// The management interface on Windows: 127.0.0.1, a port chosen for each launch, a password.
inline constexpr char managementHost[] = "127.0.0.1";
inline constexpr char byteCountCommand[] = "bytecount 1\n";
inline constexpr char byteCountPrefix[] = ">BYTECOUNT:";
// State notifications from then on, and the state OpenVPN is in already; the session is live once
// OpenVPN reports the tunnel up.
inline constexpr char stateOnCommand[] = "state on\n";
inline constexpr char stateCommand[] = "state\n";
inline constexpr char statePrefix[] = ">STATE:";
inline constexpr char connectedState[] = "CONNECTED";
inline constexpr char exitingState[] = "EXITING";
// Asks OpenVPN to end as on SIGTERM: it takes its routes back first.
inline constexpr char stopCommand[] = "signal SIGTERM\n";

inline constexpr int managementAttempts = 5;
inline constexpr int managementAttemptTimeoutMs = 30000;
inline constexpr int managementRetryPauseMs = 1000;
inline constexpr int processStartTimeoutMs = 30000;
// How long a stop waits for OpenVPN to end after asking it to, before ending it.
inline constexpr int stopGraceMs = 5000;
// A configuration download that makes no progress for this long fails.
inline constexpr int downloadIdleTimeoutMs = 30000;
// The first pause before the management interface is tried again; it doubles up to
// managementRetryPauseMs.
inline constexpr int managementFirstRetryMs = 20;
// How long OpenVPN may take, once its management interface is open, to report the tunnel up.
inline constexpr int tunnelUpTimeoutMs = 60000;

} // namespace harbolink
