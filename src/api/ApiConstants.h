#pragma once
// The service API's paths and the limits on what it sends.

namespace harbolink {

// Paths under the base address "https://" + API host.
inline constexpr char startupPath[] = "/v1/startup";
inline constexpr char loginPath[] = "/v1/login";
inline constexpr char serversPath[] = "/v1/servers";
inline constexpr char reportPath[] = "/v1/report";

// Limits on a flag picture from the service: the size of its download and, read from its header
// before it is decoded, its width and height.
inline constexpr int flagBodyLimit = 1024 * 1024;
inline constexpr int flagSideLimit = 512;

} // namespace harbolink
