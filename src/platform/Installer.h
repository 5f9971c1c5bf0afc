#pragma once

#include <QString>

namespace harbolink::platform {

// How the client takes a new version that the service announces.
enum class UpdateRoute {
    // Download the installer from the installer host, start it and quit (Windows).
    RunInstaller,
    // Open the service's download page in the browser and go on: the new version comes as a package,
    // which the system's package manager installs (Linux).
    OpenDownloadPage,
};

// This system's route.
UpdateRoute updateRoute();

// Starts a downloaded installer as a detached process without arguments. Elsewhere than on Windows
// (where only tests take that route) the file is first made executable by its owner. Returns false
// when the installer could not be started.
bool startInstaller(const QString &filePath);

} // namespace harbolink::platform
