/*
 * Looks up environment variables and the executable search path afresh on each call, so nothing is
 * cached between tests.
 */
#include "support/test_env.h"

#include <QStandardPaths>

namespace corvane::test {

bool running_in_ci()
{
    // Only lower-case "true" counts; "1" or "TRUE" does not.
    return qEnvironmentVariable("CI") == QLatin1String("true");
}

QString service_env(const char *name)
{
    return qEnvironmentVariable(name);
}

QByteArray missing_service_message(const char *name)
{
    return QByteArray(name) + " is not set: run the tests through scripts/with-test-services.sh";
}

QString python3()
{
    return QStandardPaths::findExecutable(QStringLiteral("python3"));
}

} // namespace corvane::test
