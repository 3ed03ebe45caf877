// Where the test services are (the harness exports them) and what a test does when one is
// missing: fail under CI, skip on a developer's machine without the harness.
#pragma once

#include <QString>
#include <QTest>

namespace corvane::test {

bool running_in_ci();

// The value of a harness variable, or an empty string when it is unset.
QString service_env(const char *name);

// Message for a missing service.
QByteArray missing_service_message(const char *name);

// Python 3 as the independent oracle for JSON layouts; empty when it cannot be found.
QString python3();

} // namespace corvane::test

// Fetches a harness variable into `var`; a missing one fails under CI=true, else skips.
#define CORVANE_REQUIRE_SERVICE(var, name)                                                         \
    const QString var = ::corvane::test::service_env(name);                                        \
    do {                                                                                           \
        if (var.isEmpty()) {                                                                       \
            if (::corvane::test::running_in_ci())                                                  \
                QFAIL(::corvane::test::missing_service_message(name).constData());                 \
            QSKIP(::corvane::test::missing_service_message(name).constData());                     \
        }                                                                                          \
    } while (false)
