/*
 * Works out, on Unix, which program the client starts for a tunnel and how it talks to it. An
 * installed client, whose folder resolves to the install bin folder, gets the relay in libexec;
 * any other gets the bundled openvpn/openvpn beside it. The management channel is always a Unix
 * socket, derived from the helper's socket path (from an environment override or the default) and
 * the process's user id, and marked as relayed. The session choices reach the relay as environment
 * variables. endWithClient has nothing to arrange.
 */
#include "platform/OpenVpnProgram.h"

#include "common/SessionPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

namespace harbolink::platform {

QString openVpnProgramPathFor(const QString &clientDir, const QString &installedBinDir,
                              const QString &installedLibexecDir)
{
    // canonicalFilePath is empty for a folder that does not exist, so without the isEmpty check a
    // missing client folder would match a missing install folder.
    const QString canonicalClientDir = QFileInfo(clientDir).canonicalFilePath();
    if (!canonicalClientDir.isEmpty() && canonicalClientDir == QFileInfo(installedBinDir).canonicalFilePath()) {
        return installedLibexecDir + QLatin1String("/harbolink-relay");
    }
    // Built from clientDir as given, not from its canonical form.
    return clientDir + QLatin1String("/openvpn/openvpn");
}

QString openVpnProgramPath()
{
    return openVpnProgramPathFor(QCoreApplication::applicationDirPath(), QStringLiteral(HARBOLINK_INSTALL_BINDIR),
                                 QStringLiteral(HARBOLINK_INSTALL_LIBEXECDIR));
}

ManagementChannel managementChannel()
{
    // The relay finds the helper by the same variable; the helper keeps the session's management
    // socket in the folder of its own socket.
    const QByteArray override = qgetenv(harbolink::helper::socketEnvironment);
    // A variable set to an empty value counts as unset.
    const std::string helperSocket =
        override.isEmpty() ? harbolink::helper::defaultSocketPath() : std::string(override.constData());
    ManagementChannel channel;
    channel.kind = ManagementChannel::LocalSocket;
    channel.socketPath = QFile::decodeName(
        harbolink::helper::managementSocketPath(harbolink::helper::runtimeDirOf(helperSocket), ::getuid()).c_str());
    channel.relayed = true;
    return channel;
}

QProcessEnvironment openVpnEnvironment(const SessionChoices &choices)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (choices.dns) {
        // Removed rather than set to "1", so a value inherited from the client's own environment
        // cannot turn the pushed DNS off.
        environment.remove(QLatin1String(harbolink::helper::dnsEnvironment));
    } else {
        environment.insert(QLatin1String(harbolink::helper::dnsEnvironment), QStringLiteral("0"));
    }
    // Both always, whatever the client's own environment holds: the relay blocks when it finds no
    // choice, so each session says what the user chose.
    const auto flag = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
    environment.insert(QLatin1String(harbolink::helper::blockEnvironment), flag(choices.blockTraffic));
    environment.insert(QLatin1String(harbolink::helper::localNetworkEnvironment), flag(choices.allowLocalNetwork));
    return environment;
}

QString openVpnWorkingDirectory()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    // Created on demand, with its parents, so that OpenVPN can write openvpn.log there.
    QDir().mkpath(folder);
    return folder;
}

bool endWithClient(qint64 processId)
{
    Q_UNUSED(processId)
    return true;
}

} // namespace harbolink::platform
