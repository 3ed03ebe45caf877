// The failure of one execution of an editor text, with what the caller must know before it
// decides anything about the text: whether the client library says the connection is gone,
// and whether the text can have reached the server. Thread-neutral, like every Error.
#pragma once

#include "core/error.h"

#include <optional>
#include <string>

namespace corvane {

// What the server itself said of a failed statement, field by field as the client library
// hands it over (never read back out of the one-line failure text).
struct ServerReport
{
    std::string severity; // "ERROR"
    std::string message;  // the primary message
    std::string detail;
    std::string hint;
    std::string code; // "SQLSTATE 42601", "error 1064, SQLSTATE 42000"
    // Where in the text sent the server found the fault: code points from its start.
    std::optional<std::size_t> position;
};

class StatementError : public Error
{
public:
    // `completed`: a statement of the text had completed before the one that failed, so part
    // of the text may already be permanent (a COMMIT in the text, a statement that commits
    // implicitly). `connection_lost`: the client library says the connection is gone (libpq's
    // status, MySQL's client error number), never a server message that merely quotes such a
    // word. `sent`: the text was handed to the connection, so the server may have run it
    // (false only when the connection was known to be gone before anything was sent).
    StatementError(const std::string &message, std::string step, bool completed,
                   bool connection_lost, bool sent = true,
                   std::source_location where = std::source_location::current())
        : Error(completed && !connection_lost ? message + PARTLY_APPLIED_NOTE : message,
                std::move(step), where)
        , completed_(completed)
        , connection_lost_(connection_lost)
        , sent_(sent)
    {}

    // The server's own account of the failure, when the server (not the client library or the
    // connection) reported it.
    const std::optional<ServerReport> &server_report() const noexcept { return report_; }
    StatementError &&with_report(std::optional<ServerReport> report) &&
    {
        report_ = std::move(report);
        return std::move(*this);
    }

    bool statement_completed() const noexcept { return completed_; }
    bool connection_lost() const noexcept { return connection_lost_; }
    bool text_sent() const noexcept { return sent_; }

    static constexpr const char *PARTLY_APPLIED_NOTE
        = "\nPart of the text may have been applied: statements before the failing one had "
          "completed (a COMMIT in the text, or a statement that commits on its own, stays "
          "applied). The text was not run again; check the data before repeating it.";

private:
    bool completed_;
    bool connection_lost_;
    bool sent_;
    std::optional<ServerReport> report_;
};

// The statement was cancelled at the user's request; nothing of it was committed.
class QueryCancelledError : public Error
{
public:
    explicit QueryCancelledError(std::string step,
                                 std::source_location where = std::source_location::current())
        : Error("Query cancelled.", std::move(step), where)
    {}
};

} // namespace corvane
