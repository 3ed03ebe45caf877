// The tool table: tool type key to plug-in factory. UI thread.
// A tool arrives by adding its factory to the table in tool_table.cpp; a key without one
// selects nothing, and the action that asked for it does nothing.
#pragma once

#include "core/plugin_base.h"

#include <functional>
#include <memory>
#include <string>

namespace corvane {

using PluginFactory = std::function<std::unique_ptr<Plugin>()>;

// A new plug-in for the key, or null when the key has no plug-in.
std::unique_ptr<Plugin> create_plugin(const std::string &tool_type);

// Replaces the factory of a key (an empty factory removes it). Tests use it to put a plug-in
// of their own behind a key.
void set_tool_factory(const std::string &tool_type, PluginFactory factory);

} // namespace corvane
