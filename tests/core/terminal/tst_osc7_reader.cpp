// Osc7Reader: the folder a shell reports with OSC 7, however its output is cut into chunks,
// and what is not a folder report.
#include "core/terminal/osc7_reader.h"

#include <QTest>

using namespace corvane;

// The rows are run through every two-part cut. The last slot checks that the reader recovers after
// a report that is too long.
class TstOsc7Reader : public QObject
{
    Q_OBJECT

private slots:
    void reads_reports_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("folder"); // empty: no report
        // The host, here box, is not part of the folder.
        QTest::newRow("BEL ends it") << "$ \x1b]7;file://box/home/ann\x07$ "
                                     << "/home/ann";
        QTest::newRow("ST ends it") << "\x1b]7;file://box/srv/data\x1b\\"
                                    << "/srv/data";
        QTest::newRow("no host") << "\x1b]7;file:///tmp\x07"
                                 << "/tmp";
        // The escapes stand for UTF-8 bytes, so %C3%A9 has to be joined before decoding: two
        // bytes, one é.
        QTest::newRow("percent-encoded")
            << "\x1b]7;file://box/home/ann/My%20Files/%C3%A9t%C3%A9\x07"
            << "/home/ann/My Files/\u00e9t\u00e9";
        // One call to feed() returns at most one folder, so when two reports arrive together the
        // later one counts.
        QTest::newRow("the last of several") << "\x1b]7;file://b/one\x07x\x1b]7;file://b/two\x07"
                                             << "/two";
        QTest::newRow("the root") << "\x1b]7;file://b/\x07"
                                  << "/";
        QTest::newRow("another scheme") << "\x1b]7;kitty-shell-cwd://b/x\x07"
                                        << "";
        QTest::newRow("not a URL of a path") << "\x1b]7;home/ann\x07"
                                             << "";
        QTest::newRow("a title is no report") << "\x1b]0;file://b/x\x07"
                                              << "";
        // After ESC only a backslash ends the report; `[` starts another sequence and the report
        // is dropped.
        QTest::newRow("cut short by another escape") << "\x1b]7;file://b/x\x1b[0m"
                                                     << "";
        // The ESC that cuts the first report short also opens the second, so it must not be thrown
        // away with it.
        QTest::newRow("an escape that cuts one short, then a whole one")
            << "\x1b]7;file://b/x\x1b]7;file://b/y\x07"
            << "/y";
        QTest::newRow("never ended") << "\x1b]7;file://b/x"
                                     << "";
        QTest::newRow("plain output") << "ls\r\nfile://b/x\r\n"
                                      << "";
    }
    void reads_reports()
    {
        QFETCH(QString, output);
        QFETCH(QString, folder);
        // Whole, and cut at every place into two chunks: the same result.
        for (qsizetype cut = 0; cut <= output.size(); ++cut) {
            Osc7Reader reader;
            std::optional<QString> first = reader.feed(QStringView(output).left(cut));
            std::optional<QString> second = reader.feed(QStringView(output).mid(cut));
            // The later chunk wins. When the cut falls between two reports, the first call gives
            // /one and the second /two; when the second call reports nothing, the first answer
            // stands.
            const std::optional<QString> seen = second ? second : first;
            // No report compares as an empty string, which no real folder can be.
            QCOMPARE(seen.value_or(QString()), folder);
        }
    }

    // A report longer than any folder a shell sends is skipped and costs nothing afterwards.
    void overlong_reports_are_skipped()
    {
        Osc7Reader reader;
        const QString huge = QStringLiteral("\x1b]7;file://b/") + QString(100000, u'a');
        QVERIFY(!reader.feed(huge));
        // The end of the skipped report arrives here. It must close the report without giving a
        // folder made of the tail.
        QVERIFY(!reader.feed(QStringLiteral("tail\x07")));
        // The reader is back to normal after that BEL and reads the next report whole.
        QCOMPARE(reader.feed(QStringLiteral("\x1b]7;file://b/ok\x07")).value_or(QString()),
                 QStringLiteral("/ok"));
    }
};

QTEST_GUILESS_MAIN(TstOsc7Reader)
#include "tst_osc7_reader.moc"
