// text_opens_transaction(): which texts open a transaction of the user's own.
#include "core/db/sql/sql_statements.h"

#include <QTest>

using namespace corvane;

class TstSqlStatements : public QObject
{
    Q_OBJECT

private slots:
    void opens_transaction_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("opens");
        const QString pg = "PostgreSQL", my = "MySQL";
        QTest::newRow("begin") << pg << "BEGIN; INSERT INTO t VALUES (1);" << true;
        QTest::newRow("lower case, after a statement") << pg << "select 1; begin" << true;
        QTest::newRow("begin work") << pg << "Begin Work" << true;
        QTest::newRow("start transaction") << my << "START TRANSACTION; UPDATE t SET a = 1" << true;
        QTest::newRow("after comments") << pg << "-- note\n/* a /* nested */ b */ BEGIN" << true;
        QTest::newRow("mysql hash comment") << my << "# x\nBEGIN" << true;
        QTest::newRow("plain insert") << pg << "INSERT INTO t VALUES ('BEGIN')" << false;
        QTest::newRow("in a literal after ;") << pg << "SELECT ';BEGIN'" << false;
        QTest::newRow("in a function body")
            << pg << "CREATE FUNCTION f() RETURNS void AS $body$ BEGIN END; $body$ LANGUAGE plpgsql"
            << false;
        QTest::newRow("do block") << pg << "DO $$BEGIN PERFORM 1; END$$" << false;
        QTest::newRow("not at a statement start") << pg << "SELECT begin FROM t" << false;
        QTest::newRow("mariadb anonymous block") << my << "BEGIN NOT ATOMIC SELECT 1; END" << false;
        QTest::newRow("start without transaction") << my << "START SLAVE" << false;
        QTest::newRow("quoted name") << my << "SELECT `;BEGIN` FROM t" << false;
        QTest::newRow("backslash escape") << my << "SELECT 'it\\'s;'; SELECT 2" << false;
        QTest::newRow("commit only") << pg << "COMMIT" << false;
    }
    void opens_transaction()
    {
        QFETCH(QString, engine);
        QFETCH(QString, text);
        QFETCH(bool, opens);
        const std::string utf8 = text.toStdString();
        QCOMPARE(text_opens_transaction(utf8, parse_db_engine(engine.toStdString())), opens);
    }
};

QTEST_GUILESS_MAIN(TstSqlStatements)
#include "tst_sql_statements.moc"
