// The API tester tab: composes one HTTP request, runs it on an ApiWorker and shows the status,
// time, body and header fields of the response. UI thread.
#pragma once

#include "core/http/api_request.h"
#include "core/http/api_worker.h"
#include "core/http/environments.h"
#include "core/json.h"

#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTabWidget;
class QTimer;

namespace corvane {

class CodeEditor;
class KeyValueTable;

class ApiTesterWidget : public QWidget
{
    Q_OBJECT

public:
    explicit ApiTesterWidget(QWidget *parent = nullptr);
    // A request still running is left to finish on its own thread; its result is dropped.
    ~ApiTesterWidget() override;

    // Request bar.
    QComboBox *method_combo = nullptr;
    QLineEdit *url_input = nullptr;
    QPushButton *send_btn = nullptr;
    QPushButton *save_btn = nullptr;
    QPushButton *import_curl_btn = nullptr;
    QPushButton *copy_curl_btn = nullptr;
    // The environment whose variables {{name}} stands for; item 0 is "No Environment".
    QComboBox *env_combo = nullptr;
    QPushButton *env_btn = nullptr;
    // Shown in red while the server's certificate is not verified.
    QLabel *insecure_label = nullptr;
    // What a pasted curl command had that the request does not carry.
    QLabel *import_notes_label = nullptr;

    // Request tabs.
    QTabWidget *req_tabs = nullptr;
    // Mirrors the URL's query while either is edited: its checked rows are the query's items,
    // as typed; unchecked rows stay out of the URL.
    KeyValueTable *params_table = nullptr;
    QWidget *auth_widget = nullptr;
    KeyValueTable *headers_table = nullptr;
    QWidget *body_widget = nullptr;
    QWidget *settings_widget = nullptr;
    // The request as it will be sent, variables replaced (secret values masked).
    QPlainTextEdit *resolved_view = nullptr;

    // Settings page: certificates and transfer.
    QLineEdit *ca_file_input = nullptr;
    QLineEdit *client_cert_input = nullptr;
    QLineEdit *client_key_input = nullptr;
    QCheckBox *insecure_check = nullptr; // "Do not verify the certificate"
    QCheckBox *follow_check = nullptr;
    QCheckBox *compressed_check = nullptr;

    // Authentication page.
    QComboBox *auth_type_combo = nullptr;
    QStackedWidget *auth_stack = nullptr;
    QLineEdit *auth_user = nullptr;
    QLineEdit *auth_pass = nullptr;
    QLineEdit *auth_token = nullptr;

    // Body page.
    QRadioButton *rb_none = nullptr;
    QRadioButton *rb_json = nullptr;
    QRadioButton *rb_form = nullptr;
    QRadioButton *rb_raw = nullptr;
    QRadioButton *rb_multipart = nullptr;
    QButtonGroup *body_type_group = nullptr;
    QStackedWidget *body_stack = nullptr;
    CodeEditor *body_json_edit = nullptr;
    KeyValueTable *body_form_table = nullptr;
    CodeEditor *body_raw_edit = nullptr;
    // Multipart fields; a value "@path" sends that file, and the description column holds the
    // part's attributes ("type=...;filename=...").
    KeyValueTable *body_multipart_table = nullptr;

    // Response area.
    QLabel *status_label = nullptr;
    QLabel *size_label = nullptr;   // the response body's size
    QLabel *timing_label = nullptr; // DNS, connect, TLS, first byte, download
    QPushButton *save_response_btn = nullptr;
    QPushButton *cookies_btn = nullptr; // the selected environment's cookie jar
    QPushButton *copy_btn = nullptr;
    QTabWidget *resp_tabs = nullptr;
    CodeEditor *resp_body = nullptr;
    CodeEditor *resp_headers = nullptr; // takes the latest header fields when its tab is shown

    // The worker of the latest request while its thread runs. Each worker deletes itself once
    // its thread has finished, so this turns null after that, and a closed view never has to
    // wait for one.
    QPointer<ApiWorker> worker;

    // Whether the response area (body, header fields, size and phases) has yet to show the
    // latest response, or the body pane is still being filled with it. Meanwhile the latest
    // body is the one Copy Body and Save Response take.
    bool body_pending() const { return area_stale_ || body_filled_ < body_text_.size(); }

    // The request being composed, for the workspace file (never a password or token), and
    // back; `changed` hears of every edit to it (api_tester_workspace.cpp).
    Json workspace_state() const;
    void restore_workspace_state(const Json &state);
    void watch_workspace(QObject *context, const std::function<void()> &changed);
    // The request as the history keeps it: secrets replaced by the marker (api_tester_history).
    Json history_request() const;
    // The request as edited: the one place the tab's state is read and written.
    ApiRequest request() const;
    void set_request(const ApiRequest &request);

    // The saved record this tab edits (null for an unsaved request).
    const Json &record() const { return record_; }
    void set_record(const Json &record);
    // Whether the request differs from its saved record.
    bool is_modified() const;
    // The tab's title: the record's name, with " *" while it has unsaved changes.
    QString title() const;

    // Fills the request from a curl command; false (and nothing changed) when it is not one.
    bool import_curl(const QString &command);
    // The request as a curl command; secrets only when asked for.
    QString curl_command(bool include_secrets) const;

    // Reads the environments from the configuration and selects the one chosen last.
    void reload_environments();
    // The selected environment, or null.
    const Environment *current_environment() const;
    // The request with the selected environment's variables replaced; throws Error naming an
    // undefined variable.
    ApiRequest resolved_request(bool mask_secrets = false) const;

signals:
    // The record was stored (added or updated) in the configuration.
    void record_saved(const corvane::Json &record);
    void title_changed(const QString &title);
    // Any edit of the request (the workspace saves it).
    void request_edited();

public slots:
    void send_request();
    void on_request_finished(int status_code, const QString &elapsed, const QString &text_resp,
                             const QString &headers_resp, const QString &error);
    void copy_response();
    void _toggle_auth_view(int index);
    void _toggle_body_view(int id);
    // Stores the request as a saved record, asking for a name and group the first time.
    void save_request();
    void import_curl_dialog();
    void copy_as_curl();
    void save_response();
    void edit_environments();
    void show_cookies();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // A text document pays several microseconds per line, so a large body shown at once would
    // freeze the window for seconds. The pane takes it in slices of this many characters, as
    // many as fit in one turn of the event loop: the first screen appears at once and the
    // window stays responsive.
    static constexpr qsizetype BODY_SLICE_CHARS = 16 * 1024;
    static constexpr int BODY_TURN_MS = 15;
    // The response area follows the responses at most once per display frame, and the status
    // and "Send" are repainted at most once per frame: quick requests one after the other
    // would otherwise lay out and paint them for each response, which costs more than the
    // request itself. The status text and the button's state change at once.
    static constexpr int FRAME_MS = 16;

    void _record_history_of(ApiWorker *sent);
    // Brings the response area to `body`, `headers` and `times` (none: no size or phases): at
    // once after a quiet frame, else at the next frame, and a later call before that replaces
    // what it shows.
    void _show_response(QString body, QString headers, std::optional<PhaseTimes> times);
    // What the frame timer does: repaints the held widgets and shows the stale response.
    void _show_frame();
    void _show_stale_response();
    // While a frame is open, repaints `widget` at the next frame instead of at once (its state
    // changes at once).
    void _hold_paint(QWidget *widget);
    QString _latest_body() const;
    void _show_body(const QString &text);
    void _show_headers(const QString &text);
    void _fill_headers();
    void _fill_body_slice(quint64 generation);
    void _setup_ui();
    QWidget *_build_request_bar();
    QWidget *_build_auth_page();
    QWidget *_build_body_page();
    QWidget *_build_response_area();
    QWidget *_build_settings_page();
    void _watch_changes();
    void _watch_query();
    // The table's checked rows from the URL's query, and the URL's query from those rows.
    void _query_from_url();
    void _query_to_url();
    QString _url_with_query() const;
    void _on_changed();
    void _show_timings(const PhaseTimes &times);
    // Sets a label of the response row without laying the tab out again (see the .cpp).
    static void _set_steady_text(QLabel *label, const QString &text, QSize reserve);
    void _set_status(const QString &text);
    // Measures the room the status and size labels keep, in their current font and style.
    void _fit_rooms();
    void _build_environment_bar(QHBoxLayout *row);
    void _update_resolved();

    std::vector<Environment> environments_;

    Json record_;      // the saved record, or null
    ApiRequest saved_; // the request as last saved or loaded
    QString last_title_;
    // The room the status and size labels keep whatever their text (the widest usual one).
    QSize status_room_;
    QSize size_room_;
    // The latest request's phase times, shown together with its status.
    std::optional<PhaseTimes> pending_times_;

    bool syncing_query_ = false;  // while one of URL and table is being set from the other
    QString headers_text_;        // the header fields the hidden pane gets once shown
    bool headers_stale_ = false;  // whether the pane still waits for them
    QString body_text_;           // the body being put into the pane
    qsizetype body_filled_ = 0;   // how much of it the pane holds
    quint64 body_generation_ = 0; // bumped whenever the pane gets new content
    // The response the area shows at the next frame: its body waits in body_text_.
    bool area_stale_ = false;
    QString stale_headers_;
    std::optional<PhaseTimes> stale_times_;
    QTimer *frame_timer_ = nullptr;
    std::vector<QPointer<QWidget>> held_paints_; // repainted at the next frame
    QSet<QObject *> unpainted_;                  // let go at the last frame, not painted since
};

} // namespace corvane
