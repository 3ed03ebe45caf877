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

    // `step` names the component and the step that failed, e.g. "PostgreSQL client: connect"
    // or "SSH tunnel: host key"; it leads the diagnostic detail of error boxes.
    Error(const std::string &message, std::string step,
          std::source_location where = std::source_location::current())
        : std::runtime_error(message)
        , step_(std::move(step))
        , where_(where)
    {}

    const std::string &step() const noexcept { return step_; }
    const std::source_location &where() const noexcept { return where_; }

    // The step (when known) on its own line, then "file:line" with the file relative to the
    // source root.
    std::string diagnostic() const;

private:
    std::string step_;
    std::source_location where_;
};

} // namespace corvane
