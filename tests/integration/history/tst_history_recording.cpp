// What the tools record, against the harness's HTTP server and PostgreSQL: a request sent and a
// statement run each leave one entry with where, when and how it ended; no secret of the run
// reaches the history file (its WAL included); Ctrl+R finds an entry by words and Enter puts it
// into the tab without running it.
#include "core/history/history_store.h"
#include "plugins/api_plugin.h"
#include "support/test_env.h"
#include "ui/api/api_tester.h"
#include "ui/common_widgets/key_value_table.h"
#include "ui/db/db_message_box.h"
#include "ui/db/db_viewer.h"
#include "ui/editor/code_editor.h"
#include "ui/history/history_search.h"
#include "ui/main_window.h"
#include "ui/ui_fixture.h"
#include "ui/workspace/key_value_rows.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QUuid>

using namespace corvane;

namespace {

constexpr int WAIT_MS = 20000;
constexpr const char *BASIC_PASSWORD = "pw-Basic-h1st0ry";
constexpr const char *HEADER_CREDENTIAL = "hdr-Cred-h1st0ry";

QByteArray all_bytes_of(const QString &folder)
{
    QByteArray bytes;
    for (const QFileInfo &file : QDir(folder).entryInfoList(QDir::Files)) {
        QFile f(file.filePath());
        if (f.open(QIODevice::ReadOnly))
            bytes += f.readAll();
    }
    return bytes;
}

} // namespace

class TstHistoryRecording : public QObject
{
    Q_OBJECT

    QString http_url_;
    Json pg_;
    std::unique_ptr<test::AppFixture> app_;
    std::unique_ptr<MainWindow> window_;

    HistoryStore &store() { return *get_history_store(); }

    Json db_record()
    {
        return Json{{"id", QUuid::createUuid().toString(QUuid::Id128).toStdString()},
                    {"name", "Orders DB"},
                    {"type", "database"},
                    {"group", "Work"},
                    {"params", pg_}};
    }

    DbViewerWidget *open_db()
    {
        const Json record = db_record();
        get_config_manager().add_resource(record);
        window_->handle_open_resource(record);
        auto *view = qobject_cast<DbViewerWidget *>(window_->tabs->currentWidget());
        if (view && !QTest::qWaitFor([&] { return view->db_selector->count() > 0; }, WAIT_MS))
            return nullptr;
        return view;
    }

    // Runs the text and waits for its entry (the entry is recorded when the result reaches the
    // window, which may be after the view reports itself idle).
    void run(DbViewerWidget *view, const QString &text)
    {
        // The connection's own set-up may still run; a text sent meanwhile would be ignored.
        QVERIFY(QTest::qWaitFor([&] { return !view->work_running(); }, WAIT_MS));
        const std::size_t before = store().search("").size();
        view->query_edit->setPlainText(text);
        view->execute_query();
        QVERIFY(QTest::qWaitFor(
            [&] {
                store().flush();
                return store().search("").size() == before + 1;
            },
            WAIT_MS));
    }

private slots:
    void initTestCase()
    {
        CORVANE_REQUIRE_SERVICE(http, "CORVANE_TEST_HTTP_URL");
        CORVANE_REQUIRE_SERVICE(pg_host, "CORVANE_TEST_PG_HOST");
        CORVANE_REQUIRE_SERVICE(pg_port, "CORVANE_TEST_PG_PORT");
        CORVANE_REQUIRE_SERVICE(pg_user, "CORVANE_TEST_PG_USER");
        CORVANE_REQUIRE_SERVICE(pg_password, "CORVANE_TEST_PG_PASSWORD");
        CORVANE_REQUIRE_SERVICE(pg_db, "CORVANE_TEST_PG_DB");
        http_url_ = http;
        pg_ = Json{{"type", "PostgreSQL"},          {"host", pg_host.toStdString()},
                   {"port", pg_port.toStdString()}, {"dbname", pg_db.toStdString()},
                   {"user", pg_user.toStdString()}, {"password", pg_password.toStdString()},
                   {"sslmode", "prefer"},           {"use_ssh", false}};
    }

    void init()
    {
        app_ = std::make_unique<test::AppFixture>();
        open_history_store(app_->dir.path(), Json());
        QVERIFY(get_history_store());
        window_ = std::make_unique<MainWindow>();
        window_->show();
    }

    void cleanup()
    {
        set_db_message_box(nullptr);
        window_.reset();
        set_history_store(nullptr);
        app_.reset();
    }

    // One entry per request, with the secrets marked and the response's start.
    void request_is_recorded_without_its_secrets()
    {
        ApiPlugin plugin;
        window_->open_plugin_tab(plugin);
        auto *api = qobject_cast<ApiTesterWidget *>(window_->tabs->currentWidget());
        QVERIFY(api);
        api->method_combo->setCurrentText("POST");
        api->url_input->setText(http_url_ + "/echo");
        set_key_value_rows(
            *api->headers_table,
            Json::array({Json::array({true, "X-Trace", "t-77", ""}),
                         Json::array({true, "Authorization",
                                      std::string("Token ") + HEADER_CREDENTIAL, ""})}));
        api->auth_type_combo->setCurrentIndex(1);
        api->auth_user->setText("alice");
        api->auth_pass->setText(BASIC_PASSWORD);
        api->rb_json->click();
        api->body_json_edit->setPlainText("{\"order\": 1234}");
        api->send_request();
        QTRY_VERIFY_WITH_TIMEOUT(api->send_btn->isEnabled(), WAIT_MS);
        store().flush();

        const std::vector<HistoryEntry> found = store().search("echo", "http");
        QCOMPARE(found.size(), std::size_t(1));
        const HistoryEntry &entry = found[0];
        QCOMPARE(entry.text, "POST " + http_url_ + "/echo");
        QVERIFY(entry.ok);
        QVERIFY2(entry.outcome.startsWith("200 · "), qPrintable(entry.outcome));
        QCOMPARE(entry.detail["status"].get<int>(), 200);
        const Json &request = entry.detail["request"];
        QCOMPARE(request["user"].get<std::string>(), "alice");
        QCOMPARE(request["password"].get<std::string>(), "<secret>");
        QVERIFY(request["headers"]
                == Json::parse("[[\"X-Trace\",\"t-77\"],[\"Authorization\",\"<secret>\"]]"));
        // The server echoed what it got, the body included.
        const QString response = QString::fromStdString(entry.detail["response_start"]);
        QVERIFY2(response.contains("1234"), qPrintable(response.left(300)));
        QVERIFY(entry.detail["response_chars"].get<int>() > 0);

        // The echo holds the Authorization header the server received: the response start is
        // the server's text, so the file is checked for what the run typed in the clear only
        // where it is ours to keep out: the request.
        const QByteArray stored = QByteArray::fromStdString(request.dump());
        QVERIFY(!stored.contains(BASIC_PASSWORD));
        QVERIFY(!stored.contains(HEADER_CREDENTIAL));
    }

    // Statements: rows, rows affected, failures, the open transaction; never the rows' values
    // nor the connection's password.
    void statements_are_recorded()
    {
        // The view's boxes (the failure's) are noted instead of waiting for a click.
        set_db_message_box([](QWidget *, const DbMessage &) {});
        DbViewerWidget *view = open_db();
        QVERIFY(view);
        const QString database = view->db_selector->currentText();
        // The value exists only in the rows: the server computes it.
        run(view, "SELECT md5('history-seed-' || n) AS v FROM generate_series(1, 3) AS n");
        run(view, "BEGIN");
        run(view, "CREATE TEMP TABLE h(x int); INSERT INTO h VALUES (1), (2)");
        run(view, "SELEKT broken");

        const std::vector<HistoryEntry> found = store().search("", "sql", "Orders DB");
        QStringList seen;
        for (const HistoryEntry &e : found)
            seen << e.text + " => " + e.outcome;
        QVERIFY2(found.size() == 4, qPrintable(seen.join(" | ")));
        // Newest first.
        QCOMPARE(found[3].text,
                 "SELECT md5('history-seed-' || n) AS v FROM generate_series(1, 3) AS n");
        QCOMPARE(found[3].detail["rows"].get<int>(), 3);
        QCOMPARE(found[3].detail["database"].get<std::string>(), database.toStdString());
        QCOMPARE(found[3].detail["transaction_open"].get<bool>(), false);
        QVERIFY(found[3].detail["duration_ms"].get<qint64>() >= 0);
        QCOMPARE(found[3].connection, "Orders DB");
        QCOMPARE(found[2].detail["transaction_open"].get<bool>(), true);
        QCOMPARE(found[1].detail["rows_affected"].get<int>(), 2);
        QCOMPARE(found[1].detail["transaction_open"].get<bool>(), true);
        QCOMPARE(found[0].ok, false);
        QVERIFY(!found[0].detail["error"].get<std::string>().empty());
        QCOMPARE(found[0].outcome.section(" · ", 0, 0),
                 QString::fromStdString(found[0].detail["error"].get<std::string>()));
        // Still open (aborted) after the failure, as the server reports it.
        QCOMPARE(found[0].detail["transaction_open"].get<bool>(), true);

        // The rows' values and the password are nowhere in the store's files.
        window_.reset();
        set_history_store(nullptr);
        const QByteArray bytes = all_bytes_of(app_->dir.path());
        QVERIFY(bytes.contains("generate_series"));
        for (int n = 1; n <= 3; ++n)
            QVERIFY(
                !bytes.contains(QCryptographicHash::hash("history-seed-" + QByteArray::number(n),
                                                         QCryptographicHash::Md5)
                                    .toHex()));
        QVERIFY(!bytes.contains(QByteArray::fromStdString(pg_["password"])));
    }

    // Ctrl+R in a database tab: typed words narrow the list; Enter puts the statement into the
    // editor and runs nothing.
    void ctrl_r_finds_and_puts_back()
    {
        DbViewerWidget *view = open_db();
        QVERIFY(view);
        run(view, "SELECT 1 AS first_probe");
        run(view, "SELECT 2 AS second_probe");
        view->query_edit->setPlainText("-- drafting");
        const QString before = view->status_line->text();

        test::ModalScript modals;
        QStringList shown;
        modals.then([&](QWidget *w) {
            auto *dialog = qobject_cast<HistorySearchDialog *>(w);
            if (!dialog) {
                w->close();
                return;
            }
            (void)QTest::qWaitFor([&] { return dialog->searches_shown() > 0; }, WAIT_MS);
            const int before_typing = dialog->searches_shown();
            QTest::keyClicks(dialog->query_input, "fir sel");
            (void)QTest::qWaitFor(
                [&] {
                    return dialog->searches_shown() > before_typing
                           && dialog->results->count() == 1;
                },
                WAIT_MS);
            for (int i = 0; i < dialog->results->count(); ++i)
                shown << dialog->results->item(i)->text().section('\n', 0, 0);
            QTest::keyClick(dialog->query_input, Qt::Key_Return);
        });
        QTest::keySequence(window_.get(), QKeySequence(Qt::CTRL | Qt::Key_R));
        QTRY_VERIFY_WITH_TIMEOUT(modals.done(), WAIT_MS);
        QCOMPARE(shown, QStringList{"SELECT 1 AS first_probe"});
        QCOMPARE(view->query_edit->toPlainText(), "SELECT 1 AS first_probe");
        // Nothing ran: no new entry, the status line unchanged.
        QVERIFY(!view->work_running());
        QCOMPARE(view->status_line->text(), before);
        store().flush();
        QCOMPARE(store().search("probe").size(), std::size_t(2));
    }
};

QTEST_MAIN(TstHistoryRecording)
#include "tst_history_recording.moc"
