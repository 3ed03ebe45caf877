// The API tab's request as one value (read, written, saved as an "api" record), and the
// actions on it: save, curl in and out, certificate settings, the response's size, timings
// and file. UI thread.
#include "core/config/config_manager.h"
#include "core/error.h"
#include "core/http/curl_command.h"
#include "core/http/query_rows.h"
#include "ui/api/api_tester.h"
#include "ui/common_widgets/key_value_table.h"
#include "ui/editor/code_editor.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTableWidget>
#include <QUuid>
#include <QVBoxLayout>

namespace corvane {

namespace {

// Positions of the entries in auth_type_combo. request() reads the index through these values and
// set_request() writes it, so the order must stay that of the combo's items.
enum AuthPage { NO_AUTH = 0, BASIC_AUTH = 1, BEARER_TOKEN = 2 };

// Body kind and its radio button id, in the order of the buttons.
constexpr ApiRequest::BodyKind BODY_OF_ID[]
    = {ApiRequest::BodyKind::None, ApiRequest::BodyKind::Json, ApiRequest::BodyKind::Form,
       ApiRequest::BodyKind::Raw, ApiRequest::BodyKind::Multipart};

// Replaces the table's rows with the pairs and ends with an empty row, so there is always a place
// to type the next one.
void fill_table(KeyValueTable *table, const TextMap &pairs)
{
    table->table->setRowCount(0);
    for (const auto &[key, value] : pairs)
        table->add_row(key, value);
    table->add_row();
}

// Writes the attributes column in the form parts_of reads: a part of type image/png with the file
// name a.png gives "type=image/png;filename=a.png", and a part with neither gives an empty text.
QString attributes_of(const FormPart &part)
{
    QStringList attrs;
    if (!part.content_type.isEmpty())
        attrs << QStringLiteral("type=") + part.content_type;
    if (!part.file_name.isEmpty())
        attrs << QStringLiteral("filename=") + part.file_name;
    return attrs.join(QLatin1Char(';'));
}

// The checked rows with a key, in table order; unlike get_data a key may repeat, as form
// fields do.
std::vector<FormPart> parts_of(const KeyValueTable *table)
{
    std::vector<FormPart> parts;
    QTableWidget *t = table->table;
    for (int row = 0; row < t->rowCount(); ++row) {
        const auto text = [&](int col) {
            const QTableWidgetItem *item = t->item(row, col);
            return item ? item->text() : QString();
        };
        const QTableWidgetItem *check = t->item(row, 0);
        if (check && check->checkState() != Qt::Checked)
            continue;
        FormPart part;
        part.name = text(1).trimmed();
        if (part.name.isEmpty())
            continue;
        // Unlike the name, the value is not trimmed, so its spaces are kept. A leading @ marks a
        // file, as in curl: "@/tmp/a.png" becomes is_file with the value "/tmp/a.png".
        const QString value = text(2);
        part.is_file = value.startsWith(QLatin1Char('@'));
        part.value = part.is_file ? value.mid(1) : value;
        // Attributes may come in either order and with spaces around them; an unknown one is
        // ignored and a repeated one takes its last value. The offsets 5 and 9 are the lengths of
        // "type=" and "filename=".
        for (const QString &attr : text(3).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString a = attr.trimmed();
            if (a.startsWith(QLatin1String("type=")))
                part.content_type = a.mid(5);
            else if (a.startsWith(QLatin1String("filename=")))
                part.file_name = a.mid(9);
        }
        parts.push_back(part);
    }
    return parts;
}

// Units are powers of 1024 with one decimal above bytes: 1023 gives "1023 B", 1536 gives "1.5 KB"
// and 1572864 gives "1.5 MB".
QString size_text(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 KB").arg(double(bytes) / 1024.0, 0, 'f', 1);
    return QStringLiteral("%1 MB").arg(double(bytes) / (1024.0 * 1024.0), 0, 'f', 1);
}

// Takes microseconds, the unit of the phase times it is given: 12345 gives "12.3 ms".
QString ms(qint64 microseconds)
{
    return QStringLiteral("%1 ms").arg(double(microseconds) / 1000.0, 0, 'f', 1);
}

} // namespace

// Collects the widgets into one value, the one that is compared, saved, resolved and turned into
// curl. Every body editor and every credential field is read, not just those of the chosen kind,
// so text under another kind is part of the comparison with saved_ too; body_kind and auth_kind
// tell which of them applies.
ApiRequest ApiTesterWidget::request() const
{
    ApiRequest r;
    r.method = method_combo->currentText();
    // The parameters are the URL's query, as typed in either place.
    r.url = _url_with_query();
    r.headers = headers_table->get_data();
    // checkedId() is -1 when no button is checked, which the range test turns into a request
    // without a body.
    const int body_id = body_type_group->checkedId();
    r.body_kind = body_id >= 0 && body_id < int(std::size(BODY_OF_ID)) ? BODY_OF_ID[body_id]
                                                                       : ApiRequest::BodyKind::None;
    r.json_text = body_json_edit->toPlainText();
    r.form = body_form_table->get_data();
    r.raw_body = body_raw_edit->toPlainText().toUtf8();
    r.parts = parts_of(body_multipart_table);
    switch (auth_type_combo->currentIndex()) {
    case BASIC_AUTH:
        r.auth_kind = ApiRequest::AuthKind::Basic;
        break;
    case BEARER_TOKEN:
        r.auth_kind = ApiRequest::AuthKind::Bearer;
        break;
    default:
        r.auth_kind = ApiRequest::AuthKind::None;
    }
    // Credentials are taken exactly as typed, since a space may belong to a password, while the
    // file paths below are trimmed.
    r.user = auth_user->text();
    r.password = auth_pass->text();
    r.token = auth_token->text();
    r.ca_file = ca_file_input->text().trimmed();
    r.client_cert = client_cert_input->text().trimmed();
    r.client_key = client_key_input->text().trimmed();
    r.insecure = insecure_check->isChecked();
    r.follow_redirects = follow_check->isChecked();
    r.compressed = compressed_check->isChecked();
    return r;
}

// Writes a whole request into the widgets, the reverse of request(). Many of these setters emit
// signals that run _on_changed on a half-filled form; the call at the end is the one that sees the
// finished request.
void ApiTesterWidget::set_request(const ApiRequest &r)
{
    const int method = method_combo->findText(r.method);
    if (method < 0)
        method_combo->addItem(r.method); // curl may name any method
    // Looked up again because a method that was missing has just been appended and its index was
    // not known before.
    method_combo->setCurrentIndex(method_combo->findText(r.method));
    {
        // The old rows go before the URL is set: _query_from_url reuses checked rows with their
        // descriptions and leaves unchecked ones alone, so rows of the previous request would
        // otherwise stay in the new one.
        const QSignalBlocker quiet(params_table->table);
        params_table->table->setRowCount(0);
    }
    // Parameters kept apart (older records) join the URL as they would have been sent.
    url_input->setText(with_appended_params(r.url, r.params));
    // setText emits nothing when the URL is the same as before, and the table emptied above would
    // then stay empty; the direct call fills it in either case.
    _query_from_url();
    fill_table(headers_table, r.headers);
    // A kind not found in BODY_OF_ID falls back to id 0, no body.
    int body_id = 0;
    for (int id = 0; id < int(std::size(BODY_OF_ID)); ++id)
        if (BODY_OF_ID[id] == r.body_kind)
            body_id = id;
    body_type_group->button(body_id)->setChecked(true);
    // Checking a button from code does not emit idClicked, so the matching editor has to be
    // brought up here.
    _toggle_body_view(body_id);
    body_json_edit->setPlainText(r.json_text);
    fill_table(body_form_table, r.form);
    body_raw_edit->setPlainText(QString::fromUtf8(r.raw_body));
    body_multipart_table->table->setRowCount(0);
    // File parts get their @ back, the mark by which parts_of tells them from text.
    for (const FormPart &part : r.parts)
        body_multipart_table->add_row(part.name,
                                      part.is_file ? QLatin1Char('@') + part.value : part.value,
                                      attributes_of(part));
    body_multipart_table->add_row();
    auth_type_combo->setCurrentIndex(r.auth_kind == ApiRequest::AuthKind::Basic    ? BASIC_AUTH
                                     : r.auth_kind == ApiRequest::AuthKind::Bearer ? BEARER_TOKEN
                                                                                   : NO_AUTH);
    auth_user->setText(r.user);
    auth_pass->setText(r.password);
    auth_token->setText(r.token);
    ca_file_input->setText(r.ca_file);
    client_cert_input->setText(r.client_cert);
    client_key_input->setText(r.client_key);
    insecure_check->setChecked(r.insecure);
    follow_check->setChecked(r.follow_redirects);
    compressed_check->setChecked(r.compressed);
    // Needed even after all the signals: setters that found their value unchanged, and the radio
    // button, reported nothing.
    _on_changed();
}

// Opens a stored record in the tab. Missing params, or a record that is not an object, are read as
// an empty object, so from_params decides the values.
void ApiTesterWidget::set_record(const Json &record)
{
    record_ = record;
    const Json params
        = record.is_object() && record.contains("params") ? record["params"] : Json::object();
    set_request(ApiRequest::from_params(params));
    // The baseline is read back from the widgets rather than taken from the record, because the
    // form changes some things on the way in, such as params joining the URL. Comparing with the
    // record's own form could show a request as modified before any edit.
    saved_ = request();
    // set_request compared the form with the previous baseline, so the title is worked out again
    // now that saved_ is right.
    _on_changed();
}

// A tab without a record has nothing to differ from and is not reported as modified, whatever has
// been typed.
bool ApiTesterWidget::is_modified() const
{
    return !record_.is_null() && request() != saved_;
}

// The star follows from is_modified, which reads the whole form, so the title is computed on
// request and not stored apart from last_title_. A record whose name is missing or not a string
// gives an empty name.
QString ApiTesterWidget::title() const
{
    if (record_.is_null())
        return QStringLiteral("API Trigger");
    const QString name = record_.contains("name") && record_["name"].is_string()
                             ? QString::fromStdString(record_["name"].get<std::string>())
                             : QString();
    return is_modified() ? name + QStringLiteral(" *") : name;
}

// The single place where an edit takes effect: the certificate warning, the resolved view,
// request_edited and the title all follow from here. It may run many times for one action, so it
// must stay cheap and must not change the request.
void ApiTesterWidget::_on_changed()
{
    insecure_label->setVisible(insecure_check->isChecked());
    // Set only when it changes: under the application's style sheet, setting even the same
    // sheet polishes the box again, and this runs at every keystroke of the request.
    const QString mark = insecure_check->isChecked()
                             ? QStringLiteral("color: #c62828; font-weight: bold;")
                             : QString();
    if (insecure_check->styleSheet() != mark)
        insecure_check->setStyleSheet(mark);
    _update_resolved();
    emit request_edited();
    // request_edited goes out on every call, title_changed only when the text differs, as when the
    // first edit adds the star or undoing it by hand removes it.
    const QString now = title();
    if (now != last_title_) {
        last_title_ = now;
        emit title_changed(now);
    }
}

// Connects the request's input widgets to _on_changed, so they must all exist by now, those of the
// settings page included. Qt runs slots in the order they were connected, so _watch_query has to
// come first for the URL and the parameters to agree when the request is read.
void ApiTesterWidget::_watch_changes()
{
    const auto changed = [this] { _on_changed(); };
    connect(method_combo, &QComboBox::currentTextChanged, this, changed);
    connect(url_input, &QLineEdit::textChanged, this, changed);
    for (KeyValueTable *t : {params_table, headers_table, body_form_table, body_multipart_table}) {
        connect(t->table, &QTableWidget::itemChanged, this, changed);
        connect(t, &KeyValueTable::active_changed, this, changed);
    }
    for (CodeEditor *e : {body_json_edit, body_raw_edit})
        connect(e, &QPlainTextEdit::textChanged, this, changed);
    // idClicked comes from user clicks only; set_request calls _on_changed itself.
    connect(body_type_group, &QButtonGroup::idClicked, this, changed);
    connect(auth_type_combo, &QComboBox::currentIndexChanged, this, changed);
    for (QLineEdit *e :
         {auth_user, auth_pass, auth_token, ca_file_input, client_cert_input, client_key_input})
        connect(e, &QLineEdit::textChanged, this, changed);
    for (QCheckBox *c : {insecure_check, follow_check, compressed_check})
        connect(c, &QCheckBox::toggled, this, changed);

    auto *save = new QShortcut(QKeySequence::Save, this);
    // Saves only while the focus is inside this tab, so the same key elsewhere in the window does
    // not become ambiguous.
    save->setContext(Qt::WidgetWithChildrenShortcut);
    connect(save, &QShortcut::activated, this, &ApiTesterWidget::save_request);

    // A pasted curl command fills the request instead of becoming the URL.
    connect(url_input, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (looks_like_curl(text))
            import_curl(text);
    });
}

// Builds the page and sets the members that request() and _watch_changes read, so it has to run
// before them. file_row takes the member pointer by reference in order to fill it in.
QWidget *ApiTesterWidget::_build_settings_page()
{
    settings_widget = new QWidget;
    auto *form = new QFormLayout(settings_widget);
    const auto file_row = [&](const QString &label, QLineEdit *&edit, const QString &filter) {
        auto *row = new QHBoxLayout;
        edit = new QLineEdit;
        auto *browse = new QPushButton(QStringLiteral("Browse\u2026"));
        // The slot outlives this call, so it captures a copy of the pointer and not the reference
        // parameter.
        QLineEdit *target = edit;
        connect(browse, &QPushButton::clicked, this, [this, target, label, filter] {
            const QString path = QFileDialog::getOpenFileName(this, label, target->text(), filter);
            // A cancelled dialog returns an empty path and leaves the field as it was.
            if (!path.isEmpty())
                target->setText(path);
        });
        row->addWidget(edit);
        row->addWidget(browse);
        form->addRow(label, row);
    };
    const QString pem = QStringLiteral("PEM files (*.pem *.crt *.cer *.key);;All files (*)");
    file_row(QStringLiteral("CA certificate"), ca_file_input, pem);
    ca_file_input->setPlaceholderText(QStringLiteral("trusted beside the system's authorities"));
    file_row(QStringLiteral("Client certificate"), client_cert_input, pem);
    file_row(QStringLiteral("Client key"), client_key_input, pem);
    insecure_check = new QCheckBox(QStringLiteral("Do not verify the certificate"));
    form->addRow(QString(), insecure_check);
    follow_check = new QCheckBox(QStringLiteral("Follow redirects"));
    follow_check->setChecked(true);
    form->addRow(QString(), follow_check);
    compressed_check = new QCheckBox(QStringLiteral("Accept compressed responses"));
    compressed_check->setChecked(true);
    form->addRow(QString(), compressed_check);
    return settings_widget;
}

// Saves the form as a new record when the tab has none, otherwise into the record it was opened
// from. For a new one, cancelling or leaving empty either question returns before anything is
// stored, and the tab stays without a record.
void ApiTesterWidget::save_request()
{
    ConfigManager &config = get_config_manager();
    ApiRequest r = request();
    if (record_.is_null()) {
        bool ok = false;
        const QString name = QInputDialog::getText(this, QStringLiteral("Save Request"),
                                                   QStringLiteral("Request Name:"),
                                                   QLineEdit::Normal, QString(), &ok);
        if (!ok || name.isEmpty())
            return;
        QStringList groups;
        for (const Json &g : config.get_groups())
            groups << QString::fromStdString(g.get<std::string>());
        // General is offered even when no record uses it yet, which also gives indexOf below a
        // valid index to preselect. The list is editable, so a new group name can be typed.
        if (!groups.contains(QStringLiteral("General")))
            groups.prepend(QStringLiteral("General"));
        const QString group = QInputDialog::getItem(
            this, QStringLiteral("Save Request"), QStringLiteral("Group:"), groups,
            int(groups.indexOf(QStringLiteral("General"))), true, &ok);
        if (!ok || group.isEmpty())
            return;
        Json record = Json::object();
        // Id128 gives 32 hex digits without braces or hyphens. Later saves find the stored record
        // by this id, not by its name.
        record["id"] = QUuid::createUuid().toString(QUuid::Id128).toStdString();
        record["name"] = name.toStdString();
        record["type"] = "api";
        record["group"] = group.toStdString();
        record["params"] = r.to_params();
        config.add_resource(record);
        record_ = record;
    } else {
        // The stored record may have been renamed or moved since it was opened: update that.
        Json stored = record_;
        // The stored copy brings its current name and group, and only params is replaced below.
        // When no record has the id, the tab's own copy is used.
        for (const Json &candidate : config.get_resources())
            if (candidate.value("id", Json()) == record_.value("id", Json()))
                stored = candidate;
        stored["params"] = r.to_params(stored.value("params", Json::object()));
        config.update_resource(stored);
        record_ = stored;
    }
    // The baseline is the very value that was written, set before _on_changed so that the star
    // goes. record_saved comes last, when record_ and the title are already up to date.
    saved_ = r;
    _on_changed();
    emit record_saved(record_);
}

// Parses first and touches the form only on success, so a command that cannot be read leaves the
// request as it was, shows the reason and returns false. record_ is not replaced: in an opened
// record the import counts as an edit, and saving writes it there.
bool ApiTesterWidget::import_curl(const QString &command)
{
    CurlImport imported;
    try {
        imported = parse_curl_command(command);
    } catch (const Error &e) {
        import_notes_label->setText(QStringLiteral("curl command not imported: ")
                                    + QString::fromUtf8(e.what()));
        import_notes_label->setVisible(true);
        return false;
    }
    // Signals would import the same command again while the URL field is being set.
    set_request(imported.request);
    // Options the request cannot express are listed for the user; an empty list also clears and
    // hides notes left by an earlier import.
    const bool any = !imported.not_carried.isEmpty();
    import_notes_label->setText(
        any ? QStringLiteral("Not carried over from the curl command:\n\u2022 ")
                  + imported.not_carried.join(QStringLiteral("\n\u2022 "))
            : QString());
    import_notes_label->setVisible(any);
    return true;
}

// Throws an Error when the request cannot be resolved; the caller has to catch it, as copy_as_curl
// does.
QString ApiTesterWidget::curl_command(bool include_secrets) const
{
    // The command goes where our variables mean nothing: it carries their values.
    return to_curl_command(resolved_request(), include_secrets);
}

void ApiTesterWidget::import_curl_dialog()
{
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Import curl"));
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral("curl command:")));
    auto *edit = new QPlainTextEdit;
    layout->addWidget(edit);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // The editor belongs to the dialog and is destroyed with it, so its text is read here. A
    // command that fails to parse is reported in the tab's notes label, after the dialog has
    // closed.
    if (dialog.exec() == QDialog::Accepted)
        import_curl(edit->toPlainText());
}

// Puts the resolved request on the clipboard as a curl command, asking first when it holds a
// secret. Failures to resolve go to the status line and leave the clipboard untouched.
void ApiTesterWidget::copy_as_curl()
{
    ApiRequest r;
    try {
        r = resolved_request();
    } catch (const Error &e) {
        _set_status(QStringLiteral("Error: ") + QString::fromUtf8(e.what()));
        return;
    }
    // A secret environment variable anywhere in the request counts like the credentials.
    const ApiRequest masked = resolved_request(true);
    // Credentials count only for the chosen kind: a token left in its field does not raise the
    // question while Basic is selected. Where masking changes the request, a secret variable was
    // used somewhere, even in a header or the body.
    const bool has_secret = (r.auth_kind == ApiRequest::AuthKind::Basic && !r.password.isEmpty())
                            || (r.auth_kind == ApiRequest::AuthKind::Bearer && !r.token.isEmpty())
                            || !(masked == r);
    bool include = false;
    if (has_secret) {
        // The clipboard leaves the application: any program can read it.
        const auto answer = QMessageBox::question(
            this, QStringLiteral("Copy as curl"),
            QStringLiteral("Include the password or token in the command? Other programs can "
                           "read the clipboard."),
            QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::No);
        // Cancel copies nothing, while No, the default button, copies the command without the
        // secrets.
        if (answer == QMessageBox::Cancel)
            return;
        include = answer == QMessageBox::Yes;
    }
    try {
        // Declined: secret variables stay masked in the command.
        QApplication::clipboard()->setText(include ? curl_command(true)
                                                   : to_curl_command(masked, false));
        _set_status(QStringLiteral("curl command copied to clipboard!"));
    } catch (const Error &e) {
        _set_status(QStringLiteral("Error: ") + QString::fromUtf8(e.what()));
    }
}

// Writes the text of _latest_body encoded as UTF-8; an empty path means the dialog was cancelled.
void ApiTesterWidget::save_response()
{
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save Response"));
    if (path.isEmpty())
        return;
    QSaveFile file(path);
    const QByteArray bytes = _latest_body().toUtf8();
    // QSaveFile writes to a temporary file and puts it in place at commit(), so a failed or short
    // write leaves an existing file intact. The order matters: commit() is reached only once all
    // bytes were accepted.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        QMessageBox::warning(
            this, QStringLiteral("Save Response"),
            QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
        return;
    }
    _set_status(QStringLiteral("Response saved to ") + path);
}

// Shows the size and phase times of one response, with each time going through ms(). No new
// connections means that an open one was used again.
void ApiTesterWidget::_show_timings(const PhaseTimes &t)
{
    _set_steady_text(size_label, QStringLiteral("Size: ") + size_text(t.body_bytes), size_room_);
    timing_label->setText(
        QStringLiteral("DNS %1 \u00b7 Connect %2 \u00b7 TLS %3 \u00b7 First byte %4 \u00b7 "
                       "Download %5 \u00b7 %6")
            .arg(ms(t.dns), ms(t.connect), ms(t.tls), ms(t.first_byte), ms(t.download),
                 t.new_connections == 0 ? QStringLiteral("connection reused")
                                        : QStringLiteral("new connection")));
    timing_label->setToolTip(timing_label->text());
}

} // namespace corvane
