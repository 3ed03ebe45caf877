/*
 * Creates the database explorer's views and connection dialog; get_ui_widget() gives a view
 * without server parameters, create_view() one that has tried to connect.
 */
#include "plugins/postgres_plugin.h"

#include "ui/db/db_connection_dialog.h"
#include "ui/db/db_viewer.h"

namespace corvane {

QString PostgresPlugin::name() const
{
    return QStringLiteral("Database Explorer");
}

QString PostgresPlugin::category() const
{
    return QStringLiteral("Database");
}

void PostgresPlugin::initialize(const Json &)
{}

QWidget *PostgresPlugin::get_ui_widget()
{
    return new DbViewerWidget;
}

ConnectionDialog *PostgresPlugin::get_connection_dialog(QWidget *parent, const Json &params)
{
    return new GenericDbConnectionDialog(parent, params);
}

QWidget *PostgresPlugin::create_view(const Json &params)
{
    auto *view = new DbViewerWidget;
    // connect_server() takes no arguments, so the parameters are put into the view before the
    // call.
    view->server_params = params;
    view->connect_server();
    return view;
}

} // namespace corvane
