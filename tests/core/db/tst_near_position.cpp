// The place a MariaDB syntax error names ("near '…' at line N") found in the text sent.
#include "core/db/sql/near_position.h"

#include <QtTest>

using namespace corvane;

class TstNearPosition : public QObject
{
    Q_OBJECT

private slots:
    void finds_the_place_data()
    {
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("position"); // -1: none
        const QString syntax = "You have an error in your SQL syntax; check the manual that "
                               "corresponds to your MariaDB server version for the right syntax "
                               "to use near '%1' at line %2";
        QTest::newRow("first line") << "SELECT 1 FORM t" << syntax.arg("FORM t").arg(1) << 9;
        // The same words earlier in the text, but on another line: the line decides.
        QTest::newRow("later line")
            << "SELECT 'FORM x',\n  2 FORM x" << syntax.arg("FORM x").arg(2) << 21;
        QTest::newRow("end of the text") << "SELECT 1 +" << syntax.arg("").arg(1) << 10;
        // Code points, not bytes, before the place.
        QTest::newRow("after non-ASCII")
            << "SELECT 'Zoë€' FORM t" << syntax.arg("FORM t").arg(1) << 14;
        // The server cuts a long quote; its start still finds the place.
        const QString tail = "FORM " + QString(120, u'x');
        QTest::newRow("cut quote") << "SELECT 1 " + tail << syntax.arg(tail.left(80)).arg(1) << 9;
        QTest::newRow("no place named") << "SELECT 1"
                                        << "Unknown column 'x' in 'field list'" << -1;
        QTest::newRow("line beyond the text")
            << "SELECT 1 FORM t" << syntax.arg("FORM t").arg(3) << -1;
        QTest::newRow("quote not in the text") << "SELECT 1" << syntax.arg("FROM y").arg(1) << -1;
        QTest::newRow("a quote inside the quote")
            << "SELECT 1 FORM 'it''s'" << syntax.arg("FORM 'it''s'").arg(1) << 9;
    }
    void finds_the_place()
    {
        QFETCH(QString, sent);
        QFETCH(QString, message);
        QFETCH(int, position);
        const QByteArray text = sent.toUtf8();
        const QByteArray said = message.toUtf8();
        const std::optional<std::size_t> found
            = near_position(std::string_view(text.constData(), std::size_t(text.size())),
                            std::string_view(said.constData(), std::size_t(said.size())));
        QCOMPARE(found ? int(*found) : -1, position);
    }
};

QTEST_GUILESS_MAIN(TstNearPosition)
#include "tst_near_position.moc"
