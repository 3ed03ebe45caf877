// The failure of a COMMIT whose connection broke before the server's answer arrived.
// Thread-neutral, like every Error.
#pragma once

#include "core/error.h"

namespace corvane {

// The statement may or may not have been applied, so the caller must NOT repeat it on a new
// connection. Catch this type before corvane::Error.
class CommitOutcomeUnknownError : public Error
{
public:
    explicit CommitOutcomeUnknownError(std::string step,
                                       std::source_location where = std::source_location::current())
        : Error("The connection was lost while the transaction was being committed, so the "
                "outcome of the commit is unknown: the statement may or may not have been "
                "applied. It was not run again; check the data before repeating it.",
                std::move(step), where)
    {}
};

} // namespace corvane
