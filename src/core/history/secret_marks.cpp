/*
 * Recognises credential headers by name and masks the password held inside a URL; neither function
 * keeps any state.
 */
#include "core/history/secret_marks.h"

#include <QUrl>

namespace corvane {

bool is_secret_header(const QString &name)
{
    const QString key = name.trimmed();
    return key.compare(QLatin1String("Authorization"), Qt::CaseInsensitive) == 0
           || key.compare(QLatin1String("Proxy-Authorization"), Qt::CaseInsensitive) == 0;
}

QString url_without_password(const QString &url)
{
    QUrl parsed(url.trimmed(), QUrl::TolerantMode);
    // Returning the input itself keeps it exactly as typed, while toString() could respell it.
    if (!parsed.isValid() || parsed.password().isEmpty())
        return url;
    parsed.setPassword(QString::fromLatin1(SECRET_MARKER));
    return parsed.toString();
}

} // namespace corvane
