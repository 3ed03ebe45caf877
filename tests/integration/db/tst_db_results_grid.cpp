// The results grid on a fetched PostgreSQL result: sorting, filtering and hiding columns work
// on the rows already there (the server's statement log shows nothing sent meanwhile), and
// the export writes what the grid shows.
#include "integration/db/db_viewer_fixture.h"
#include "ui/db/db_viewer.h"
#include "ui/db/results_model.h"
#include "ui/db/results_view.h"
#include "ui/editor/code_editor.h"
#include "ui/ui_fixture.h"

#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using namespace corvane;
using namespace corvane::test;

namespace {

// The lines of the server's log that record a statement, from byte `from` on.
QStringList logged_statements(const QString &log, qint64 from)
{
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(from))
        return {"<log unreadable>"};
    QStringList statements;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.contains("statement: "))
            statements << QString::fromUtf8(line.mid(line.indexOf("statement: ") + 11));
    return statements;
}

} // namespace

class TstDbResultsGrid : public QObject
{
    Q_OBJECT

private:
    DbServers s_;
    QString log_;

private slots:
    void initTestCase()
    {
        CORVANE_REQUIRE_DB_SERVERS(s_);
        log_ = service_env("CORVANE_TEST_PG_LOG");
        QVERIFY2(QFile::exists(log_), "the harness names no PostgreSQL statement log");
    }

    void sort_filter_and_export_send_no_statement()
    {
        BoxRecorder boxes;
        QTemporaryDir dir;
        auto view = open_view(s_.record("PostgreSQL", "corvane_test"));
        QVERIFY(view && view->current_conn);
        const QString path = dir.filePath("shown.csv");
        QString title;
        view->save_file_dialog
            = [&](QWidget *, const QString &asked, const QString &, const QString &) {
                  title = asked;
                  return path;
              };
        // Large enough to be ordered off the UI thread.
        run(*view, "SELECT g AS id, md5(g::text) AS hash, (g % 7) AS bucket "
                   "FROM generate_series(1, 40000) g");
        ResultsView *grid = view->results_table;
        QCOMPARE(grid->rowCount(), 40000);
        QVERIFY(std::size_t(grid->rowCount()) * 3 >= ResultsView::ORDER_IN_BACKGROUND_FROM);
        const qint64 before = QFile(log_).size();

        grid->cycle_sort(0);
        grid->cycle_sort(0); // descending
        QTRY_VERIFY(!grid->ordering());
        QCOMPARE(shown_text(*view, 0, 0), QStringLiteral("40000"));
        QTest::keyClicks(view->results_filter, "abc");
        QTRY_VERIFY(!grid->ordering());
        grid->horizontalHeader()->hideSection(2);

        // psql's oracle: the rows that hold "abc" in the id or the hash, highest id first.
        const QStringList expected_ids
            = psql(s_, "SELECT g FROM generate_series(1, 40000) g "
                       "WHERE md5(g::text) LIKE '%abc%' OR g::text LIKE '%abc%' ORDER BY g DESC");
        QVERIFY(expected_ids.size() > 100);
        QCOMPARE(grid->rowCount(), expected_ids.size());
        QCOMPARE(view->status_line->text(),
                 QStringLiteral("%1 of 40,000 rows").arg(expected_ids.size()));

        view->export_results();
        QVERIFY(settle(*view));
        QCOMPARE(title, QStringLiteral("Export Results as shown (%1 of 40,000 rows, sorted by "
                                       "id, 2 of 3 columns)")
                            .arg(expected_ids.size()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList records
            = QString::fromUtf8(file.readAll()).split("\r\n", Qt::SkipEmptyParts);
        QCOMPARE(records.first(), QStringLiteral("id,hash"));
        QCOMPARE(records.size(), expected_ids.size() + 1);
        const QStringList hashes = psql(s_, "SELECT g || ',' || md5(g::text) FROM generate_series"
                                            "(1, 40000) g WHERE md5(g::text) LIKE '%abc%' OR "
                                            "g::text LIKE '%abc%' ORDER BY g DESC");
        QCOMPARE(records.mid(1), hashes);

        // A marker through another session: once the log shows it, everything the view sent
        // after the fetch is in the log before it.
        const QString marker = "grid-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
        psql(s_, "SELECT '" + marker + "'");
        QTRY_VERIFY(logged_statements(log_, before).join('\n').contains(marker));
        const QStringList sent = logged_statements(log_, before);
        QStringList others;
        for (const QString &statement : sent)
            if (!statement.contains(marker)
                && !statement.contains("generate_series(1, 40000) g "
                                       "WHERE"))
                others << statement;
        QVERIFY2(others.isEmpty(), qPrintable(others.join('\n')));
    }
};

QTEST_MAIN(TstDbResultsGrid)
#include "tst_db_results_grid.moc"
