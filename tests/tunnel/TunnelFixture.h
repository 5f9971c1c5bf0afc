#pragma once
// What the tunnel tests share: a record of everything a Protocol signals, a capture of the debug
// log, and checks that a session left no process and no file behind.

#include "Recorder.h"
#include "TestService.h"
#include "records/ServiceRequest.h"
#include "tunnel/Protocol.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtGlobal>

#include <cerrno>
#include <memory>
#include <signal.h>

namespace harbolink::test {

inline QString joined(const QStringList &list)
{
    return list.join(QStringLiteral(" | "));
}

// Compares two lists of events as text, so that a failure shows both.
#define COMPARE_EVENTS(actual, ...)                                                                                    \
    QCOMPARE(harbolink::test::joined(actual), harbolink::test::joined(QStringList(__VA_ARGS__)))

// Every signal of a Protocol, in the order it came, as the tunnel tests write them: "connected",
// "disconnected", "connectionError", "serverError:<message>" and "stats:<sent>,<received>".
// filesDownloaded() is only counted: the Protocol's own launch runs inside it, before any later
// receiver hears of it.
class ProtocolEvents
{
public:
    explicit ProtocolEvents(Protocol &protocol)
        : recorder(&protocol)
    {
    }

    QStringList events() const
    {
        QStringList texts;
        for (const Record &record : recorder.records()) {
            if (record.name == QLatin1String("serverError")) {
                texts << QStringLiteral("serverError:") + record.argument(0);
            } else if (record.name == QLatin1String("newTspSocketStats")) {
                texts << QStringLiteral("stats:%1,%2").arg(record.argument(1), record.argument(2));
            } else if (record.name != QLatin1String("filesDownloaded") && record.name != QLatin1String("connectFailed")
                       && record.name != QLatin1String("tunnelNotice")) {
                texts << record.name;
            }
        }
        return texts;
    }
    // (sent, received) of every byte count.
    QList<QPair<quint64, quint64>> stats() const
    {
        QList<QPair<quint64, quint64>> counts;
        for (const Record &record : recorder.records(QStringLiteral("newTspSocketStats"))) {
            counts.append({record.arguments.value(1).toULongLong(), record.arguments.value(2).toULongLong()});
        }
        return counts;
    }
    int downloads() const { return recorder.count(QStringLiteral("filesDownloaded")); }
    // The reasons given for failures, in words for the user.
    QStringList reasons() const
    {
        QStringList texts;
        for (const Record &record : recorder.records(QStringLiteral("connectFailed"))) {
            texts << record.argument(0);
        }
        return texts;
    }
    void clear() { recorder.clear(); }

    int count(const QString &event) const { return events().count(event); }
    // The events from the first "connected" on, that one excluded.
    QStringList afterConnected() const
    {
        const QStringList all = events();
        const int index = all.indexOf(QStringLiteral("connected"));
        return index < 0 ? QStringList() : all.mid(index + 1);
    }

private:
    Recorder recorder;
};

// The debug log while it lives: every message with its level, still passed on to QtTest.
class LogCapture
{
public:
    struct Entry {
        QtMsgType type;
        QString text;
    };

    LogCapture()
    {
        QMutexLocker lock(&mutex());
        instance() = this;
        previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        QMutexLocker lock(&mutex());
        qInstallMessageHandler(previous);
        instance() = nullptr;
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QList<Entry> entries() const
    {
        QMutexLocker lock(&mutex());
        return captured;
    }
    // The texts of the given level that match the pattern, in order.
    QStringList texts(QtMsgType type, const QString &pattern = QStringLiteral(".*")) const
    {
        QStringList result;
        const QRegularExpression expression(QRegularExpression::anchoredPattern(pattern),
                                            QRegularExpression::DotMatchesEverythingOption);
        for (const Entry &entry : entries()) {
            if (entry.type == type && expression.match(entry.text).hasMatch()) {
                result << entry.text;
            }
        }
        return result;
    }
    bool contains(QtMsgType type, const QString &pattern) const { return !texts(type, pattern).isEmpty(); }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        QtMessageHandler next = nullptr;
        {
            QMutexLocker lock(&mutex());
            if (LogCapture *self = instance()) {
                self->captured.append({type, text});
                next = self->previous;
            }
        }
        if (next) {
            next(type, context, text);
        }
    }
    static QMutex &mutex()
    {
        static QMutex lock;
        return lock;
    }
    static LogCapture *&instance()
    {
        static LogCapture *current = nullptr;
        return current;
    }

    QtMessageHandler previous = nullptr;
    QList<Entry> captured;
};

// True while a process of that id exists, a zombie included.
inline bool processExists(qint64 pid)
{
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno != ESRCH);
}

// A loopback port that nobody listens on right now.
inline quint16 unusedLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) {
        qFatal("no free loopback port");
    }
    return probe.serverPort();
}

// One Protocol that runs the stand-in OpenVPN (in the folder "openvpn" beside the test) with
// configurations served by a loopback HTTPS service. Temporary files go to a folder of the session's
// own (TMPDIR), and the stand-in records what it got to a file of that session. The working folder
// is one of the session's own too: there the stand-in writes the log file that the configuration
// names (openvpn.log); a test that reads its output on the console says "#fake keep-console".
class StandInSession
{
public:
    static constexpr char configPath[] = "/servers/test.ovpn";

    StandInSession()
        : port(unusedLoopbackPort())
    {
        savedDir = QDir::currentPath();
        QDir::setCurrent(workDir.path());
        savedTmpDir = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(fileDir.path()));
        qputenv("HARBOLINK_FAKE_OPENVPN_RECORD", QFile::encodeName(recordPath()));
        harbolink::setServiceHostsForTesting(service.host(), service.host());

        protocol = std::make_unique<Protocol>();
        events = std::make_unique<ProtocolEvents>(*protocol);
        // A management socket of the session's own (the channel the client uses on Linux, without
        // the relay in between), and the overall limit of the attempts within about 10 s instead of
        // 155 s: still room for a stand-in that starts slowly on a busy machine or under a sanitizer.
        protocol->setTunablesForTesting(tunables());
    }
    ProtocolTunables tunables() const
    {
        ProtocolTunables tunables;
        tunables.managementSocketPath = socketDir.filePath(QStringLiteral("management"));
        tunables.workingDirectory = workDir.path();
        tunables.managementRetryPauseMs = 300;
        tunables.managementAttemptTimeoutMs = 1200;
        tunables.stopGraceMs = 2000;
        return tunables;
    }
    ~StandInSession()
    {
        protocol.reset();
        QDir::setCurrent(savedDir);
        qunsetenv("HARBOLINK_FAKE_OPENVPN_RECORD");
        if (savedTmpDir.isNull()) {
            qunsetenv("TMPDIR");
        } else {
            qputenv("TMPDIR", savedTmpDir);
        }
    }
    StandInSession(const StandInSession &) = delete;
    StandInSession &operator=(const StandInSession &) = delete;

    // A configuration for the stand-in, followed by the script; the client adds the management line.
    QByteArray config(const QByteArray &script = QByteArray()) const { return "client\n" + script; }
    void serve(const QByteArray &body)
    {
        harbolink::test::CannedReply reply;
        reply.body = body;
        reply.contentType = "application/x-openvpn-profile";
        service.setReply("GET", configPath, reply);
    }
    QString configUrl() const { return service.url(QLatin1String(configPath)); }

    // Serves config(script) and asks the Protocol to connect with it.
    void start(const QByteArray &script = QByteArray(), const QString &user = QStringLiteral("alice@example.com"),
               const QString &password = QStringLiteral("s3cret"))
    {
        serve(config(script));
        protocol->prepareConnection(user, password, configUrl());
    }

    QString recordPath() const { return recordDir.filePath(QStringLiteral("record.json")); }
    // What the stand-in recorded at its start; empty while it has not run.
    QJsonObject record() const
    {
        QFile file(recordPath());
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QJsonDocument::fromJson(file.readAll()).object();
    }
    QByteArray recordedBytes(const QString &key) const
    {
        return QByteArray::fromBase64(record().value(key).toString().toLatin1());
    }
    qint64 standInPid() const { return qint64(record().value(QStringLiteral("pid")).toDouble()); }
    // What the stand-in wrote to its log file.
    QByteArray logFile() const
    {
        QFile file(workDir.filePath(QStringLiteral("openvpn.log")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The files left in the session's temporary folder.
    QStringList leftoverFiles() const
    {
        return QDir(fileDir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir fileDir;
    QTemporaryDir recordDir;
    QTemporaryDir workDir;
    QTemporaryDir socketDir;
    const quint16 port;
    TestService service;
    std::unique_ptr<Protocol> protocol;
    std::unique_ptr<ProtocolEvents> events;

private:
    QString savedDir;
    QByteArray savedTmpDir;
};

} // namespace harbolink::test
