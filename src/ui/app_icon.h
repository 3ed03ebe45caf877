// The application's icon for windows and the taskbar: the installed icon theme's drawing, or the
// same drawing built into the executable. UI thread (needs the application object).
#pragma once

#include <QIcon>

namespace corvane {

// Also the desktop entry's and AppStream's id, and the desktop file name given to the platform,
// so launchers, window switchers and the running window agree.
inline constexpr char APP_ID[] = "org.corvane.Corvane";

// The icon theme's "org.corvane.Corvane" when a theme provides it (an installed package), so a
// desktop that restyles icons sees its own version; otherwise the built-in sizes.
QIcon app_icon();

// The 48, 128 and 256 pixel renderings compiled into the executable.
QIcon builtin_app_icon();

} // namespace corvane
