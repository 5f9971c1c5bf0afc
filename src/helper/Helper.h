#pragma once
// The helper's state: the relays connected to its socket and the one session it runs. The socket
// side (accepting, peer checks, frames) is in HelperServer.cpp, the session's life (the session
// folder, OpenVPN, the pushed DNS) in HelperSession.cpp.
#include "Dns.h"
#include "Firewall.h"
#include "Wire.h"

#include <ctime>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace harbolink::helper {

void say(const std::string &text);

// Removes a folder of ours and what is in it, never following a link.
void removeTree(int parentFd, const std::string &name);

struct Client {
    int fd = -1;
    uid_t uid = 0;
    std::string user;
    FrameReader reader;
    std::string out; // frames not yet sent
    std::string config;
    std::string credentials;
    bool dns = true;
    bool block = true;        // firewall rules while the session lasts
    bool localNetwork = true; // the local network reachable behind them
    bool started = false;     // sent Start
    bool waiting = false;     // its Start waits for the session before it to end
    bool closing = false;     // close once its frames are sent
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
    bool firewall = false; // its table is installed
    bool tunnelUp = false; // since OpenVPN's last "Initialization Sequence Completed"
};

class Helper
{
public:
    Helper();
    bool setUp(const std::string &socketPath, const std::string &runtimeDir);
    int run();

private:
    void accept();
    void readClient(Client &client);
    void handleFrame(Client &client, Kind kind, std::string &payload);
    void start(Client &client);
    bool launch(Client &client, const std::string &config, bool firewall);
    bool readOutput();
    void takeLine(std::string line);
    void stopSession();
    void sessionEnded(int status);
    void forgetDns();
    bool installFirewall(Client &client, const SessionConfig &config);
    void removeFirewall();
    void removeLeftoverFirewall();
    void watchRoutes();
    void reconnectAtOnce(const char *why);
    void send(Client &client, Kind kind, const std::string &payload);
    void refuse(Client &client, int code, const std::string &line);
    void flush(Client &client);
    void drop(Client &client);
    void reapClosed();

    int listenFd = -1;
    int signalFd = -1;
    int runtimeFd = -1;
    int routeFd = -1; // route changes of this network namespace
    ResumeDetector resume;
    const std::string table; // the firewall table of this helper's sessions
    std::string ownSocket;   // unlinked at the end when this helper made it
    std::vector<std::unique_ptr<Client>> clients;
    std::unique_ptr<Session> session;
    bool quitting = false;
};

} // namespace harbolink::helper
