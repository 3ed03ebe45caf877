// The database explorer behind the tool type key "database": PostgreSQL, MySQL and MongoDB
// servers, its connection dialog and its views. UI thread.
#pragma once

#include "core/plugin_base.h"

namespace corvane {

class PostgresPlugin : public Plugin
{
public:
    QString name() const override;
    QString category() const override;
    void initialize(const Json &context) override;
    QWidget *get_ui_widget() override;
    ConnectionDialog *get_connection_dialog(QWidget *parent = nullptr,
                                            const Json &params = nullptr) override;
    // Connects at once and returns the view also when connecting failed (the view has shown
    // the failure by then).
    QWidget *create_view(const Json &params) override;
};

} // namespace corvane
