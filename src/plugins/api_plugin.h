// The plug-in of the API tester (tool type "api"): it makes tester views, empty or filled from a
// saved request's params. It has no connection dialog: requests are saved from their tab.
// UI thread.
#pragma once

#include "core/plugin_base.h"

namespace corvane {

class ApiPlugin : public Plugin
{
public:
    QString name() const override;
    QString category() const override;
    void initialize(const Json &context) override;
    QWidget *get_ui_widget() override;
    QWidget *create_view(const Json &params) override;
};

} // namespace corvane
