// The colour catalogue and the application style-sheet template. Constant data only; any
// thread may read it.
#pragma once

#include <QString>

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace corvane {

// Colour scales: shade key ("50" ... "950") to #rrggbb.
struct Palette
{
    using Scale = std::map<QString, QString>;
    static const Scale SLATE;
    static const Scale ZINC;
    static const Scale CYAN;
    static const Scale EMERALD; // "400" and "500" only
    static const Scale ROSE;    // "400" and "500" only
};

// The 18 named colours of a theme, each #rrggbb.
struct ThemeColors
{
    QString bg_primary;
    QString bg_secondary;
    QString bg_tertiary;
    QString bg_hover;
    QString bg_selection;
    QString text_primary;
    QString text_secondary;
    QString text_muted;
    QString text_accent;
    QString border_light;
    QString border_focus;
    QString btn_primary;
    QString btn_primary_hover;
    QString btn_text;
    QString syntax_keyword;
    QString syntax_string;
    QString syntax_comment;
    QString syntax_number;
};

struct Theme
{
    QString name; // display name and the value stored under "theme"
    ThemeColors colors;
};

extern const Theme DARK_SLATE;
extern const Theme MIDNIGHT_ZINC;
extern const Theme LIGHT_SLATE;

// Name to theme in menu order: "Dark Slate", "Midnight Zinc", "Light Slate".
using ThemeCatalogue = std::vector<std::pair<QString, Theme>>;
extern const ThemeCatalogue AVAILABLE_THEMES;

// The catalogue entry with exactly this name (case-sensitive), if any.
std::optional<Theme> find_theme(const QString &name);

// The application style sheet with {field} placeholders for 14 of the ThemeColors fields.
extern const QString QSS_TEMPLATE;

// QSS_TEMPLATE with every placeholder replaced by the colour of the same-named field.
QString render_qss(const ThemeColors &colors);

} // namespace corvane
