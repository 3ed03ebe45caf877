/*
 * Turns a record into the members a client connects with: a filtered copy is pointed at the tunnel
 * if one is wanted, given its database and at last renamed for MySQL. The record itself is not
 * changed.
 */
#include "core/db/work/connection_members.h"

#include "core/error.h"

namespace corvane {

bool wants_tunnel(const Json &params)
{
    if (!params.is_object())
        return false;
    // A missing member or one of another type, such as the text "true", counts as no tunnel.
    const auto it = params.find("use_ssh");
    return it != params.end() && it->is_boolean() && it->get<bool>();
}

std::string tunnel_not_running_text(const Json &params)
{
    return "SSH tunnel to " + text_member(params, "ssh_host").value_or("")
           + " is down: it is not running; connect to the server again";
}

Json connection_members(const Json &params, DbEngine engine,
                        const std::optional<std::string> &db_name, std::optional<int> tunnel_port)
{
    const bool tunnel = wants_tunnel(params);
    if (tunnel && !tunnel_port)
        throw Error(tunnel_not_running_text(params), "SSH tunnel: forward");

    Json copy = Json::object();
    if (params.is_object()) {
        for (const auto &[key, value] : params.items()) {
            // rfind() from position 0 matches at the start only: "ssh_host" is dropped,
            // "my_ssh_host" would stay.
            if (key == "type" || key == "use_ssh" || key.rfind("ssh_", 0) == 0)
                continue;
            copy[key] = value;
        }
    }
    if (tunnel) {
        if (engine == DbEngine::PostgreSQL) {
            copy["hostaddr"] = "127.0.0.1";
        } else {
            copy["host"] = "127.0.0.1";
        }
        copy["port"] = *tunnel_port;
    }
    if (db_name)
        copy["dbname"] = *db_name;

    // Comes after db_name was applied, so that a database given by the caller is renamed as well.
    if (engine == DbEngine::MySQL) {
        if (copy.contains("dbname")) {
            Json database = copy["dbname"];
            copy.erase("dbname");
            copy["database"] = std::move(database);
        }
    }
    return copy;
}

} // namespace corvane
