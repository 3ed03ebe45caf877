#include "core/db/mongo/user_databases.h"

namespace corvane {

bool is_system_database(const std::string &name)
{
    return name == "admin" || name == "local" || name == "config";
}

std::optional<std::string> sole_user_database(const std::vector<std::string> &names)
{
    std::optional<std::string> found;
    for (const std::string &name : names) {
        if (is_system_database(name))
            continue;
        if (found)
            return std::nullopt;
        found = name;
    }
    return found;
}

} // namespace corvane
