#pragma once
// The names under which the client's choices are stored and handed from the windows to the
// controller.

namespace harbolink::keys {

// Groups of the settings store.
inline constexpr char loginGroup[] = "login";
inline constexpr char mainWindowGroup[] = "mainwindow";

// Keys of the group "login"; the login window hands the typed credentials on under the first two.
inline constexpr char userName[] = "username";
inline constexpr char password[] = "password";
inline constexpr char remember[] = "remember";

// Keys of the group "mainwindow".
inline constexpr char trayIcon[] = "trayicon";
inline constexpr char setDns[] = "setdns";
inline constexpr char lastServer[] = "lastserver";
inline constexpr char blockTraffic[] = "blocktraffic";
inline constexpr char allowLocalNetwork[] = "allowlan";

// The main window's switches as it hands them to the controller.
inline constexpr char autorunSwitch[] = "autorun";
inline constexpr char trayIconSwitch[] = "trayicon";
inline constexpr char dnsSwitch[] = "dns";
inline constexpr char blockTrafficSwitch[] = "blocktraffic";
inline constexpr char allowLocalNetworkSwitch[] = "allowlan";

} // namespace harbolink::keys
