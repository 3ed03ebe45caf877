/*
 * Builds a three-page form and converts between its widgets and a JSON record: _show_record fills
 * the widgets from a record, get_params reads them back. The widgets are the only state; no copy
 * of the record is kept. A table of engine defaults drives the engine list, the label texts and
 * what a change of engine writes into the fields. Because such a change overwrites port, database
 * and user, every path that loads values sets the engine first. A connection test takes a snapshot
 * through get_params, and its runner is a child of the dialog, so closing down the dialog also
 * cancels the test.
 */
#include "ui/db/db_connection_dialog.h"

#include "core/db/connection_uri.h"
#include "core/error.h"
#include "ui/db/connection_test_runner.h"
#include "ui/ssh/file_choosers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane {

namespace {

// One engine's row. The port is text because it goes straight into a line edit and is saved as
// text.
struct EngineDefaults
{
    const char *name;
    const char *port;
    const char *database;
    const char *user;
    const char *db_label;
    bool description_shown;
};

// The order is that of the type list. The first row is also the fallback for a record with an
// unknown type, and _setup_ui writes the same values into the fields by hand, so a change to that
// row has to be made there too.
constexpr std::array<EngineDefaults, 3> ENGINE_DEFAULTS{{
    {"PostgreSQL", "5432", "postgres", "postgres", "Maintenance DB:", true},
    {"MySQL", "3306", "sys", "root", "System DB:", true},
    {"MongoDB", "27017", "admin", "", "Auth DB:", false},
}};

// The first mode is what a new connection starts with and what a record with an unknown mode
// shows.
constexpr std::array<const char *, 6> SSL_MODES{"prefer",  "disable",   "allow",
                                                "require", "verify-ca", "verify-full"};

constexpr int SSH_PORT_MIN = 1;
constexpr int SSH_PORT_MAX = 65535;
constexpr int SSH_PORT_DEFAULT = 22;

// Exact, case-sensitive match on the name; null for any other text, which callers take as "change
// nothing".
const EngineDefaults *engine_defaults(const QString &name)
{
    for (const EngineDefaults &engine : ENGINE_DEFAULTS)
        if (name == QLatin1String(engine.name))
            return &engine;
    return nullptr;
}

// A member for which text_member yields no value shows as an empty field.
QString text_of(const Json &params, const char *key)
{
    return QString::fromStdString(text_member(params, key).value_or(std::string()));
}

// "port" is saved as text, but a record written by hand or by another tool may hold a number:
// an integer (or a whole float) shows as its digits, and Save writes those back as text.
QString port_text(const Json &params)
{
    const auto it = params.find("port");
    if (it == params.end())
        return QString();
    // Unsigned comes first: is_number_integer() is true for unsigned values as well, and a very
    // large one read as signed would turn negative.
    if (it->is_number_unsigned())
        return QString::number(it->get<std::uint64_t>());
    if (it->is_number_integer())
        return QString::number(it->get<std::int64_t>());
    if (it->is_number_float()) {
        const double value = it->get<double>();
        // The bound keeps the cast within 64 bits. 5432.0 shows as "5432", while 5432.5 gives an
        // empty field rather than a rounded port.
        if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 1e15)
            return QString::number(static_cast<std::int64_t>(value));
        return QString();
    }
    return text_of(params, "port");
}

// Compares before it converts, since casting a floating value that does not fit an int is
// undefined. 0 gives 1, 70000 gives 65535.
int clamp_port(long double value)
{
    if (value < SSH_PORT_MIN)
        return SSH_PORT_MIN;
    if (value > SSH_PORT_MAX)
        return SSH_PORT_MAX;
    return static_cast<int>(value);
}

// Decimal text with an optional sign and blanks around it; any size (clamped by the caller).
std::optional<long double> decimal_text(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::nullopt;
    const auto last = text.find_last_not_of(" \t\r\n");
    // A view into `text`, without the blanks: for " +22 " first is 1 and last is 3, so it covers
    // the three characters "+22". It cannot be empty here, which makes front() below valid.
    std::string_view digits(text.data() + first, last - first + 1);
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // A sign with nothing after it is not a number.
    if (digits.empty())
        return std::nullopt;
    long double value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // Saturate long before long double loses integers in the port range.
        value = std::min<long double>(value * 10 + (c - '0'), 1e12L);
    }
    // The sign is kept so that "-5" ends up at the lower bound, 1, instead of being read as port
    // 5.
    return negative ? -value : value;
}

} // namespace

// The widgets must exist before a record can be shown. The default argument is JSON null, which is
// not an object and so opens the dialog for a new connection.
GenericDbConnectionDialog::GenericDbConnectionDialog(QWidget *parent, const Json &params)
    : ConnectionDialog(parent)
{
    _setup_ui();
    const bool editing = params.is_object() && !params.empty();
    connect_btn->setText(editing ? QStringLiteral("Save") : QStringLiteral("Connect"));
    if (editing)
        _show_record(params);
}

// The container has no parent yet; adding it to a form row hands it to that page, which then owns
// the box and the button. The returned struct only carries pointers, so copying it is cheap and
// frees nothing.
GenericDbConnectionDialog::FilePicker GenericDbConnectionDialog::_create_file_picker()
{
    FilePicker picker;
    picker.container = new QWidget;
    auto *row = new QHBoxLayout(picker.container);
    row->setContentsMargins(0, 0, 0, 0);
    picker.input = new QLineEdit;
    auto *browse = new QPushButton(QStringLiteral("Browse"));
    // Enter in a field means the dialog's own button, never a file chooser.
    browse->setAutoDefault(false);
    row->addWidget(picker.input);
    row->addWidget(browse);
    QLineEdit *input = picker.input;
    connect(browse, &QPushButton::clicked, this, [this, input] { _browse_file(input); });
    return picker;
}

// Creates every widget, gives each its starting value and connects the signals last, so that none
// of the slots runs on a half-built form.
void GenericDbConnectionDialog::_setup_ui()
{
    setWindowTitle(QStringLiteral("Connect to Database Server"));
    setModal(true);
    resize(350, 300);

    auto *layout = new QVBoxLayout(this);
    tabs = new QTabWidget;
    layout->addWidget(tabs);

    // Pages and fields are created without a parent: the form layouts pass the fields to their
    // page, and addTab passes the pages to the tab widget.
    basic_tab = new QWidget;
    auto *basic = new QFormLayout(basic_tab);
    type_combo = new QComboBox;
    for (const EngineDefaults &engine : ENGINE_DEFAULTS)
        type_combo->addItem(QLatin1String(engine.name));
    // Filling the type list selects its first engine, but on_type_changed is not connected yet, so
    // that engine's values are written here.
    host_input = new QLineEdit(QStringLiteral("localhost"));
    port_input = new QLineEdit(QStringLiteral("5432"));
    db_input = new QLineEdit(QStringLiteral("postgres"));
    user_input = new QLineEdit(QStringLiteral("postgres"));
    pass_input = new QLineEdit;
    pass_input->setEchoMode(QLineEdit::Password);
    db_label = new QLabel(QStringLiteral("Maintenance DB:"));
    db_desc = new QLabel(QStringLiteral("(Default: postgres)"));
    basic->addRow(QStringLiteral("Database Type:"), type_combo);
    basic->addRow(QStringLiteral("Host:"), host_input);
    // What a pasted address filled in, or why it could not be read; hidden until then.
    uri_note = new QLabel;
    uri_note->setWordWrap(true);
    // The note can quote names taken from a pasted address; as plain text they are shown
    // literally, not read as markup.
    uri_note->setTextFormat(Qt::PlainText);
    uri_note->hide();
    basic->addRow(QString(), uri_note);
    basic->addRow(QStringLiteral("Port:"), port_input);
    basic->addRow(db_label, db_input);
    basic->addRow(new QLabel, db_desc);
    basic->addRow(QStringLiteral("User:"), user_input);
    basic->addRow(QStringLiteral("Password:"), pass_input);

    ssl_tab = new QWidget;
    auto *ssl = new QFormLayout(ssl_tab);
    ssl_mode = new QComboBox;
    for (const char *mode : SSL_MODES)
        ssl_mode->addItem(QLatin1String(mode));
    ssl_cert = _create_file_picker();
    ssl_key = _create_file_picker();
    ssl_root = _create_file_picker();
    ssl->addRow(QStringLiteral("SSL Mode:"), ssl_mode);
    ssl->addRow(QStringLiteral("Client Cert:"), ssl_cert.container);
    ssl->addRow(QStringLiteral("Client Key:"), ssl_key.container);
    ssl->addRow(QStringLiteral("Root CA:"), ssl_root.container);

    ssh_tab = new QWidget;
    auto *ssh = new QFormLayout(ssh_tab);
    ssh_enabled = new QCheckBox(QStringLiteral("Use SSH Tunnel"));
    ssh_host = new QLineEdit;
    ssh_host->setPlaceholderText(QStringLiteral("Bastion Host/IP"));
    ssh_jump = new QLineEdit;
    ssh_jump->setPlaceholderText(QStringLiteral("[user@]host[:port], ... (optional)"));
    ssh_port = new QSpinBox;
    ssh_port->setRange(SSH_PORT_MIN, SSH_PORT_MAX);
    ssh_port->setValue(SSH_PORT_DEFAULT);
    ssh_user = new QLineEdit;
    ssh_user->setPlaceholderText(QStringLiteral("SSH Username"));
    ssh_pass = new QLineEdit;
    ssh_pass->setEchoMode(QLineEdit::Password);
    ssh_pass->setPlaceholderText(QStringLiteral("SSH Password"));
    ssh_key = _create_file_picker();
    ssh->addRow(ssh_enabled);
    ssh->addRow(QStringLiteral("SSH Host:"), ssh_host);
    ssh->addRow(QStringLiteral("SSH Port:"), ssh_port);
    ssh->addRow(QStringLiteral("Jump Hosts:"), ssh_jump);
    ssh->addRow(QStringLiteral("SSH User:"), ssh_user);
    ssh->addRow(QStringLiteral("SSH Key:"), ssh_key.container);
    ssh->addRow(QStringLiteral("SSH Pass:"), ssh_pass);
    // Matches the unchecked box. The box reports changes only, so nothing else would disable the
    // fields at the start.
    _toggle_ssh_fields(false);

    tabs->addTab(basic_tab, QStringLiteral("Basic"));
    tabs->addTab(ssl_tab, QStringLiteral("SSL / Advanced"));
    tabs->addTab(ssh_tab, QStringLiteral("SSH Tunnel"));

    // The style sheet's roomy tabs do not fit 350 pixels: the dialog grows to show all three
    // instead of hiding some behind scroll arrows, and wide enough for its title.
    tabs->setUsesScrollButtons(false);

    auto *buttons = new QHBoxLayout;
    test_btn = new QPushButton(QStringLiteral("Test Connection"));
    // Enter in a field presses "Connect", never the test.
    test_btn->setAutoDefault(false);
    buttons->addWidget(test_btn);
    buttons->addStretch();
    connect_btn = new QPushButton(QStringLiteral("Connect"));
    connect_btn->setDefault(true);
    buttons->addWidget(connect_btn);
    layout->addLayout(buttons);
    // Below the buttons: the outcome of the last test, hidden until one ran.
    test_status = new QLabel;
    test_status->setWordWrap(true);
    // Lets the user select and copy an error message.
    test_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    test_status->hide();
    layout->addWidget(test_status);

    connect(type_combo, &QComboBox::currentTextChanged, this,
            &GenericDbConnectionDialog::on_type_changed);
    connect(ssh_enabled, &QCheckBox::toggled, this, &GenericDbConnectionDialog::_toggle_ssh_fields);
    connect(connect_btn, &QPushButton::clicked, this, &QDialog::accept);
    // Owned by the dialog; destroying it cancels a running test, so no outcome reaches a dialog
    // that is gone.
    test_runner_ = new ConnectionTestRunner(this);
    connect(test_btn, &QPushButton::clicked, this, &GenericDbConnectionDialog::test_connection);
    connect(test_runner_, &ConnectionTestRunner::finished, this,
            &GenericDbConnectionDialog::_show_test_outcome);
    // An address is read when it arrives whole (pasted, or set at once) or when the field is
    // left; never half-typed, which would fill the fields from a prefix of it.
    const auto read_address = [this] {
        const QString text = host_input->text().trimmed();
        if (looks_like_connection_uri(text.toStdString()))
            fill_from_uri(text);
    };
    // `before` lives in the lambda and holds the previous text. From "localhost" (9 characters)
    // one typed letter gives 10, which is not more than 9 + 1, so nothing is read; a pasted
    // address of 40 is. A paste that adds less than two characters in length waits for
    // editingFinished.
    connect(host_input, &QLineEdit::textChanged, this,
            [this, read_address, before = host_input->text()](const QString &text) mutable {
                const bool whole = text.size() > before.size() + 1;
                // Updated before the address is read: fill_from_uri sets this same field and so
                // re-enters the lambda. Done afterwards, it would put the old address back over
                // the host that the inner call had just remembered.
                before = text;
                if (whole)
                    read_address();
            });
    connect(host_input, &QLineEdit::editingFinished, this, read_address);
}

void GenericDbConnectionDialog::fill_from_uri(const QString &address)
{
    ConnectionUri uri;
    try {
        // Parsing comes before any field is touched, so an unreadable address leaves the form as
        // it was and only the note changes.
        uri = parse_connection_uri(address.toStdString());
    } catch (const Error &error) {
        uri_note->setText(QString::fromStdString(error.what()));
        uri_note->show();
        return;
    }
    // The engine first: its defaults stay wherever the address says nothing.
    type_combo->setCurrentText(QString::fromStdString(uri.type));
    const auto fill = [](QLineEdit *field, const std::string &value) {
        if (!value.empty())
            field->setText(QString::fromStdString(value));
    };
    fill(port_input, uri.port);
    fill(db_input, uri.dbname);
    fill(user_input, uri.user);
    // The password goes where every password goes: its field, and from there the secret store.
    pass_input->setText(QString::fromStdString(uri.password));
    if (uri.sslmode) {
        // findText gives -1 for a mode the list does not have; the current choice then stays.
        const int mode = ssl_mode->findText(QString::fromStdString(*uri.sslmode));
        if (mode >= 0)
            ssl_mode->setCurrentIndex(mode);
    }
    // Here absent and empty differ: a missing parameter leaves the path alone, one that is present
    // but empty clears it.
    if (uri.sslcert)
        ssl_cert.input->setText(QString::fromStdString(*uri.sslcert));
    if (uri.sslkey)
        ssl_key.input->setText(QString::fromStdString(*uri.sslkey));
    if (uri.sslrootcert)
        ssl_root.input->setText(QString::fromStdString(*uri.sslrootcert));
    QString note = QStringLiteral("Filled in from the address.");
    // With two such names, a and b, the note ends in "Not carried over: a, b".
    if (!uri.not_carried_over.empty()) {
        QStringList names;
        for (const std::string &name : uri.not_carried_over)
            names << QString::fromStdString(name);
        note += QStringLiteral(" Not carried over: ") + names.join(QStringLiteral(", "));
    }
    uri_note->setText(note);
    uri_note->show();
    // Last: the field then holds a host again, so this does not run twice.
    host_input->setText(QString::fromStdString(uri.host));
}

void GenericDbConnectionDialog::showEvent(QShowEvent *event)
{
    // The window manager's title font is unknown: room for the title in a bold font half again
    // as large as the dialog's, plus the frame's buttons. The tabs get theirs from the layout.
    QFont title_font = font();
    title_font.setBold(true);
    title_font.setPointSizeF(title_font.pointSizeF() * 1.5);
    const int title_width = QFontMetrics(title_font).horizontalAdvance(windowTitle()) + 120;
    // Only ever widens, so a dialog that the layout or the user has made larger keeps its width
    // each time it is shown.
    if (width() < title_width)
        resize(title_width, height());
    ConnectionDialog::showEvent(event);
}

// Every field is set, also from members the record lacks, so no engine default is left standing as
// if it had been saved.
void GenericDbConnectionDialog::_show_record(const Json &params)
{
    // The engine first: its change notification loads the engine defaults, which the saved
    // values below then replace.
    const QString type = text_of(params, "type");
    // An unknown or missing type gives -1 and falls back to the first engine, as index -1 would
    // leave the list without a selection.
    const int type_index = type_combo->findText(type, Qt::MatchExactly | Qt::MatchCaseSensitive);
    type_combo->setCurrentIndex(type_index >= 0 ? type_index : 0);
    // Needed although on_type_changed does the same: a PostgreSQL record leaves the index at 0,
    // and an unchanged index sends no signal.
    _apply_engine_row(type_combo->currentText());

    host_input->setText(text_of(params, "host"));
    port_input->setText(port_text(params));
    db_input->setText(text_of(params, "dbname"));
    user_input->setText(text_of(params, "user"));
    pass_input->setText(text_of(params, "password"));

    const int mode_index
        = ssl_mode->findText(text_of(params, "sslmode"), Qt::MatchExactly | Qt::MatchCaseSensitive);
    ssl_mode->setCurrentIndex(mode_index >= 0 ? mode_index : 0);
    ssl_cert.input->setText(text_of(params, "sslcert"));
    ssl_key.input->setText(text_of(params, "sslkey"));
    ssl_root.input->setText(text_of(params, "sslrootcert"));

    // Only a JSON true turns the tunnel on; the text "true" or the number 1 counts as off.
    const auto use_ssh = params.find("use_ssh");
    ssh_enabled->setChecked(use_ssh != params.end() && use_ssh->is_boolean()
                            && use_ssh->get<bool>());
    // Filled even with the tunnel off: the values show disabled, and get_params leaves them out
    // until the box is ticked.
    ssh_host->setText(text_of(params, "ssh_host"));
    ssh_jump->setText(text_of(params, "ssh_proxy_jump"));
    ssh_port->setValue(ssh_port_value(params));
    ssh_user->setText(text_of(params, "ssh_user"));
    ssh_pass->setText(text_of(params, "ssh_pass"));
    ssh_key.input->setText(text_of(params, "ssh_key"));
    // Called directly because setChecked sends no signal when the state stays the same.
    _toggle_ssh_fields(ssh_enabled->isChecked());
}

// Examples: 70000 gives 65535, 2222.0 and " 2222 " give 2222, 22.5 and "abc" give 22. Numbers out
// of range are clamped, while values that are not whole numbers get the default.
int GenericDbConnectionDialog::ssh_port_value(const Json &params)
{
    if (!params.is_object())
        return SSH_PORT_DEFAULT;
    const auto it = params.find("ssh_port");
    if (it == params.end())
        return SSH_PORT_DEFAULT;
    // Before the signed case, which would match too: a value above the signed 64-bit range would
    // wrap to a negative one and be clamped to 1 instead of 65535.
    if (it->is_number_unsigned())
        return clamp_port(static_cast<long double>(it->get<std::uint64_t>()));
    if (it->is_number_integer())
        return clamp_port(static_cast<long double>(it->get<std::int64_t>()));
    if (it->is_number_float()) {
        // No size limit is needed as in port_text, since clamp_port bounds the value before it
        // casts: 1e20 becomes 65535. Infinity and NaN take the default.
        const double value = it->get<double>();
        return std::isfinite(value) && std::trunc(value) == value ? clamp_port(value)
                                                                  : SSH_PORT_DEFAULT;
    }
    if (it->is_string()) {
        if (const auto value = decimal_text(it->get<std::string>()))
            return clamp_port(*value);
    }
    return SSH_PORT_DEFAULT;
}

// Touches only the label and the hint, never the input fields. That is why _show_record can call
// it without losing a saved value.
void GenericDbConnectionDialog::_apply_engine_row(const QString &engine)
{
    if (const EngineDefaults *defaults = engine_defaults(engine)) {
        db_label->setText(QLatin1String(defaults->db_label));
        db_desc->setVisible(defaults->description_shown);
    }
}

// Overwrites port, database and user, even if they were edited by hand; host and password stay.
// Code that loads values must therefore select the engine before it fills these fields.
void GenericDbConnectionDialog::on_type_changed(const QString &text)
{
    const EngineDefaults *defaults = engine_defaults(text);
    if (!defaults)
        return;
    port_input->setText(QLatin1String(defaults->port));
    db_input->setText(QLatin1String(defaults->database));
    user_input->setText(QLatin1String(defaults->user));
    _apply_engine_row(text);
}

void GenericDbConnectionDialog::_toggle_ssh_fields(bool checked)
{
    // The casts give the braced list a single element type. The key's container is included
    // because disabling it also disables the "Browse" button inside it.
    for (QWidget *widget : {static_cast<QWidget *>(ssh_host), static_cast<QWidget *>(ssh_jump),
                            static_cast<QWidget *>(ssh_port), static_cast<QWidget *>(ssh_user),
                            static_cast<QWidget *>(ssh_pass), static_cast<QWidget *>(ssh_key.input),
                            ssh_key.container})
        widget->setEnabled(checked);
}

void GenericDbConnectionDialog::_browse_file(QLineEdit *line_edit)
{
    const QString path = FileChoosers::open_file(this, QStringLiteral("Select File"));
    // An empty path keeps what the box already holds.
    if (!path.isEmpty())
        line_edit->setText(path);
}

// Serves both the caller after acceptance and test_connection, so a test uses the same values that
// would be saved.
Json GenericDbConnectionDialog::get_params() const
{
    Json params = Json::object();
    params["type"] = type_combo->currentText().toStdString();
    params["host"] = host_input->text().toStdString();
    // Stays text, as typed, whereas "ssh_port" below is a number because it comes from a spin box.
    params["port"] = port_input->text().toStdString();
    params["dbname"] = db_input->text().toStdString();
    params["user"] = user_input->text().toStdString();
    params["password"] = pass_input->text().toStdString();
    params["sslmode"] = ssl_mode->currentText().toStdString();
    params["use_ssh"] = ssh_enabled->isChecked();
    if (ssh_enabled->isChecked()) {
        params["ssh_host"] = ssh_host->text().toStdString();
        params["ssh_port"] = ssh_port->value();
        params["ssh_user"] = ssh_user->text().toStdString();
        params["ssh_pass"] = ssh_pass->text().toStdString();
        params["ssh_key"] = ssh_key.input->text().toStdString();
        // Only when set: records without jump hosts stay as older versions wrote them.
        if (!ssh_jump->text().trimmed().isEmpty())
            params["ssh_proxy_jump"] = ssh_jump->text().trimmed().toStdString();
    }
    // Pointers to the members, so the loop reads the live widgets. The paths are written whatever
    // the SSL mode is, and an empty one leaves its key out of the record.
    const std::pair<const char *, const FilePicker *> ssl_files[]
        = {{"sslcert", &ssl_cert}, {"sslkey", &ssl_key}, {"sslrootcert", &ssl_root}};
    for (const auto &[key, picker] : ssl_files)
        if (!picker->input->text().isEmpty())
            params[key] = picker->input->text().toStdString();
    return params;
}

} // namespace corvane

namespace corvane {

// One button both starts and cancels; which of the two a click means depends on the runner alone,
// not on the button's text.
void GenericDbConnectionDialog::test_connection()
{
    if (test_runner_->running()) {
        // A cancelled test never emits finished, so _show_test_outcome will not run and the button
        // and status have to be reset here.
        test_runner_->cancel();
        test_btn->setText(QStringLiteral("Test Connection"));
        test_status->setText(QStringLiteral("Test cancelled."));
        return;
    }
    test_btn->setText(QStringLiteral("Cancel Test"));
    // Removes the green or red left by an earlier outcome.
    test_status->setStyleSheet(QString());
    test_status->setText(QStringLiteral("Testing the connection..."));
    test_status->show();
    // After show(), because a hidden label takes no space in the layout and would not be counted.
    _fit_test_status();
    // The runner copies the parameters, so edits made while the test runs do not affect it.
    test_runner_->start(get_params());
}

// By the time this runs, the runner has already dropped the attempt, so a click on the restored
// button starts a new test.
void GenericDbConnectionDialog::_show_test_outcome(const ConnectionCheck &check)
{
    test_btn->setText(QStringLiteral("Test Connection"));
    const QString took = QStringLiteral("%1 ms").arg(check.elapsed.count());
    if (check.ok) {
        test_status->setStyleSheet(QStringLiteral("color: #2e8b57;"));
        // Both values go into one arg() call, which replaces the markers in a single pass. With
        // chained calls, a "%2" inside an inserted text would be taken for a marker; the same
        // holds for the error text below.
        test_status->setText(QStringLiteral("Connection succeeded in %1. Server version: %2")
                                 .arg(took, QString::fromStdString(check.version)));
        _fit_test_status();
        return;
    }
    test_status->setStyleSheet(QStringLiteral("color: #d9534f;"));
    test_status->setText(
        QStringLiteral("Connection failed after %1. %2\n%3")
            .arg(took, QString::fromStdString(check.advice), QString::fromStdString(check.text)));
    _fit_test_status();
}

// Call it after the status text has changed and the label is visible.
void GenericDbConnectionDialog::_fit_test_status()
{
    // The outcome may run over several lines: the dialog grows to show them instead of
    // squeezing the fields above.
    layout()->activate();
    // A wrapped label gets taller as the dialog gets narrower, so the height is asked for at the
    // current width; the plain size hint serves only a layout without such widgets.
    const int needed = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width())
                                                     : layout()->totalSizeHint().height();
    // Grows but never shrinks: at a height of 300, a need of 360 resizes to 360, while a need of
    // 280 changes nothing. A shorter outcome therefore does not make the dialog jump.
    if (height() < needed)
        resize(width(), needed);
}

} // namespace corvane
