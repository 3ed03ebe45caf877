/*
 * Opens one throwaway connection from a record, reads the server's version and takes everything
 * down again, turning what went wrong into a ConnectFault with its advice. Faults travel as
 * ConnectError, built partly here from the tunnel's step names and from libmongoc's domain and
 * code pairs; other exceptions end as Unknown. The order is tunnel, connection, version, and then
 * connection and tunnel closed in reverse. The cancel flag is looked at between these steps and
 * outranks the other results.
 */
#include "core/db/work/connection_check.h"

#include "core/db/c_handles.h"
#include "core/db/db_engine.h"
#include "core/db/mongo/mongo_client.h"
#include "core/db/sql/sql_session.h"
#include "core/db/work/connection_members.h"
#include "core/db/work/db_connection.h"
#include "core/db/work/tunnel_settings.h"
#include "core/ssh/tunnel/ssh_tunnel.h"

#include <mongoc/mongoc.h>

#include <memory>

namespace corvane {

namespace {

// The tunnel reports each failure with the step that failed.
ConnectFault tunnel_fault(const Error &error)
{
    // The match is on the exact step text, so a step renamed in the tunnel would fall through to
    // Unknown without a compile error.
    if (error.step() == "SSH tunnel: host key")
        return ConnectFault::TunnelHostKey;
    if (error.step() == "SSH tunnel: authentication")
        return ConnectFault::TunnelAuth;
    if (error.step() == "SSH tunnel: connect")
        return ConnectFault::TunnelUnreachable;
    return ConnectFault::Unknown;
}

// libmongoc's error domains and codes of a command that could not reach or log in to a server.
ConnectFault mongo_fault(const bson_error_t &error)
{
    if (error.domain == MONGOC_ERROR_SERVER_SELECTION)
        return ConnectFault::Unreachable;
    // The client's own code and the server's code 18 both stand for a refused login and give the
    // same fault.
    if (error.domain == MONGOC_ERROR_CLIENT && error.code == MONGOC_ERROR_CLIENT_AUTHENTICATE)
        return ConnectFault::WrongPassword;
    if (error.domain == MONGOC_ERROR_SERVER && error.code == 18) // AuthenticationFailed
        return ConnectFault::WrongPassword;
    if (error.domain == MONGOC_ERROR_STREAM)
        return ConnectFault::Unreachable;
    return ConnectFault::Unknown;
}

// The client connects on its first command: buildInfo, on a client for the same URI the
// explorer's client was made with (its time-outs and direct connection included).
std::string mongo_server_version(const MongoClient &client)
{
    const char *const step = "MongoDB client: server version";
    MongoClientHandle raw(mongoc_client_new_from_uri(client.uri()));
    if (!raw)
        throw Error("The MongoDB client could not be created.", step);
    // With version 2 the server's failures arrive in the MONGOC_ERROR_SERVER domain, which
    // mongo_fault() tests for; the legacy version files them under other domains.
    mongoc_client_set_error_api(raw.get(), MONGOC_ERROR_API_VERSION_2);
    BsonDocument command(BCON_NEW("buildInfo", BCON_INT32(1)));
    bson_t reply;
    bson_error_t error;
    const bool ran
        = mongoc_client_command_simple(raw.get(), "admin", command.get(), nullptr, &reply, &error);
    // libmongoc initialises the reply even when the command fails, so it is copied and destroyed
    // before the result is looked at and the throw below leaks nothing.
    BsonDocument owned_reply(bson_copy(&reply));
    bson_destroy(&reply);
    if (!ran)
        throw ConnectError(error.message, step, mongo_fault(error));
    bson_iter_t it;
    // A reply without a text "version" gives an empty string, and the check still counts as
    // passed.
    if (bson_iter_init_find(&it, owned_reply.get(), "version") && BSON_ITER_HOLDS_UTF8(&it))
        return bson_iter_utf8(&it, nullptr);
    return "";
}

} // namespace

ConnectionCheck check_connection(const Json &params, const std::atomic<bool> &cancelled)
{
    ConnectionCheck check;
    const auto started = std::chrono::steady_clock::now();
    // A set cancel flag replaces the fault passed in: a time-out after the user cancelled is
    // reported as Cancelled, while the text keeps the library's words.
    const auto fail = [&](ConnectFault fault, const std::string &text) {
        check.ok = false;
        check.fault = cancelled.load() ? ConnectFault::Cancelled : fault;
        check.advice = connect_fault_advice(*check.fault);
        check.text = text;
    };
    // Both live outside the try, so the closing code below reaches them when a later step throws.
    std::shared_ptr<SshTunnel> tunnel;
    std::unique_ptr<DbConnection> conn;
    try {
        const DbEngine engine = engine_of(params);
        if (engine == DbEngine::Unknown)
            throw Error("The connection names no known database engine.",
                        "Database explorer: test connection");
        const bool use_ssh = wants_tunnel(params);
        std::optional<int> tunnel_port;
        if (use_ssh) {
            tunnel = std::make_shared<SshTunnel>(tunnel_settings(params, engine));
            try {
                tunnel->start();
            } catch (const Error &error) {
                throw ConnectError(error.what(), error.step(), tunnel_fault(error));
            }
            tunnel_port = tunnel->local_port();
        }
        // Checked again after the tunnel came up, so that a cancel during that wait opens no
        // connection.
        if (cancelled.load())
            throw ConnectError("The test was cancelled.", "Database explorer: test connection",
                               ConnectFault::Cancelled);
        conn = DbConnection::open(engine,
                                  connection_members(params, engine, std::nullopt, tunnel_port),
                                  use_ssh, &cancelled);
        if (SqlSession *sql = conn->sql())
            check.version = sql->server_version();
        else
            check.version = mongo_server_version(*conn->mongo());
        check.ok = true;
    } catch (const ConnectError &error) {
        fail(error.fault(), error.what());
    } catch (const std::exception &error) {
        fail(ConnectFault::Unknown, error.what());
    }
    // Taken before the closing below, so a slow shutdown does not count.
    check.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    // Nothing outlives the test: the connection first, then the tunnel under it.
    try {
        // A failure to close is swallowed: it must not spoil a check that has its answer.
        if (conn)
            conn->close();
    } catch (...) {
    }
    conn.reset();
    if (tunnel)
        tunnel->stop();
    // A cancel that came after the version was read still wins; version stays filled in and text
    // stays empty.
    if (cancelled.load() && check.ok) {
        check.ok = false;
        check.fault = ConnectFault::Cancelled;
        check.advice = connect_fault_advice(ConnectFault::Cancelled);
    }
    return check;
}

} // namespace corvane
