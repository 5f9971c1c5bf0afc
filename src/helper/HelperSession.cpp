// A session's life: its folder, OpenVPN and its output, the pushed DNS, the end.
#include "Helper.h"
#include "SessionConfig.h"
#include "Spawn.h"
#include "common/SessionPaths.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace harbolink::helper {
namespace {

// A fixed absolute path, so the program run does not depend on PATH.
constexpr char openvpnProgram[] = "/usr/sbin/openvpn";
// Both names are relative to the session folder, which launch makes OpenVPN's working folder.
constexpr char configName[] = "openvpn.conf";
constexpr char credentialsName[] = "credentials";
// Output with no newline that grows past 16 KiB is passed on as one line.
constexpr std::size_t maxLine = 16 * 1024;
constexpr int stopTimeoutS = 10;        // for OpenVPN to end after SIGTERM
constexpr int resolveTimeoutMs = 10000; // for all the server names of a configuration
// In the runtime folder while a table of ours may exist: its name, for the next helper if this one
// is killed.
constexpr char firewallRecord[] = "firewall-table";

} // namespace

// Each message goes to standard error with the program's prefix.
void say(const std::string &text)
{
    std::fprintf(stderr, "harbolink-helper: %s\n", text.c_str());
}

// Each entry is first removed with a plain unlinkat; only when that fails with EISDIR does it
// recurse, so a link inside is removed as a link and never followed.
void removeTree(int parentFd, const std::string &name)
{
    const int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        if (DIR *dir = ::fdopendir(fd)) {
            while (const dirent *entry = ::readdir(dir)) {
                const std::string child = entry->d_name;
                // "." and ".." are skipped, since unlinking them would fail.
                if (child != "." && child != ".." && ::unlinkat(fd, child.c_str(), 0) != 0 && errno == EISDIR) {
                    removeTree(fd, child);
                }
            }
            ::closedir(dir);
        } else {
            ::close(fd);
        }
    }
    ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR);
}

// Only one session runs at a time; a request is refused when one is running, queued when one is
// ending, and otherwise checked, given its firewall and launched in that order.
void Helper::start(Client &client)
{
    // No new session is started once the helper is shutting down.
    if (quitting) {
        drop(client);
        return;
    }
    // The refusal message differs depending on whether the running session belongs to the same
    // uid.
    if (session && !session->stopping) {
        refuse(client, exitBusy, session->uid == client.uid ? busySelfMessage : busyOtherMessage);
        return;
    }
    // sessionEnded starts the first waiting client once this session is gone.
    if (session) {
        // The session before is ending: this one starts when it has.
        client.waiting = true;
        return;
    }
    // Behind firewall rules OpenVPN gets the servers' addresses, resolved here before the rules go
    // in, and a tunnel device whose name the rules know.
    const SessionConfig config =
        client.block ? buildPinnedSessionConfig(
            client.config, resolveNames(remoteNames(client.config), resolveTimeoutMs), tunnelDeviceName(::getpid()))
                     : buildSessionConfig(client.config);
    // The code and message from the configuration check are passed on to the relay.
    if (!config.accepted) {
        say("refused the configuration of uid " + std::to_string(client.uid) + ": " + config.refusal);
        refuse(client, config.refusalCode, config.refusal);
        return;
    }
    // Credentials containing a NUL byte are refused before anything is written to disk.
    if (client.credentials.find('\0') != std::string::npos) {
        refuse(client, exitHelperFailed, helperFailedMessage);
        return;
    }
    // The rules go in before OpenVPN starts, so no traffic passes before them.
    if (client.block && !installFirewall(client, config)) {
        refuse(client, exitFirewallFailed, firewallFailedMessage);
        return;
    }
    // If OpenVPN cannot start, the rules just installed are taken out again.
    if (!launch(client, config.text, client.block)) {
        if (client.block) {
            removeFirewall();
        }
        refuse(client, exitHelperFailed, helperFailedMessage);
    }
}

// The record is written before nft runs, so a helper killed at any later point leaves the next one
// a table name to delete.
bool Helper::installFirewall(Client &client, const SessionConfig &config)
{
    // Noted first: a helper killed at any moment after this leaves the next one a name to delete.
    const int fd = ::openat(runtimeFd, firewallRecord, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    const bool noted = fd >= 0 && writeAll(fd, table + '\n');
    if (fd >= 0) {
        ::close(fd);
    }
    std::string error;
    FirewallRules rules;
    // The device is the same tunnelDeviceName(::getpid()) that launch gives the session, so the
    // rules match the device OpenVPN is told to use.
    rules.table = table;
    rules.device = tunnelDeviceName(::getpid());
    rules.servers = config.servers;
    rules.localNetwork = client.localNetwork;
    // If the record could not be written, nft is never run.
    if (!noted || !runNft(firewallScript(rules), error)) {
        say("cannot install the firewall rules: " + (noted ? error : std::string("cannot write ") + firewallRecord));
        if (::access(nftProgram().c_str(), X_OK) == 0) {
            // One transaction: nothing went in, unless nft was stopped after the kernel took it.
            removeFirewall();
        } else {
            ::unlinkat(runtimeFd, firewallRecord, 0);
        }
        return false;
    }
    // The relay prints the Notice, so the user learns that traffic is blocked.
    say("firewall rules installed in table inet " + table);
    send(client, Kind::Notice, trafficBlockedMessage);
    return true;
}

// The record is removed only after nft has deleted the table.
void Helper::removeFirewall()
{
    std::string error;
    if (!runNft(firewallDeleteScript(table), error)) {
        // The record stays: the next helper tries again.
        say("cannot delete the firewall table: " + error);
        return;
    }
    ::unlinkat(runtimeFd, firewallRecord, 0);
}

// Any record is removed unless nft fails to delete a table with a valid name, in which case it
// stays for the next helper.
void Helper::removeLeftoverFirewall()
{
    const int fd = ::openat(runtimeFd, firewallRecord, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    char buffer[64] = {};
    const ssize_t n = ::read(fd, buffer, sizeof(buffer) - 1);
    ::close(fd);
    // At most 63 bytes are read, and trailing newlines are stripped before the name is checked.
    std::string name(buffer, n > 0 ? std::size_t(n) : 0);
    while (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    std::string error;
    // Only a table this helper's kind names: a record of anything else is not followed.
    if (isFirewallTableName(name) && !runNft(firewallDeleteScript(name), error)) {
        say("cannot delete the firewall table left by an earlier helper: " + error);
        return;
    }
    if (isFirewallTableName(name)) {
        say("deleted the firewall table left by an earlier helper: " + name);
    }
    ::unlinkat(runtimeFd, firewallRecord, 0);
}

// The session folder is made fresh, the configuration and credentials are written into it, and
// OpenVPN is spawned there with its output on a pipe; each failure removes the folder and returns
// false.
bool Helper::launch(Client &client, const std::string &config, bool firewall)
{
    // Checked up front so a missing program fails before any folder is made.
    if (::access(openvpnProgram, X_OK) != 0) {
        say(std::string("cannot run ") + openvpnProgram + ": " + std::strerror(errno));
        return false;
    }
    auto next = std::make_unique<Session>();
    next->uid = client.uid;
    // The folder name depends only on the uid, so a folder left by an earlier session of that uid
    // is removed first.
    next->name = sessionDirName(client.uid);
    next->dnsWanted = client.dns;
    next->firewall = firewall;
    if (firewall) {
        next->device = tunnelDeviceName(::getpid());
    }
    removeTree(runtimeFd, next->name);
    // Made 0700 and widened to 0711 only after opening: others may then reach a named entry inside
    // but cannot list the folder.
    if (::mkdirat(runtimeFd, next->name.c_str(), 0700) != 0) {
        say("cannot make the session folder: " + std::string(std::strerror(errno)));
        return false;
    }
    const int dirFd = ::openat(runtimeFd, next->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    bool written = dirFd >= 0 && ::fchmod(dirFd, 0711) == 0;
    // Once one file fails, written stays false and the next file is not opened.
    const std::pair<const char *, const std::string *> files[] = {{configName, &config},
                                                                  {credentialsName, &client.credentials}};
    for (const auto &file : files) {
        const int fd =
            written ? ::openat(dirFd, file.first, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600) : -1;
        written = fd >= 0 && writeAll(fd, *file.second);
        if (fd >= 0) {
            ::close(fd);
        }
    }
    // OpenVPN's output goes to the write end; the helper reads the other end.
    int output[2] = {-1, -1};
    // On failure the folder and everything written into it are removed.
    if (!written || ::pipe2(output, O_CLOEXEC) != 0) {
        if (dirFd >= 0) {
            ::close(dirFd);
        }
        removeTree(runtimeFd, next->name);
        return false;
    }

    // Paths inside the session folder, OpenVPN's working folder: nothing outside it is named.
    const std::vector<std::string> arguments = {openvpnProgram,
                                                "--config",
                                                configName,
                                                "--auth-user-pass",
                                                credentialsName,
                                                "--auth-nocache",
                                                "--script-security",
                                                "1",
                                                "--management",
                                                managementName,
                                                "unix",
                                                "--management-client-user",
                                                client.user,
                                                "--verb",
                                                "3"};
    // OpenVPN ends (and takes its routes away) when the helper goes, however it goes.
    const pid_t pid = spawn(arguments, -1, output[1], dirFd, true);
    ::close(output[1]);
    ::close(dirFd);
    ::fcntl(output[0], F_SETFL, O_NONBLOCK);
    // On failure both pipe ends are already closed here, so the folder is the last thing to
    // remove.
    if (pid < 0) {
        ::close(output[0]);
        removeTree(runtimeFd, next->name);
        return false;
    }
    say("session of uid " + std::to_string(client.uid) + " started");
    // The session becomes current only after OpenVPN has started.
    next->pid = pid;
    next->outputFd = output[0];
    next->client = &client;
    session = std::move(next);
    // The credentials are on disk for OpenVPN now; none are kept here.
    client.credentials.assign(client.credentials.size(), '\0');
    client.credentials.clear();
    client.config.clear();
    return true;
}

// False when nothing more can be read now.
bool Helper::readOutput()
{
    // Reads up to 16 KiB per call.
    char buffer[16384];
    const ssize_t n = ::read(session->outputFd, buffer, sizeof(buffer));
    // Nothing to read yet, so the caller's loop stops.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return false;
    }
    // End of file or an error closes the pipe, whose -1 run then no longer polls, and passes on
    // any unterminated text as a last line.
    if (n <= 0) {
        ::close(session->outputFd);
        session->outputFd = -1;
        if (!session->partial.empty()) {
            takeLine(std::move(session->partial));
            session->partial.clear();
        }
        return false;
    }
    // Text is appended to what was left from the last read, so a line split across reads is joined
    // again.
    session->partial.append(buffer, std::size_t(n));
    std::size_t end;
    // Each complete line is passed on without its newline.
    while ((end = session->partial.find('\n')) != std::string::npos) {
        std::string line = session->partial.substr(0, end);
        session->partial.erase(0, end + 1);
        takeLine(std::move(line));
    }
    // For example, 20 KiB with no newline is passed on whole and the buffer emptied.
    if (session->partial.size() > maxLine) {
        takeLine(std::move(session->partial));
        session->partial.clear();
    }
    return true;
}

// A trailing carriage return is removed; every line goes to the relay, even while stopping, but
// only drives tunnel state and DNS handling until a stop begins.
void Helper::takeLine(std::string line)
{
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    if (session->client) {
        send(*session->client, Kind::Output, line);
    }
    if (session->stopping) {
        return;
    }
    // tunnelUp gates reconnectAtOnce, so it is cleared when OpenVPN reports a restart.
    if (isTunnelUpLine(line)) {
        session->tunnelUp = true;
    } else if (line.find("process restarting") != std::string::npos) {
        session->tunnelUp = false;
    }
    // A line naming the opened device only records that name.
    const std::string device = openedDevice(line);
    if (!device.empty()) {
        session->device = device;
        return;
    }
    // Nothing more happens unless DNS or the firewall is wanted, readPushReply returns false, the
    // line is the tunnel-up line and something has been gathered in session->pushed.
    if ((!session->dnsWanted && !session->firewall) || readPushReply(line, session->pushed) || !isTunnelUpLine(line)
        || session->pushed.empty()) {
        return;
    }
    // Pushed anew after every reconnection: what came last counts.
    std::string error;
    // The firewall is opened to the pushed servers before DNS is applied; a failure is logged and
    // DNS is still applied.
    if (session->firewall && !runNft(dnsServersScript(table, session->pushed.servers), error)) {
        say("cannot let DNS through to the pushed servers: " + error);
    }
    // Settings applied after an earlier connection are reverted before the new ones go in.
    if (session->dnsWanted) {
        forgetDns();
        const DnsBackend backend = detectDnsBackend();
        // The index is 0 when no device is known or the name lookup fails.
        session->ifindex = session->device.empty() ? 0 : int(::if_nametoindex(session->device.c_str()));
        const bool applied = applyDns(backend, session->device, session->ifindex, session->pushed);
        // Taken back at the end even when only a part of it went through.
        session->dnsApplied = backend;
        if (!applied && session->client) {
            send(*session->client, Kind::Notice, dnsNotAppliedMessage);
        }
    }
    // Emptied so the next reconnection gathers its servers anew.
    session->pushed = PushedDns();
}

// Only a firewall session whose tunnel is up is restarted; clearing tunnelUp means repeated
// triggers send one SIGUSR1 until the next up line.
void Helper::reconnectAtOnce(const char *why)
{
    if (!session || !session->firewall || session->stopping || !session->tunnelUp) {
        return;
    }
    say(std::string(why) + ": OpenVPN reconnects at once");
    session->tunnelUp = false;
    ::kill(session->pid, SIGUSR1);
}

// The route socket is drained without blocking; the loop ends on EAGAIN, an error or zero bytes.
void Helper::watchRoutes()
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(routeFd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        // The tunnel's own index is looked up for each message, and is 0 when there is no session
        // or no device.
        const int own = session && !session->device.empty() ? int(::if_nametoindex(session->device.c_str())) : 0;
        if (changesDefaultRoute(buffer, std::size_t(n), own)) {
            reconnectAtOnce("the default route changed");
        }
    }
}

// Resetting dnsApplied to None makes further calls do nothing, so takeLine, stopSession and
// sessionEnded can each call it.
void Helper::forgetDns()
{
    if (session && session->dnsApplied != DnsBackend::None) {
        revertDns(session->dnsApplied, session->device, session->ifindex);
        session->dnsApplied = DnsBackend::None;
    }
}

// A second call does nothing; run uses killAt to send SIGKILL if OpenVPN has not ended within 10
// seconds.
void Helper::stopSession()
{
    if (!session || session->stopping) {
        return;
    }
    // While the device still exists.
    forgetDns();
    // Set first, so takeLine stops acting on lines and no new stop follows.
    session->stopping = true;
    // run sends SIGKILL once this time has come.
    session->killAt = std::time(nullptr) + stopTimeoutS;
    ::kill(session->pid, SIGTERM);
}

// Called from run after waitpid has reaped OpenVPN; the folder, DNS and firewall are cleaned up
// before the relay hears the result.
void Helper::sessionEnded(int status)
{
    // What OpenVPN printed last; a program it left behind holding the pipe is not waited for.
    while (session->outputFd >= 0 && readOutput()) {
    }
    // Still open only when the last read found nothing more for now.
    if (session->outputFd >= 0) {
        ::close(session->outputFd);
    }
    // Does nothing if stopSession already reverted DNS.
    forgetDns();
    if (session->firewall) {
        // Only now that OpenVPN has ended: nothing leaks while it goes.
        removeFirewall();
    }
    // The folder goes with the configuration and credentials written into it.
    removeTree(runtimeFd, session->name);
    // A normal exit gives its status; a signal gives 128 plus its number, so SIGKILL (9) gives
    // 137.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    say("session of uid " + std::to_string(session->uid) + " ended with " + std::to_string(code));
    // During shutdown the relay gets a Refused frame with the lost-helper code instead of
    // OpenVPN's status.
    if (session->client && quitting) {
        refuse(*session->client, exitHelperLost, helperLostMessage);
    } else if (session->client) {
        send(*session->client, Kind::Exit, std::to_string(code));
        session->client->closing = true;
    }
    // Reset before a waiting client is started, since start queues or refuses while a session
    // exists.
    session.reset();
    // Only the first waiting client, in connection order, is started; the rest keep waiting for
    // the end of that session.
    for (const auto &client : clients) {
        if (client->waiting && client->fd >= 0) {
            client->waiting = false;
            start(*client);
            break;
        }
    }
}

} // namespace harbolink::helper
