#include "ui/theme_manager.h"

#include "core/config/config_manager.h"

#include <QApplication>
#include <QMetaMethod>

namespace corvane {

namespace {

const char *const THEME_KEY = "theme";
const char *const UPDATE_THEME_SIGNATURE = "update_theme()";

std::unique_ptr<ThemeManager> &instance()
{
    static std::unique_ptr<ThemeManager> manager;
    return manager;
}

} // namespace

ThemeManager::ThemeManager()
    : config(&get_config_manager())
{}

QStringList ThemeManager::get_available_themes() const
{
    QStringList names;
    for (const auto &[name, theme] : AVAILABLE_THEMES)
        names << name;
    return names;
}

QString ThemeManager::get_current_theme_name() const
{
    // Only an absent key means the default; a stored null is a value like any other non-text.
    const Json value = config->get(THEME_KEY, DARK_SLATE.name.toStdString());
    if (!value.is_string())
        return QString();
    return QString::fromStdString(value.get<std::string>());
}

std::optional<Theme> ThemeManager::get_theme(const QString &theme_name) const
{
    return find_theme(theme_name);
}

void ThemeManager::set_theme(const QString &theme_name)
{
    const std::optional<Theme> theme = find_theme(theme_name);
    if (!theme)
        return;
    // Before the application object exists there is nothing to style yet; the name is still
    // stored so that the next start picks it up.
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
        app->setStyleSheet(render_qss(theme->colors));
    config->set(THEME_KEY, theme_name.toStdString());
}

void ThemeManager::apply_startup_theme()
{
    QString name = get_current_theme_name();
    if (!find_theme(name))
        name = DARK_SLATE.name;
    set_theme(name);
}

ThemeManager &get_theme_manager()
{
    auto &manager = instance();
    if (!manager)
        manager = std::make_unique<ThemeManager>();
    return *manager;
}

ThemeManager *find_theme_manager()
{
    return instance().get();
}

void set_theme_manager(std::unique_ptr<ThemeManager> manager)
{
    instance() = std::move(manager);
}

bool offers_update_theme(const QObject *view)
{
    return view && view->metaObject()->indexOfMethod(UPDATE_THEME_SIGNATURE) >= 0;
}

void call_update_theme(QObject *view)
{
    if (!offers_update_theme(view))
        return;
    const QMetaObject *meta = view->metaObject();
    meta->method(meta->indexOfMethod(UPDATE_THEME_SIGNATURE)).invoke(view, Qt::DirectConnection);
}

} // namespace corvane
