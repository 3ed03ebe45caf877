// The database explorer's pieces of work as they run on its worker thread (DbWorker): connect
// and list, switch database, run the editor's text with its one repeat, read a catalog, write an
// export. Each takes the worker's state and returns what the view shows; none touches a widget.
#pragma once

#include "core/db/db_engine.h"
#include "core/db/results/query_result.h"
#include "core/db/table_detail.h"
#include "core/json.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane {

class DbConnection;
class DbWorkState;
class SshTunnel;

// A failure as a box shows it: its text and where it arose.
struct WorkFailure
{
    WorkFailure() = default;
    WorkFailure(QString text_, QString detail_)
        : text(std::move(text_))
        , detail(std::move(detail_))
    {}

    QString text;
    QString detail;
    // The server reported it: `server_text` is its message (the severity first, then the
    // primary message), `detail` its detail, hint and code instead of where our code stood.
    bool from_server = false;
    QString server_text;
    // Where the server found the fault: code points into the text sent, when it said.
    std::optional<std::size_t> position;
};

// What a caught exception tells the user; `stage` names the step for failures without one.
WorkFailure describe_failure(const std::exception_ptr &caught, const char *stage);

// A "Connection Error" box of a database switch: "Failed to connect to database '<db>':" and
// the failure.
struct SwitchFailure
{
    QString database;
    WorkFailure failure;
};

struct ConnectOutcome
{
    std::shared_ptr<DbConnection> conn; // the worker's connection and tunnel afterwards
    std::shared_ptr<SshTunnel> tunnel;
    std::vector<std::string> names; // the listing, in the engine's order
    std::optional<WorkFailure> failure;
};

// Closes the connection and stops the tunnel, opens the record's tunnel when it asks for one,
// connects and lists the databases. An unknown engine does nothing and lists nothing.
ConnectOutcome connect_work(DbWorkState &state, const Json &params);

struct SwitchOutcome
{
    std::shared_ptr<DbConnection> conn;
    std::shared_ptr<SshTunnel> tunnel;
    std::optional<SwitchFailure> failure;
};

// Makes the connection serve `db_name`, reconnecting when it serves another one or counts as
// closed. A record that asks for a tunnel whose tunnel has died gets a new one first (its
// host key checked again); the tunnel's state is read once, and such a record never connects
// around its tunnel.
SwitchOutcome switch_work(DbWorkState &state, const Json &params, const std::string &db_name);

struct ExecuteOutcome
{
    // Nothing: the worker had no connection to run the text on, and nothing was shown.
    enum class Kind { Rows, Info, Failed, Cancelled, Nothing };
    Kind kind = Kind::Failed;
    QueryResult result;              // Rows
    QString info;                    // Info: the message of the info table
    std::int64_t affected_rows = -1; // Info of an SQL statement
    WorkFailure failure;             // Failed
    // Failed, and the failure was a reconnection whose "Connection Error" box (in
    // switch_failures) says all: no second box for it.
    bool failure_shown = false;
    std::vector<std::string> console; // lines for standard output ("Connection lost (...)")
    // What the server said besides the result (notices, warnings).
    QStringList notices;
    // The server says the user's own transaction (their BEGIN) is open after the text, and
    // whether a failure aborted it (PostgreSQL: it waits for ROLLBACK).
    bool transaction_open = false;
    bool transaction_aborted = false;
    // The connection had died with the user's transaction open; the text was not run.
    bool transaction_lost = false;
    std::vector<SwitchFailure> switch_failures; // boxes of a reconnection on the way
    std::shared_ptr<DbConnection> conn;
    std::shared_ptr<SshTunnel> tunnel;
};

// What the user is told when the connection died with their transaction open, and when it died
// while the text ran.
extern const char *const LOST_WITH_TRANSACTION_TEXT;
extern const char *const LOST_WHILE_RUNNING_TEXT;

// Runs `text`: SQL on the session (what ran outside the user's own transaction is committed
// after success and rolled back after a failure, as the server's transaction state says), a
// find query for MongoDB. An idle connection the client library finds gone is replaced by a
// new one to `database` before the text is sent; if the user's transaction died with it, the
// text is not run and LOST_WITH_TRANSACTION_TEXT is the failure. A text that was sent is
// never run again: a connection lost meanwhile fails with LOST_WHILE_RUNNING_TEXT. Without a
// connection it first reconnects to `database` when `reconnect_when_lost` (the view had one), else
// does nothing. A record that wants a tunnel gets a new one when its tunnel died. A cancel
// requested meanwhile ends it as Cancelled with nothing committed.
ExecuteOutcome execute_work(DbWorkState &state, const Json &params, const std::string &text,
                            const std::string &database, bool reconnect_when_lost);

struct RefreshOutcome
{
    std::shared_ptr<DbConnection> conn;
    std::shared_ptr<SshTunnel> tunnel;
    std::vector<std::string> names;
    std::optional<SwitchFailure> switch_failure; // reconnecting to `context` failed
    std::optional<WorkFailure> failure;          // the listing itself failed
};

// Lists the databases again; a connection lost since its last use is made again to
// `context` first, as a context switch would.
RefreshOutcome refresh_work(DbWorkState &state, const Json &params, const std::string &context);

// Commits (or rolls back) the user's open transaction; the failure's text when it failed.
std::optional<WorkFailure> end_transaction_work(DbWorkState &state, bool commit);

struct CatalogOutcome
{
    std::shared_ptr<DbConnection> conn;
    std::shared_ptr<SshTunnel> tunnel;
    std::optional<SwitchFailure> switch_failure;
    std::vector<std::pair<QString, QString>> rows; // (schema, table)
    std::optional<QString> error;                  // the load's own failure text
};

// Switches to `db_name` and reads its tables (MongoDB: its collections as "Collections").
CatalogOutcome catalog_work(DbWorkState &state, const Json &params, const std::string &db_name);

struct TableDetailOutcome
{
    std::shared_ptr<DbConnection> conn;
    std::shared_ptr<SshTunnel> tunnel;
    std::optional<SwitchFailure> switch_failure;
    TableDetail detail;
    std::optional<QString> error; // the load's own failure text
};

// Switches to `db_name` (as catalog_work does) and reads the columns and indexes of one table
// (MongoDB: the indexes of one collection).
TableDetailOutcome table_detail_work(DbWorkState &state, const Json &params,
                                     const std::string &db_name, const std::string &schema,
                                     const std::string &table);

} // namespace corvane
