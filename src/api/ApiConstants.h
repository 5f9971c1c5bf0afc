#pragma once
// The service API's paths and the picture shown for a server whose own flag could not be had.

namespace harbolink {

// Paths under the base address "https://" + API host.
inline constexpr char startupPath[] = "/v1/startup";
inline constexpr char loginPath[] = "/v1/login";
inline constexpr char serversPath[] = "/v1/servers";
inline constexpr char reportPath[] = "/v1/report";

// Fallback flag of a server whose own picture could not be downloaded.
inline constexpr char fallbackFlag[] = ":/resources/common/images/Flags/UN@2x.png";

} // namespace harbolink
