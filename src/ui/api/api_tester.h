// The API tester tab: composes one HTTP request, runs it on an ApiWorker and shows the status,
// time, body and header fields of the response. UI thread.
#pragma once

#include "core/http/api_worker.h"
#include "core/json.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTabWidget;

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

    // Request tabs.
    QTabWidget *req_tabs = nullptr;
    KeyValueTable *params_table = nullptr;
    QWidget *auth_widget = nullptr;
    KeyValueTable *headers_table = nullptr;
    QWidget *body_widget = nullptr;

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
    QButtonGroup *body_type_group = nullptr;
    QStackedWidget *body_stack = nullptr;
    CodeEditor *body_json_edit = nullptr;
    KeyValueTable *body_form_table = nullptr;

    // Response area.
    QLabel *status_label = nullptr;
    QPushButton *copy_btn = nullptr;
    QTabWidget *resp_tabs = nullptr;
    CodeEditor *resp_body = nullptr;
    CodeEditor *resp_headers = nullptr;

    // The worker of the latest request while its thread runs. Each worker deletes itself once
    // its thread has finished, so this turns null after that, and a closed view never has to
    // wait for one.
    QPointer<ApiWorker> worker;

    // Whether the body pane is still being filled with the latest response body.
    bool body_pending() const { return body_filled_ < body_text_.size(); }

    // The request being composed, for the workspace file (never a password or token), and
    // back; `changed` hears of every edit to it (api_tester_workspace.cpp).
    Json workspace_state() const;
    void restore_workspace_state(const Json &state);
    void watch_workspace(QObject *context, const std::function<void()> &changed);
    // The request as the history keeps it: secrets replaced by the marker (api_tester_history).
    Json history_request() const;

public slots:
    void send_request();
    void on_request_finished(int status_code, const QString &elapsed, const QString &text_resp,
                             const QString &headers_resp, const QString &error);
    void copy_response();
    void _toggle_auth_view(int index);
    void _toggle_body_view(int id);

private:
    // A text document pays several microseconds per line, so a large body shown at once would
    // freeze the window for seconds. The pane takes it in slices of this many characters, as
    // many as fit in one turn of the event loop: the first screen appears at once and the
    // window stays responsive.
    static constexpr qsizetype BODY_SLICE_CHARS = 16 * 1024;
    static constexpr int BODY_TURN_MS = 15;
    // Larger bodies are coloured only where painted: colouring every line lays each one out,
    // which costs more time and memory than taking the text.
    static constexpr qsizetype BODY_LAZY_CHARS = 256 * 1024;

    void _record_history_of(ApiWorker *sent);
    void _show_body(const QString &text);
    void _fill_body_slice(quint64 generation);
    void _setup_ui();
    QWidget *_build_request_bar();
    QWidget *_build_auth_page();
    QWidget *_build_body_page();
    QWidget *_build_response_area();

    QString body_text_;           // the body being put into the pane
    qsizetype body_filled_ = 0;   // how much of it the pane holds
    quint64 body_generation_ = 0; // bumped whenever the pane gets new content
};

} // namespace corvane
