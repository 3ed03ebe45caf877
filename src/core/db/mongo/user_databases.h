// Which of a MongoDB server's databases hold the user's data. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace corvane {

// admin, local and config belong to the server itself.
bool is_system_database(const std::string &name);

// The one database of `names` that is not a system database, when there is exactly one.
std::optional<std::string> sole_user_database(const std::vector<std::string> &names);

} // namespace corvane
