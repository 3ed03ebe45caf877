// The database explorer view keeps the window answering while its work runs on the view's
// worker, and a running statement can be cancelled: against the harness's PostgreSQL and
// MariaDB, with a stopped server, a silent one, and a tab closed mid-statement.
#include "core/db/sql/mysql_session.h"
#include "core/db/sql/postgres_session.h"
#include "core/db/work/db_connection.h"
#include "integration/db/db_viewer_fixture.h"
#include "plugins/postgres_plugin.h"
#include "ui/db/db_viewer.h"
#include "ui/editor/code_editor.h"
#include "ui/main_window.h"
#include "ui/ui_fixture.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <csignal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// Runs the event loop until `done` holds; false when it does not within a generous while.
template <typename Done> bool wait_until(Done done)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > 60000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

// Like wait_until, one pass of the event loop at a time: what `done` looks for is seen in the
// pass that brings it, before the next one changes it again.
template <typename Done> void step_until(Done done)
{
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < 60000) {
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
}

// A listener on 127.0.0.1 that never accepts: the kernel completes each connection, and the
// client then waits for a server that never speaks.
class SilentServer
{
public:
    SilentServer()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::listen(fd_, 4) != 0
            || ::getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
    }
    ~SilentServer()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int port() const { return port_; }
    // A client has connected (and waits).
    bool has_client() const
    {
        pollfd entry{fd_, POLLIN, 0};
        return ::poll(&entry, 1, 0) == 1;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

} // namespace

class TstDbWorker : public QObject
{
    Q_OBJECT

private:
    DbServers s_;

    QStringList server_sql(const QString &engine, const QString &sql) const
    {
        return engine == "PostgreSQL" ? psql(s_, sql) : mariadb(s_, "USE corvane_test; " + sql);
    }

    // The statement of the view's session is running on the server (sleeping).
    bool sleeping(const QString &engine) const
    {
        if (engine == "PostgreSQL")
            return pg_sessions(s_, "wait_event = 'PgSleep'") == 1;
        return mariadb(s_, "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE "
                           "STATE = 'User sleep'")
                   .value(0)
               == "1";
    }

    static QString sleeping_insert(const QString &engine)
    {
        return engine == "PostgreSQL" ? "INSERT INTO w_rows SELECT 1 FROM pg_sleep(60)"
                                      : "INSERT INTO w_rows SELECT SLEEP(60)";
    }

private slots:
    void initTestCase()
    {
        CORVANE_REQUIRE_DB_SERVERS(s_);
        for (const char *engine : {"PostgreSQL", "MySQL"})
            server_sql(engine, "DROP TABLE IF EXISTS w_rows; CREATE TABLE w_rows (v int)");
        psql(s_, "DROP DATABASE IF EXISTS w_other");
        psql(s_, "CREATE DATABASE w_other");
        mariadb(s_, "CREATE DATABASE IF NOT EXISTS w_other");
    }

    void init()
    {
        for (const char *engine : {"PostgreSQL", "MySQL"})
            server_sql(engine, "DELETE FROM w_rows");
    }

    void engines_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::newRow("PostgreSQL") << "PostgreSQL";
        QTest::newRow("MySQL") << "MySQL";
    }

    // While a statement runs the window answers (another widget takes typing), Execute has
    // become "Cancel", and Ctrl+Enter or a second execute start nothing; Cancel reaches the
    // server, which stops the statement, and nothing of it is committed.
    void cancel_reaches_the_server_data() { engines_data(); }
    void cancel_reaches_the_server()
    {
        QFETCH(QString, engine);
        BoxRecorder boxes;
        auto view = open_view(s_.record(engine, "corvane_test"));
        QVERIFY(view && view->current_conn);
        view->show();
        QLineEdit elsewhere;
        elsewhere.show();

        view->query_edit->setPlainText(sleeping_insert(engine));
        view->execute_query();
        QVERIFY(view->work_running());
        QCOMPARE(view->exec_btn->text(), QStringLiteral("Cancel"));
        QVERIFY(!view->db_selector->isEnabled() && !view->export_btn->isEnabled());
        QVERIFY(wait_until([&] { return sleeping(engine); }));
        QTest::keyClicks(&elsewhere, "typed meanwhile");
        QCOMPARE(elsewhere.text(), QStringLiteral("typed meanwhile"));
        QTest::keyClick(view->query_edit, Qt::Key_Return, Qt::ControlModifier);
        view->execute_query();
        QVERIFY(view->status_line->text().startsWith("Running query"));

        view->exec_btn->click(); // Cancel
        QVERIFY(settle(*view));
        QCOMPARE(table_lines(*view), QStringList({"Info", "Query cancelled."}));
        QCOMPARE(boxes.texts(), QStringList());
        QVERIFY2(view->status_line->text().startsWith("Query cancelled after "),
                 qPrintable(view->status_line->text()));
        QCOMPARE(view->exec_btn->text(), QStringLiteral("Execute (Ctrl+Enter)"));
        QVERIFY(!sleeping(engine));
        QCOMPARE(server_sql(engine, "SELECT count(*) FROM w_rows"), QStringList{"0"});
        // The connection answered the cancel and stays in use.
        view->query_edit->setPlainText("SELECT count(*) AS n FROM w_rows");
        view->execute_query();
        QVERIFY(settle(*view));
        QCOMPARE(table_lines(*view), QStringList({"n", "0"}));
        QCOMPARE(engine == "PostgreSQL" ? pg_sessions(s_) : mysql_sessions(s_), 1);
    }

    // A server that does not answer (its backend stopped): the connection is given up after a
    // short wait, and the next Execute connects again.
    void cancel_with_the_server_stopped()
    {
        BoxRecorder boxes;
        auto view = open_view(s_.record("PostgreSQL", "corvane_test"));
        QVERIFY(view && view->current_conn);
        const int pid = PQbackendPID(view->current_conn->postgres()->handle());
        view->query_edit->setPlainText("SELECT pg_sleep(60)");
        view->execute_query();
        QVERIFY(wait_until([&] { return sleeping("PostgreSQL"); }));
        QCOMPARE(::kill(pid, SIGSTOP), 0);
        view->cancel_work();
        const bool settled = settle(*view);
        ::kill(pid, SIGCONT);
        QVERIFY(settled);
        QCOMPARE(table_lines(*view), QStringList({"Info", "Query cancelled."}));
        QCOMPARE(boxes.texts(), QStringList());
        QVERIFY2(view->status_line->text().contains("connection was dropped"),
                 qPrintable(view->status_line->text()));
        QVERIFY(!view->current_conn);

        view->query_edit->setPlainText("SELECT 5 AS again");
        view->execute_query();
        QVERIFY(settle(*view));
        QCOMPARE(table_lines(*view), QStringList({"again", "5"}));
        QCOMPARE(boxes.texts(), QStringList());
    }

    // Closing the tab mid-statement returns at once; the statement is cancelled and the
    // session ends on the worker, with no widget touched.
    void closing_mid_statement_data() { engines_data(); }
    void closing_mid_statement()
    {
        QFETCH(QString, engine);
        auto view = open_view(s_.record(engine, "corvane_test"));
        QVERIFY(view && view->current_conn);
        view->query_edit->setPlainText(sleeping_insert(engine));
        view->execute_query();
        QVERIFY(wait_until([&] { return sleeping(engine); }));
        view.reset();
        QVERIFY(wait_until(
            [&] { return (engine == "PostgreSQL" ? pg_sessions(s_) : mysql_sessions(s_)) == 0; }));
        QCOMPARE(server_sql(engine, "SELECT count(*) FROM w_rows"), QStringList{"0"});
    }

    // Closing the tab while a large result is being sorted beside the window: the sort's
    // answer finds no view (ASan reports any use of it), the connection ends with its worker.
    void closing_mid_sort()
    {
        auto view = open_view(s_.record("PostgreSQL", "corvane_test"));
        QVERIFY(view && view->current_conn);
        view->query_edit->setPlainText("SELECT g, md5(g::text) FROM generate_series(1, 300000) g");
        view->execute_query();
        QVERIFY(settle(*view));
        QCOMPARE(shown_text(*view, 0, 1), QString("c4ca4238a0b923820dcc509a6f75849b"));
        view->results_table->cycle_sort(1);
        QVERIFY(view->results_table->ordering());
        // The old order stays on screen meanwhile.
        QCOMPARE(shown_text(*view, 0, 1), QString("c4ca4238a0b923820dcc509a6f75849b"));
        view.reset();
        QTest::qWait(200);
        QVERIFY(wait_until([&] { return pg_sessions(s_) == 0; }));
    }

    // Once the statement is over and its rows are on their way to the table, Cancel is off:
    // the result is shown whole, the connection kept, and nothing says it was cancelled.
    void rows_on_their_way_are_not_cancelled()
    {
        auto view = open_view(s_.record("PostgreSQL", "corvane_test"));
        QVERIFY(view && view->current_conn);
        view->query_edit->setPlainText("SELECT g, md5(g::text) FROM generate_series(1, 300000) g");
        view->execute_query();
        step_until([&] { return !view->work_running() || view->results_table->rowCount() > 0; });
        view->cancel_work();
        QVERIFY2(!view->status_line->text().startsWith("Cancelling"),
                 qPrintable(view->status_line->text()));
        QVERIFY(settle(*view));
        QCOMPARE(view->results_table->rowCount(), 300000);
        QVERIFY2(view->status_line->text().startsWith("300,000 rows in "),
                 qPrintable(view->status_line->text()));
        QVERIFY(view->current_conn);
    }

    // A server that accepts but never answers: connecting is cancelled long before the
    // client's own time-out.
    void connecting_can_be_cancelled()
    {
        BoxRecorder boxes;
        SilentServer silent;
        QVERIFY(silent.port() > 0);
        Json params = s_.record("PostgreSQL", "corvane_test");
        params["port"] = std::to_string(silent.port());
        DbViewerWidget view;
        view.server_params = params;
        view.connect_server();
        QVERIFY(view.work_running());
        QVERIFY(wait_until([&] { return silent.has_client(); }));
        view.cancel_work();
        QVERIFY(!view.work_running());
        QVERIFY2(view.status_line->text().startsWith("Connect cancelled after "),
                 qPrintable(view.status_line->text()));
        QVERIFY(!view.current_conn);
        QCOMPARE(boxes.texts(), QStringList());
    }

    // What the server says besides the result reaches the status line (texts in its tooltip).
    void server_messages_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("PostgreSQL notice") << "PostgreSQL"
                                           << "DO $$BEGIN RAISE NOTICE 'hello notice'; END$$"
                                           << "hello notice";
        QTest::newRow("MySQL warning") << "MySQL"
                                       << "SELECT 1/0 AS x"
                                       << "Division by 0";
    }
    void server_messages()
    {
        QFETCH(QString, engine);
        QFETCH(QString, text);
        QFETCH(QString, message);
        auto view = open_view(s_.record(engine, "corvane_test"));
        view->query_edit->setPlainText(text);
        view->execute_query();
        QVERIFY(settle(*view));
        QVERIFY2(view->status_line->text().contains("1 server message"),
                 qPrintable(view->status_line->text()));
        QVERIFY2(view->status_line->toolTip().contains(message),
                 qPrintable(view->status_line->toolTip()));
    }

    // The status line's summary when the work ends: counts with thousands separators.
    void summaries_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("summary");
        QTest::newRow("rows") << "SELECT g FROM generate_series(1, 1234) g"
                              << "1,234 rows in ";
        QTest::newRow("one row") << "SELECT 1"
                                 << "1 row in ";
        QTest::newRow("affected") << "INSERT INTO w_rows SELECT g FROM generate_series(1, 1500) g"
                                  << "1,500 rows affected in ";
    }
    void summaries()
    {
        QFETCH(QString, text);
        QFETCH(QString, summary);
        auto view = open_view(s_.record("PostgreSQL", "corvane_test"));
        view->query_edit->setPlainText(text);
        view->execute_query();
        QVERIFY(settle(*view));
        QVERIFY2(view->status_line->text().startsWith(summary),
                 qPrintable(view->status_line->text()));
    }

    // Execute runs the selected text when there is a selection.
    void runs_the_selection()
    {
        auto view = open_view(s_.record("PostgreSQL", "corvane_test"));
        view->query_edit->setPlainText("SELECT 1 AS first;\nSELECT 2 AS second;");
        QTextCursor cursor = view->query_edit->textCursor();
        cursor.setPosition(19);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        view->query_edit->setTextCursor(cursor);
        view->execute_query();
        QVERIFY(settle(*view));
        QCOMPARE(table_lines(*view), QStringList({"second", "2"}));
        QVERIFY2(view->status_line->text().startsWith("1 row in "),
                 qPrintable(view->status_line->text()));
    }

    // A lost connection under a view that had one: the next Execute reconnects first, and a
    // failed reconnection is one box, not two.
    void execute_reconnects_a_lost_connection()
    {
        BoxRecorder boxes;
        auto view = open_view(s_.record("PostgreSQL", "corvane_test"));
        QVERIFY(view && view->current_conn);
        Json params = view->server_params;
        view->server_params["port"] = "1"; // nothing listens there
        kill_view_session(s_, "PostgreSQL", *view);
        view->query_edit->setPlainText("SELECT 3 AS n");
        view->execute_query();
        QVERIFY(settle(*view));
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
        QCOMPARE(boxes.boxes[0].title, QStringLiteral("Connection Error"));
        QVERIFY(!view->current_conn);

        // The server is back (the record points to it again): Execute reconnects on its own.
        view->server_params = params;
        view->execute_query();
        QVERIFY(settle(*view));
        QCOMPARE(table_lines(*view), QStringList({"n", "3"}));
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
    }

    // A transaction the user began stays open across executions until their own COMMIT or
    // ROLLBACK; leaving the database asks first, and Cancel keeps the context.
    void user_transaction_stays_open_data() { engines_data(); }
    void user_transaction_stays_open()
    {
        QFETCH(QString, engine);
        BoxRecorder boxes;
        auto view = open_view(s_.record(engine, "corvane_test"));
        QVERIFY(view && view->current_conn);
        QList<OpenTransactionAnswer> answers;
        int asked = 0;
        view->transaction_question = [&](QWidget *) {
            ++asked;
            return answers.takeFirst();
        };
        const auto run = [&](const QString &text) {
            view->query_edit->setPlainText(text);
            view->execute_query();
            return settle(*view);
        };
        QVERIFY(run("BEGIN; INSERT INTO w_rows VALUES (1);"));
        QVERIFY(view->transaction_open());
        QVERIFY2(view->status_line->text().contains("transaction open"),
                 qPrintable(view->status_line->text()));
        QCOMPARE(server_sql(engine, "SELECT count(*) FROM w_rows"), QStringList{"0"});
        QVERIFY(run("INSERT INTO w_rows VALUES (2)"));
        QVERIFY(view->transaction_open());
        QCOMPARE(server_sql(engine, "SELECT count(*) FROM w_rows"), QStringList{"0"});
        QVERIFY(run("ROLLBACK"));
        QVERIFY(!view->transaction_open());
        QCOMPARE(server_sql(engine, "SELECT count(*) FROM w_rows"), QStringList{"0"});

        QVERIFY(run("BEGIN; INSERT INTO w_rows VALUES (3);"));
        answers << OpenTransactionAnswer::Cancel << OpenTransactionAnswer::Commit;
        view->db_selector->setCurrentIndex(view->db_selector->findText("w_other"));
        QVERIFY(settle(*view));
        QCOMPARE(asked, 1);
        QCOMPARE(view->db_selector->currentText(), QStringLiteral("corvane_test"));
        QVERIFY(view->transaction_open());
        view->db_selector->setCurrentIndex(view->db_selector->findText("w_other"));
        QVERIFY(settle(*view));
        QCOMPARE(asked, 2);
        QVERIFY(!view->transaction_open());
        QCOMPARE(view->db_selector->currentText(), QStringLiteral("w_other"));
        QCOMPARE(server_sql(engine, "SELECT count(*) FROM w_rows"), QStringList{"1"});
        QCOMPARE(boxes.texts(), QStringList());
    }

    // Closing the tab with the user's transaction open asks too; Commit is carried out by the
    // worker after the tab is gone.
    void closing_with_an_open_transaction_asks()
    {
        AppFixture app;
        MainWindow window;
        PostgresPlugin plugin;
        const int index = window.tabs->addTab(
            plugin.create_view(s_.record("PostgreSQL", "corvane_test")), "db");
        auto *view = qobject_cast<DbViewerWidget *>(window.tabs->widget(index));
        QVERIFY(view && settle(*view));
        QPointer<QWidget> watch(view);
        OpenTransactionAnswer answer = OpenTransactionAnswer::Cancel;
        view->transaction_question = [&](QWidget *) { return answer; };
        view->query_edit->setPlainText("BEGIN; INSERT INTO w_rows VALUES (4);");
        view->execute_query();
        QVERIFY(settle(*view));
        window.close_tab(index);
        QVERIFY(window.tabs->indexOf(view) >= 0); // cancelled: the tab stays
        answer = OpenTransactionAnswer::Commit;
        window.close_tab(index);
        QTRY_VERIFY_WITH_TIMEOUT(watch.isNull(), WAIT_MS);
        QVERIFY(wait_until(
            [&] { return psql(s_, "SELECT count(*) FROM w_rows") == QStringList{"1"}; }));
        QVERIFY(wait_until([&] { return pg_sessions(s_) == 0; }));
    }
};

QTEST_MAIN(TstDbWorker)
#include "tst_db_worker.moc"
