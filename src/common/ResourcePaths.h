#pragma once
// Paths of the files in the resource bundle (src/resources/harbolink.qrc) that the client loads.

namespace harbolink::resources {

inline constexpr char styleSheetPath[] = ":/resources/common/stylesheet.css";
inline constexpr char appFont[] = ":/resources/common/fonts/Quicksand-Regular.ttf";
inline constexpr char busyAnimation[] = ":/resources/common/images/Animations/DefaultMacLoadingAnimation.gif";

// The tray icon and the windows' icon; the start-up window shows the larger picture.
inline constexpr char logo[] = ":/resources/common/images/logo_update.png";
inline constexpr char largeLogo[] = ":/resources/common/images/logo_update@2x.png";

// Shown for a server whose own flag picture could not be downloaded.
inline constexpr char fallbackFlag[] = ":/resources/common/images/Flags/UN@2x.png";

// The main window's side menu, each row's icon and the one it shows while chosen.
inline constexpr char serversIcon[] = ":/resources/common/images/ic_menu_main@2x.png";
inline constexpr char settingsIcon[] = ":/resources/common/images/ic_menu_settings@2x.png";
inline constexpr char aboutIcon[] = ":/resources/common/images/ic_menu_about@2x.png";
inline constexpr char profileIcon[] = ":/resources/common/images/ic_menu_profile@2x.png";
inline constexpr char helpIcon[] = ":/resources/common/images/ic_menu_help@2x.png";
inline constexpr char logOutIcon[] = ":/resources/common/images/ic_menu_logout@2x.png";
inline constexpr char serversActiveIcon[] = ":/resources/common/images/ic_menu_main_active@2x.png";
inline constexpr char settingsActiveIcon[] = ":/resources/common/images/ic_menu_settings_active@2x.png";
inline constexpr char aboutActiveIcon[] = ":/resources/common/images/ic_menu_about_active@2x.png";
inline constexpr char profileActiveIcon[] = ":/resources/common/images/ic_menu_profile_active@2x.png";
inline constexpr char helpActiveIcon[] = ":/resources/common/images/ic_menu copy 11@2x.png";
inline constexpr char logOutActiveIcon[] = ":/resources/common/images/ic_menu_logout_active@2x.png";

} // namespace harbolink::resources
