// last_statement_word(): the first word of a text's last statement, with strings, quoted
// names, comments and dollar-quoted bodies skipped.
#include "core/db/sql/sql_statements.h"

#include <QTest>

using namespace corvane;

// Each row gives an engine name, a text and the upper-case word expected from its last statement.
// The engine matters because quoting, escapes and comments differ between PostgreSQL and MySQL.
// Most rows hide a semicolon or keyword where a plain split would pick the wrong word.
class TstSqlStatements : public QObject
{
    Q_OBJECT

private slots:
    void last_statement_word_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("word");
        const QString pg = "PostgreSQL", my = "MySQL";
        QTest::newRow("begin then insert") << pg << "BEGIN; INSERT INTO t VALUES (1);"
                                           << "INSERT";
        QTest::newRow("lower case, after a statement") << pg << "select 1; begin"
                                                       << "BEGIN";
        QTest::newRow("begin work") << pg << "Begin Work"
                                    << "BEGIN";
        QTest::newRow("start transaction") << my << "START TRANSACTION; UPDATE t SET a = 1"
                                           << "UPDATE";
        QTest::newRow("after comments") << pg << "-- note\n/* a /* nested */ b */ COMMIT"
                                        << "COMMIT";
        QTest::newRow("mysql hash comment") << my << "# x\nBEGIN"
                                            << "BEGIN";
        QTest::newRow("in a literal") << pg << "INSERT INTO t VALUES ('; COMMIT')"
                                      << "INSERT";
        QTest::newRow("in a literal after ;") << pg << "SELECT ';BEGIN'"
                                              << "SELECT";
        QTest::newRow("in a function body")
            << pg << "CREATE FUNCTION f() RETURNS void AS $body$ BEGIN END; $body$ LANGUAGE plpgsql"
            << "CREATE";
        // Splitting at the semicolon inside the $$ body would give END.
        QTest::newRow("do block") << pg << "DO $$BEGIN PERFORM 1; END$$"
                                  << "DO";
        // The SQL holds one backslash, E'\';'; COMMIT. The escaped quote keeps the literal open
        // past the first semicolon, and the second one ends the statement.
        QTest::newRow("escape string") << pg << "SELECT E'\\';'; COMMIT"
                                       << "COMMIT";
        QTest::newRow("escape string hiding a statement") << pg << "SELECT E'\\'; COMMIT'"
                                                          << "SELECT";
        // Without the E prefix the backslash is an ordinary character, so the next quote closes
        // the literal and COMMIT starts a new statement.
        QTest::newRow("plain string keeps backslashes") << pg << "SELECT '\\'; COMMIT"
                                                        << "COMMIT";
        // A comment alone after the semicolon is no statement, so the word before it stands.
        QTest::newRow("comment after the last") << pg << "commit; -- ROLLBACK"
                                                << "COMMIT";
        QTest::newRow("quoted name") << my << "SELECT `;COMMIT` FROM t"
                                     << "SELECT";
        // In MySQL a plain string takes backslash escapes too, so the literal runs on to the quote
        // after "s;".
        QTest::newRow("backslash escape") << my << "SELECT 'it\\'s;'; ROLLBACK"
                                          << "ROLLBACK";
        // Empty statements yield an empty word.
        QTest::newRow("empty") << pg << "  ;; "
                               << "";
    }
    void last_statement_word()
    {
        QFETCH(QString, engine);
        QFETCH(QString, text);
        QFETCH(QString, word);
        // Below, the namespace qualifier is needed: inside this class the plain name means the
        // test slot.
        const std::string utf8 = text.toStdString();
        QCOMPARE(QString::fromStdString(
                     corvane::last_statement_word(utf8, parse_db_engine(engine.toStdString()))),
                 word);
    }
};

QTEST_GUILESS_MAIN(TstSqlStatements)
#include "tst_sql_statements.moc"
