/*
 * Runs a private D-Bus session bus and, optionally, a GNOME Keyring secrets daemon on it, both
 * rooted in a temporary folder. startBusOnly() writes a bus configuration, launches dbus-daemon
 * and reads back its address; start() also launches the keyring daemon with an environment aimed
 * at that bus and folder, then polls until the Secret Service name is registered and a default
 * collection exists. The address read in startBusOnly() is what useInThisProcess() and lookUp()
 * connect to, so one of the two start calls must come first. freeze() and stop() act on the two
 * child processes; the destructor runs stop().
 */
#include "SecretServicePeer.h"

#include "platform/Keyring.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>
#include <QUuid>

#include <csignal>

namespace harbolink::test {

namespace {

// The Secret Service's well-known bus name, object path and interface, shared by every call to the
// service here.
const QString secretsName = QStringLiteral("org.freedesktop.secrets");
const QString servicePath = QStringLiteral("/org/freedesktop/secrets");
const QString serviceInterface = QStringLiteral("org.freedesktop.Secret.Service");

// A session bus for the test alone: it listens in the test's folder and knows no services, so a
// name that nobody owns is an error at once instead of a program started on demand.
const char busConfiguration[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// An unreadable or missing log gives an empty string, so a failure message then just lacks the log
// text.
QString readLog(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

// A connection of its own to the bus at `address`, dropped when the object goes.
class Connection
{
public:
    // A fresh UUID in the name gives each object its own connection: connectToBus with a name
    // already in use would hand back that existing connection, and one object's destructor would
    // then close the other's.
    explicit Connection(const QString &address)
        : name(QStringLiteral("harbolink-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
        , bus(QDBusConnection::connectToBus(address, name))
    {
    }
    ~Connection() { QDBusConnection::disconnectFromBus(name); }
    // Copies are forbidden because each copy's destructor would disconnect the same named
    // connection again.
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    QDBusConnection &operator*() { return bus; }
    QDBusConnection *operator->() { return &bus; }

private:
    QString name;
    QDBusConnection bus;
};

} // namespace

SecretServicePeer::SecretServicePeer() = default;

SecretServicePeer::~SecretServicePeer()
{
    stop();
}

bool SecretServicePeer::startBusOnly(QString *why)
{
    const QString busProgram = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (busProgram.isEmpty()) {
        *why = QStringLiteral("needs dbus-daemon (Debian package dbus-daemon; scripts/deps.sh test installs it)");
        return false;
    }
    if (!folder.isValid()) {
        *why = QStringLiteral("no temporary folder");
        return false;
    }
    // The bus creates its socket in this owner-only folder, which fills the %1 of the listen
    // address in the configuration.
    const QString run = folder.filePath(QStringLiteral("run"));
    QDir().mkpath(run);
    QFile::setPermissions(run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString configPath = folder.filePath(QStringLiteral("bus.conf"));
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly)
        || config.write(QString::fromLatin1(busConfiguration).arg(run).toUtf8()) < 0) {
        *why = QStringLiteral("cannot write the bus configuration");
        return false;
    }
    config.close();

    // Its complaints (it may not raise its file limit, for one) are shown only if it fails.
    const QString log = folder.filePath(QStringLiteral("bus.log"));
    bus.setStandardErrorFile(log);
    // --nofork keeps dbus-daemon as this QProcess's own child, so stop() can end it;
    // --print-address=1 writes the bus address as one line on standard output.
    bus.start(busProgram, {QStringLiteral("--config-file=") + configPath, QStringLiteral("--nofork"),
                           QStringLiteral("--print-address=1")});
    const QDeadlineTimer busDeadline(10000);
    // Waits up to 10 s in 100 ms steps for that line, and stops early if the daemon has already
    // exited.
    while (!bus.canReadLine() && !busDeadline.hasExpired() && bus.state() != QProcess::NotRunning) {
        bus.waitForReadyRead(100);
    }
    // No line read means an empty address, which is the one test of failure here; the error and
    // the bus's log are added to the reason.
    address = QString::fromUtf8(bus.readLine()).trimmed();
    if (address.isEmpty()) {
        *why = QStringLiteral("the private session bus did not start: ") + bus.errorString() + QLatin1Char(' ')
               + readLog(log);
        return false;
    }
    return true;
}

bool SecretServicePeer::start(QString *why)
{
    // The keyring program is checked before the bus is started, so a missing daemon leaves no bus
    // running.
    const QString keyringProgram = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
    if (keyringProgram.isEmpty()) {
        *why = QStringLiteral("needs gnome-keyring-daemon (Debian package gnome-keyring; scripts/deps.sh test "
                              "installs it)");
        return false;
    }
    if (!startBusOnly(why)) {
        return false;
    }
    const QString run = folder.filePath(QStringLiteral("run"));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    // HOME and the XDG folders all lie in the temporary folder, so the keyrings the daemon makes
    // live there; the display variables are removed so it gets no display.
    environment.insert(QStringLiteral("HOME"), folder.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), folder.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), run);
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    keyring.setProcessEnvironment(environment);
    // It warns about things of its own that do not matter here: kept in a file, shown only if it fails.
    const QString log = folder.filePath(QStringLiteral("keyring.log"));
    // Standard output and error both go to the log file, which is read only when a step below
    // fails.
    keyring.setProcessChannelMode(QProcess::MergedChannels);
    keyring.setStandardOutputFile(log);
    keyring.start(keyringProgram,
                  {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    // Only confirms the process launched; whether it serves the Secret Service is polled below.
    if (!keyring.waitForStarted(10000)) {
        *why = QStringLiteral("the keyring daemon did not start: ") + keyring.errorString();
        return false;
    }
    // The password of the login keyring, which it then makes (or unlocks): an empty line.
    keyring.write("\n");
    keyring.waitForBytesWritten(5000);
    // Closing standard input ends the password input after the single empty line.
    keyring.closeWriteChannel();

    // The poll every 50 ms gives up after 10 s, or at once if the daemon has exited.
    Connection connection(address);
    const QDeadlineTimer keyringDeadline(10000);
    while (!connection->interface()->isServiceRegistered(secretsName).value()) {
        if (keyringDeadline.hasExpired() || keyring.state() == QProcess::NotRunning) {
            *why = QStringLiteral("the keyring daemon did not offer the Secret Service on the private bus: ")
                   + readLog(log);
            return false;
        }
        QThread::msleep(50);
    }
    // Writes go to the default collection: it exists once the login keyring is unlocked.
    const QDeadlineTimer aliasDeadline(10000);
    // The Secret Service answers ReadAlias with the path "/" when no collection holds the alias,
    // so only another path counts as a ready default collection; this is retried every 50 ms for
    // up to 10 s.
    for (;;) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(secretsName, servicePath, serviceInterface, QStringLiteral("ReadAlias"));
        call << QStringLiteral("default");
        const QDBusMessage reply = connection->call(call);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
            && reply.arguments().at(0).value<QDBusObjectPath>().path() != QLatin1String("/")) {
            return true;
        }
        if (aliasDeadline.hasExpired()) {
            *why = QStringLiteral("the keyring daemon made no default keyring");
            return false;
        }
        QThread::msleep(50);
    }
}

bool SecretServicePeer::useInThisProcess(QString *why)
{
    // Sets the variable before the client's Keyring is first used, so it reaches the private bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    const platform::Keyring keyring(QStringLiteral("harbolink-test"));
    const QDeadlineTimer deadline(30000);
    // Any status other than Unavailable counts as an answer, including a key not found; retried
    // every 100 ms for up to 30 s.
    while (keyring.read(QStringLiteral("reachable")).status == platform::Keyring::Status::Unavailable) {
        if (deadline.hasExpired()) {
            *why = QStringLiteral("the client's keyring does not answer on the private bus");
            return false;
        }
        QThread::msleep(100);
    }
    return true;
}

// Only a running daemon is signalled; SIGSTOP leaves it alive but answering nothing until SIGCONT.
void SecretServicePeer::freeze(bool frozen)
{
    if (keyring.state() == QProcess::Running) {
        ::kill(pid_t(keyring.processId()), frozen ? SIGSTOP : SIGCONT);
    }
}

// items is -1 when OpenSession or SearchItems fails, so a failed call differs from 0 items found.
SecretServicePeer::Stored SecretServicePeer::lookUp(const QString &service, const QString &key) const
{
    Stored stored;
    Connection connection(address);

    QDBusMessage open =
        QDBusMessage::createMethodCall(secretsName, servicePath, serviceInterface, QStringLiteral("OpenSession"));
    // A "plain" session takes an empty input and returns the secrets unencrypted; the session's
    // path is the second reply argument.
    open << QStringLiteral("plain") << QVariant::fromValue(QDBusVariant(QString()));
    const QDBusMessage opened = connection->call(open);
    if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().size() < 2) {
        qWarning("OpenSession: %s", qPrintable(opened.errorMessage()));
        stored.items = -1;
        return stored;
    }
    const QDBusObjectPath session = opened.arguments().at(1).value<QDBusObjectPath>();

    QDBusMessage search =
        QDBusMessage::createMethodCall(secretsName, servicePath, serviceInterface, QStringLiteral("SearchItems"));
    // The map has to be registered as a D-Bus type before it can be sent as an a{ss} argument.
    qDBusRegisterMetaType<QMap<QString, QString>>();
    QMap<QString, QString> attributes;
    attributes.insert(QStringLiteral("server"), service);
    attributes.insert(QStringLiteral("user"), key);
    search << QVariant::fromValue(attributes);
    const QDBusMessage found = connection->call(search);
    if (found.type() != QDBusMessage::ReplyMessage || found.arguments().size() < 2) {
        qWarning("SearchItems: %s", qPrintable(found.errorMessage()));
        stored.items = -1;
        return stored;
    }
    // The unlocked items, then the locked ones.
    const QList<QDBusObjectPath> items = qdbus_cast<QList<QDBusObjectPath>>(found.arguments().at(0))
                                         + qdbus_cast<QList<QDBusObjectPath>>(found.arguments().at(1));
    // Both the unlocked and the locked items are counted, but only the first one's secret is read;
    // if GetSecret fails, secret stays empty while items still counts.
    stored.items = items.size();
    if (!items.isEmpty()) {
        QDBusMessage get =
            QDBusMessage::createMethodCall(secretsName, items.first().path(),
                                           QStringLiteral("org.freedesktop.Secret.Item"), QStringLiteral("GetSecret"));
        get << QVariant::fromValue(session);
        const QDBusMessage secret = connection->call(get);
        if (secret.type() == QDBusMessage::ReplyMessage && !secret.arguments().isEmpty()) {
            // The secret is the struct (session, parameters, value, content type); with a plain
            // session the value bytes are the secret itself.
            const QDBusArgument structure = secret.arguments().at(0).value<QDBusArgument>();
            QDBusObjectPath secretSession;
            QByteArray parameters;
            QByteArray value;
            QString contentType;
            structure.beginStructure();
            structure >> secretSession >> parameters >> value >> contentType;
            structure.endStructure();
            stored.secret = QString::fromUtf8(value);
        }
    }
    QDBusMessage close = QDBusMessage::createMethodCall(
        secretsName, session.path(), QStringLiteral("org.freedesktop.Secret.Session"), QStringLiteral("Close"));
    connection->call(close);
    return stored;
}

void SecretServicePeer::stop()
{
    // A stopped daemon cannot act on SIGTERM, so it is resumed first; the keyring is ended before
    // the bus it uses, each with 5 s to exit before SIGKILL and another 2 s wait.
    freeze(false);
    for (QProcess *process : {&keyring, &bus}) {
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(5000)) {
                process->kill();
                process->waitForFinished(2000);
            }
        }
    }
}

} // namespace harbolink::test
