// What every tool's connection dialog offers the shell: a modal QDialog whose exec() reports
// accepted or rejected and whose get_params() then returns the connection parameters. UI thread.
#pragma once

#include "core/json.h"

#include <QDialog>

namespace corvane {

class ConnectionDialog : public QDialog
{
    Q_OBJECT

public:
    using QDialog::QDialog;

    // Called after acceptance: the parameters as a JSON object whose form belongs to the tool.
    virtual Json get_params() const = 0;
};

} // namespace corvane
