// A database session under test paired with an oracle: a second connection made with the plain
// client library (autocommit) that shows what the server holds and what it sees of the session.
// Used on the test's main thread.
#pragma once

#include "core/db/sql/mysql_session.h"
#include "core/db/sql/postgres_session.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace corvane::test {

using corvane::Json;
using corvane::QueryResult;
using Tables = std::vector<std::pair<std::string, std::string>>;

// Engine compares its name with this one only; any other name selects the MySQL branch.
inline const QString PG = QStringLiteral("PostgreSQL");
inline const QString MY = QStringLiteral("MySQL");

inline std::string env(const char *name)
{
    return qEnvironmentVariable(name).toStdString();
}

// One engine's session under test plus its oracle connection.
class Engine
{
public:
    // Fills one session and its matching oracle and leaves the other pair null. The methods then
    // pick the engine by testing pg_, so that pointer must not change afterwards.
    explicit Engine(const QString &name)
    {
        if (name == PG) {
            pg_ = std::make_unique<corvane::PostgresSession>(
                Json{{"host", env("CORVANE_TEST_PG_HOST")},
                     {"port", env("CORVANE_TEST_PG_PORT")},
                     {"dbname", env("CORVANE_TEST_PG_DB")},
                     {"user", env("CORVANE_TEST_PG_USER")},
                     {"password", env("CORVANE_TEST_PG_PASSWORD")}});
            // Named copies keep the c_str() pointers below valid until the connect call returns.
            const std::string host = env("CORVANE_TEST_PG_HOST"),
                              port = env("CORVANE_TEST_PG_PORT"), db = env("CORVANE_TEST_PG_DB"),
                              user = env("CORVANE_TEST_PG_USER"),
                              pw = env("CORVANE_TEST_PG_PASSWORD");
            const char *keys[] = {"host", "port", "dbname", "user", "password", nullptr};
            const char *values[]
                = {host.c_str(), port.c_str(), db.c_str(), user.c_str(), pw.c_str(), nullptr};
            // The connection status is not checked here: a failed connection shows up as error
            // text from column() or run().
            pg_oracle_.reset(PQconnectdbParams(keys, values, 0));
        } else {
            my_ = std::make_unique<corvane::MysqlSession>(
                Json{{"host", env("CORVANE_TEST_MYSQL_HOST")},
                     {"port", env("CORVANE_TEST_MYSQL_PORT")},
                     {"user", env("CORVANE_TEST_MYSQL_USER")},
                     {"password", env("CORVANE_TEST_MYSQL_PASSWORD")},
                     {"database", env("CORVANE_TEST_MYSQL_DB")}});
            my_oracle_.reset(mysql_init(nullptr));
            // Without this, the client library takes the host "localhost" to mean the Unix socket
            // and ignores the port.
            const unsigned int protocol = MYSQL_PROTOCOL_TCP;
            // Options take effect only when set after mysql_init and before mysql_real_connect.
            mysql_optionsv(my_oracle_.get(), MYSQL_OPT_PROTOCOL, &protocol);
            mysql_optionsv(my_oracle_.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
            // The temporary strings from env() live until the end of this full expression, so
            // their pointers hold for the whole call. An unset port reads as 0, which selects the
            // client's default port.
            mysql_real_connect(my_oracle_.get(), env("CORVANE_TEST_MYSQL_HOST").c_str(),
                               env("CORVANE_TEST_MYSQL_USER").c_str(),
                               env("CORVANE_TEST_MYSQL_PASSWORD").c_str(),
                               env("CORVANE_TEST_MYSQL_DB").c_str(),
                               qEnvironmentVariableIntValue("CORVANE_TEST_MYSQL_PORT"), nullptr, 0);
        }
    }

    QueryResult execute(const std::string &text)
    {
        return pg_ ? pg_->execute(text) : my_->execute(text);
    }
    void rollback() { pg_ ? pg_->rollback() : my_->rollback(); }
    void commit() { pg_ ? pg_->commit() : my_->commit(); }
    void close() { pg_ ? pg_->close() : my_->close(); }
    Tables list_tables(const std::string &db)
    {
        return pg_ ? pg_->list_tables(db) : my_->list_tables(db);
    }
    void set_budget(const corvane::ResultBudget &budget)
    {
        pg_ ? pg_->set_result_budget(budget) : my_->set_result_budget(budget);
    }
    void set_before_commit(std::function<void()> hook)
    {
        // Only the chosen branch is evaluated, so the hook is moved once.
        pg_ ? pg_->set_before_commit(std::move(hook)) : my_->set_before_commit(std::move(hook));
    }
    QByteArray session_id() const
    {
        // This is the server's own id for the connection, the one its process lists and kill
        // commands use. It is read from the session's handle, so take it while the session is
        // connected. The casts give both branches one type.
        return QByteArray::number(pg_ ? qint64(PQbackendPID(pg_->handle()))
                                      : qint64(mysql_thread_id(my_->handle())));
    }

    // First column of every row the oracle reads, or one "<failed: ...>" item.
    QStringList column(const QByteArray &sql)
    {
        QStringList values;
        // The engines differ on SQL NULL: PQgetvalue returns an empty string for it, so PostgreSQL
        // gives "", while the MySQL branch below writes "NULL".
        if (pg_) {
            corvane::PgResult result(PQexec(pg_oracle_.get(), sql.constData()));
            if (PQresultStatus(result.get()) != PGRES_TUPLES_OK)
                return {"<failed: " + QString::fromUtf8(PQerrorMessage(pg_oracle_.get())) + ">"};
            for (int row = 0; row < PQntuples(result.get()); ++row)
                values << QString::fromUtf8(PQgetvalue(result.get(), row, 0));
            return values;
        }
        if (mysql_query(my_oracle_.get(), sql.constData()) != 0)
            return {"<failed: " + QString::fromUtf8(mysql_error(my_oracle_.get())) + ">"};
        corvane::MysqlResult result(mysql_store_result(my_oracle_.get()));
        while (MYSQL_ROW row = result ? mysql_fetch_row(result.get()) : nullptr)
            values << QString::fromUtf8(row[0] ? row[0] : "NULL");
        return values;
    }

    // Runs statements separated by ";\n" on the oracle; the first failure's text, or "".
    QString run(const QByteArray &script)
    {
        // The split is on the newline alone, so a statement must not span lines. "A;\nB" runs "A;"
        // and then "B"; if "A;" fails, "B" is not run, but the effects of earlier statements
        // remain.
        for (const QByteArray &sql : script.split('\n')) {
            // A trailing newline leaves an empty piece, which both servers would answer with
            // something other than success.
            if (sql.trimmed().isEmpty())
                continue;
            if (pg_) {
                corvane::PgResult result(PQexec(pg_oracle_.get(), sql.constData()));
                const auto status = PQresultStatus(result.get());
                if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
                    return QString::fromUtf8(PQerrorMessage(pg_oracle_.get()));
            } else {
                if (mysql_query(my_oracle_.get(), sql.constData()) != 0)
                    return QString::fromUtf8(mysql_error(my_oracle_.get()));
                // A result set must be fetched and freed before the next query, or the client
                // reports commands out of sync. The temporary does both at once; for statements
                // without rows it holds null.
                corvane::MysqlResult(mysql_store_result(my_oracle_.get()));
            }
        }
        return {};
    }

    // Ends the session's server connection from the oracle and waits until the server has
    // really dropped it.
    QString kill_session()
    {
        // Taken once, before the kill, so that the kill and the polling below name the same
        // connection.
        const QByteArray id = session_id();
        const QString error = run(pg_ ? "SELECT pg_terminate_backend(" + id + ")" : "KILL " + id);
        const QByteArray still = pg_ ? "SELECT count(*) FROM pg_stat_activity WHERE pid = " + id
                                     : "SELECT COUNT(*) FROM information_schema.processlist "
                                       "WHERE id = "
                                           + id;
        // Both kill commands can return before the connection is gone, hence the polling. With
        // answers "1", "1", "0" it sleeps twice and returns an empty text. A failed kill skips the
        // loop, and a failed count query ends it, since its item is not "1".
        while (error.isEmpty() && column(still) == QStringList{"1"})
            QThread::msleep(10);
        return error;
    }

    // Whether the server sees the session inside a transaction.
    QStringList transaction_state()
    {
        // PostgreSQL names the state itself, for example "idle" or "idle in transaction".
        if (pg_)
            return column("SELECT state FROM pg_stat_activity WHERE pid = " + session_id());
        const QStringList open = column("SELECT COUNT(*) FROM information_schema.innodb_trx "
                                        "WHERE trx_mysql_thread_id = "
                                        + session_id());
        // Maps a count of "0" to PostgreSQL's word, so a test can expect "idle" from either
        // engine. An open InnoDB transaction gives "1", and a failed query passes through as its
        // "<failed: ...>" item.
        return open == QStringList{"0"} ? QStringList{"idle"} : open;
    }

private:
    // Members are destroyed in reverse order, so the oracle handles are released before the
    // sessions.
    std::unique_ptr<corvane::PostgresSession> pg_;
    std::unique_ptr<corvane::MysqlSession> my_;
    corvane::PgConn pg_oracle_;
    corvane::MysqlConn my_oracle_;
};

} // namespace corvane::test
