/*
 * Maps tool type keys to factories in one table shared by lookup and replacement, so a factory set
 * here serves the next create_plugin() call.
 */
#include "plugins/tool_table.h"

#include "plugins/api_plugin.h"
#include "plugins/postgres_plugin.h"
#include "plugins/ssh_plugin.h"

#include <map>

namespace corvane {

namespace {

std::map<std::string, PluginFactory> &tool_table()
{
    // Built on first use, so it does not depend on the initialisation order of other statics.
    static std::map<std::string, PluginFactory> table{
        {"api", [] { return std::make_unique<ApiPlugin>(); }},
        {"ssh", [] { return std::make_unique<SshPlugin>(); }},
        {"database", [] { return std::make_unique<PostgresPlugin>(); }},
    };
    return table;
}

} // namespace

std::unique_ptr<Plugin> create_plugin(const std::string &tool_type)
{
    auto &table = tool_table();
    auto it = table.find(tool_type);
    // An empty std::function would throw when called, so a removed key is treated like an unknown
    // one.
    if (it == table.end() || !it->second)
        return nullptr;
    return it->second();
}

void set_tool_factory(const std::string &tool_type, PluginFactory factory)
{
    tool_table()[tool_type] = std::move(factory);
}

} // namespace corvane
