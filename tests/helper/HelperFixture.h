#pragma once
// What the tunnel helper's tests share: the lab's real OpenVPN server, three throwaway users (two
// in the group harbolink, one not), a helper of the test's own on a socket in a fresh runtime folder
// for every test function, and relays started as a user. The lab and the users are made once for
// the test class; a test that cannot have them skips.
//
// Needs root, /dev/net/tun, Debian's OpenVPN, ip, openssl and the shadow tools.
#include "HelperProcess.h"
#include "ThrowawayUser.h"
#include "VpnLab.h"
#include "common/SessionPaths.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

namespace harbolink::test {

inline constexpr char password[] = "s3cret";
// A session must be gone this soon after its relay, its client or its helper is.
inline constexpr int endLimitMs = 5000;
inline constexpr int connectLimitMs = 20000;

// Writes the file and gives it to the user with the mode.
bool writeFileAs(const QString &path, const QByteArray &contents, uint uid, int mode);

class HelperFixture : public QObject
{
    Q_OBJECT

    // QtTest finds these by name in every test class built on this one; they are no tests themselves.
protected slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

protected:
    bool startHelper(const QString &mountSetup = QString());
    void stopHelper();
    // The relay as the user; it lives until the test's cleanup.
    Relay *startRelay(const ThrowawayUser &user, const QByteArray &config, const QStringList &environment = {},
                      bool behindShell = false, const QByteArray &secret = password);
    QByteArray labConfig(const QByteArray &extra = QByteArray()) const;
    QString sessionDir(const ThrowawayUser &user) const
    {
        return QString::fromStdString(helper::sessionDir(runtimeDir.toStdString(), user.uid()));
    }
    // The OpenVPNs of this test's helper: they work in its session folders.
    QList<qint64> ourOpenVpns() const
    {
        QList<qint64> found;
        const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
        for (const QString &entry : entries) {
            const QString cwd = QFileInfo(QStringLiteral("/proc/%1/cwd").arg(entry)).symLinkTarget();
            if (entry.toLongLong() > 0 && cwd.startsWith(runtimeDir + QStringLiteral("/session-"))) {
                found << entry.toLongLong();
            }
        }
        return found;
    }
    bool sessionGone(const ThrowawayUser &user) const
    {
        return ourOpenVpns().isEmpty() && !QFileInfo::exists(sessionDir(user));
    }

    std::unique_ptr<vpnlab::VpnLab> lab;
    std::unique_ptr<ThrowawayUser> alice;
    std::unique_ptr<ThrowawayUser> bob;
    std::unique_ptr<ThrowawayUser> mallory; // not in the group
    std::unique_ptr<QTemporaryDir> base;
    QString runtimeDir;
    QString socketPath;
    std::unique_ptr<QProcess> helperProcess;
    QByteArray helperLog;
    std::vector<std::unique_ptr<Relay>> relays;
    int relayCount = 0;
};

} // namespace harbolink::test

// Waits for a line of OpenVPN's or the relay's; fails with what the relay and the helper said.
#define WAIT_FOR_OUTPUT(relay, text, timeout)                                                                          \
    QVERIFY2(QTest::qWaitFor([&] { return (relay)->says(text) || (relay)->finished(); }, timeout)                      \
                 && (relay)->says(text),                                                                               \
             qPrintable(QStringLiteral("relay:\n%1\nhelper:\n%2")                                                      \
                            .arg(QString::fromLocal8Bit((relay)->output), QString::fromLocal8Bit(helperLog))))

#define WAIT_FOR_EXIT(relay, timeout)                                                                                  \
    QVERIFY2((relay)->process->waitForFinished(timeout) || (relay)->finished(),                                        \
             qPrintable(QString::fromLocal8Bit((relay)->output)))
