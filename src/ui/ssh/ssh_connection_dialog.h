// The dialog in which saved SSH connections are created and edited. UI thread; never connects.
#pragma once

#include "ui/connection_dialog.h"

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace corvane {

class SshConnectionDialog : public ConnectionDialog
{
    Q_OBJECT

public:
    // Non-empty parameters prefill the fields and turn the button into "Save".
    explicit SshConnectionDialog(QWidget *parent = nullptr, const Json &params = nullptr);

    // "host", "user", "password", "key_file", each exactly as typed, then "port" when it is
    // not 22.
    Json get_params() const override;

    QLineEdit *host_input = nullptr;
    QSpinBox *port_input = nullptr;
    QLineEdit *user_input = nullptr;
    QLineEdit *pass_input = nullptr;
    QLineEdit *key_input = nullptr;
    QPushButton *key_btn = nullptr;
    QHBoxLayout *key_layout = nullptr;
    QHBoxLayout *host_layout = nullptr; // host_input, then "Port:" and port_input
    // "proxy_jump" (only when not empty) and "forward_agent" (only when checked).
    QLineEdit *jump_input = nullptr;
    QCheckBox *forward_agent_check = nullptr;
    QPushButton *connect_btn = nullptr;
    QLabel *config_label = nullptr; // hidden while ~/.ssh/config says nothing for the host

private:
    void _setup_ui(const Json &params);
};

} // namespace corvane
