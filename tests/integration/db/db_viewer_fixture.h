// Shared pieces of the database explorer's integration tests: connection records for the
// harness's servers, independent command-line clients (psql, mariadb) and libmongoc to set up
// and inspect the servers, and a recorder for the view's message boxes.
#pragma once

#include "core/db/sql/mysql_session.h"
#include "core/db/sql/postgres_session.h"
#include "core/db/work/db_connection.h"
#include "core/json.h"
#include "plugins/postgres_plugin.h"
#include "support/ssh_fixture.h"
#include "support/test_env.h"
#include "ui/db/db_message_box.h"
#include "ui/db/db_viewer.h"
#include "ui/editor/code_editor.h"

#include <mongoc/mongoc.h>

#include "ui/db/results_view.h"
#include <QApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::test {

constexpr int WAIT_MS = 20000;

struct DbServers
{
    QString pg_host, pg_port, pg_user, pg_password, pg_db;
    QString my_host, my_port, my_user, my_password, my_db;
    QString mongo_host, mongo_port;
    QString ssh_host, ssh_user, ssh_password, ssh_key, ssh_host_key_pub, ssh_log;

    // The record of a direct connection to the harness's server of `engine`.
    Json record(const QString &engine, const QString &dbname) const
    {
        Json p = Json::object();
        p["type"] = engine.toStdString();
        const bool pg = engine == "PostgreSQL", my = engine == "MySQL";
        p["host"] = (pg ? pg_host : my ? my_host : mongo_host).toStdString();
        p["port"] = (pg ? pg_port : my ? my_port : mongo_port).toStdString();
        p["dbname"] = dbname.toStdString();
        p["user"] = (pg ? pg_user : my ? my_user : QString()).toStdString();
        p["password"] = (pg ? pg_password : my ? my_password : QString()).toStdString();
        p["sslmode"] = "prefer";
        p["use_ssh"] = false;
        return p;
    }

    // The same server through the bastion, named as the bastion sees it ("localhost").
    Json tunnelled(const QString &engine, const QString &dbname, const QString &auth) const
    {
        Json p = record(engine, dbname);
        p["host"] = "localhost";
        p["use_ssh"] = true;
        p["ssh_host"] = ssh_host.toStdString();
        p["ssh_port"] = 22;
        p["ssh_user"] = ssh_user.toStdString();
        p["ssh_pass"] = auth.contains("password") ? ssh_password.toStdString() : "";
        p["ssh_key"] = auth.contains("key") ? ssh_key.toStdString() : "";
        return p;
    }
};

// Fills every member from the harness; returns false (after failing or skipping) when one is
// missing. Call through QVERIFY-free code paths only: the macro may QFAIL/QSKIP.
#define CORVANE_REQUIRE_DB_SERVERS(servers)                                                        \
    do {                                                                                           \
        CORVANE_REQUIRE_SERVICE(pg_host, "CORVANE_TEST_PG_HOST");                                  \
        CORVANE_REQUIRE_SERVICE(my_host, "CORVANE_TEST_MYSQL_HOST");                               \
        CORVANE_REQUIRE_SERVICE(mongo_uri, "CORVANE_TEST_MONGO_URI");                              \
        CORVANE_REQUIRE_SERVICE(ssh_host, "CORVANE_TEST_SSH_HOST");                                \
        auto env = [](const char *name) { return ::corvane::test::service_env(name); };            \
        servers.pg_host = pg_host;                                                                 \
        servers.pg_port = env("CORVANE_TEST_PG_PORT");                                             \
        servers.pg_user = env("CORVANE_TEST_PG_USER");                                             \
        servers.pg_password = env("CORVANE_TEST_PG_PASSWORD");                                     \
        servers.pg_db = env("CORVANE_TEST_PG_DB");                                                 \
        servers.my_host = my_host;                                                                 \
        servers.my_port = env("CORVANE_TEST_MYSQL_PORT");                                          \
        servers.my_user = env("CORVANE_TEST_MYSQL_USER");                                          \
        servers.my_password = env("CORVANE_TEST_MYSQL_PASSWORD");                                  \
        servers.my_db = env("CORVANE_TEST_MYSQL_DB");                                              \
        const QUrl mongo(mongo_uri);                                                               \
        servers.mongo_host = mongo.host();                                                         \
        servers.mongo_port = QString::number(mongo.port(27017));                                   \
        servers.ssh_host = ssh_host;                                                               \
        servers.ssh_user = env("CORVANE_TEST_SSH_USER");                                           \
        servers.ssh_password = env("CORVANE_TEST_SSH_PASSWORD");                                   \
        servers.ssh_key = env("CORVANE_TEST_SSH_KEY");                                             \
        servers.ssh_host_key_pub = env("CORVANE_TEST_SSH_HOST_KEY_PUB");                           \
        servers.ssh_log = env("CORVANE_TEST_SSH_LOG");                                             \
    } while (false)

inline QStringList run_tool(const QString &program, const QStringList &args,
                            const QString &password_var, const QString &password)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(password_var, password);
    process.setProcessEnvironment(env);
    process.start(program, args);
    process.waitForFinished(WAIT_MS);
    if (process.exitCode() != 0)
        qWarning("%s failed: %s", qPrintable(program), process.readAllStandardError().constData());
    return QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// psql as the test role, rows unaligned, one per line.
inline QStringList psql(const DbServers &s, const QString &sql)
{
    return run_tool("psql",
                    {"-h", s.pg_host, "-p", s.pg_port, "-U", s.pg_user, "-d", s.pg_db, "-AtX", "-v",
                     "ON_ERROR_STOP=1", "-c", sql},
                    "PGPASSWORD", s.pg_password);
}

inline QStringList mariadb(const DbServers &s, const QString &sql)
{
    return run_tool(
        "mariadb",
        {"--no-defaults", "-h", s.my_host, "-P", s.my_port, "-u", s.my_user, "-N", "-B", "-e", sql},
        "MYSQL_PWD", s.my_password);
}

// Ends the view's session from the server's side, as an administrator would
// (pg_terminate_backend, KILL CONNECTION), and waits until the server has let it go: the
// signal only asks the session to end, and it closes its socket on its way out.
inline void kill_view_session(const DbServers &s, const QString &engine, DbViewerWidget &view)
{
    QString gone;
    if (engine == "PostgreSQL") {
        const int pid = PQbackendPID(view.current_conn->postgres()->handle());
        psql(s, QStringLiteral("SELECT pg_terminate_backend(%1)").arg(pid));
        gone = QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE pid = %1").arg(pid);
    } else {
        const auto id = mysql_thread_id(view.current_conn->mysql()->handle());
        mariadb(s, QStringLiteral("KILL %1").arg(id));
        gone = QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = %1")
                   .arg(id);
    }
    QDeadlineTimer deadline(WAIT_MS);
    while ((engine == "PostgreSQL" ? psql(s, gone) : mariadb(s, gone)) != QStringList{"0"}
           && !deadline.hasExpired())
        QThread::msleep(10);
}

// The view's PostgreSQL sessions: every session of the test role except psql's own.
inline int pg_sessions(const DbServers &s, const QString &where = QString())
{
    return psql(s, "SELECT count(*) FROM pg_stat_activity WHERE usename = current_user "
                   "AND application_name <> 'psql'"
                       + (where.isEmpty() ? QString() : " AND " + where))
        .value(0)
        .toInt();
}

inline int mysql_sessions(const DbServers &s)
{
    return mariadb(s, "SELECT COUNT(*) FROM information_schema.PROCESSLIST "
                      "WHERE USER = '"
                          + s.my_user + "' AND ID <> CONNECTION_ID()")
        .value(0)
        .toInt();
}

// The test user's sshd processes on the bastion: one per open session.
inline QStringList ssh_session_pids(const DbServers &s)
{
    QProcess pgrep;
    pgrep.start("pgrep", {"-u", s.ssh_user, "sshd"});
    pgrep.waitForFinished(WAIT_MS);
    return QString::fromUtf8(pgrep.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// Makes a MongoDB database exist by storing one document in it.
inline bool mongo_create_database(const DbServers &s, const std::string &name)
{
    mongoc_init();
    const std::string uri = "mongodb://" + s.mongo_host.toStdString() + ":"
                            + s.mongo_port.toStdString() + "/?serverSelectionTimeoutMS=5000";
    mongoc_client_t *client = mongoc_client_new(uri.c_str());
    if (!client)
        return false;
    mongoc_collection_t *collection = mongoc_client_get_collection(client, name.c_str(), "items");
    bson_t *doc = BCON_NEW("seed", BCON_INT32(1));
    bson_error_t error;
    const bool ok = mongoc_collection_insert_one(collection, doc, nullptr, nullptr, &error);
    bson_destroy(doc);
    mongoc_collection_destroy(collection);
    mongoc_client_destroy(client);
    return ok;
}

// The names the MongoDB server lists, as libmongoc reports them.
inline QStringList mongo_database_names(const DbServers &s)
{
    mongoc_init();
    const std::string uri = "mongodb://" + s.mongo_host.toStdString() + ":"
                            + s.mongo_port.toStdString() + "/?serverSelectionTimeoutMS=5000";
    mongoc_client_t *client = mongoc_client_new(uri.c_str());
    QStringList names;
    if (!client)
        return names;
    bson_error_t error;
    if (char **list = mongoc_client_get_database_names_with_opts(client, nullptr, &error)) {
        for (char **name = list; *name; ++name)
            names << QString::fromUtf8(*name);
        bson_strfreev(list);
    }
    mongoc_client_destroy(client);
    return names;
}

// Waits, with the event loop running, until the view's work is over (work_finished): the
// view's operations return once their work has started. False when it is still running after
// a generous while (a hung worker), so a test fails instead of hanging.
inline bool settle(DbViewerWidget &view)
{
    QDeadlineTimer deadline(120000);
    while (view.work_running() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    QCoreApplication::processEvents();
    return !view.work_running();
}

// The editor's text run as the user runs it, until the view is idle again.
inline void run(DbViewerWidget &view, const QString &text)
{
    view.query_edit->setPlainText(text);
    view.execute_query();
    settle(view);
}

// Everything the view writes to standard output while it lives.
class StdoutCapture
{
public:
    StdoutCapture()
        : old_(std::cout.rdbuf(out_.rdbuf()))
    {}
    ~StdoutCapture() { std::cout.rdbuf(old_); }
    QString text() const { return QString::fromStdString(out_.str()); }

private:
    std::ostringstream out_;
    std::streambuf *old_;
};

// A view made by the plugin from a record, with the work it starts on its own (connecting)
// over; a failure shows in what the test checks next.
inline std::unique_ptr<DbViewerWidget> open_view(const Json &params)
{
    PostgresPlugin plugin;
    std::unique_ptr<DbViewerWidget> view(
        qobject_cast<DbViewerWidget *>(plugin.create_view(params)));
    if (view)
        settle(*view);
    return view;
}

// The text a cell of the results grid shows.
inline QString shown_text(const DbViewerWidget &view, int row, int column)
{
    return view.results_table->model()->index(row, column).data(Qt::DisplayRole).toString();
}

// The table as lines: the header labels, then one line per row, cells joined by "|".
inline QStringList table_lines(const DbViewerWidget &view)
{
    const ResultsView *t = view.results_table;
    const QAbstractItemModel *model = t->model();
    QStringList lines, header;
    for (int c = 0; c < t->columnCount(); ++c)
        header << model->headerData(c, Qt::Horizontal).toString();
    lines << header.join('|');
    for (int r = 0; r < t->rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < t->columnCount(); ++c)
            row << shown_text(view, r, c);
        lines << row.join('|');
    }
    return lines;
}

// The message boxes the view showed, recorded instead of shown.
class BoxRecorder
{
public:
    struct Box
    {
        QString title, text, detail;
        bool critical = false;
        bool busy_cursor = false; // the override cursor was still set while it showed
    };

    BoxRecorder()
    {
        set_db_message_box([this](QWidget *, const DbMessage &m) {
            boxes.push_back({m.title, m.text, m.detail, m.icon == QMessageBox::Critical,
                             QApplication::overrideCursor() != nullptr});
        });
    }
    ~BoxRecorder() { set_db_message_box(nullptr); }

    std::vector<Box> boxes;

    QStringList texts() const
    {
        QStringList all;
        for (const Box &b : boxes)
            all << b.text;
        return all;
    }
};

// Byte order of the UTF-8 forms: code point order.
inline QStringList sorted_by_code_point(QStringList names)
{
    std::sort(names.begin(), names.end(),
              [](const QString &a, const QString &b) { return a.toUtf8() < b.toUtf8(); });
    return names;
}

} // namespace corvane::test
