/*
 * Builds a new, parentless ApiTesterWidget on every call, so the caller must take ownership;
 * environments are loaded first, and create_view() then fills in the request read from its params.
 */
#include "plugins/api_plugin.h"

#include "ui/api/api_tester.h"

namespace corvane {

QString ApiPlugin::name() const
{
    return QStringLiteral("API Trigger");
}

QString ApiPlugin::category() const
{
    return QStringLiteral("API");
}

void ApiPlugin::initialize(const Json & /*context*/)
{}

QWidget *ApiPlugin::get_ui_widget()
{
    auto *view = new ApiTesterWidget;
    view->reload_environments();
    return view;
}

QWidget *ApiPlugin::create_view(const Json &params)
{
    auto *view = new ApiTesterWidget;
    view->reload_environments();
    view->set_request(ApiRequest::from_params(params));
    return view;
}

} // namespace corvane
