/*
 * Looks the icon up in the desktop theme by application id and falls back to PNG renderings
 * embedded as resources.
 */
#include "ui/app_icon.h"

namespace corvane {

QIcon builtin_app_icon()
{
    QIcon icon;
    for (const char *size : {"48", "128", "256"})
        icon.addFile(
            QStringLiteral(":/app-icon/%1/org.corvane.Corvane.png").arg(QLatin1String(size)));
    return icon;
}

QIcon app_icon()
{
    return QIcon::fromTheme(QLatin1String(APP_ID), builtin_app_icon());
}

} // namespace corvane
