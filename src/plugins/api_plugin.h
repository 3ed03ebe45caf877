// The plug-in of the API tester (tool type "api"): it only makes empty tester views and has no
// connection dialog, so API entries are never saved. UI thread.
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
};

} // namespace corvane
