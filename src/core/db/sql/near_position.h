// Where in the text sent a MariaDB/MySQL syntax error lies. The server gives no position of
// its own: its message ends "near '<the text from there on, cut>' at line <n>", which is the
// only account there is. Pure function; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace corvane {

// The place (code points from the start of `sent`) that `message` names, or nullopt when the
// message names none or its quoted text is not found in `sent` from that line on. An empty
// quote means the end of the text.
std::optional<std::size_t> near_position(std::string_view sent, std::string_view message);

} // namespace corvane
