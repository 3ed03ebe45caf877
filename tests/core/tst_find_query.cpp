// The editor's MongoDB find syntax: which texts are find queries, and their collection, filter
// text and limit.
#include "core/db/find_query.h"

#include <QtTest>

using corvane::parse_find_query;

// Runs texts through parse_find_query, which gives a collection, a filter and a limit, or no value
// when the text is no find query. One table lists texts that must be read with their three parts,
// the other texts that must be refused. The rows together fix how the parser searches: the first
// usable head, db.name.find(, starts the query, and the filter reaches to the last limit part or,
// without one, to the last closing parenthesis. The filter is taken as text, so it may turn out
// not to be valid JSON.
class TstFindQuery : public QObject
{
    Q_OBJECT

private slots:
    void reads_find_queries_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("collection");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<qint64>("limit");

        // The documented examples.
        QTest::newRow("empty filter, limit") << "db.users.find({}).limit(100)"
                                             << "users"
                                             << "{}" << qint64(100);
        QTest::newRow("filter and limit") << R"(db.users.find({"age": 30}).limit(5))"
                                          << "users"
                                          << R"({"age": 30})" << qint64(5);
        // Without a limit part the limit is 100.
        QTest::newRow("no limit part") << R"(db.users.find({"age": 30}))"
                                       << "users"
                                       << R"({"age": 30})" << qint64(100);
        // Letter case is ignored in db and find, but the collection keeps its own: Users, not
        // users.
        QTest::newRow("letter case") << "DB.Users.Find()"
                                     << "Users"
                                     << "{}" << qint64(100);
        QTest::newRow("text after ignored") << "db.orders.find({'status': 'open'}).limit(20);"
                                            << "orders"
                                            << "{'status': 'open'}" << qint64(20);

        // Edges.
        QTest::newRow("limit 0") << "db.users.find({}).limit(0)"
                                 << "users"
                                 << "{}" << qint64(0);
        QTest::newRow("LIMIT upper case") << "db.c.find({}).LiMiT(7)"
                                          << "c"
                                          << "{}" << qint64(7);
        // Read as decimal, zeros dropped; a leading zero does not mean octal.
        QTest::newRow("leading zeros") << "db.c.find().limit(007)"
                                       << "c"
                                       << "{}" << qint64(7);
        // A number too large for qint64 still counts as a limit part and gives the largest value,
        // instead of failing or wrapping round.
        QTest::newRow("limit beyond 64 bits saturates")
            << "db.c.find().limit(99999999999999999999999)"
            << "c"
            << "{}" << std::numeric_limits<qint64>::max();
        QTest::newRow("multi-line filter")
            << "db.users.find({\n  \"a\": 1,\n  \"b\": [1, 2]\n}).limit(3)"
            << "users"
            << "{\n  \"a\": 1,\n  \"b\": [1, 2]\n}" << qint64(3);
        // Only the white space around the filter goes; what lies inside is kept, as the multi-line
        // row shows.
        QTest::newRow("filter trimmed") << "db.c.find(  \n\t{\"a\": 1}  \n)"
                                        << "c"
                                        << R"({"a": 1})" << qint64(100);
        QTest::newRow("blank filter is {}") << "db.c.find( \n )"
                                            << "c"
                                            << "{}" << qint64(100);
        QTest::newRow("text before ignored") << "// users\nuse shop; db.users.find({})"
                                             << "users"
                                             << "{}" << qint64(100);
        // The head needs no word boundary before it, so the db at the end of mydb starts one.
        QTest::newRow("db inside a longer word") << "mydb.users.find({})"
                                                 << "users"
                                                 << "{}" << qint64(100);
        // The head is that of db.a, but the limit part is the last one, .limit(2). All that lies
        // between becomes the filter, including the first limit and the second head.
        QTest::newRow("several finds: first head, last parenthesis")
            << "db.a.find({}).limit(1)\ndb.b.find({}).limit(2)"
            << "a"
            << "{}).limit(1)\ndb.b.find({}" << qint64(2);
        // The last parenthesis of the text closes (note), yet the filter ends at the one directly
        // before .limit(4): a limit part wins over a later parenthesis.
        QTest::newRow("limit part not last: filter ends at last limit part")
            << "db.a.find({'x': 1}).limit(4) // then (note)"
            << "a"
            << "{'x': 1}" << qint64(4);
        // Only .limit(6) is cut off; the earlier part stays in the filter, without its closing
        // parenthesis.
        QTest::newRow("stacked limit parts: the last one counts")
            << "db.a.find({}).limit(5).limit(6)"
            << "a"
            << "{}).limit(5" << qint64(6);
        QTest::newRow("parenthesis inside the filter") << "db.a.find({'re': '(x)'}).limit(2)"
                                                       << "a"
                                                       << "{'re': '(x)'}" << qint64(2);
        // A limit part must follow the closing parenthesis directly. Here it does not, so the
        // filter runs to the last parenthesis, that of .limit(5), and the limit stays 100.
        QTest::newRow("space before .limit: not a limit part") << "db.a.find({}) .limit(5)"
                                                               << "a"
                                                               << "{}) .limit(5" << qint64(100);
        QTest::newRow("limit without digits: not a limit part") << "db.a.find({}).limit()"
                                                                << "a"
                                                                << "{}).limit(" << qint64(100);
        // U+0665 is a digit in Unicode, but a limit takes only 0 to 9. Collection names are wider
        // and do accept such digits, as a row further down shows.
        QTest::newRow("non-ASCII digits are no limit") << "db.a.find({}).limit(\u0665)"
                                                       << "a"
                                                       << "{}).limit(\u0665" << qint64(100);
        QTest::newRow("underscore and hyphen") << "db.order_items-2024.find()"
                                               << "order_items-2024"
                                               << "{}" << qint64(100);
        QTest::newRow("Cyrillic") << "db.Пользователи.find({})"
                                  << "Пользователи"
                                  << "{}" << qint64(100);
        QTest::newRow("CJK") << "db.用户.find({}).limit(1)"
                             << "用户"
                             << "{}" << qint64(1);
        // Each of these letters takes two UTF-16 units in a QString, so a check unit by unit would
        // see surrogates, not letters.
        QTest::newRow("letters outside the BMP") << "db.\U00020000\U00020001.find()"
                                                 << "\U00020000\U00020001"
                                                 << "{}" << qint64(100);
        // The vowel sign is a combining mark, not a letter, so names must allow marks as well.
        QTest::newRow("Devanagari with vowel signs") << "db.नाम.find()"
                                                     << "नाम"
                                                     << "{}" << qint64(100);
        QTest::newRow("Arabic-Indic digits") << "db.t\u0661\u0662.find()"
                                             << "t\u0661\u0662"
                                             << "{}" << qint64(100);
        // db.a is followed by .b and not by .find(, so it is no head and the search goes on to
        // db.c.
        QTest::newRow("full stop in name: a later head is taken")
            << "db.a.b.find({}) ; db.c.find({'k': 1})"
            << "c"
            << "{'k': 1}" << qint64(100);
    }

    void reads_find_queries()
    {
        QFETCH(QString, text);
        QFETCH(QString, collection);
        QFETCH(QString, filter);
        QFETCH(qint64, limit);
        const auto query = parse_find_query(text);
        // Must come before the comparisons, which read through the optional; QVERIFY leaves the
        // function when there is no value.
        QVERIFY(query.has_value());
        QCOMPARE(query->collection, collection);
        QCOMPARE(query->filter, filter);
        QCOMPARE(query->limit, limit);
    }

    void refuses_other_texts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("count") << "db.users.count()";
        QTest::newRow("collection with a full stop") << "db.app.users.find({})";
        QTest::newRow("no closing parenthesis") << "db.users.find({";
        // A closing parenthesis counts only after the head; the one here stands before it.
        QTest::newRow("closing parenthesis only before the find") << ") db.users.find(";
        QTest::newRow("empty collection") << "db..find({})";
        QTest::newRow("space in name") << "db.my users.find({})";
        QTest::newRow("dollar in name") << "db.a$b.find({})";
        // The parenthesis must follow find directly, which also rules out findOne in the next row.
        QTest::newRow("space before parenthesis") << "db.users.find ({})";
        QTest::newRow("findOne") << "db.users.findOne({})";
        QTest::newRow("SQL") << "SELECT * FROM users";
        QTest::newRow("empty") << "";
    }

    void refuses_other_texts()
    {
        QFETCH(QString, text);
        const auto query = parse_find_query(text);
        // On failure the message names the collection that was wrongly found; the condition avoids
        // reading it from an empty result.
        QVERIFY2(!query.has_value(), qPrintable(query ? query->collection : QString()));
    }
};

QTEST_GUILESS_MAIN(TstFindQuery)
#include "tst_find_query.moc"
