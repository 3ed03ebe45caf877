/*
 * Defaults for tools without saved connections, parameterised views or unload work, and the tool
 * type list, built on first use.
 */
#include "core/plugin_base.h"

namespace corvane {

Plugin::~Plugin() = default;

ConnectionDialog *Plugin::get_connection_dialog(QWidget *, const Json &)
{
    return nullptr;
}

QWidget *Plugin::create_view(const Json &)
{
    return get_ui_widget();
}

void Plugin::shutdown()
{}

const std::vector<std::string> &tool_type_keys()
{
    static const std::vector<std::string> keys{"api", "ssh", "database"};
    return keys;
}

} // namespace corvane
