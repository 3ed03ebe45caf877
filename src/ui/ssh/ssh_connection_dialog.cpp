/*
 * Builds the form for one SSH connection, fills it from a stored record if there is one, and turns
 * the fields back into a record. The constructor does all the setup: widgets first, then the
 * stored values, then the signal connections. The SSH configuration is loaded once at that point,
 * and each edit of the host looks the name up in that copy to refresh the hint below the fields.
 * get_params() reads only the widgets, so it gives their current state whenever it is called.
 */
#include "ui/ssh/ssh_connection_dialog.h"

#include "core/ssh/ssh_config.h"
#include "core/ssh/ssh_params.h"
#include "core/ssh/ssh_worker.h"
#include "ui/ssh/file_choosers.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

namespace corvane {

namespace {

// A missing key and a value of another type both give an empty text. The type is checked first
// because get<std::string>() throws on anything but a string.
QString text_param(const Json &params, const char *key)
{
    const auto it = params.find(key);
    return it != params.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                 : QString();
}

} // namespace

SshConnectionDialog::SshConnectionDialog(QWidget *parent, const Json &params)
    : ConnectionDialog(parent)
{
    _setup_ui(params);
}

void SshConnectionDialog::_setup_ui(const Json &params)
{
    setWindowTitle(QStringLiteral("SSH Connection"));
    setModal(true);
    resize(350, 200);

    // The widgets are created without a parent; adding their rows to this layout makes the dialog
    // their owner.
    auto *form = new QFormLayout(this);
    host_input = new QLineEdit;
    port_input = new QSpinBox;
    // The range has to come before any value: a QSpinBox starts with 0 to 99 and would clamp a
    // stored 2222 to 99.
    port_input->setRange(1, 65535);
    port_input->setValue(SSHWorker::DEFAULT_PORT);
    user_input = new QLineEdit;
    pass_input = new QLineEdit;
    pass_input->setEchoMode(QLineEdit::Password);
    key_input = new QLineEdit;
    key_btn = new QPushButton(QStringLiteral("Browse"));
    key_layout = new QHBoxLayout;
    key_layout->addWidget(key_input);
    key_layout->addWidget(key_btn);
    connect_btn = new QPushButton;

    // The port shares the host's row, as in "host:port".
    host_layout = new QHBoxLayout;
    // The stretch factor gives the host field the spare width, while the port keeps its own size.
    host_layout->addWidget(host_input, 1);
    host_layout->addWidget(new QLabel(QStringLiteral("Port:")));
    host_layout->addWidget(port_input);
    form->addRow(QStringLiteral("Host:"), host_layout);
    form->addRow(QStringLiteral("User:"), user_input);
    form->addRow(QStringLiteral("Password:"), pass_input);
    form->addRow(QStringLiteral("Private Key:"), key_layout);
    jump_input = new QLineEdit;
    jump_input->setPlaceholderText(
        QStringLiteral("user@bastion:port, up to three, comma-separated"));
    form->addRow(QStringLiteral("Jump Hosts:"), jump_input);
    forward_agent_check = new QCheckBox(QStringLiteral("Forward the SSH agent to this server"));
    form->addRow(forward_agent_check);
    // What ~/.ssh/config adds for the host typed: the fields left empty take it when connecting.
    config_label = new QLabel;
    config_label->setWordWrap(true);
    // Configuration values are shown literally, even if they contain something that looks like
    // markup.
    config_label->setTextFormat(Qt::PlainText);
    config_label->hide();
    form->addRow(config_label);
    form->addRow(connect_btn);
    // Enter in any field means the dialog's button, never "Browse".
    key_btn->setAutoDefault(false);
    connect_btn->setDefault(true);

    // The default argument is a null Json, not an object, so it counts as a new connection, as
    // does an empty object.
    const bool editing = params.is_object() && !params.empty();
    if (editing) {
        host_input->setText(text_param(params, "host"));
        // A stored port that is no port at all shows as the default.
        port_input->setValue(ssh_port_param(params).value_or(SSHWorker::DEFAULT_PORT));
        user_input->setText(text_param(params, "user"));
        pass_input->setText(text_param(params, "password"));
        key_input->setText(text_param(params, "key_file"));
        jump_input->setText(text_param(params, "proxy_jump"));
        // Only a stored boolean true checks the box. A missing key, a 1 or the text "true" leaves
        // agent forwarding off.
        const auto forward = params.find("forward_agent");
        forward_agent_check->setChecked(forward != params.end() && forward->is_boolean()
                                        && forward->get<bool>());
    }
    connect_btn->setText(editing ? QStringLiteral("Save") : QStringLiteral("Connect"));

    connect(key_btn, &QPushButton::clicked, this,
            [this] { FileChoosers::choose_private_key(this, key_input); });
    connect(connect_btn, &QPushButton::clicked, this, &QDialog::accept);

    const SshConfig config = SshConfig::load();
    // The configuration is captured by value because the lambda runs on later edits, when the
    // local variable of this method is gone.
    const auto show_config = [this, config] {
        const QString supplied = describe_ssh_config(config.resolve(host_input->text()));
        config_label->setText(QStringLiteral("From ~/.ssh/config: ") + supplied);
        config_label->setVisible(!supplied.isEmpty());
    };
    connect(host_input, &QLineEdit::textChanged, this, show_config);
    // A stored host was set before the connection above existed, so its textChanged went unheard;
    // this call shows the hint for it.
    show_config();
}

Json SshConnectionDialog::get_params() const
{
    // Starts from an empty object, so keys of the original record that have no field here are not
    // carried over.
    Json params = Json::object();
    params["host"] = host_input->text().toStdString();
    params["user"] = user_input->text().toStdString();
    params["password"] = pass_input->text().toStdString();
    params["key_file"] = key_input->text().toStdString();
    set_ssh_port_param(params, port_input->value());
    // Written only where they differ from the default, so that older versions read the
    // record as before.
    if (!jump_input->text().trimmed().isEmpty())
        params["proxy_jump"] = jump_input->text().toStdString();
    // Leaving the key out is enough for an unchecked box, because _setup_ui() reads a missing key
    // as off.
    if (forward_agent_check->isChecked())
        params["forward_agent"] = true;
    return params;
}

} // namespace corvane
