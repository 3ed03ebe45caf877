// Error::diagnostic(): the step, then where the failure arose as a path below the source root
// and a line number; no folder of the build machine and no C++ signature.
#include "core/db/work/db_connection.h"
#include "core/error.h"

#include <QRegularExpression>
#include <QtTest>

using namespace corvane;

namespace {

// Makes errors with a step, without one and inside core, then checks the lines of their
// diagnostic(). The two functions here record the line they are written on, so that the test can
// expect an exact location.
const int STEP_LINE = __LINE__ + 1;
Error with_step() { return Error("refused", "PostgreSQL client: connect"); }

// The function must stay on the line directly below its constant, which holds __LINE__ + 1; even a
// comment put between them makes the row fail.
const int BARE_LINE = __LINE__ + 1;
Error without_step() { return Error("refused"); }

// An error raised inside core itself, compiled in another folder than this test.
Error from_core()
{
    try {
        DbConnection::open(DbEngine::Unknown, Json::object(), false);
    } catch (const Error &error) {
        return error;
    }
    // Reached only if open() returns normally. This error arises in the test file, so its location
    // fails the core row.
    return Error("DbConnection::open did not fail");
}

} // namespace

Q_DECLARE_METATYPE(std::function<Error()>)

class TstError : public QObject
{
    Q_OBJECT

private slots:
    void diagnostic_data()
    {
        QTest::addColumn<std::function<Error()>>("make");
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("location");
        QTest::newRow("with a step")
            << std::function<Error()>(with_step) << "PostgreSQL client: connect"
            << QStringLiteral("tests/core/tst_error.cpp:%1").arg(STEP_LINE);
        QTest::newRow("without a step") << std::function<Error()>(without_step) << QString()
                                        << QStringLiteral("tests/core/tst_error.cpp:%1")
                                               .arg(BARE_LINE);
        // The location stops at the colon, so edits that move lines in that source file do not
        // break the row.
        QTest::newRow("raised in core") << std::function<Error()>(from_core) << QString()
                                        << "src/core/db/work/db_connection.cpp:";
    }
    void diagnostic()
    {
        QFETCH(std::function<Error()>, make);
        QFETCH(QString, step);
        QFETCH(QString, location);
        const Error error = make();
        const QStringList lines = QString::fromStdString(error.diagnostic()).split('\n');
        // An empty step column accepts whatever step the error carries; the line count below
        // follows from it.
        const QString expected_step = step.isEmpty() ? QString::fromStdString(error.step()) : step;
        QCOMPARE(lines.size(), expected_step.isEmpty() ? 1 : 2);
        if (!expected_step.isEmpty())
            QCOMPARE(lines.front(), expected_step);
        const QString where = lines.back();
        QVERIFY2(where.startsWith(location), qPrintable(where));
        // The path must begin with a lower-case letter or underscore, so one starting with a slash
        // or an upper-case drive letter fails.
        QVERIFY2(QRegularExpression(QStringLiteral("^[a-z_]+(/[a-z0-9_]+)*\\.(cpp|h):[0-9]+$"))
                     .match(where)
                     .hasMatch(),
                 qPrintable(where));
    }
};

QTEST_GUILESS_MAIN(TstError)
#include "tst_error.moc"
