// The one exception type core throws: a user-facing message plus where it was raised.
// Thread-neutral; caught at each tool's entry points and never allowed to cross a thread.
#pragma once

#include <source_location>
#include <stdexcept>
#include <string>

namespace corvane {

class Error : public std::runtime_error
{
public:
    explicit Error(const std::string &message,
                   std::source_location where = std::source_location::current())
        : std::runtime_error(message)
        , where_(where)
    {}

    const std::source_location &where() const noexcept { return where_; }

    // "file:line (function)" for the diagnostic detail of error boxes.
    std::string diagnostic() const;

private:
    std::source_location where_;
};

} // namespace corvane
