// The URL's query as parameter rows and back: text kept as typed (escapes, variables, repeated
// keys), structure characters escaped only where they would split an item, and parameters of
// older requests merged into the URL the way the worker would have sent them.
#include "core/http/api_worker.h"
#include "core/http/query_rows.h"

#include <QtTest>

using namespace corvane;

using Rows = std::vector<QueryRow>;
Q_DECLARE_METATYPE(Rows)

namespace {

// "k=v|k2|=v3" as rows: '|' separates rows, the last '=' key from value.
Rows rows_of(const QString &text)
{
    Rows rows;
    for (const QString &item : text.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
        const qsizetype eq = item.lastIndexOf(QLatin1Char('='));
        rows.push_back(eq < 0 ? QueryRow{item, QString()}
                              : QueryRow{item.left(eq), item.mid(eq + 1)});
    }
    return rows;
}

// Writes the '=' even for an empty value, so a row given to rows_of as "b" appears here as "b=".
QString text_of(const Rows &rows)
{
    QStringList out;
    for (const QueryRow &row : rows)
        out << row.key + QLatin1Char('=') + row.value;
    return out.join(QLatin1Char('|'));
}

} // namespace

// query_rows() reads a URL's query into rows and with_query_rows() writes rows back in place of
// the query; they are tested apart, then against each other. with_appended_params() adds to the
// query instead, and is measured against full_url().
class TstQueryRows : public QObject
{
    Q_OBJECT

private slots:
    void url_to_rows_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("rows"); // as text_of writes them
        QTest::newRow("no query") << "https://h.test/p"
                                  << "";
        QTest::newRow("bare question mark") << "https://h.test/p?"
                                            << "";
        QTest::newRow("typing a=1&b") << "https://h.test/p?a=1&b"
                                      << "a=1|b=";
        // Neighbouring and trailing separators make no rows, while "b=" does, since it has a key.
        QTest::newRow("empty items skipped") << "https://h.test/p?a=1&&b=&"
                                             << "a=1|b=";
        // Nothing is decoded: %20, %2F and the plus sign reach the row as typed.
        QTest::newRow("escapes as typed") << "https://h.test/p?q=a%20b&x=%2F+1"
                                          << "q=a%20b|x=%2F+1";
        QTest::newRow("repeated key kept twice") << "https://h.test/p?a=1&a=2"
                                                 << "a=1|a=2";
        // The fragment starts at the first '#', so a '?' or '&' behind it belongs to no query.
        QTest::newRow("fragment not query") << "https://h.test/p?a=1#top?b=2&c"
                                            << "a=1";
        QTest::newRow("question mark in fragment") << "https://h.test/p#x?y=1"
                                                   << "";
        QTest::newRow("variables untouched") << "{{base}}/p?key={{token}}&{{name}}=v"
                                             << "key={{token}}|{{name}}=v";
        QTest::newRow("value holds =") << "https://h.test/?a=b=c"
                                       << "a=b=c";
        QTest::newRow("value without key") << "https://h.test/?=v"
                                           << "=v";
        // The first '?' opens the query, and any later one is part of the text.
        QTest::newRow("later ? is part of the query") << "https://h.test/?a=?b"
                                                      << "a=?b";
        QTest::newRow("non-ASCII") << "https://h.test/?q=caf\u00e9"
                                   << "q=caf\u00e9";
        // The space and tab behind the URL are not taken into the last value.
        QTest::newRow("white space after the URL") << "  https://h.test/?q=1 \t"
                                                   << "q=1";
    }
    void url_to_rows()
    {
        QFETCH(QString, url);
        QFETCH(QString, rows);
        QCOMPARE(text_of(query_rows(url)), rows);
    }

    void rows_to_url_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("rows");
        QTest::addColumn<QString>("expected");
        // A row with an empty value is written as the bare key, without '='.
        QTest::newRow("adds the query") << "https://h.test/p"
                                        << "a=1|b"
                                        << "https://h.test/p?a=1&b";
        QTest::newRow("replaces the query, keeps the fragment") << "https://h.test/p?old=1&x#frag"
                                                                << "x=2"
                                                                << "https://h.test/p?x=2#frag";
        // Without rows the question mark goes too, but the fragment stays.
        QTest::newRow("no rows drops the ?") << "https://h.test/p?a=1#f"
                                             << ""
                                             << "https://h.test/p#f";
        QTest::newRow("empty rows left out") << "https://h.test/p?a=1"
                                             << "=|a=2|="
                                             << "https://h.test/p?a=2";
        // Characters that would end the item early are escaped: '=' in the key becomes %3D, and
        // '&' and '#' in the value become %26 and %23.
        QTest::newRow("structure escaped") << "https://h.test/p"
                                           << "k=1=a&b#c"
                                           << "https://h.test/p?k%3D1=a%26b%23c";
        // Spaces, variables and even %zz, which is no valid escape, do not split an item and so
        // stay as typed.
        QTest::newRow("escapes and variables as typed") << "{{base}}/p"
                                                        << "q=%20 {{v}}|{{k}}=%zz"
                                                        << "{{base}}/p?q=%20 {{v}}&{{k}}=%zz";
        QTest::newRow("repeated keys in order") << "https://h.test/p?z=0"
                                                << "a=1|a=2|b=3"
                                                << "https://h.test/p?a=1&a=2&b=3";
        QTest::newRow("no path") << "https://h.test"
                                 << "a=1"
                                 << "https://h.test?a=1";
        // The query goes right behind the URL, inside the surrounding white space, which is kept
        // on both sides.
        QTest::newRow("before white space after the URL") << "  https://h.test/p "
                                                          << "a=1"
                                                          << "  https://h.test/p?a=1 ";
        QTest::newRow("? in fragment is not the query") << "https://h.test/p#x?y"
                                                        << "a=1"
                                                        << "https://h.test/p?a=1#x?y";
    }
    void rows_to_url()
    {
        QFETCH(QString, url);
        QFETCH(QString, rows);
        QFETCH(QString, expected);
        const QString written = with_query_rows(url, rows_of(rows));
        QCOMPARE(written, expected);
        // What was written reads back as the rows that were not empty, escapes included.
        Rows kept;
        // Rows with neither key nor value are left out of the URL, so they must be left out of the
        // expectation as well; a row with just one of the two counts.
        for (const QueryRow &row : rows_of(rows))
            if (!row.key.isEmpty() || !row.value.isEmpty())
                kept.push_back(row);
        const Rows back = query_rows(written);
        // The sizes must agree before the loop indexes both lists.
        QCOMPARE(back.size(), kept.size());
        for (std::size_t i = 0; i < kept.size(); ++i) {
            // Both sides are decoded because the writer may have escaped structure characters: the
            // key "k=1" reads back as "k%3D1", and both decode to "k=1".
            QCOMPARE(QUrl::fromPercentEncoding(back[i].key.toUtf8()),
                     QUrl::fromPercentEncoding(kept[i].key.toUtf8()));
            QCOMPARE(QUrl::fromPercentEncoding(back[i].value.toUtf8()),
                     QUrl::fromPercentEncoding(kept[i].value.toUtf8()));
        }
    }

    // A URL typed in its usual form comes back unchanged from its own rows, so a table edit
    // that changes nothing never rewrites what the user typed.
    void round_trip_keeps_typed_url_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("plain") << "https://h.test/p?a=1&b=2";
        // The flag has no '=' and comes back without one. A key typed as "verbose=" gives the same
        // row, so it would lose its '=', which is why that form is not among these URLs.
        QTest::newRow("flag and escapes") << "https://h.test/p?verbose&q=a%20b%2B#f";
        QTest::newRow("variables") << "{{base}}/x?t={{token}}&{{k}}={{v}}";
        QTest::newRow("no query") << "https://h.test/p#f";
    }
    void round_trip_keeps_typed_url()
    {
        QFETCH(QString, url);
        QCOMPARE(with_query_rows(url, query_rows(url)), url);
    }

    // Parameters kept apart from the URL (older saved requests) join the query exactly as the
    // request worker appends them.
    void appended_params_match_worker_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("new query") << "https://h.test/p"
                                   << "q"
                                   << "a b&c";
        QTest::newRow("after existing") << "https://h.test/p?x=1"
                                        << "k"
                                        << "caf\u00e9/+";
        // The query already ends in a separator, and the key holds an '=' that must not be taken
        // for the one before the value.
        QTest::newRow("after trailing &") << "https://h.test/p?x=1&"
                                          << "k=1"
                                          << "v#w";
        // The value is plain text that happens to look like an escape, so its percent sign has to
        // be treated the same on both paths.
        QTest::newRow("after bare ?") << "https://h.test/p?"
                                      << "k"
                                      << "%41";
        // Appending behind the spaces would leave them in the middle of the URL, where trimming no
        // longer removes them.
        QTest::newRow("before trailing space") << "https://h.test/p?x=1  "
                                               << "k"
                                               << "v";
    }
    void appended_params_match_worker()
    {
        QFETCH(QString, url);
        QFETCH(QString, key);
        QFETCH(QString, value);
        const TextMap params{{key, value}};
        // Sent trimmed, as the tab sends every URL.
        QCOMPARE(full_url(with_appended_params(url, params).trimmed(), {}),
                 full_url(url.trimmed(), params));
    }

    void appended_params_keep_variables()
    {
        // Text around variables is encoded as form data, a space as '+' and '&' as %26, while the
        // braces stay so that the names can still be resolved. An empty value keeps its '=',
        // unlike in with_query_rows(), and the fragment stays last.
        QCOMPARE(with_appended_params(QStringLiteral("{{base}}/p?x=1#f"),
                                      {{QStringLiteral("k {{n}}"), QStringLiteral("{{v}}&")},
                                       {QStringLiteral("a"), QString()}}),
                 QStringLiteral("{{base}}/p?x=1&k+{{n}}={{v}}%26&a=#f"));
        // Without parameters the URL comes back as it was, with no stray question mark.
        QCOMPARE(with_appended_params(QStringLiteral("https://h.test/"), {}),
                 QStringLiteral("https://h.test/"));
    }
};

QTEST_GUILESS_MAIN(TstQueryRows)
#include "tst_query_rows.moc"
