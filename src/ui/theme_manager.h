// Keeps the chosen theme in the configuration store and applies its style sheet to the whole
// application. One per process, UI thread; built before the application object exists, so
// nothing here needs one until a sheet is actually applied.
//
// Views hear of a theme change through an optional hook: a tab view that wants to recolour
// what it paints itself declares a slot or Q_INVOKABLE method `void update_theme()` (no
// arguments). The main window finds it through the view's QMetaObject (offers_update_theme)
// and calls it on every open tab after each switch; views without it are left alone.
#pragma once

#include "ui/theme.h"

#include <QStringList>

#include <memory>
#include <optional>

class QObject;

namespace corvane {

class ConfigManager;

class ThemeManager
{
public:
    // Takes hold of the process's configuration store (get_config_manager).
    ThemeManager();

    QStringList get_available_themes() const;
    // The stored "theme" value, or "Dark Slate" when absent; not checked against the catalogue
    // (a stored value that is not text reads as an empty name, which no theme has).
    QString get_current_theme_name() const;
    std::optional<Theme> get_theme(const QString &theme_name) const;
    // Applies (when the application object exists) and stores a catalogue theme; ignores any
    // other name.
    void set_theme(const QString &theme_name);
    // The stored theme, or "Dark Slate" when the stored name is unusable; writes it back.
    void apply_startup_theme();

    ConfigManager *config;
};

// The process's theme manager, created on first use.
ThemeManager &get_theme_manager();
// The process's theme manager if one exists, without creating it (null otherwise).
ThemeManager *find_theme_manager();
// Replaces it; tests call this after installing a private configuration store, because the
// manager holds on to the store it was built with.
void set_theme_manager(std::unique_ptr<ThemeManager> manager);

// Whether the object offers the `update_theme()` hook described above, and calling it.
bool offers_update_theme(const QObject *view);
void call_update_theme(QObject *view);

} // namespace corvane
