// locale_environment: LANG and LC_* of the process environment (see the header).
#include "core/ssh/locale_environment.h"

#include <QStringList>

#include <algorithm>

namespace corvane {

EnvironmentList locale_environment(const QProcessEnvironment &environment)
{
    EnvironmentList list;
    for (const QString &name : environment.keys()) {
        if (name != QLatin1String("LANG") && !name.startsWith(QLatin1String("LC_")))
            continue;
        const QString value = environment.value(name);
        if (!value.isEmpty())
            list.emplace_back(name.toUtf8(), value.toUtf8());
    }
    std::sort(list.begin(), list.end());
    return list;
}

} // namespace corvane
