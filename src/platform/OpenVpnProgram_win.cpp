#include "platform/OpenVpnProgram.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <windows.h>

namespace harbolink::platform {

QString openVpnProgramPath()
{
    return QCoreApplication::applicationDirPath() + QLatin1String("/openvpn/openvpn.exe");
}

ManagementChannel managementChannel()
{
    ManagementChannel channel;
    channel.kind = ManagementChannel::Loopback;
    return channel;
}

QProcessEnvironment openVpnEnvironment(const SessionChoices &)
{
    // The DNS servers the server pushes are OpenVPN's own business on Windows, and its own
    // block-outside-dns (in the configuration) is all the blocking there is.
    return QProcessEnvironment::systemEnvironment();
}

QString openVpnWorkingDirectory()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    QDir().mkpath(folder);
    return folder;
}

bool endWithClient(qint64 processId)
{
    // One job for the client's lifetime. Its only handle is the client's, which the system closes
    // when the client ends, and then ends every process in the job.
    static const HANDLE job = [] {
        const HANDLE created = CreateJobObjectW(nullptr, nullptr);
        if (!created) {
            return HANDLE(nullptr);
        }
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
            CloseHandle(created);
            return HANDLE(nullptr);
        }
        return created;
    }();
    const HANDLE process = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, DWORD(processId));
    const bool joined = job && process && AssignProcessToJobObject(job, process);
    if (!joined) {
        qWarning("OpenVPN: could not be tied to the client's lifetime (error %lu)",
                 static_cast<unsigned long>(GetLastError()));
    }
    if (process) {
        CloseHandle(process);
    }
    return joined;
}

} // namespace harbolink::platform
