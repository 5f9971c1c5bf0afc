#include "app/InstallerAddress.h"

#include "records/ServiceRequest.h"

namespace harbolink {

namespace {

// The update offer: the site name is the domain without the length of this prefix.
constexpr char domainPrefix[] = "https://www2.";
constexpr int domainPrefixLength = int(sizeof(domainPrefix)) - 1;
// "https://" + installer host + this path, both place-holders the site name.
constexpr char installerPathTemplate[] = "/%1/%2_installer.exe";

} // namespace

QString installerAddress(const QString &domain)
{
    const QString site = domain.mid(domainPrefixLength);
    return QStringLiteral("https://") + installerHost() + QString::fromLatin1(installerPathTemplate).arg(site, site);
}

} // namespace harbolink
