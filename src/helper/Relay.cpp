// The program the client starts as openvpn/openvpn on Linux:
//
//   openvpn --config FILE --auth-user-pass FILE
//
// It runs as the user, hands the session to harbolink-helper over its socket and behaves like
// OpenVPN towards the client: OpenVPN's lines on standard output (and appended to openvpn.log in
// the working folder), OpenVPN's exit status as its own. SIGTERM, SIGINT or SIGHUP end the session;
// so does the relay's end, however it comes, since the helper then sees the connection close. When
// the client itself dies, the relay also removes the client's two files.
//
// Environment: HARBOLINK_HELPER_SOCKET names another helper socket (tests, the demo);
// HARBOLINK_DNS=0 leaves the pushed DNS servers unapplied; HARBOLINK_BLOCK=0 starts the session
// without firewall rules, HARBOLINK_LOCAL_NETWORK=0 keeps the local network out of reach behind
// them (for each, "off" and "false" count as "0"; anything else, or nothing, as on). Lines and
// exit codes of its own: Wire.h.
#include "Wire.h"
#include "common/SessionPaths.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace harbolink::helper;

namespace {

constexpr std::size_t maxConfig = 1024 * 1024;
constexpr std::size_t maxCredentials = 8 * 1024;
constexpr int stopWaitS = 15; // for the helper to report OpenVPN's end after a stop

int logFd = -1;

// One line for the client and for openvpn.log.
void print(const std::string &line)
{
    const std::string text = line + '\n';
    writeAll(STDOUT_FILENO, text);
    if (logFd >= 0) {
        writeAll(logFd, text);
    }
}

int fail(int code, const std::string &line)
{
    print(line);
    return code;
}

bool readFile(const char *path, std::size_t limit, std::string &contents)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    struct stat info {
    };
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || std::size_t(info.st_size) > limit) {
        if (fd >= 0) {
            ::close(fd);
        }
        return false;
    }
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof(buffer))) > 0 && contents.size() <= limit) {
        contents.append(buffer, std::size_t(n));
    }
    ::close(fd);
    return n == 0 && contents.size() <= limit;
}

bool switchedOn(const char *variable)
{
    const char *value = std::getenv(variable);
    if (!value) {
        return true;
    }
    const std::string text = value;
    return text != "0" && text != "off" && text != "false";
}

} // namespace

int main(int argc, char *argv[])
{
    // The client is this process's parent: when it dies, the session ends and its files go.
    const pid_t client = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGUSR1);
    sigset_t handled;
    sigemptyset(&handled);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) {
        sigaddset(&handled, signal);
    }
    ::sigprocmask(SIG_BLOCK, &handled, nullptr);
    const int signalFd = ::signalfd(-1, &handled, SFD_CLOEXEC);
    ::signal(SIGPIPE, SIG_IGN);

    logFd = ::open("openvpn.log", O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);

    const char *configPath = nullptr;
    const char *credentialsPath = nullptr;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--config") {
            configPath = argv[i + 1];
        } else if (option == "--auth-user-pass") {
            credentialsPath = argv[i + 1];
        } else {
            configPath = nullptr;
            break;
        }
    }
    if (!configPath || !credentialsPath || argc != 5) {
        return fail(exitUsage, std::string(errorPrefix) + "usage: openvpn --config FILE --auth-user-pass FILE");
    }
    std::string config;
    std::string credentials;
    if (!readFile(configPath, maxConfig, config) || !readFile(credentialsPath, maxCredentials, credentials)) {
        return fail(exitUnreadable,
                    std::string(errorPrefix) + "unreadable: The configuration or credentials file cannot be read.");
    }

    const char *override = std::getenv(socketEnvironment);
    const std::string socketPath = override && *override ? override : defaultSocketPath();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof(address.sun_path)) {
        return fail(exitNoHelper, noHelperMessage);
    }
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int helper = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(helper, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        // The installed socket lets only the group harbolink in.
        return (errno == EACCES || errno == EPERM) ? fail(exitNotPermitted, notPermittedMessage)
                                                   : fail(exitNoHelper, noHelperMessage);
    }
    const std::string request = frame(Kind::Config, config) + frame(Kind::Credentials, credentials)
                                + frame(Kind::Dns, switchedOn(dnsEnvironment) ? "1" : "0")
                                + frame(Kind::Firewall, std::string(switchedOn(blockEnvironment) ? "1" : "0")
                                                            + (switchedOn(localNetworkEnvironment) ? "1" : "0"))
                                + frame(Kind::Start, "");
    credentials.assign(credentials.size(), '\0');
    // A helper that refused at once may have closed already: its answer is still read below.
    writeAll(helper, request);

    FrameReader reader;
    bool stopSent = false;
    std::time_t giveUpAt = 0;
    for (;;) {
        pollfd fds[] = {{helper, POLLIN, 0}, {signalFd, POLLIN, 0}};
        ::poll(fds, 2, 1000);
        bool clientGone = ::getppid() != client;
        bool stop = clientGone;
        if (fds[1].revents) {
            signalfd_siginfo info{};
            while (::read(signalFd, &info, sizeof(info)) == ssize_t(sizeof(info))) {
                stop = true;
                clientGone = clientGone || info.ssi_signo == SIGUSR1;
                break;
            }
        }
        if (clientGone && configPath) {
            ::unlink(configPath);
            ::unlink(credentialsPath);
            configPath = nullptr;
        }
        if (stop && !stopSent) {
            writeAll(helper, frame(Kind::Stop, ""));
            stopSent = true;
            giveUpAt = std::time(nullptr) + stopWaitS;
        }
        if (stopSent && std::time(nullptr) > giveUpAt) {
            return fail(exitHelperLost, helperLostMessage);
        }
        if (!fds[0].revents) {
            continue;
        }
        char buffer[65536];
        const ssize_t n = ::read(helper, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return fail(exitHelperLost, helperLostMessage);
        }
        reader.add(buffer, std::size_t(n));
        Kind kind;
        std::string payload;
        while (reader.next(kind, payload)) {
            if (kind == Kind::Output) {
                print(relayedLine(payload));
            } else if (kind == Kind::Notice) {
                print(payload);
            } else if (kind == Kind::Exit) {
                return std::atoi(payload.c_str());
            } else if (kind == Kind::Refused) {
                const std::size_t space = payload.find(' ');
                print(space == std::string::npos ? payload : payload.substr(space + 1));
                const int code = std::atoi(payload.c_str());
                return code > 0 ? code : exitHelperFailed;
            }
        }
        if (reader.failed()) {
            return fail(exitHelperLost, helperLostMessage);
        }
    }
}
