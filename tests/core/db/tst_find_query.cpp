// The editor's MongoDB find syntax: which texts are find queries; their collection, filter,
// projection, cursor methods; what they send; and the failures that name where reading stopped.
#include "core/db/mongo/filter_values.h"
#include "core/db/mongo/find_query.h"
#include "core/error.h"

#include <QtTest>

using corvane::FindRequest;
using corvane::Json;
using corvane::parse_find_query;
using corvane::read_find_request;

// Checks two readers of the same editor text: parse_find_query() cuts it into pieces and keeps
// them as written, while read_find_request() turns the pieces into JSON for the request. Qt Test
// runs a slot once per row of the table built by its namesake ending in _data, so column names and
// types must match the QFETCH lines. Failures come in two kinds: a text not recognised as a find
// query gives an empty optional and one fixed message, while a recognised query that cannot be
// read throws an error saying why. The slots share no state.
class TstFindQuery : public QObject
{
    Q_OBJECT

private slots:
    // Rows pair an editor text with the pieces parse_find_query() must cut from it. The expected
    // filter is the user's own spelling, single quotes and line breaks included, because nothing
    // is converted to JSON at this stage.
    void reads_find_queries_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("collection");
        QTest::addColumn<QString>("filter");
        // Qt Test checks each value against the column's type, hence the qint64(...) around the
        // numbers below: a bare 100 would be an int and would not fit this column. Plain string
        // literals are stored as QString.
        QTest::addColumn<qint64>("limit");

        // The documented examples.
        QTest::newRow("empty filter, limit") << "db.users.find({}).limit(100)"
                                             << "users"
                                             << "{}" << qint64(100);
        QTest::newRow("filter and limit") << R"(db.users.find({"age": 30}).limit(5))"
                                          << "users"
                                          << R"({"age": 30})" << qint64(5);
        // Without a limit method the limit is 100, so a plain find never asks for the whole
        // collection.
        QTest::newRow("no limit part") << R"(db.users.find({"age": 30}))"
                                       << "users"
                                       << R"({"age": 30})" << qint64(100);
        // Only the fixed words db and find ignore letter case. The collection keeps its capital,
        // "Users", since MongoDB tells collection names apart by case.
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
        QTest::newRow("leading zeros") << "db.c.find().limit(007)"
                                       << "c"
                                       << "{}" << qint64(7);
        // The number has 23 digits, while the largest qint64, 9223372036854775807, has 19. The
        // result stops at that maximum instead of wrapping round to a small or negative limit or
        // failing the query.
        QTest::newRow("limit beyond 64 bits saturates")
            << "db.c.find().limit(99999999999999999999999)"
            << "c"
            << "{}" << std::numeric_limits<qint64>::max();
        QTest::newRow("multi-line filter")
            << "db.users.find({\n  \"a\": 1,\n  \"b\": [1, 2]\n}).limit(3)"
            << "users"
            << "{\n  \"a\": 1,\n  \"b\": [1, 2]\n}" << qint64(3);
        // Blanks, tabs and line breaks around the argument are dropped; those inside the braces
        // stay, as the row above shows.
        QTest::newRow("filter trimmed") << "db.c.find(  \n\t{\"a\": 1}  \n)"
                                        << "c"
                                        << R"({"a": 1})" << qint64(100);
        // An argument of blanks only counts as no argument, so the filter is "{}" and not an empty
        // text, which would not be a document.
        QTest::newRow("blank filter is {}") << "db.c.find( \n )"
                                            << "c"
                                            << "{}" << qint64(100);
        QTest::newRow("text before ignored") << "// users\nuse shop; db.users.find({})"
                                             << "users"
                                             << "{}" << qint64(100);
        // The head needs no word boundary before it: the "db" at the end of "mydb" is enough to
        // start a query.
        QTest::newRow("db inside a longer word") << "mydb.users.find({})"
                                                 << "users"
                                                 << "{}" << qint64(100);
        // The line break does not join the statements. Reading stops after .limit(1), so the
        // second find changes neither the collection nor the limit.
        QTest::newRow("several finds: the first, up to its cursor methods")
            << "db.a.find({}).limit(1)\ndb.b.find({}).limit(2)"
            << "a"
            << "{}" << qint64(1);
        // The note after the chain has parentheses of its own. Taking the last ")" of the text as
        // the end of the call would pull the note into the query.
        QTest::newRow("limit part not last: filter ends at last limit part")
            << "db.a.find({'x': 1}).limit(4) // then (note)"
            << "a"
            << "{'x': 1}" << qint64(4);
        // Repeated methods overwrite one another from left to right: 5 is set first, then 6
        // replaces it.
        QTest::newRow("stacked limit parts: the last one counts")
            << "db.a.find({}).limit(5).limit(6)"
            << "a"
            << "{}" << qint64(6);
        QTest::newRow("parenthesis inside the filter") << "db.a.find({'re': '(x)'}).limit(2)"
                                                       << "a"
                                                       << "{'re': '(x)'}" << qint64(2);
        QTest::newRow("space before .limit") << "db.a.find({}) .limit(5)"
                                             << "a"
                                             << "{}" << qint64(5);
        QTest::newRow("chain over lines") << "db.a.find({'k': 1})\n  .limit(5)\n"
                                          << "a"
                                          << "{'k': 1}" << qint64(5);
        // Both kinds of quote hide a parenthesis. Counting the ")" in the first text would end the
        // call inside the array, and counting the "(" in the second would leave it open past
        // .limit(3).
        QTest::newRow("parenthesis in a text after a bracket")
            << "db.a.find({'re': [')', \"(\"]}).limit(3)"
            << "a"
            << "{'re': [')', \"(\"]}" << qint64(3);
        // The text holds it\'), where the backslash keeps the quote from ending it. The ")" after
        // that quote therefore still belongs to the text and must not close find().
        QTest::newRow("escaped quote in a text") << "db.a.find({'q': 'it\\')'}).limit(3)"
                                                 << "a"
                                                 << "{'q': 'it\\')'}" << qint64(3);
        QTest::newRow("pretty changes nothing") << "db.a.find({}).pretty()"
                                                << "a"
                                                << "{}" << qint64(100);
        QTest::newRow("underscore and hyphen") << "db.order_items-2024.find()"
                                               << "order_items-2024"
                                               << "{}" << qint64(100);
        QTest::newRow("Cyrillic") << "db.Пользователи.find({})"
                                  << "Пользователи"
                                  << "{}" << qint64(100);
        QTest::newRow("CJK") << "db.用户.find({}).limit(1)"
                             << "用户"
                             << "{}" << qint64(1);
        // Each of these letters takes two QChars, a surrogate pair. Testing a name one QChar at a
        // time would see halves that are no letters and refuse it.
        QTest::newRow("letters outside the BMP") << "db.\U00020000\U00020001.find()"
                                                 << "\U00020000\U00020001"
                                                 << "{}" << qint64(100);
        // The second character is a vowel sign, which Unicode classes as a mark and not as a
        // letter, so a name check for letters and digits alone would fail here.
        QTest::newRow("Devanagari with vowel signs") << "db.नाम.find()"
                                                     << "नाम"
                                                     << "{}" << qint64(100);
        // Digits of other scripts are fine in a name. A limit is stricter:
        // unreadable_queries_fail_data() has a row where such a digit is refused.
        QTest::newRow("Arabic-Indic digits") << "db.t\u0661\u0662.find()"
                                             << "t\u0661\u0662"
                                             << "{}" << qint64(100);
        // "a.b" is no valid name here, so the first head is passed over and the search goes on to
        // db.c. With no later head the text is refused, as refuses_other_texts_data() shows.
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
        // QVERIFY leaves the slot when it fails, so the lines below never read an empty optional.
        QVERIFY(query.has_value());
        QCOMPARE(query->collection, collection);
        QCOMPARE(query->filter, filter);
        QCOMPARE(query->limit, limit);
    }

    // Rows for the second argument of find() and for the methods chained after it. An absent
    // projection or sort is an empty text and an absent skip is 0.
    void reads_cursor_methods_and_projection_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("projection");
        QTest::addColumn<QString>("sort");
        QTest::addColumn<qint64>("skip");
        QTest::addColumn<qint64>("limit");
        QTest::newRow("sort after the filter") << R"(db.users.find({"age": 30}).sort({"name": 1}))"
                                               << R"({"age": 30})"
                                               << ""
                                               << R"({"name": 1})" << qint64(0) << qint64(100);
        // Each method fills its own field, so the written order does not matter: limit 5, the sort
        // and skip 10 all arrive although skip comes last.
        QTest::newRow("all three, any order") << "db.u.find({}).limit(5).sort({a: -1}).skip(10)"
                                              << "{}"
                                              << ""
                                              << "{a: -1}" << qint64(10) << qint64(5);
        QTest::newRow("skip then limit, upper case") << "db.u.find().SKIP(2).Limit(3)"
                                                     << "{}"
                                                     << ""
                                                     << "" << qint64(2) << qint64(3);
        QTest::newRow("projection") << "db.u.find({age: 30}, {name: 1, _id: 0})"
                                    << "{age: 30}"
                                    << "{name: 1, _id: 0}"
                                    << "" << qint64(0) << qint64(100);
        // Only a comma outside every bracket separates arguments. The three commas inside the
        // filter leave it whole, the next one starts the projection, and the one before ")" adds
        // no third argument. The filter comes back unchanged although (3, 4) is not JSON, since
        // the pieces are cut but not parsed.
        QTest::newRow("projection with commas inside, trailing comma")
            << "db.u.find({a: [1, 2], b: (3, 4)}, {a: 1},).limit(1)"
            << "{a: [1, 2], b: (3, 4)}"
            << "{a: 1}"
            << "" << qint64(0) << qint64(1);
        QTest::newRow("the last sort counts") << "db.u.find().sort({a: 1}).sort({b: 1})"
                                              << "{}"
                                              << ""
                                              << "{b: 1}" << qint64(0) << qint64(100);
        // Blanks may stand around the dots and before the parenthesis of a cursor method. The head
        // is stricter: "find (" with a blank is refused in refuses_other_texts_data().
        QTest::newRow("blanks inside the calls") << "db.u.find( {} ) . sort ( {a: 1} ) .skip( 4 )"
                                                 << "{}"
                                                 << ""
                                                 << "{a: 1}" << qint64(4) << qint64(100);
    }

    void reads_cursor_methods_and_projection()
    {
        QFETCH(QString, text);
        QFETCH(QString, filter);
        QFETCH(QString, projection);
        QFETCH(QString, sort);
        QFETCH(qint64, skip);
        QFETCH(qint64, limit);
        const auto query = parse_find_query(text);
        QVERIFY(query.has_value());
        QCOMPARE(query->filter, filter);
        QCOMPARE(query->projection, projection);
        QCOMPARE(query->sort, sort);
        QCOMPARE(query->skip, skip);
        QCOMPARE(query->limit, limit);
    }

    void reads_requests_data()
    {
        QTest::addColumn<QString>("text");
        // The expected values are compact JSON as dump() writes it. They are wrapped in QByteArray
        // because a bare literal would be stored as QString and not match the column.
        QTest::addColumn<QByteArray>("filter"); // JSON
        QTest::addColumn<QByteArray>("projection");
        QTest::addColumn<QByteArray>("sort");
        // A part the query does not give stays a JSON null, here the projection, so it can be told
        // from an empty document.
        QTest::newRow("JSON") << R"(db.u.find({"age": 30}).sort({"name": 1}))"
                              << QByteArray(R"({"age":30})") << QByteArray("null")
                              << QByteArray(R"({"name":1})");
        // Shell spellings become plain JSON: unquoted keys gain quotes and False becomes false.
        // Members keep their written order; sorted by key, "$or" would come first.
        QTest::newRow("relaxed words and shell keys")
            << "db.u.find({'active': true, n: null, $or: [{a: False}]}, {name: 1, _id: 0})"
            << QByteArray(R"({"active":true,"n":null,"$or":[{"a":false}]})")
            << QByteArray(R"({"name":1,"_id":0})") << QByteArray("null");
        // Both forms of the call, with a number and with a quoted number, end as ordinary JSON
        // integers, sign included.
        QTest::newRow("NumberLong")
            << "db.u.find({n: NumberLong(5), m: NumberLong(\"-7\")})"
            << QByteArray(R"({"n":5,"m":-7})") << QByteArray("null") << QByteArray("null");
    }

    void reads_requests()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, filter);
        QFETCH(QByteArray, projection);
        QFETCH(QByteArray, sort);
        const FindRequest request = read_find_request(text);
        // Comparing the dumped text checks member order and number form as well as values.
        QCOMPARE(QByteArray::fromStdString(request.filter.dump()), filter);
        QCOMPARE(QByteArray::fromStdString(request.options.projection.dump()), projection);
        QCOMPARE(QByteArray::fromStdString(request.options.sort.dump()), sort);
    }

    // Shell regular expression literals: a member's value becomes the $regex document, a "/"
    // inside a text stays text, brackets and quotes inside the literal end nothing.
    void reads_regular_expressions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("filter"); // JSON
        QTest::addColumn<qint64>("limit");
        QTest::newRow("with a flag")
            << "db.u.find({name: /^ab/i})"
            << QByteArray(R"({"name":{"$regex":"^ab","$options":"i"}})") << qint64(100);
        QTest::newRow("without flags") << "db.u.find({name: /^ab/})"
                                       << QByteArray(R"({"name":{"$regex":"^ab"}})") << qint64(100);
        // The flags xsmi come out sorted as imsx, the alphabetical order BSON asks for in regular
        // expression options.
        QTest::newRow("flags in BSON's order")
            << "db.u.find({a: /x/xsmi})" << QByteArray(R"({"a":{"$regex":"x","$options":"imsx"}})")
            << qint64(100);
        // The backslash is needed only to keep the slash from ending the literal, so it is
        // dropped: ^\/usr\/bin becomes ^/usr/bin.
        QTest::newRow("escaped slash")
            << "db.u.find({p: /^\\/usr\\/bin/})" << QByteArray(R"({"p":{"$regex":"^/usr/bin"}})")
            << qint64(100);
        // After C++ unescaping the literal is /\d+\.x\\/. The last two backslashes are one escaped
        // backslash, so the slash after them does close the literal. The pattern keeps all its
        // backslashes, and JSON then doubles each, which gives the long run in the expected text.
        QTest::newRow("other escapes kept")
            << "db.u.find({p: /\\d+\\.x\\\\/})"
            << QByteArray("{\"p\":{\"$regex\":\"\\\\d+\\\\.x\\\\\\\\\"}}") << qint64(100);
        // Inside [...] a slash does not end the literal, so the pattern is [/)]x. The limit of 3
        // shows that the ")" in the class did not close find() either, as the chain after it was
        // still read.
        QTest::newRow("slash and parenthesis in a class")
            << "db.u.find({p: /[/)]x/}).limit(3)" << QByteArray("{\"p\":{\"$regex\":\"[/)]x\"}}")
            << qint64(3);
        QTest::newRow("parenthesis, brace and quote inside")
            << "db.u.find({p: /it\x27s (a)}/m})"
            << QByteArray("{\"p\":{\"$regex\":\"it's (a)}\",\"$options\":\"m\"}}") << qint64(100);
        QTest::newRow("slash in a text is no regex")
            << "db.u.find({path: '/usr/bin', q: \"a/b/\"})"
            << QByteArray(R"({"path":"/usr/bin","q":"a/b/"})") << qint64(100);
        // What counts is the nearest container. The first literal lies somewhere within an array,
        // but it is the value of member a, so it becomes a $regex document and not a BSON regular
        // expression.
        QTest::newRow("inside $or and beside other members")
            << "db.u.find({$or: [{a: /x/}, {b: 1}], c: /y$/s})"
            << QByteArray(
                   R"({"$or":[{"a":{"$regex":"x"}},{"b":1}],"c":{"$regex":"y$","$options":"s"}})")
            << qint64(100);
        // A literal is recognised as a value even when a line break and blanks separate it from
        // its colon.
        QTest::newRow("on a line of its own")
            << "db.u.find({\n  a:\n    /x/i\n})"
            << QByteArray(R"({"a":{"$regex":"x","$options":"i"}})") << qint64(100);
    }
    void reads_regular_expressions()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, filter);
        QFETCH(qint64, limit);
        const FindRequest request = read_find_request(text);
        QCOMPARE(QByteArray::fromStdString(request.filter.dump()), filter);
        // The limit shows where the literal was taken to end: had it swallowed the rest of the
        // call, the chained limit would be lost.
        QCOMPARE(request.options.limit, limit);
        QVERIFY(!request.count);
    }

    // Inside an array ($in, $nin, $all) a document would be compared as a document: there the
    // literal is a BSON regular expression.
    void regular_expressions_in_arrays()
    {
        // Mixes two literals with a plain text, so the elements must be told apart one by one
        // within the same array.
        const FindRequest request = read_find_request("db.u.find({t: {$in: [/^a/mi, 'b', /c/]}})");
        const Json &in = request.filter["t"]["$in"];
        // Checked before the elements are read: a failure leaves the slot, so the indexes 0 to 2
        // below are within the array.
        QCOMPARE(in.size(), std::size_t(3));
        const auto first = corvane::regex_of(in[0]);
        QVERIFY(first);
        QCOMPARE(first->pattern, std::string("^a"));
        // The flags were written mi, so the sorting also applies to this form of the expression.
        QCOMPARE(first->options, std::string("im"));
        QCOMPARE(in[1], Json("b"));
        const auto third = corvane::regex_of(in[2]);
        QVERIFY(third);
        QCOMPARE(third->pattern, std::string("c"));
        // With no flags the options are an empty text.
        QCOMPARE(third->options, std::string());
    }

    // Rows for the three ways to ask for a count: count() at the end of a find chain, count() on
    // the collection and countDocuments().
    void reads_counts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("collection");
        QTest::addColumn<QByteArray>("filter");
        QTest::newRow("cursor count") << "db.users.find({age: 30}).count()"
                                      << "users" << QByteArray(R"({"age":30})");
        // Other cursor methods may stand before count(). The reverse order is an error, see the
        // rows on what follows a count among the unreadable queries.
        QTest::newRow("count after limit and skip") << "db.users.find({}).limit(5).skip(2).count()"
                                                    << "users" << QByteArray("{}");
        QTest::newRow("countDocuments with a regex")
            << "db.users.countDocuments({name: /^ab/i})"
            << "users" << QByteArray(R"({"name":{"$regex":"^ab","$options":"i"}})");
        // A missing filter becomes an empty document, which matches all documents, and not a JSON
        // null.
        QTest::newRow("countDocuments without a filter") << "db.users.countDocuments()"
                                                         << "users" << QByteArray("{}");
        QTest::newRow("count with a filter") << "db.users.count({a: 1})"
                                             << "users" << QByteArray(R"({"a":1})");
        QTest::newRow("any letter case") << "DB.Users.COUNTDOCUMENTS({})"
                                         << "Users" << QByteArray("{}");
        QTest::newRow("trailing comma") << "db.users.countDocuments({a: 1},)"
                                        << "users" << QByteArray(R"({"a":1})");
    }
    void reads_counts()
    {
        QFETCH(QString, text);
        QFETCH(QString, collection);
        QFETCH(QByteArray, filter);
        const FindRequest request = read_find_request(text);
        // The count flag is what sets these requests apart from a find with the same collection
        // and filter, which leaves it false.
        QVERIFY(request.count);
        QCOMPARE(request.collection, collection);
        QCOMPARE(QByteArray::fromStdString(request.filter.dump()), filter);
    }

    // A find query that cannot be read fails, naming where reading stopped in the editor text,
    // instead of running with less than the user wrote.
    void unreadable_queries_fail_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        // Columns start at 1 and count from the start of the editor's line, not of the filter:
        // "db.u.find(" takes 10, "{'age': " takes 11 to 18, so tru begins at 19.
        QTest::newRow("filter read by neither reading")
            << "db.u.find({'age': tru})"
            << "The filter of the find query cannot be read: reading stopped at line 1, column 19 "
               "(an unknown word)";
        QTest::newRow("position on a later line of the editor")
            << "// people\ndb.u.find({\n  'a': 1\n  'b': 2})"
            << "reading stopped at line 4, column 3 (expected \",\" or \"}\")";
        // The head and the closing parenthesis are in order, so this counts as a find query and
        // gets an error about its filter, not the message for unsupported texts.
        QTest::newRow("garbage filter") << "db.u.find(status = 'open')"
                                        << "The filter of the find query cannot be read";
        // The position falls on the "}" where the value was expected. The message names the sort,
        // so the user knows which argument to mend.
        QTest::newRow("sort unreadable") << "db.u.find({}).sort({name: })"
                                         << "The sort of the find query cannot be read: reading "
                                            "stopped at line 1, column 27";
        QTest::newRow("projection unreadable") << "db.u.find({}, {a 1})"
                                               << "The projection of the find query cannot be read";
        // Column 26 is the opening quote of the argument, not the start of the word ObjectId at
        // 17.
        QTest::newRow("bad ObjectId") << "db.u.find({_id: ObjectId('12')})"
                                      << "column 26 (ObjectId needs 24 hexadecimal digits)";
        QTest::newRow("bad ISODate") << "db.u.find({d: ISODate('yesterday')})"
                                     << "ISODate needs an ISO 8601 date";
        // An empty limit() fails instead of falling back to 100. Column 21 is the ")" found where
        // a digit should be.
        QTest::newRow("limit without digits") << "db.a.find({}).limit()"
                                              << "column 21 (limit() takes a count of digits)";
        // The argument is a digit to Unicode but not an ASCII one, and only 0 to 9 count here.
        QTest::newRow("non-ASCII digits are no limit") << "db.a.find({}).limit(\u0665)"
                                                       << "limit() takes a count of digits";
        QTest::newRow("negative skip") << "db.a.find({}).skip(-1)"
                                       << "skip() takes a count of digits";
        // Unlike pretty(), which changes nothing and is accepted, an unknown method is refused by
        // name, since skipping it could give a result the user did not ask for.
        QTest::newRow("other cursor method") << "db.a.find({}).toArray()"
                                             << "the cursor method toArray() is not supported";
        // For a literal that never closes, the position is its opening slash, column 15, and not
        // the end of the text.
        QTest::newRow("regex never closed") << "db.a.find({p: /ab)"
                                            << "column 15 (a regular expression without its "
                                               "closing \"/\")";
        // A line break ends the search for the closing slash, so the one on the next line does not
        // count.
        QTest::newRow("regex ends at the line's end") << "db.a.find({p: /ab\n/})"
                                                      << "a regular expression without its closing";
        QTest::newRow("regex flag MongoDB lacks") << "db.a.find({p: /ab/g})"
                                                  << "column 19 (a regular expression flag other "
                                                     "than i, m, s and x)";
        QTest::newRow("regex flag twice") << "db.a.find({p: /ab/ii})"
                                          << "a regular expression flag given twice";
        QTest::newRow("empty regex") << "db.a.find({p: //})"
                                     << "column 15 (an empty regular expression)";
        QTest::newRow("count takes nothing") << "db.a.find({}).count(true)"
                                             << "count() takes nothing";
        QTest::newRow("nothing after the count") << "db.a.find({}).count().limit(1)"
                                                 << "nothing may follow the count";
        QTest::newRow("nothing after countDocuments") << "db.a.countDocuments({}).limit(1)"
                                                      << "nothing may follow the count";
        // Dropping the second argument would count without the limit the user wrote, so the query
        // fails instead.
        QTest::newRow("countDocuments takes a filter only") << "db.a.countDocuments({}, {limit: 1})"
                                                            << "countDocuments() takes a filter";
        QTest::newRow("third argument") << "db.a.find({}, {}, {x: 1})"
                                        << "find() takes a filter and a projection";
        // Brackets must close in pairs: the ")" at column 18 meets an open "{" and is reported
        // there, instead of being taken as the end of find().
        QTest::newRow("wrong closing bracket")
            << "db.a.find({'x': 1)"
            << "line 1, column 18 (\")\" where \"}\" was expected)";
        QTest::newRow("quote never closed") << "db.a.find({'x': 'a)"
                                            << "column 17 (a text without its closing quote)";
        // Builds 201 nested arrays, one more than the permitted 200, with each bracket closed so
        // that depth is the only thing wrong.
        QTest::newRow("deeper than 200 levels")
            << "db.a.find(" + QString(201, u'[') + QString(201, u']') + ")"
            << "nesting deeper than 200 levels";
    }

    void unreadable_queries_fail()
    {
        QFETCH(QString, text);
        QFETCH(QString, message);
        try {
            read_find_request(text);
            // Reached only if nothing was thrown; it records the failure and leaves the slot.
            QFAIL("the query was read");
        } catch (const corvane::Error &error) {
            // The expected message is only a part of the real one, so a row can check just the
            // position or just the reason. The full text is printed on failure.
            QVERIFY2(QString::fromStdString(error.what()).contains(message), error.what());
            // A query that was recognised but not understood must not be reported as an
            // unsupported kind of text, which would hide the position from the user.
            QVERIFY(!QString::fromStdString(error.what()).contains("Unsupported"));
        }
    }

    // Texts that have no usable head of the form db.name.find( with a ")" somewhere after it.
    // These are turned down as a whole, without a position.
    void refuses_other_texts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("distinct") << "db.users.distinct('name')";
        QTest::newRow("collection with a full stop") << "db.app.users.find({})";
        // No ")" follows the head, so this is not taken as a find query. A text such as
        // db.a.find({p: /ab) does have one, if only inside the open literal, and fails with a
        // position instead.
        QTest::newRow("no closing parenthesis") << "db.users.find({";
        // A ")" before the head does not count as the closing one, so searching the whole text for
        // it would be wrong.
        QTest::newRow("closing parenthesis only before the find") << ") db.users.find(";
        QTest::newRow("empty collection") << "db..find({})";
        QTest::newRow("space in name") << "db.my users.find({})";
        QTest::newRow("dollar in name") << "db.a$b.find({})";
        QTest::newRow("space before parenthesis") << "db.users.find ({})";
        // The word find must be followed directly by "(", otherwise findOne would be run as a
        // find.
        QTest::newRow("findOne") << "db.users.findOne({})";
        QTest::newRow("SQL") << "SELECT * FROM users";
        QTest::newRow("empty") << "";
    }

    void refuses_other_texts()
    {
        QFETCH(QString, text);
        const auto query = parse_find_query(text);
        // When the check passes the query is empty, so the message must test it before reading the
        // collection. On failure it shows which name was wrongly accepted.
        QVERIFY2(!query.has_value(), qPrintable(query ? query->collection : QString()));
        try {
            read_find_request(text);
            QFAIL("the text was read as a find query");
        } catch (const corvane::Error &error) {
            // Compared in full, unlike the messages of unreadable queries, because all these texts
            // get the same fixed message.
            QCOMPARE(QByteArray(error.what()),
                     QByteArray(corvane::UNSUPPORTED_MONGO_QUERY_MESSAGE));
        }
    }
};

// Runs the slots with a core application only, so no display is needed. The moc file is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TstFindQuery)
#include "tst_find_query.moc"
