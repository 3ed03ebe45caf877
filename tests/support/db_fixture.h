// Helpers for tests of the database sessions: the harness's connection members and a second
// connection made with the plain client library as the oracle for what the server saw.
#pragma once

#include "core/db/c_handles.h"
#include "core/error.h"
#include "core/json.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvane::test {

// The failure `action` throws; a QTest failure in the caller when it throws none.
inline std::optional<corvane::Error> failure_of(const std::function<void()> &action)
{
    // Only corvane::Error becomes a return value; an exception of another type passes through to
    // the caller. When the action finishes normally the result is nullopt, so check it before
    // dereferencing.
    try {
        action();
    } catch (const corvane::Error &error) {
        return error;
    }
    return std::nullopt;
}

inline QString text_of(const corvane::Error &error)
{
    return QString::fromUtf8(error.what());
}

// No secret may appear in what the user or a diagnostic sees.
inline bool mentions(const corvane::Error &error, const std::string &secret)
{
    // An empty secret counts as not mentioned, because find("") matches at position 0 of every
    // text.
    return !secret.empty()
           && (std::string(error.what()).find(secret) != std::string::npos
               || error.diagnostic().find(secret) != std::string::npos);
}

// The base is taken by value, so the caller's object stays unchanged. With base
// {"host":"a","port":"1"} and patch {"port":null,"user":"u"} the result is
// {"host":"a","user":"u"}. A malformed patch throws from parse.
inline corvane::Json patched(corvane::Json base, const QByteArray &patch)
{
    base.merge_patch(Json::parse(patch.toStdString())); // a null member removes the key
    return base;
}

// ---------------------------------------------------------------- PostgreSQL oracle
inline corvane::Json pg_members()
{
    return corvane::Json{
        {"host", qEnvironmentVariable("CORVANE_TEST_PG_HOST").toStdString()},
        {"port", qEnvironmentVariable("CORVANE_TEST_PG_PORT").toStdString()},
        {"dbname", qEnvironmentVariable("CORVANE_TEST_PG_DB").toStdString()},
        {"user", qEnvironmentVariable("CORVANE_TEST_PG_USER").toStdString()},
        {"password", qEnvironmentVariable("CORVANE_TEST_PG_PASSWORD").toStdString()}};
}

inline corvane::PgConn pg_oracle()
{
    const corvane::Json m = pg_members();
    // These strings own the characters that the values array points to, so they must outlive the
    // connect call.
    const std::string host = m["host"], port = m["port"], db = m["dbname"], user = m["user"],
                      pw = m["password"];
    // libpq pairs the two arrays by index and stops at the null key, so both must keep the same
    // order.
    const char *keys[] = {"host", "port", "dbname", "user", "password", nullptr};
    const char *values[]
        = {host.c_str(), port.c_str(), db.c_str(), user.c_str(), pw.c_str(), nullptr};
    // The 0 keeps dbname a plain name instead of expanding it as a connection string. A failed
    // connection still yields a handle; the failure shows once pg_column queries it.
    return corvane::PgConn(PQconnectdbParams(keys, values, 0));
}

inline QStringList pg_column(PGconn *conn, const QByteArray &sql)
{
    corvane::PgResult result(PQexec(conn, sql.constData()));
    QStringList values;
    // PQresultStatus reads a null result as PGRES_FATAL_ERROR, so a dead connection ends here too.
    // So does a statement without a row set, such as a plain UPDATE; a SELECT that finds nothing
    // gives an empty list.
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK)
        return {QStringLiteral("<failed: %1>").arg(QString::fromUtf8(PQerrorMessage(conn)))};
    for (int row = 0; row < PQntuples(result.get()); ++row)
        values << QString::fromUtf8(PQgetvalue(result.get(), row, 0));
    return values;
}

inline QStringList to_list(const std::vector<std::string> &names)
{
    QStringList list;
    for (const auto &name : names)
        list << QString::fromStdString(name);
    return list;
}

// ---------------------------------------------------------------- MariaDB oracle
inline corvane::Json my_members()
{
    return corvane::Json{
        {"host", qEnvironmentVariable("CORVANE_TEST_MYSQL_HOST").toStdString()},
        {"port", qEnvironmentVariable("CORVANE_TEST_MYSQL_PORT").toStdString()},
        {"user", qEnvironmentVariable("CORVANE_TEST_MYSQL_USER").toStdString()},
        {"password", qEnvironmentVariable("CORVANE_TEST_MYSQL_PASSWORD").toStdString()},
        {"database", qEnvironmentVariable("CORVANE_TEST_MYSQL_DB").toStdString()}};
}

inline corvane::MysqlConn my_oracle()
{
    const corvane::Json m = my_members();
    corvane::MysqlConn conn(mysql_init(nullptr));
    const std::string host = m["host"], user = m["user"], pw = m["password"], db = m["database"];
    // A failure is only logged and the handle is still returned, so later queries on it report
    // "<failed: ...>". The port member is text and must be numeric for std::stoi.
    if (!mysql_real_connect(conn.get(), host.c_str(), user.c_str(), pw.c_str(), db.c_str(),
                            std::stoi(m["port"].get<std::string>()), nullptr, 0))
        qWarning("oracle connection failed: %s", mysql_error(conn.get()));
    return conn;
}

inline QStringList my_column(MYSQL *conn, const QByteArray &sql)
{
    if (mysql_query(conn, sql.constData()) != 0)
        return {QStringLiteral("<failed: %1>").arg(QString::fromUtf8(mysql_error(conn)))};
    // Buffering the whole result leaves the connection free for the next query. A statement
    // without a result set gives null here, which the loop turns into an empty list.
    corvane::MysqlResult result(mysql_store_result(conn));
    QStringList values;
    while (MYSQL_ROW row = result ? mysql_fetch_row(result.get()) : nullptr)
        values << QString::fromUtf8(row[0] ? row[0] : "NULL");
    return values;
}

// The statement of connection `thread` is inside SLEEP(): a KILL QUERY now interrupts the
// sleep (before that, it may fail the statement as it starts).
inline bool my_statement_sleeping(MYSQL *oracle, unsigned long thread)
{
    // A failed query yields a "<failed: ...>" item, which differs from "1" and so reads as not
    // sleeping.
    return my_column(oracle, "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = "
                                 + QByteArray::number(qulonglong(thread))
                                 + " AND STATE = 'User sleep'")
           == QStringList{QStringLiteral("1")};
}

inline bool my_in_transaction(MYSQL *conn)
{
    // The flags come from the server's last reply on this connection, without a new query.
    // Starting at 0 makes a failed lookup read as no transaction.
    unsigned int status = 0;
    mariadb_get_infov(conn, MARIADB_CONNECTION_SERVER_STATUS, &status);
    return status & SERVER_STATUS_IN_TRANS;
}

} // namespace corvane::test
