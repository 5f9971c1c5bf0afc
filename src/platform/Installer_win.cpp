#include "platform/Installer.h"

#include <QDir>
#include <QFileInfo>

#include <string>

#include <windows.h>

#include <shellapi.h>

namespace harbolink::platform {

UpdateRoute updateRoute()
{
    return UpdateRoute::RunInstaller;
}

bool startInstaller(const QString &filePath)
{
    // An absolute path: a bare file name would be looked up in the program's search path instead.
    const std::wstring program = QDir::toNativeSeparators(QFileInfo(filePath).absoluteFilePath()).toStdWString();
    // Through the shell, not CreateProcess: an installer that asks for administrator rights in its
    // manifest gets the system's elevation prompt, where CreateProcess would refuse to start it
    // (ERROR_ELEVATION_REQUIRED). The installer runs on by itself.
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = program.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) {
        qWarning("Installer: could not be started (error %lu)", static_cast<unsigned long>(GetLastError()));
        return false;
    }
    return true;
}

} // namespace harbolink::platform
