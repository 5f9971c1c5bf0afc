#pragma once
// The service API's paths.

namespace harbolink {

// Paths under the base address "https://" + API host.
inline constexpr char startupPath[] = "/v1/startup";
inline constexpr char loginPath[] = "/v1/login";
inline constexpr char serversPath[] = "/v1/servers";
inline constexpr char reportPath[] = "/v1/report";

} // namespace harbolink
