// harbolink-helper: runs OpenVPN as root for members of the group harbolink, one session on the
// machine at a time. See README.md ("OpenVPN on Linux: the tunnel helper") and Wire.h for what it
// accepts.
//
//   harbolink-helper                          socket handed over by systemd (socket activation)
//   harbolink-helper --socket PATH [--runtime-dir DIR]   standalone
//
// Everything of a session lives in <runtime dir>/session-<uid> (root, 0711): the configuration as
// rendered here, the credentials (0600) and OpenVPN's management socket, which OpenVPN lets only
// that user use. The helper never opens a path the user names, never runs anything the user sends,
// and stops OpenVPN by signal.
#include "Dns.h"
#include "SessionConfig.h"
#include "SessionPaths.h"
#include "Spawn.h"
#include "Wire.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <net/if.h>
#include <poll.h>
#include <pwd.h>
#include <string>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace harbolink::helper {
namespace {

constexpr char openvpnProgram[] = "/usr/sbin/openvpn";
constexpr char configName[] = "openvpn.conf";
constexpr char credentialsName[] = "credentials";
constexpr std::size_t maxConfig = 1024 * 1024;
constexpr std::size_t maxCredentials = 8 * 1024;
constexpr std::size_t maxLine = 16 * 1024;
constexpr std::size_t maxQueued = 4 * 1024 * 1024; // unread output for one relay
constexpr std::size_t maxClients = 16;
constexpr int requestTimeoutS = 10; // to send a whole request
constexpr int stopTimeoutS = 10;    // for OpenVPN to end after SIGTERM

void say(const std::string &text)
{
    std::fprintf(stderr, "harbolink-helper: %s\n", text.c_str());
}

bool writeAll(int fd, const std::string &data)
{
    for (std::size_t done = 0; done < data.size();) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

// Removes a folder of ours and what is in it, never following a link.
void removeTree(int parentFd, const std::string &name)
{
    const int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        if (DIR *dir = ::fdopendir(fd)) {
            while (const dirent *entry = ::readdir(dir)) {
                const std::string child = entry->d_name;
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

// Gives the socket at the path to root and the group, mode 0660 (0600 without the group), never
// following a link put in its place.
bool restrictSocket(const char *path)
{
    const int fd = ::open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {
    };
    bool done = fd >= 0 && ::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
    const group *permitted = ::getgrnam(permittedGroup);
    if (!permitted) {
        say(std::string("the group ") + permittedGroup + " does not exist: only root may connect");
    }
    const std::string byDescriptor = "/proc/self/fd/" + std::to_string(fd);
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
    passwd entry{};
    passwd *found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        return false;
    }
    userName = found->pw_name;
    if (uid == 0) {
        return true;
    }
    group groupEntry{};
    group *permitted = nullptr;
    std::vector<char> groupBuffer(65536);
    if (::getgrnam_r(permittedGroup, &groupEntry, groupBuffer.data(), groupBuffer.size(), &permitted) != 0
        || !permitted) {
        return false;
    }
    if (gid == permitted->gr_gid || found->pw_gid == permitted->gr_gid) {
        return true;
    }
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (::getgrouplist(userName.c_str(), found->pw_gid, groups.data(), &count) < 0) {
        groups.resize(std::size_t(count));
        if (::getgrouplist(userName.c_str(), found->pw_gid, groups.data(), &count) < 0) {
            return false;
        }
    }
    for (int i = 0; i < count; ++i) {
        if (groups[std::size_t(i)] == permitted->gr_gid) {
            return true;
        }
    }
    return false;
}

struct Client {
    int fd = -1;
    uid_t uid = 0;
    std::string user;
    FrameReader reader;
    std::string out; // frames not yet sent
    std::string config;
    std::string credentials;
    bool dns = true;
    bool started = false; // sent Start
    bool waiting = false; // its Start waits for the session before it to end
    bool closing = false; // close once its frames are sent
    std::time_t deadline = 0;
};

struct Session {
    Client *client = nullptr; // null once its relay has gone
    uid_t uid = 0;
    pid_t pid = -1;
    int outputFd = -1;
    std::string partial;
    std::string name; // of its folder
    bool dnsWanted = true;
    PushedDns pushed;
    std::string device;
    int ifindex = 0;
    DnsBackend dnsApplied = DnsBackend::None;
    bool stopping = false;
    std::time_t killAt = 0;
};

class Helper
{
public:
    bool setUp(const std::string &socketPath, const std::string &runtimeDir);
    int run();

private:
    void accept();
    void readClient(Client &client);
    void handleFrame(Client &client, Kind kind, std::string &payload);
    void start(Client &client);
    bool launch(Client &client, const std::string &config);
    bool readOutput();
    void takeLine(std::string line);
    void stopSession();
    void sessionEnded(int status);
    void forgetDns();
    void send(Client &client, Kind kind, const std::string &payload);
    void refuse(Client &client, int code, const std::string &line);
    void flush(Client &client);
    void drop(Client &client);
    void reapClosed();

    int listenFd = -1;
    int signalFd = -1;
    int runtimeFd = -1;
    std::string ownSocket; // unlinked at the end when this helper made it
    std::vector<std::unique_ptr<Client>> clients;
    std::unique_ptr<Session> session;
    bool quitting = false;
};

bool Helper::setUp(const std::string &socketPath, const std::string &runtimeDir)
{
    ::umask(022);
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t handled;
    sigemptyset(&handled);
    for (const int signal : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) {
        sigaddset(&handled, signal);
    }
    ::sigprocmask(SIG_BLOCK, &handled, nullptr);
    signalFd = ::signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);

    // The runtime folder: root's, written by nobody else, reachable by everyone.
    ::mkdir(runtimeDir.c_str(), 0755);
    runtimeFd = ::open(runtimeDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {
    };
    if (runtimeFd < 0 || ::fstat(runtimeFd, &info) != 0 || info.st_uid != 0 || (info.st_mode & 022) != 0) {
        say("the runtime folder " + runtimeDir + " must be a folder of root that only root may write");
        return false;
    }
    ::fchmod(runtimeFd, 0755);
    // What a helper that was killed left behind.
    if (DIR *dir = ::fdopendir(::dup(runtimeFd))) {
        std::vector<std::string> stale;
        while (const dirent *entry = ::readdir(dir)) {
            if (std::strncmp(entry->d_name, sessionPrefix, std::strlen(sessionPrefix)) == 0) {
                stale.emplace_back(entry->d_name);
            }
        }
        ::closedir(dir);
        for (const std::string &name : stale) {
            removeTree(runtimeFd, name);
        }
    }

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
        const std::string path = socketPath.empty() ? defaultSocketPath() : socketPath;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof(address.sun_path)) {
            say("socket path too long: " + path);
            return false;
        }
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        struct stat old {
        };
        if (::lstat(path.c_str(), &old) == 0 && S_ISSOCK(old.st_mode)) {
            ::unlink(path.c_str());
        }
        listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listenFd < 0 || ::bind(listenFd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
            say("cannot listen on " + path + ": " + std::strerror(errno));
            return false;
        }
        ownSocket = path;
    }
    // Members of the group may connect; the peer check is the rule that counts. A socket handed over
    // by systemd-socket-activate has not been given its owner and mode yet.
    sockaddr_un bound{};
    socklen_t boundSize = sizeof(bound);
    if (::getsockname(listenFd, reinterpret_cast<sockaddr *>(&bound), &boundSize) == 0 && bound.sun_path[0] != '\0'
        && !restrictSocket(bound.sun_path)) {
        say(std::string("cannot restrict the socket: ") + std::strerror(errno));
        return false;
    }
    if (::listen(listenFd, 16) != 0) {
        say(std::string("cannot listen: ") + std::strerror(errno));
        return false;
    }
    ::fcntl(listenFd, F_SETFL, ::fcntl(listenFd, F_GETFL) | O_NONBLOCK);
    return signalFd >= 0;
}

int Helper::run()
{
    say("ready");
    while (!quitting || session) {
        std::vector<pollfd> fds;
        fds.push_back({signalFd, POLLIN, 0});
        fds.push_back({quitting || clients.size() >= maxClients ? -1 : listenFd, POLLIN, 0});
        fds.push_back({session ? session->outputFd : -1, POLLIN, 0});
        for (const auto &client : clients) {
            fds.push_back({client->fd, short((client->closing ? 0 : POLLIN) | (client->out.empty() ? 0 : POLLOUT)), 0});
        }
        if (::poll(fds.data(), fds.size(), 200) < 0 && errno != EINTR) {
            say(std::string("poll: ") + std::strerror(errno));
            return 1;
        }
        if (fds[0].revents) {
            signalfd_siginfo info{};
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
        if (session && ::waitpid(session->pid, &status, WNOHANG) == session->pid) {
            sessionEnded(status);
        }
        if (fds[1].revents) {
            accept();
        }
        if (session && fds[2].revents && fds[2].fd == session->outputFd) {
            readOutput();
        }
        for (std::size_t i = 3; i < fds.size(); ++i) {
            Client &client = *clients[i - 3];
            if (client.fd != fds[i].fd || client.fd < 0) {
                continue;
            }
            if (fds[i].revents & POLLOUT) {
                flush(client);
            }
            if (client.fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                readClient(client);
            }
        }
        const std::time_t now = std::time(nullptr);
        for (const auto &client : clients) {
            if (client->fd >= 0 && !client->started && now > client->deadline) {
                drop(*client);
            }
        }
        if (session && session->stopping && now >= session->killAt) {
            ::kill(session->pid, SIGKILL);
        }
        reapClosed();
    }
    if (!ownSocket.empty()) {
        ::unlink(ownSocket.c_str());
    }
    return 0;
}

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
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0
        || !isPermitted(peer.uid, peer.gid, client->user)) {
        say("refused uid " + std::to_string(peer.uid) + ": not in the group");
        writeAll(fd, frame(Kind::Refused, std::to_string(exitNotPermitted) + ' ' + notPermittedMessage));
        ::close(fd);
        return;
    }
    client->uid = peer.uid;
    clients.push_back(std::move(client));
}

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
    while (client.fd >= 0 && !client.closing && client.reader.next(kind, payload)) {
        handleFrame(client, kind, payload);
    }
    if (client.reader.failed()) {
        drop(client);
    }
}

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
    if (client.started) {
        return;
    }
    if (kind == Kind::Config && payload.size() <= maxConfig) {
        client.config = std::move(payload);
    } else if (kind == Kind::Credentials && payload.size() <= maxCredentials) {
        client.credentials = std::move(payload);
    } else if (kind == Kind::Dns) {
        client.dns = payload != "0";
    } else if (kind == Kind::Start) {
        client.started = true;
        start(client);
    } else {
        drop(client);
    }
}

void Helper::start(Client &client)
{
    if (quitting) {
        drop(client);
        return;
    }
    if (session && !session->stopping) {
        refuse(client, exitBusy, session->uid == client.uid ? busySelfMessage : busyOtherMessage);
        return;
    }
    if (session) {
        // The session before is ending: this one starts when it has.
        client.waiting = true;
        return;
    }
    const SessionConfig config = buildSessionConfig(client.config);
    if (!config.accepted) {
        say("refused the configuration of uid " + std::to_string(client.uid) + ": " + config.refusal);
        refuse(client, exitRefusedConfig, config.refusal);
        return;
    }
    if (client.credentials.find('\0') != std::string::npos || !launch(client, config.text)) {
        refuse(client, exitHelperFailed, helperFailedMessage);
    }
}

bool Helper::launch(Client &client, const std::string &config)
{
    if (::access(openvpnProgram, X_OK) != 0) {
        say(std::string("cannot run ") + openvpnProgram + ": " + std::strerror(errno));
        return false;
    }
    auto next = std::make_unique<Session>();
    next->uid = client.uid;
    next->name = sessionDirName(client.uid);
    next->dnsWanted = client.dns;
    removeTree(runtimeFd, next->name);
    if (::mkdirat(runtimeFd, next->name.c_str(), 0700) != 0) {
        say("cannot make the session folder: " + std::string(std::strerror(errno)));
        return false;
    }
    const int dirFd = ::openat(runtimeFd, next->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    bool written = dirFd >= 0 && ::fchmod(dirFd, 0711) == 0;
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
    int output[2] = {-1, -1};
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
    if (pid < 0) {
        ::close(output[0]);
        removeTree(runtimeFd, next->name);
        return false;
    }
    say("session of uid " + std::to_string(client.uid) + " started");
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
    char buffer[16384];
    const ssize_t n = ::read(session->outputFd, buffer, sizeof(buffer));
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return false;
    }
    if (n <= 0) {
        ::close(session->outputFd);
        session->outputFd = -1;
        if (!session->partial.empty()) {
            takeLine(std::move(session->partial));
            session->partial.clear();
        }
        return false;
    }
    session->partial.append(buffer, std::size_t(n));
    std::size_t end;
    while ((end = session->partial.find('\n')) != std::string::npos) {
        std::string line = session->partial.substr(0, end);
        session->partial.erase(0, end + 1);
        takeLine(std::move(line));
    }
    if (session->partial.size() > maxLine) {
        takeLine(std::move(session->partial));
        session->partial.clear();
    }
    return true;
}

void Helper::takeLine(std::string line)
{
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    if (session->client) {
        send(*session->client, Kind::Output, line);
    }
    if (!session->dnsWanted || session->stopping) {
        return;
    }
    const std::string device = openedDevice(line);
    if (!device.empty()) {
        session->device = device;
        return;
    }
    if (readPushReply(line, session->pushed) || !isTunnelUpLine(line) || session->pushed.empty()) {
        return;
    }
    // Pushed anew after every reconnection: what came last is applied.
    forgetDns();
    const DnsBackend backend = detectDnsBackend();
    session->ifindex = session->device.empty() ? 0 : int(::if_nametoindex(session->device.c_str()));
    const bool applied = applyDns(backend, session->device, session->ifindex, session->pushed);
    // Taken back at the end even when only a part of it went through.
    session->dnsApplied = backend;
    if (!applied && session->client) {
        send(*session->client, Kind::Notice, dnsNotAppliedMessage);
    }
    session->pushed = PushedDns();
}

void Helper::forgetDns()
{
    if (session && session->dnsApplied != DnsBackend::None) {
        revertDns(session->dnsApplied, session->device, session->ifindex);
        session->dnsApplied = DnsBackend::None;
    }
}

void Helper::stopSession()
{
    if (!session || session->stopping) {
        return;
    }
    // While the device still exists.
    forgetDns();
    session->stopping = true;
    session->killAt = std::time(nullptr) + stopTimeoutS;
    ::kill(session->pid, SIGTERM);
}

void Helper::sessionEnded(int status)
{
    // What OpenVPN printed last; a program it left behind holding the pipe is not waited for.
    while (session->outputFd >= 0 && readOutput()) {
    }
    if (session->outputFd >= 0) {
        ::close(session->outputFd);
    }
    forgetDns();
    removeTree(runtimeFd, session->name);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    say("session of uid " + std::to_string(session->uid) + " ended with " + std::to_string(code));
    if (session->client && quitting) {
        refuse(*session->client, exitHelperLost, helperLostMessage);
    } else if (session->client) {
        send(*session->client, Kind::Exit, std::to_string(code));
        session->client->closing = true;
    }
    session.reset();
    for (const auto &client : clients) {
        if (client->waiting && client->fd >= 0) {
            client->waiting = false;
            start(*client);
            break;
        }
    }
}

void Helper::send(Client &client, Kind kind, const std::string &payload)
{
    if (client.fd < 0) {
        return;
    }
    client.out += frame(kind, payload);
    if (client.out.size() > maxQueued) {
        // A relay that reads nothing is given up, and its session with it.
        drop(client);
        return;
    }
    flush(client);
}

void Helper::refuse(Client &client, int code, const std::string &line)
{
    send(client, Kind::Refused, std::to_string(code) + ' ' + line);
    client.closing = true;
}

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
        if (n <= 0) {
            drop(client);
            return;
        }
        client.out.erase(0, std::size_t(n));
    }
}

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

} // namespace
} // namespace harbolink::helper

int main(int argc, char *argv[])
{
    std::string socketPath;
    std::string runtimeDir;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if ((option == "--socket" || option == "--runtime-dir") && i + 1 < argc) {
            (option == "--socket" ? socketPath : runtimeDir) = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: harbolink-helper [--socket PATH] [--runtime-dir DIR]\n"
                         "Without --socket the socket comes from systemd, else it is %s.\n"
                         "The runtime folder is that of the socket unless given.\n",
                         harbolink::helper::defaultSocketPath().c_str());
            return 2;
        }
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "harbolink-helper: must run as root\n");
        return 1;
    }
    if (runtimeDir.empty()) {
        runtimeDir =
            socketPath.empty() ? harbolink::helper::defaultRuntimeDir : harbolink::helper::runtimeDirOf(socketPath);
    }
    harbolink::helper::Helper helper;
    if (!helper.setUp(socketPath, runtimeDir)) {
        return 1;
    }
    return helper.run();
}
