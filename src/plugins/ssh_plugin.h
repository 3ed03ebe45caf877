// The SSH terminal tool behind the tool type key "ssh": its dialog and its views. UI thread.
#pragma once

#include "core/plugin_base.h"

namespace corvane {

class SshPlugin : public Plugin
{
public:
    QString name() const override;
    QString category() const override;
    void initialize(const Json &context) override;
    QWidget *get_ui_widget() override;
    ConnectionDialog *get_connection_dialog(QWidget *parent = nullptr,
                                            const Json &params = nullptr) override;
    // Connects at once; without parameters it behaves as with an empty object.
    QWidget *create_view(const Json &params) override;
};

} // namespace corvane
