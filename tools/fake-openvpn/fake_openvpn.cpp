// A stand-in for OpenVPN in the tests and the demo. It takes the client's command line
// ("--config FILE --auth-user-pass FILE"), opens the management interface where the configuration's
// last management line says ("management HOST PORT [PASSWORD-FILE]" or "management PATH unix"),
// says so on standard output as OpenVPN does (or that the port is taken, and exits 1), asks for the
// password first when the line names a password file, greets like OpenVPN, answers "bytecount N" and then reports
// byte counts every N seconds, answers "state" in OpenVPN's forms ("state", "state on", "state on all",
// "state all", "state N"; real-time changes as ">STATE:" lines), and exits on SIGTERM. Every management
// command it gets is echoed to standard error as "management command: TEXT" with its line end
// written as \r and \n.
//
// Like OpenVPN it serves one management client at a time: a second one is connected but hears
// nothing, and nothing it sends is read, until the first has gone. Like OpenVPN, with "log FILE" or
// "log-append FILE" in the configuration everything it would print (standard output and standard
// error) goes to FILE instead, relative to the working folder; a test that wants to read its output
// says "#fake keep-console".
//
// Its states follow a client's: CONNECTING, WAIT and AUTH at the start; at the server's verdict
// GET_CONFIG, ASSIGN_IP, ADD_ROUTES and CONNECTED, or, when the credentials are refused, an
// AUTH_FAILED line on standard output, EXITING and the exit.
//
// What else it does is scripted by comment lines of the configuration (a real OpenVPN skips them):
//   #fake keep-console                print on standard output and standard error although the
//                                     configuration names a log file
//   #fake record PATH                 write argv, pid, both files (contents and modes) and the
//                                     HARBOLINK_ variables to PATH as JSON
//                                     (without it: to $HARBOLINK_FAKE_OPENVPN_RECORD, if set)
//   #fake management-delay MS         open the management interface MS milliseconds after the process
//                                     was started (as the kernel counts it, so a slow start of this
//                                     program does not shift it)
//   #fake management-never            never open it
//   #fake no-greeting                 send no greeting when a client connects
//   #fake bytecount-interval-ms MS    report byte counts every MS milliseconds, whatever N says;
//                                     0: never report them
//   #fake bytecount-start IN OUT      the first counts reported (default 0 0)
//   #fake bytecount-step IN OUT       added before every report (default 1000 2000)
//   #fake ignore-sigterm              SIGTERM (also "signal SIGTERM" over management) does nothing;
//                                     only SIGKILL ends it
//   #fake expect-credentials USER PASSWORD
//                                     at the verdict: if the credentials file does not hold exactly
//                                     these, print an AUTH_FAILED line and exit 1
//   #fake connected-after MS          the verdict comes MS milliseconds after the start (default 0:
//                                     the tunnel is up before anyone can ask; timed like
//                                     management-delay)
//   #fake connected-never             no verdict ever: the tunnel never comes up
//   #fake on-start MS ACTION [TEXT]   do ACTION MS milliseconds after the start
//   #fake on-connect MS ACTION [TEXT] do ACTION MS milliseconds after a management client came in
// Actions: "stdout TEXT" and "stderr TEXT" print TEXT and a line feed; "stdout-part TEXT" prints
// TEXT alone; "mgmt TEXT" sends TEXT to the management client; "close-mgmt" closes its connection;
// "exit CODE"; "crash" (killed by SIGKILL). TEXT may hold \n, \r, \t and \\.
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QProcessEnvironment>
#include <QSaveFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

struct Action {
    int delayMs = 0;
    QByteArray name;
    QByteArray text;
};

struct Script {
    QByteArray managementHost; // or the socket's path, with managementUnix
    quint16 managementPort = 0;
    bool managementUnix = false;
    QByteArray managementPassword; // read from the password file the management line names
    QString recordPath;
    QByteArray logFile;
    bool logAppend = false;
    bool keepConsole = false;
    int managementDelayMs = 0;
    bool managementNever = false;
    bool greeting = true;
    int byteCountIntervalMs = -1;
    quint64 countIn = 0;
    quint64 countOut = 0;
    quint64 stepIn = 1000;
    quint64 stepOut = 2000;
    bool ignoreSigterm = false;
    bool checkCredentials = false;
    QByteArray expectedCredentials;
    int connectedAfterMs = 0;
    bool connectedNever = false;
    QList<Action> onStart;
    QList<Action> onConnect;
};

QByteArray unescape(const QByteArray &text)
{
    QByteArray out;
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i) == '\\' && i + 1 < text.size()) {
            const char next = text.at(++i);
            out += next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : next;
        } else {
            out += text.at(i);
        }
    }
    return out;
}

// "MS ACTION [TEXT]": TEXT is the rest of the line after one space.
Action parseAction(const QByteArray &rest)
{
    Action action;
    const int firstSpace = rest.indexOf(' ');
    action.delayMs = rest.left(firstSpace).toInt();
    const QByteArray afterDelay = firstSpace < 0 ? QByteArray() : rest.mid(firstSpace + 1);
    const int secondSpace = afterDelay.indexOf(' ');
    action.name = secondSpace < 0 ? afterDelay : afterDelay.left(secondSpace);
    action.text = secondSpace < 0 ? QByteArray() : unescape(afterDelay.mid(secondSpace + 1));
    return action;
}

Script parseScript(const QByteArray &config)
{
    Script script;
    script.recordPath = qEnvironmentVariable("HARBOLINK_FAKE_OPENVPN_RECORD");
    for (QByteArray line : config.split('\n')) {
        line = line.trimmed();
        const QList<QByteArray> words = line.simplified().split(' ');
        // Like OpenVPN, the last management line counts.
        if (words.size() >= 3 && words.at(0) == "management") {
            QByteArray where = words.at(1);
            if (where.size() > 1 && where.startsWith('"') && where.endsWith('"')) {
                where = where.mid(1, where.size() - 2);
            }
            script.managementHost = where;
            script.managementUnix = words.at(2) == "unix";
            script.managementPort = script.managementUnix ? 1 : quint16(words.at(2).toUInt());
            script.managementPassword.clear();
            if (!script.managementUnix && words.size() >= 4) {
                // Quoted as OpenVPN reads it, where a backslash is written twice (a Windows path).
                QByteArray file = words.at(3);
                if (file.size() > 1 && file.startsWith('"') && file.endsWith('"')) {
                    file = file.mid(1, file.size() - 2).replace("\\\\", "\\");
                }
                QFile passwordFile(QString::fromLocal8Bit(file));
                if (passwordFile.open(QIODevice::ReadOnly)) {
                    script.managementPassword = passwordFile.readLine().trimmed();
                }
            }
            continue;
        }
        if (words.size() >= 2 && (words.at(0) == "log" || words.at(0) == "log-append")) {
            script.logFile = words.at(1);
            script.logAppend = words.at(0) == "log-append";
            continue;
        }
        if (!line.startsWith("#fake ")) {
            continue;
        }
        const QByteArray command = words.value(1);
        const QByteArray rest = line.mid(int(sizeof("#fake ")) - 1).trimmed().mid(command.size()).trimmed();
        if (command == "keep-console") {
            script.keepConsole = true;
        } else if (command == "record") {
            script.recordPath = QString::fromLocal8Bit(rest);
        } else if (command == "management-delay") {
            script.managementDelayMs = rest.toInt();
        } else if (command == "management-never") {
            script.managementNever = true;
        } else if (command == "no-greeting") {
            script.greeting = false;
        } else if (command == "bytecount-interval-ms") {
            script.byteCountIntervalMs = rest.toInt();
        } else if (command == "bytecount-start") {
            script.countIn = words.value(2).toULongLong();
            script.countOut = words.value(3).toULongLong();
        } else if (command == "bytecount-step") {
            script.stepIn = words.value(2).toULongLong();
            script.stepOut = words.value(3).toULongLong();
        } else if (command == "ignore-sigterm") {
            script.ignoreSigterm = true;
        } else if (command == "expect-credentials") {
            script.checkCredentials = true;
            script.expectedCredentials = words.value(2) + '\n' + words.value(3);
        } else if (command == "connected-after") {
            script.connectedAfterMs = rest.toInt();
        } else if (command == "connected-never") {
            script.connectedNever = true;
        } else if (command == "on-start") {
            script.onStart.append(parseAction(rest));
        } else if (command == "on-connect") {
            script.onConnect.append(parseAction(rest));
        }
    }
    return script;
}

int fileMode(const QString &path)
{
    struct stat info {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return -1;
    }
    return int(info.st_mode & 07777);
}

void record(const Script &script, const QString &configPath, const QByteArray &config, const QString &authPath,
            const QByteArray &auth)
{
    if (script.recordPath.isEmpty()) {
        return;
    }
    QJsonArray arguments;
    for (const QString &argument : QCoreApplication::arguments()) {
        arguments.append(argument);
    }
    QJsonObject object;
    object.insert(QStringLiteral("pid"), QCoreApplication::applicationPid());
    object.insert(QStringLiteral("argv"), arguments);
    object.insert(QStringLiteral("config"), QString::fromLatin1(config.toBase64()));
    object.insert(QStringLiteral("configMode"), fileMode(configPath));
    object.insert(QStringLiteral("auth"), QString::fromLatin1(auth.toBase64()));
    object.insert(QStringLiteral("authMode"), fileMode(authPath));
    // What the client asked of the pushed DNS servers ("0": leave them alone), and where it ran us.
    object.insert(QStringLiteral("dnsEnvironment"), QString::fromLocal8Bit(qgetenv("HARBOLINK_DNS")));
    object.insert(QStringLiteral("dnsEnvironmentSet"), qEnvironmentVariableIsSet("HARBOLINK_DNS"));
    // And every other choice it was handed: all HARBOLINK_ variables, by name.
    QJsonObject environment;
    const QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
    for (const QString &name : own.keys()) {
        if (name.startsWith(QLatin1String("HARBOLINK_"))) {
            environment.insert(name, own.value(name));
        }
    }
    object.insert(QStringLiteral("environment"), environment);
    QSaveFile file(script.recordPath);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(object).toJson());
        file.commit();
    }
}

// Time since the kernel started this process (10 ms resolution), 0 if unknown.
int millisecondsSinceProcessStart()
{
#ifdef _WIN32
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
        return 0;
    }
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const auto ticks = [](const FILETIME &time) {
        return (quint64(time.dwHighDateTime) << 32) | time.dwLowDateTime; // 100 ns each
    };
    return ticks(now) > ticks(created) ? int((ticks(now) - ticks(created)) / 10000) : 0;
#else
    QFile stat(QStringLiteral("/proc/self/stat"));
    QFile uptime(QStringLiteral("/proc/uptime"));
    if (!stat.open(QIODevice::ReadOnly) || !uptime.open(QIODevice::ReadOnly)) {
        return 0;
    }
    // The fields after the command name (which may hold spaces) start with field 3; starttime is 22.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const double startTicks = fields.value(22 - 3).toDouble();
    const double now = uptime.readAll().split(' ').value(0).toDouble();
    const double ticksPerSecond = double(::sysconf(_SC_CLK_TCK));
    return qMax(0, int((now - startTicks / ticksPerSecond) * 1000));
#endif
}

bool clientConnected(const QIODevice *client)
{
    if (const auto *tcp = qobject_cast<const QTcpSocket *>(client)) {
        return tcp->state() == QAbstractSocket::ConnectedState;
    }
    if (const auto *local = qobject_cast<const QLocalSocket *>(client)) {
        return local->state() == QLocalSocket::ConnectedState;
    }
    return false;
}

void closeClient(QIODevice *client)
{
    if (auto *tcp = qobject_cast<QTcpSocket *>(client)) {
        tcp->disconnectFromHost();
    } else if (auto *local = qobject_cast<QLocalSocket *>(client)) {
        local->disconnectFromServer();
    }
}

void flushClient(QIODevice *client)
{
    if (auto *tcp = qobject_cast<QTcpSocket *>(client)) {
        tcp->flush();
    } else if (auto *local = qobject_cast<QLocalSocket *>(client)) {
        local->flush();
    }
}

extern "C" void onSigterm(int)
{
    ::_exit(0);
}

void writeOut(FILE *stream, const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

// With a log file in the configuration, OpenVPN writes nothing to the console: standard output and
// standard error both go to the file from the start.
bool redirectToLogFile(const Script &script)
{
    if (script.logFile.isEmpty() || script.keepConsole) {
        return true;
    }
#ifdef _WIN32
    const int file = ::_open(script.logFile.constData(),
                             _O_WRONLY | _O_CREAT | _O_BINARY | (script.logAppend ? _O_APPEND : _O_TRUNC), 0600);
    if (file < 0) {
        writeOut(stderr, "fake openvpn: cannot open the log file " + script.logFile + '\n');
        return false;
    }
    ::_dup2(file, 1);
    ::_dup2(file, 2);
    ::_close(file);
#else
    const int file = ::open(script.logFile.constData(),
                            O_WRONLY | O_CREAT | O_CLOEXEC | (script.logAppend ? O_APPEND : O_TRUNC), 0600);
    if (file < 0) {
        writeOut(stderr, "fake openvpn: cannot open the log file " + script.logFile + '\n');
        return false;
    }
    ::dup2(file, STDOUT_FILENO);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
#endif
    return true;
}

class FakeOpenVpn : public QObject
{
public:
    FakeOpenVpn(Script script, QByteArray credentials)
        : script(std::move(script))
        , credentials(std::move(credentials))
    {
    }
    ~FakeOpenVpn() override
    {
        // The sockets go with their servers; none of their handlers may run while the members go.
        for (const auto &server : servers) {
            for (QTcpSocket *socket : server->findChildren<QTcpSocket *>()) {
                socket->disconnect(this);
            }
        }
        servers.clear();
        if (localServer) {
            for (QLocalSocket *socket : localServer->findChildren<QLocalSocket *>()) {
                socket->disconnect(this);
            }
        }
        localServer.reset();
    }
    FakeOpenVpn(const FakeOpenVpn &) = delete;
    FakeOpenVpn &operator=(const FakeOpenVpn &) = delete;

    void start()
    {
        for (const Action &action : script.onStart) {
            schedule(action);
        }
        if (script.managementPort != 0 && !script.managementNever) {
            const int remaining = qMax(0, script.managementDelayMs - millisecondsSinceProcessStart());
            QTimer::singleShot(remaining, this, [this] { openManagement(); });
        }
        enterState("CONNECTING");
        enterState("WAIT");
        enterState("AUTH");
        if (!script.connectedNever) {
            const int remaining = qMax(0, script.connectedAfterMs - millisecondsSinceProcessStart());
            QTimer::singleShot(remaining, this, [this] { verdict(); });
        }
    }

private:
    void schedule(const Action &action)
    {
        QTimer::singleShot(action.delayMs, this, [this, action] { run(action); });
    }

    void run(const Action &action)
    {
        if (action.name == "stdout") {
            writeOut(stdout, action.text + '\n');
        } else if (action.name == "stdout-part") {
            writeOut(stdout, action.text);
        } else if (action.name == "stderr") {
            writeOut(stderr, action.text + '\n');
        } else if (action.name == "mgmt") {
            sendToClient(action.text);
        } else if (action.name == "close-mgmt") {
            if (served) {
                closeClient(served);
            }
        } else if (action.name == "exit") {
            QCoreApplication::exit(action.text.toInt());
        } else if (action.name == "crash") {
#ifdef _WIN32
            // What a kill looks like on Windows: the process ends at once, with no clean-up.
            TerminateProcess(GetCurrentProcess(), 1);
#else
            ::kill(::getpid(), SIGKILL);
#endif
        } else {
            std::fprintf(stderr, "fake openvpn: unknown action %s\n", action.name.constData());
        }
    }

    void verdict()
    {
        if (script.checkCredentials && credentials != script.expectedCredentials) {
            writeOut(stdout, "AUTH: Received control message: AUTH_FAILED\n");
            enterState("EXITING", "auth-failure");
            // Like OpenVPN: the failure is printed before the process tears down and exits.
            QTimer::singleShot(200, this, [] { QCoreApplication::exit(1); });
            return;
        }
        enterState("GET_CONFIG");
        enterState("ASSIGN_IP", QByteArray(), "10.8.0.2");
        enterState("ADD_ROUTES");
        enterState("CONNECTED", "SUCCESS", "10.8.0.2", "192.0.2.1,1194,,");
    }

    // A state line as OpenVPN 2.6 writes it: time, state, description, tunnel address, remote
    // address and port, local address and port (empty without a bound socket); a tunnel IPv6
    // address would follow, but the stand-in has none.
    void enterState(const QByteArray &name, const QByteArray &description = QByteArray(),
                    const QByteArray &tunnelAddress = QByteArray(), const QByteArray &endpoints = ",,,")
    {
        const QByteArray entry = QByteArray::number(QDateTime::currentSecsSinceEpoch()) + ',' + name + ',' + description
                                 + ',' + tunnelAddress + ',' + endpoints;
        stateHistory.append(entry);
        for (const QPointer<QIODevice> &client : stateListeners) {
            if (client && clientConnected(client)) {
                client->write(">STATE:" + entry + "\r\n");
                flushClient(client);
            }
        }
    }

    // "state [P1 [P2]]", each part handled in turn like OpenVPN does: "on", "off", "all" or a count.
    void stateCommand(QIODevice *client, const QList<QByteArray> &parameters)
    {
        for (const QByteArray &parameter : parameters) {
            int count = 0;
            if (parameter == "on") {
                if (!stateListeners.contains(client)) {
                    stateListeners.append(client);
                }
                client->write("SUCCESS: real-time state notification set to ON\r\n");
            } else if (parameter == "off") {
                stateListeners.removeAll(client);
                client->write("SUCCESS: real-time state notification set to OFF\r\n");
            } else if (parameter == "all") {
                count = stateHistory.size();
            } else {
                count = parameter.toInt();
                if (count < 1) {
                    client->write("ERROR: real-time state notification parameter (" + parameter
                                  + ") must be 'on' or 'off' or 'all' or a positive integer\r\n");
                }
            }
            if (count > 0) {
                for (int i = qMax(0, stateHistory.size() - count); i < stateHistory.size(); ++i) {
                    client->write(stateHistory.at(i) + "\r\n");
                }
            }
            if (count != 0) {
                client->write("END\r\n");
            }
        }
        flushClient(client);
    }

    void openManagement()
    {
        if (script.managementUnix) {
            const QString path = QString::fromLocal8Bit(script.managementHost);
            QLocalServer::removeServer(path);
            localServer = std::make_unique<QLocalServer>();
            if (!localServer->listen(path)) {
                writeOut(stderr, "fake openvpn: cannot open the management socket\n");
                QCoreApplication::exit(3);
                return;
            }
            connect(localServer.get(), &QLocalServer::newConnection, this, [this] { serveNextClient(); });
            writeOut(stdout, "MANAGEMENT: unix domain socket listening on " + script.managementHost + '\n');
            return;
        }
        QList<QHostAddress> addresses;
        if (script.managementHost == "localhost") {
            addresses << QHostAddress(QHostAddress::LocalHost) << QHostAddress(QHostAddress::LocalHostIPv6);
        } else {
            addresses << QHostAddress(QString::fromLatin1(script.managementHost));
        }
        for (const QHostAddress &address : addresses) {
            auto server = std::make_unique<QTcpServer>();
            if (!server->listen(address, script.managementPort)) {
                continue;
            }
            connect(server.get(), &QTcpServer::newConnection, this, [this] { serveNextClient(); });
            servers.push_back(std::move(server));
        }
        if (servers.empty()) {
            // As OpenVPN says it when another program holds the port.
            writeOut(stdout, "MANAGEMENT: Socket bind failed on local address [AF_INET]" + script.managementHost + ':'
                                 + QByteArray::number(script.managementPort) + ": Address already in use (errno=98)\n"
                                 + "Exiting due to fatal error\n");
            QCoreApplication::exit(1);
            return;
        }
        writeOut(stdout, "MANAGEMENT: TCP Socket listening on [AF_INET]" + script.managementHost + ':'
                             + QByteArray::number(script.managementPort) + '\n');
    }

    // Takes the next waiting client once none is being served. The others stay connected, as the
    // system accepted them, but unserved, like the queue of a real OpenVPN's management socket.
    void serveNextClient()
    {
        if (served && clientConnected(served)) {
            return;
        }
        if (localServer) {
            while (QLocalSocket *next = localServer->nextPendingConnection()) {
                if (next->state() == QLocalSocket::ConnectedState) {
                    welcome(next);
                    return;
                }
                next->deleteLater();
            }
        }
        for (const auto &server : servers) {
            while (QTcpSocket *next = server->nextPendingConnection()) {
                if (next->state() == QAbstractSocket::ConnectedState) {
                    welcome(next);
                    return;
                }
                next->deleteLater();
            }
        }
    }

    void welcome(QIODevice *next)
    {
        served = next;
        const auto gone = [this, next] {
            stateListeners.removeAll(next);
            next->deleteLater();
            QTimer::singleShot(0, this, [this] { serveNextClient(); });
        };
        if (auto *tcp = qobject_cast<QTcpSocket *>(next)) {
            connect(tcp, &QTcpSocket::disconnected, this, gone);
        } else if (auto *local = qobject_cast<QLocalSocket *>(next)) {
            connect(local, &QLocalSocket::disconnected, this, gone);
        }
        connect(next, &QIODevice::readyRead, this, [this, next] { readCommands(next); });
        if (!script.managementPassword.isEmpty()) {
            // Like OpenVPN 2.6: the prompt without a line end, nothing else until the password is right.
            next->write("ENTER PASSWORD:");
            flushClient(next);
            awaitingPassword = true;
            return;
        }
        greet(next);
    }

    void greet(QIODevice *next)
    {
        if (script.greeting) {
            next->write(">INFO:OpenVPN Management Interface Version 5 -- type 'help' for more info\r\n");
        }
        for (const Action &action : script.onConnect) {
            schedule(action);
        }
        // What it sent while it waited.
        readCommands(next);
    }

    void readCommands(QIODevice *from)
    {
        while (from->canReadLine()) {
            const QByteArray line = from->readLine();
            if (awaitingPassword && from == served) {
                if (line.trimmed() == script.managementPassword) {
                    awaitingPassword = false;
                    from->write("SUCCESS: password is correct\r\n");
                    greet(from);
                } else {
                    from->write("ERROR: bad password\r\n");
                    flushClient(from);
                    closeClient(from);
                }
                continue;
            }
            // Shown exactly, line end included, for the tests that read the client's log.
            QByteArray shown = line;
            shown.replace('\r', "\\r").replace('\n', "\\n");
            writeOut(stderr, "management command: " + shown + '\n');
            command(from, line.trimmed());
        }
    }

    void command(QIODevice *client, const QByteArray &line)
    {
        if (line.startsWith("bytecount ")) {
            const int seconds = line.mid(10).toInt();
            client->write("SUCCESS: bytecount interval changed\r\n");
            const int interval = script.byteCountIntervalMs >= 0 ? script.byteCountIntervalMs : seconds * 1000;
            if (interval > 0) {
                byteCountTimer.reset(new QTimer);
                connect(byteCountTimer.get(), &QTimer::timeout, this, [this] {
                    script.countIn += script.stepIn;
                    script.countOut += script.stepOut;
                    sendToClient(">BYTECOUNT:" + QByteArray::number(script.countIn) + ','
                                 + QByteArray::number(script.countOut) + "\r\n");
                });
                byteCountTimer->start(interval);
            }
        } else if (line == "signal SIGTERM") {
            client->write("SUCCESS: signal SIGTERM thrown\r\n");
            flushClient(client);
            if (!script.ignoreSigterm) {
                QTimer::singleShot(50, [] { QCoreApplication::exit(0); });
            }
        } else if (line == "state" || line.startsWith("state ")) {
            const QList<QByteArray> parameters = line.simplified().split(' ').mid(1, 2);
            stateCommand(client, parameters.isEmpty() ? QList<QByteArray>{"1"} : parameters);
        } else if (!line.isEmpty()) {
            client->write("ERROR: unknown command, enter 'help' for more options\r\n");
        }
    }

    void sendToClient(const QByteArray &bytes)
    {
        if (served && clientConnected(served) && !awaitingPassword) {
            served->write(bytes);
            flushClient(served);
        }
    }

    Script script;
    QByteArray credentials;
    std::vector<std::unique_ptr<QTcpServer>> servers;
    std::unique_ptr<QLocalServer> localServer;
    QPointer<QIODevice> served; // the management client being served
    bool awaitingPassword = false;
    QList<QPointer<QIODevice>> stateListeners;
    QList<QByteArray> stateHistory;
    std::unique_ptr<QTimer> byteCountTimer;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 5 || arguments.at(1) != QLatin1String("--config")
        || arguments.at(3) != QLatin1String("--auth-user-pass")) {
        writeOut(stderr, "usage: openvpn --config FILE --auth-user-pass FILE\n");
        return 2;
    }
    const QString configPath = arguments.at(2);
    const QString authPath = arguments.at(4);
    QFile configFile(configPath);
    QFile authFile(authPath);
    if (!configFile.open(QIODevice::ReadOnly) || !authFile.open(QIODevice::ReadOnly)) {
        writeOut(stderr, "fake openvpn: cannot read the configuration or the credentials\n");
        return 2;
    }
    const QByteArray config = configFile.readAll();
    const QByteArray credentials = authFile.readAll();
    const Script script = parseScript(config);
    if (!redirectToLogFile(script)) {
        return 1;
    }

    std::signal(SIGTERM, script.ignoreSigterm ? SIG_IGN : onSigterm);
    record(script, configPath, config, authPath, credentials);

    FakeOpenVpn fake(script, credentials);
    fake.start();
    return app.exec();
}
