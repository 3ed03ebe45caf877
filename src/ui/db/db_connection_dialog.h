// The dialog in which database connections (PostgreSQL, MySQL, MongoDB, optionally through an
// SSH tunnel) are created, edited or typed for one use. UI thread; it never connects or saves.
#pragma once

#include "ui/connection_dialog.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;

namespace corvane {

class ConnectionTestRunner;
struct ConnectionCheck;

class GenericDbConnectionDialog : public ConnectionDialog
{
    Q_OBJECT

public:
    // One row widget: a path box and its "Browse" button side by side.
    struct FilePicker
    {
        QWidget *container = nullptr;
        QLineEdit *input = nullptr;
    };

    // A non-empty parameters object opens the dialog on that record (button "Save"); null or
    // an empty object opens it for a new connection (button "Connect").
    explicit GenericDbConnectionDialog(QWidget *parent = nullptr, const Json &params = nullptr);

    // The widget values; "ssh_*" only with the tunnel on, "sslcert"/"sslkey"/"sslrootcert" only
    // when their text is not empty.
    Json get_params() const override;

    QTabWidget *tabs = nullptr;
    QWidget *basic_tab = nullptr;
    QWidget *ssl_tab = nullptr;
    QWidget *ssh_tab = nullptr;

    QComboBox *type_combo = nullptr;
    QLineEdit *host_input = nullptr;
    QLineEdit *port_input = nullptr;
    QLineEdit *db_input = nullptr;
    QLineEdit *user_input = nullptr;
    QLineEdit *pass_input = nullptr;
    QLabel *db_label = nullptr;
    QLabel *db_desc = nullptr;
    QLabel *uri_note = nullptr;

    QComboBox *ssl_mode = nullptr;
    FilePicker ssl_cert;
    FilePicker ssl_key;
    FilePicker ssl_root;

    QCheckBox *ssh_enabled = nullptr;
    QLineEdit *ssh_host = nullptr;
    // Jump hosts in front of the SSH host, as OpenSSH's ProxyJump takes them.
    QLineEdit *ssh_jump = nullptr;
    QSpinBox *ssh_port = nullptr;
    QLineEdit *ssh_user = nullptr;
    QLineEdit *ssh_pass = nullptr;
    FilePicker ssh_key;

    QPushButton *connect_btn = nullptr;
    // "Test Connection" (while a test runs: "Cancel Test") and the line that shows its outcome.
    QPushButton *test_btn = nullptr;
    QLabel *test_status = nullptr;

    // What a stored "ssh_port" shows as: an integer or decimal text, clamped to 1..65535;
    // absent or unreadable (not a number, a fraction, some other JSON type) gives 22.
    static int ssh_port_value(const Json &params);

public slots:
    // Engine defaults for a known engine name; any other text changes nothing.
    void on_type_changed(const QString &text);
    void _toggle_ssh_fields(bool checked);
    void _browse_file(QLineEdit *line_edit);
    // A postgresql://, mysql://, mariadb:// or mongodb:// address pasted into the host field:
    // its parts go to their fields, and what a record cannot hold is named.
    void fill_from_uri(const QString &address);
    // Connects with what is filled in, off the UI thread, and shows the server's version and
    // the time taken, or what to fix; saves nothing. While a test runs it cancels it instead.
    void test_connection();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void _setup_ui();
    void _show_record(const Json &params);
    FilePicker _create_file_picker();
    void _apply_engine_row(const QString &engine);
    void _show_test_outcome(const ConnectionCheck &check);
    void _fit_test_status();

    ConnectionTestRunner *test_runner_ = nullptr;
};

} // namespace corvane
