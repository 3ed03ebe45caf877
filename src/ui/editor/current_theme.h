// The colours of the theme that is current right now, for widgets that paint colours themselves
// and keep fallbacks of their own. UI thread.
#pragma once

#include "ui/theme_manager.h"

#include <optional>

namespace corvane {

// Absent when the stored theme name is not in the catalogue; callers use their fallbacks then.
inline std::optional<ThemeColors> current_theme_colors()
{
    const ThemeManager &manager = get_theme_manager();
    if (std::optional<Theme> theme = manager.get_theme(manager.get_current_theme_name()))
        return theme->colors;
    return std::nullopt;
}

} // namespace corvane
