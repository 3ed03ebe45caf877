// The failure of one execution of an editor text, with what the caller must know before it
// repeats the text on a new connection. Thread-neutral, like every Error.
#pragma once

#include "core/error.h"

namespace corvane {

class StatementError : public Error
{
public:
    // `completed`: a statement of the text had completed before the one that failed, so part
    // of the text may already be permanent (a COMMIT in the text, a statement that commits
    // implicitly). `connection_lost`: the client library says the connection is gone, as
    // opposed to a server message that merely quotes a lost-connection marker.
    StatementError(const std::string &message, std::string step, bool completed,
                   bool connection_lost,
                   std::source_location where = std::source_location::current())
        : Error(completed ? message + PARTLY_APPLIED_NOTE : message, std::move(step), where)
        , completed_(completed)
        , connection_lost_(connection_lost)
    {}

    bool statement_completed() const noexcept { return completed_; }
    bool connection_lost() const noexcept { return connection_lost_; }

    static constexpr const char *PARTLY_APPLIED_NOTE
        = "\nPart of the text may have been applied: statements before the failing one had "
          "completed (a COMMIT in the text, or a statement that commits on its own, stays "
          "applied). The text was not run again; check the data before repeating it.";

private:
    bool completed_;
    bool connection_lost_;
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
