/*
 * Creates the SSH terminal's views and connection dialog; get_ui_widget() gives a bare view,
 * create_view() one already told to connect.
 */
#include "plugins/ssh_plugin.h"

#include "ui/ssh/ssh_connection_dialog.h"
#include "ui/ssh/ssh_terminal.h"

namespace corvane {

QString SshPlugin::name() const
{
    return QStringLiteral("SSH Terminal");
}

QString SshPlugin::category() const
{
    return QStringLiteral("Tools");
}

void SshPlugin::initialize(const Json &)
{}

QWidget *SshPlugin::get_ui_widget()
{
    return new SSHTerminalWidget;
}

ConnectionDialog *SshPlugin::get_connection_dialog(QWidget *parent, const Json &params)
{
    return new SshConnectionDialog(parent, params);
}

QWidget *SshPlugin::create_view(const Json &params)
{
    auto *view = new SSHTerminalWidget;
    // Null or otherwise non-object parameters are replaced by an empty object before the view sees
    // them.
    view->connect_with_params(params.is_object() ? params : Json::object());
    return view;
}

} // namespace corvane
