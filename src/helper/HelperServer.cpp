// The helper as a server: its socket and runtime folder, the loop, who may connect, the frames
// the relays send and what goes back to them.
#include "Helper.h"
#include "common/SessionPaths.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace harbolink::helper {
namespace {

// A Config frame over 1 MiB or a Credentials frame over 8 KiB fails its size test in handleFrame,
// falls through to the last branch there and drops the relay.
constexpr std::size_t maxConfig = 1024 * 1024;
constexpr std::size_t maxCredentials = 8 * 1024;
// send drops the relay, and any session it owns, as soon as its queue grows past these 4 MiB.
constexpr std::size_t maxQueued = 4 * 1024 * 1024; // unread output for one relay
// While this many clients are held, run stops polling the listening socket, so further connections
// wait in the listen backlog instead of being accepted.
constexpr std::size_t maxClients = 16;
// accept sets each client's deadline to now plus these 10 seconds; run drops any client that has
// not sent Start by then.
constexpr int requestTimeoutS = 10; // to send a whole request

// Gives the socket at the path to root and the group, mode 0660 (0600 without the group), never
// following a link put in its place.
bool restrictSocket(const char *path)
{
    // With O_PATH and O_NOFOLLOW a link at the path is opened as the link itself, so its fstat
    // shows no socket and done stays false.
    const int fd = ::open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {
    };
    bool done = fd >= 0 && ::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
    // Without the group the owner group becomes 0 and the mode 0600, so only root can connect.
    const group *permitted = ::getgrnam(permittedGroup);
    if (!permitted) {
        say(std::string("the group ") + permittedGroup + " does not exist: only root may connect");
    }
    // The mode is set through this /proc entry of the descriptor opened above, not the path, so it
    // reaches the same inode that passed the socket check.
    const std::string byDescriptor = "/proc/self/fd/" + std::to_string(fd);
    // The steps are chained, so the first failure skips the rest and the function returns false.
    done = done && ::fchownat(fd, "", 0, permitted ? permitted->gr_gid : 0, AT_EMPTY_PATH) == 0
           && ::chmod(byDescriptor.c_str(), permitted ? 0660 : 0600) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return done;
}

// Root and members of the group harbolink (as primary or supplementary group) may start a tunnel.
bool isPermitted(uid_t uid, gid_t gid, std::string &userName)
{
    // The user name is filled in before any group test, root included, because the caller keeps
    // it; a uid with no passwd entry is refused.
    passwd entry{};
    passwd *found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        return false;
    }
    userName = found->pw_name;
    // Root is let in without any group lookup.
    if (uid == 0) {
        return true;
    }
    group groupEntry{};
    group *permitted = nullptr;
    std::vector<char> groupBuffer(65536);
    // When the group cannot be found, only root, handled above, is ever let in.
    if (::getgrnam_r(permittedGroup, &groupEntry, groupBuffer.data(), groupBuffer.size(), &permitted) != 0
        || !permitted) {
        return false;
    }
    // The gid from the peer credentials and the primary group from the passwd entry are checked
    // before the slower supplementary list.
    if (gid == permitted->gr_gid || found->pw_gid == permitted->gr_gid) {
        return true;
    }
    // The first call tries 64 slots; when that is too few, getgrouplist returns -1 and puts the
    // needed count in count, so the vector is resized and the call repeated once.
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (::getgrouplist(userName.c_str(), found->pw_gid, groups.data(), &count) < 0) {
        groups.resize(std::size_t(count));
        if (::getgrouplist(userName.c_str(), found->pw_gid, groups.data(), &count) < 0) {
            return false;
        }
    }
    // count now holds how many groups were filled in.
    for (int i = 0; i < count; ++i) {
        if (groups[std::size_t(i)] == permitted->gr_gid) {
            return true;
        }
    }
    return false;
}

} // namespace

// The table name comes from this process's pid, so each helper process has a name of its own; the
// record in the runtime folder is how a later helper finds it.
Helper::Helper()
    : table(firewallTableName(::getpid()))
{
}

bool Helper::setUp(const std::string &socketPath, const std::string &runtimeDir)
{
    ::umask(022);
    ::signal(SIGPIPE, SIG_IGN);
    // The signals are blocked so they arrive only through signalFd, read in run; SIGPIPE is
    // ignored so a relay that goes away cannot end the helper.
    sigset_t handled;
    sigemptyset(&handled);
    for (const int signal : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) {
        sigaddset(&handled, signal);
    }
    ::sigprocmask(SIG_BLOCK, &handled, nullptr);
    // Non-blocking, so run's read loop ends once the queued signals are used up.
    signalFd = ::signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);

    // The runtime folder: root's, written by nobody else, reachable by everyone.
    ::mkdir(runtimeDir.c_str(), 0755);
    // O_NOFOLLOW makes a link placed where the folder should be fail to open.
    runtimeFd = ::open(runtimeDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {
    };
    // For example, a folder of mode 0775 gives 0775 & 022 = 020, which is not zero, so it is
    // refused.
    if (runtimeFd < 0 || ::fstat(runtimeFd, &info) != 0 || info.st_uid != 0 || (info.st_mode & 022) != 0) {
        say("the runtime folder " + runtimeDir + " must be a folder of root that only root may write");
        return false;
    }
    ::fchmod(runtimeFd, 0755);
    // What a helper that was killed left behind.
    if (DIR *dir = ::fdopendir(::dup(runtimeFd))) {
        // The names are collected first and removed after the directory is closed, so readdir
        // never walks a folder that is being changed; dup keeps runtimeFd open when closedir
        // closes its descriptor.
        std::vector<std::string> stale;
        while (const dirent *entry = ::readdir(dir)) {
            // Only entries whose names begin with sessionPrefix are removed.
            if (std::strncmp(entry->d_name, sessionPrefix, std::strlen(sessionPrefix)) == 0) {
                stale.emplace_back(entry->d_name);
            }
        }
        ::closedir(dir);
        for (const std::string &name : stale) {
            removeTree(runtimeFd, name);
        }
    }
    // This needs runtimeFd, because the record of an earlier table is read from the runtime
    // folder.
    removeLeftoverFirewall();
    // Without it, OpenVPN still notices a changed network by its own timeouts.
    routeFd = openRouteWatch();

    // A socket handed over at start is used only when no path was given, LISTEN_PID is this
    // process and exactly one descriptor came, which is then descriptor 3.
    const char *listenPid = std::getenv("LISTEN_PID");
    const char *listenFds = std::getenv("LISTEN_FDS");
    if (socketPath.empty() && listenPid && listenFds && std::atol(listenPid) == long(::getpid())
        && std::atoi(listenFds) == 1) {
        listenFd = 3;
        ::fcntl(listenFd, F_SETFD, FD_CLOEXEC);
        ::unsetenv("LISTEN_PID");
        ::unsetenv("LISTEN_FDS");
        ::unsetenv("LISTEN_FDNAMES");
    } else {
        // The variables are removed above so that OpenVPN, started later, does not see them.
        const std::string path = socketPath.empty() ? defaultSocketPath() : socketPath;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // sun_path must hold the path and its terminating NUL, so a path as long as the array is
        // refused.
        if (path.size() >= sizeof(address.sun_path)) {
            say("socket path too long: " + path);
            return false;
        }
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        struct stat old {
        };
        // Only a socket already at the path is removed; anything else there makes bind fail below.
        if (::lstat(path.c_str(), &old) == 0 && S_ISSOCK(old.st_mode)) {
            ::unlink(path.c_str());
        }
        listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listenFd < 0 || ::bind(listenFd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
            say("cannot listen on " + path + ": " + std::strerror(errno));
            return false;
        }
        // Recorded only for a socket made here, so run removes only what this process bound.
        ownSocket = path;
    }
    // Members of the group may connect; the peer check is the rule that counts. A socket handed over
    // by systemd-socket-activate has not been given its owner and mode yet.
    sockaddr_un bound{};
    // The socket's own name is read back so both kinds of socket get the same owner and mode.
    socklen_t boundSize = sizeof(bound);
    // An unnamed or abstract address, which starts with a NUL, has no file to restrict and is
    // skipped.
    if (::getsockname(listenFd, reinterpret_cast<sockaddr *>(&bound), &boundSize) == 0 && bound.sun_path[0] != '\0'
        && !restrictSocket(bound.sun_path)) {
        say(std::string("cannot restrict the socket: ") + std::strerror(errno));
        return false;
    }
    // A backlog of 16 pending connections.
    if (::listen(listenFd, 16) != 0) {
        say(std::string("cannot listen: ") + std::strerror(errno));
        return false;
    }
    ::fcntl(listenFd, F_SETFL, ::fcntl(listenFd, F_GETFL) | O_NONBLOCK);
    // A failed signalfd is reported only here, after the socket is set up.
    return signalFd >= 0;
}

// The loop goes on after quitting until no session remains, so OpenVPN's end is still waited for
// and cleaned up after.
int Helper::run()
{
    say("ready");
    while (!quitting || session) {
        // The list is rebuilt on every turn: slots 0 to 3 are fixed, and from 4 on they follow
        // clients in order; a descriptor of -1 is ignored by poll.
        std::vector<pollfd> fds;
        fds.push_back({signalFd, POLLIN, 0});
        fds.push_back({quitting || clients.size() >= maxClients ? -1 : listenFd, POLLIN, 0});
        fds.push_back({session ? session->outputFd : -1, POLLIN, 0});
        fds.push_back({routeFd, POLLIN, 0});
        for (const auto &client : clients) {
            // A closing client is polled only for POLLOUT, so its queued frames are drained while
            // no more requests are read.
            fds.push_back({client->fd, short((client->closing ? 0 : POLLIN) | (client->out.empty() ? 0 : POLLOUT)), 0});
        }
        // The 200 ms timeout lets the deadlines, the kill timer and the resume check run even when
        // nothing happens.
        if (::poll(fds.data(), fds.size(), 200) < 0 && errno != EINTR) {
            say(std::string("poll: ") + std::strerror(errno));
            return 1;
        }
        if (fds[0].revents) {
            signalfd_siginfo info{};
            // Every queued signal is read; SIGCHLD only wakes the loop, since waitpid below does
            // the reaping, and the first other signal starts the shutdown once.
            while (::read(signalFd, &info, sizeof(info)) == ssize_t(sizeof(info))) {
                if (info.ssi_signo != SIGCHLD && !quitting) {
                    say("stopping");
                    quitting = true;
                    stopSession();
                }
            }
        }
        // Also after a SIGCHLD taken together with that of a DNS program's end.
        int status = 0;
        // WNOHANG, so a session whose OpenVPN still runs does not block the loop.
        if (session && ::waitpid(session->pid, &status, WNOHANG) == session->pid) {
            sessionEnded(status);
        }
        // Accepting before the client slots are walked means a new client has no slot this turn;
        // the loop below ends at fds.size().
        if (fds[1].revents) {
            accept();
        }
        // Route changes before OpenVPN's output: those OpenVPN makes while connecting come before
        // the line that says it is up.
        if (fds[3].revents) {
            watchRoutes();
        }
        // resumedNow is asked on every turn, events or not.
        if (resume.resumedNow()) {
            reconnectAtOnce("the machine resumed");
        }
        // The descriptor is compared because sessionEnded above may have ended this session and
        // started a waiting client's new one, with a different pipe.
        if (session && fds[2].revents && fds[2].fd == session->outputFd) {
            readOutput();
        }
        // Clients are erased only in reapClosed at the end of the turn, so slot i still matches
        // clients[i - 4]; the fd test skips a client dropped earlier in this turn.
        for (std::size_t i = 4; i < fds.size(); ++i) {
            Client &client = *clients[i - 4];
            if (client.fd != fds[i].fd || client.fd < 0) {
                continue;
            }
            if (fds[i].revents & POLLOUT) {
                flush(client);
            }
            // Checked again because flush may have dropped the client.
            if (client.fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                readClient(client);
            }
        }
        // Only clients that have not sent Start are held to a deadline; a started client may stay
        // connected as long as its session runs.
        const std::time_t now = std::time(nullptr);
        for (const auto &client : clients) {
            if (client->fd >= 0 && !client->started && now > client->deadline) {
                drop(*client);
            }
        }
        // After stopSession's timeout, OpenVPN is killed outright; waitpid on a later turn then
        // ends the session.
        if (session && session->stopping && now >= session->killAt) {
            ::kill(session->pid, SIGKILL);
        }
        // Done last, so the Client references used above stay valid through the whole turn.
        reapClosed();
    }
    if (!ownSocket.empty()) {
        ::unlink(ownSocket.c_str());
    }
    return 0;
}

// Any accept4 failure, EAGAIN included, just leaves the call.
void Helper::accept()
{
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        return;
    }
    ucred peer{};
    socklen_t size = sizeof(peer);
    auto client = std::make_unique<Client>();
    client->fd = fd;
    client->deadline = std::time(nullptr) + requestTimeoutS;
    // A refused peer gets one Refused frame, written straight to the socket, and is closed without
    // ever joining clients.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0
        || !isPermitted(peer.uid, peer.gid, client->user)) {
        say("refused uid " + std::to_string(peer.uid) + ": not in the group");
        writeAll(fd, frame(Kind::Refused, std::to_string(exitNotPermitted) + ' ' + notPermittedMessage));
        ::close(fd);
        return;
    }
    // The uid kept here is what start compares to tell the busy messages apart.
    client->uid = peer.uid;
    clients.push_back(std::move(client));
}

// Reads up to 64 KiB; EAGAIN and EINTR wait for the next poll, while end of file or any other
// error drops the client.
void Helper::readClient(Client &client)
{
    char buffer[65536];
    const ssize_t n = ::read(client.fd, buffer, sizeof(buffer));
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    }
    if (n <= 0) {
        drop(client);
        return;
    }
    client.reader.add(buffer, std::size_t(n));
    Kind kind;
    std::string payload;
    // Decoding stops once the client is dropped or marked closing, so frames after a Stop or a
    // refusal are ignored.
    while (client.fd >= 0 && !client.closing && client.reader.next(kind, payload)) {
        handleFrame(client, kind, payload);
    }
    // Bytes the reader cannot decode drop the client.
    if (client.reader.failed()) {
        drop(client);
    }
}

// Stop is honoured at any time; every other frame counts only before Start.
void Helper::handleFrame(Client &client, Kind kind, std::string &payload)
{
    if (kind == Kind::Stop) {
        if (session && session->client == &client) {
            stopSession();
        } else {
            // Stopped before its session began: nothing ran.
            client.waiting = false;
            send(client, Kind::Exit, "0");
            client.closing = true;
        }
        return;
    }
    // Frames other than Stop sent after Start are ignored.
    if (client.started) {
        return;
    }
    if (kind == Kind::Config && payload.size() <= maxConfig) {
        client.config = std::move(payload);
    } else if (kind == Kind::Credentials && payload.size() <= maxCredentials) {
        client.credentials = std::move(payload);
    } else if (kind == Kind::Dns) {
        // Any payload other than "0" turns DNS on.
        client.dns = payload != "0";
    } else if (kind == Kind::Firewall) {
        // The first character decides blocking and the second the local network, a missing one
        // counting as on: "10" blocks without the local network, and "" turns both on.
        client.block = payload.empty() || payload[0] != '0';
        client.localNetwork = payload.size() < 2 || payload[1] != '0';
    } else if (kind == Kind::Start) {
        client.started = true;
        start(client);
    } else {
        // An unknown kind, or a Config or Credentials frame over its limit, ends up here.
        drop(client);
    }
}

// Nothing is queued for a dropped client; otherwise the frame is appended and sent at once as far
// as the socket takes it.
void Helper::send(Client &client, Kind kind, const std::string &payload)
{
    if (client.fd < 0) {
        return;
    }
    client.out += frame(kind, payload);
    // If the whole queue is over the limit, the relay is dropped.
    if (client.out.size() > maxQueued) {
        // A relay that reads nothing is given up, and its session with it.
        drop(client);
        return;
    }
    flush(client);
}

// The code goes first, then a space, then the line, and the relay splits them at that space;
// reapClosed closes the connection once the queue is drained.
void Helper::refuse(Client &client, int code, const std::string &line)
{
    send(client, Kind::Refused, std::to_string(code) + ' ' + line);
    client.closing = true;
}

// A partial send erases only the bytes sent; on EAGAIN the rest waits for POLLOUT in run.
void Helper::flush(Client &client)
{
    while (!client.out.empty()) {
        const ssize_t n = ::send(client.fd, client.out.data(), client.out.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            return;
        }
        // A send of zero bytes or any other error drops the client.
        if (n <= 0) {
            drop(client);
            return;
        }
        client.out.erase(0, std::size_t(n));
    }
}

// The descriptor is set to -1 but the Client object stays until reapClosed, so references held
// during the turn remain valid; a session owner is detached first so nothing more is sent to it.
void Helper::drop(Client &client)
{
    if (client.fd < 0) {
        return;
    }
    ::close(client.fd);
    client.fd = -1;
    if (session && session->client == &client) {
        session->client = nullptr;
        stopSession();
    }
}

// A closing client is dropped only once its queue is empty; every client with a closed descriptor
// is then erased, which destroys it.
void Helper::reapClosed()
{
    for (auto it = clients.begin(); it != clients.end();) {
        Client &client = **it;
        if (client.fd >= 0 && client.closing && client.out.empty()) {
            drop(client);
        }
        if (client.fd < 0) {
            it = clients.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace harbolink::helper
