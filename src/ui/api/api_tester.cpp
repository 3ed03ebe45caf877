#include "ui/api/api_tester.h"

#include "core/error.h"
#include "core/http/request_worker.h"
#include "ui/common_widgets/key_value_table.h"
#include "ui/editor/code_editor.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

namespace corvane {

namespace {

const QStringList METHODS{QStringLiteral("GET"),    QStringLiteral("POST"),  QStringLiteral("PUT"),
                          QStringLiteral("DELETE"), QStringLiteral("PATCH"), QStringLiteral("HEAD"),
                          QStringLiteral("OPTIONS")};

constexpr int BUTTON_WIDTH = 100;

enum AuthType { NO_AUTH = 0, BASIC_AUTH = 1, BEARER_TOKEN = 2 };
enum BodyType { BODY_NONE = 0, BODY_JSON = 1, BODY_FORM = 2, BODY_RAW = 3, BODY_MULTIPART = 4 };

const QStringList TABLE_LABELS{QStringLiteral("Key"), QStringLiteral("Value"),
                               QStringLiteral("Description")};

// The lines a text makes in a document: it starts a new block at each line feed, carriage
// return (a CR LF pair counts once) and paragraph separator.
int block_count(const QString &text)
{
    qsizetype count = 1 + text.count(QLatin1Char('\n'));
    if (text.contains(QLatin1Char('\r')) || text.contains(QChar::ParagraphSeparator)) {
        count = 1;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            // The CR of a CR LF pair is skipped and its LF counted: "a\r\nb\rc" gives 1 + 1 + 1 =
            // 3.
            if (c == QLatin1Char('\r') && i + 1 < text.size()
                && text.at(i + 1) == QLatin1Char('\n'))
                continue;
            if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::ParagraphSeparator)
                ++count;
        }
    }
    return int(std::min<qsizetype>(count, std::numeric_limits<int>::max()));
}

// Replaces the editor's text with the cursor (and so the view) left at the top. Put into the
// document directly: the editor's own setPlainText would reset the view once more, laying out
// the first lines again. On an insertion a cursor keeps only its position, so its anchor is
// brought back too, or the whole text would show selected.
void set_text_from_top(QPlainTextEdit *edit, const QString &text)
{
    QTextCursor cursor = edit->textCursor();
    if (!cursor.keepPositionOnInsert() || cursor.position() != 0) {
        cursor.setPosition(0);
        cursor.setKeepPositionOnInsert(true);
        edit->setTextCursor(cursor);
    }
    edit->document()->setPlainText(text);
    cursor = edit->textCursor();
    if (cursor.hasSelection()) {
        cursor.setPosition(0);
        edit->setTextCursor(cursor);
    }
}

// The size a label needs to show `text` whole in its current font and style. Measured here
// rather than asked of the label: a label's own size hint never falls below its minimum
// size, which would keep a fixed-size label at the width of its longest text so far.
QSize text_size(const QLabel *label, const QString &text)
{
    const QRect box = label->fontMetrics().boundingRect(
        QRect(0, 0, 2000, 2000), Qt::AlignLeft | Qt::AlignTop | Qt::TextExpandTabs, text);
    const QMargins m = label->contentsMargins();
    const int extra = 2 * label->margin();
    return {box.width() + m.left() + m.right() + extra,
            std::max(box.height(), label->fontMetrics().height()) + m.top() + m.bottom() + extra};
}

// Holds one label at exactly its own size. A widget whose minimum and maximum size are equal
// tells no layout about changes of its text, so the response row's phase times, which change
// with every request, repaint themselves alone instead of laying the whole tab out again.
class SteadyRoom : public QWidget
{
public:
    explicit SteadyRoom(QLabel *child)
        : child_(child)
    {
        child_->setParent(this);
        child_->installEventFilter(this);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        fit_height();
    }

    QSize sizeHint() const override { return {0, child_->height()}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void resizeEvent(QResizeEvent *) override { child_->setFixedSize(width(), child_->height()); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == child_
            && (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange))
            fit_height();
        return false;
    }

private:
    void fit_height()
    {
        const int height = text_size(child_, QStringLiteral("DNS")).height();
        if (child_->height() != height || child_->minimumHeight() != height) {
            child_->setFixedSize(width(), height);
            updateGeometry();
        }
    }

    QLabel *child_;
};

} // namespace

ApiTesterWidget::ApiTesterWidget(QWidget *parent)
    : QWidget(parent)
{
    _setup_ui();
    frame_timer_ = new QTimer(this);
    frame_timer_->setSingleShot(true);
    frame_timer_->setInterval(FRAME_MS);
    connect(frame_timer_, &QTimer::timeout, this, &ApiTesterWidget::_show_frame);
    // Its paints tell when it may be held again after a frame (the status label's too).
    send_btn->installEventFilter(this);
}

ApiTesterWidget::~ApiTesterWidget()
{
    // The worker has no parent and deletes itself when its thread ends; the queued result
    // dies with this view's connection, so nothing here waits for the network.
    if (worker)
        disconnect(worker, nullptr, this, nullptr);
}

void ApiTesterWidget::_setup_ui()
{
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(_build_request_bar());

    auto *splitter = new QSplitter(Qt::Vertical, this);

    req_tabs = new QTabWidget;
    params_table = new KeyValueTable(TABLE_LABELS);
    req_tabs->addTab(params_table, QStringLiteral("Params"));
    req_tabs->addTab(_build_auth_page(), QStringLiteral("Auth"));
    headers_table = new KeyValueTable(TABLE_LABELS);
    req_tabs->addTab(headers_table, QStringLiteral("Headers"));
    req_tabs->addTab(_build_body_page(), QStringLiteral("Body"));
    req_tabs->addTab(_build_settings_page(), QStringLiteral("Settings"));
    resolved_view = new QPlainTextEdit;
    resolved_view->setReadOnly(true);
    req_tabs->addTab(resolved_view, QStringLiteral("Resolved"));
    connect(req_tabs, &QTabWidget::currentChanged, this, [this] { _update_resolved(); });
    splitter->addWidget(req_tabs);

    splitter->addWidget(_build_response_area());
    layout->addWidget(splitter);
    _watch_query();
    _watch_changes();
}

QWidget *ApiTesterWidget::_build_request_bar()
{
    auto *bar = new QWidget;
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);

    method_combo = new QComboBox;
    method_combo->addItems(METHODS);
    method_combo->setCurrentIndex(0);
    method_combo->setFixedWidth(BUTTON_WIDTH);

    url_input = new QLineEdit;
    url_input->setPlaceholderText(QStringLiteral("Enter Request URL"));
    // The field's default cap (32767) would cut a long query the table writes back, and with it
    // the request that is sent and saved.
    url_input->setMaxLength(std::numeric_limits<int>::max());
    // Enter sends, as a click would: only while "Send" is enabled.
    connect(url_input, &QLineEdit::returnPressed, this, [this] {
        if (send_btn->isEnabled())
            send_request();
    });

    send_btn = new QPushButton(QStringLiteral("Send"));
    send_btn->setFixedWidth(BUTTON_WIDTH);
    send_btn->setStyleSheet(
        QStringLiteral("background-color: #0e639c; color: white; font-weight: bold;"));
    connect(send_btn, &QPushButton::clicked, this, &ApiTesterWidget::send_request);

    save_btn = new QPushButton(QStringLiteral("Save"));
    save_btn->setToolTip(QStringLiteral("Save the request in the resource tree (Ctrl+S)"));
    connect(save_btn, &QPushButton::clicked, this, &ApiTesterWidget::save_request);
    import_curl_btn = new QPushButton(QStringLiteral("Import curl\u2026"));
    connect(import_curl_btn, &QPushButton::clicked, this, &ApiTesterWidget::import_curl_dialog);
    copy_curl_btn = new QPushButton(QStringLiteral("Copy as curl"));
    connect(copy_curl_btn, &QPushButton::clicked, this, &ApiTesterWidget::copy_as_curl);
    insecure_label = new QLabel(QStringLiteral("Certificate not verified"));
    insecure_label->setStyleSheet(QStringLiteral("color: white; background-color: #c62828; "
                                                 "font-weight: bold; padding: 2px 6px;"));
    insecure_label->setVisible(false);

    _build_environment_bar(row);
    row->addWidget(method_combo);
    row->addWidget(url_input);
    row->addWidget(insecure_label);
    row->addWidget(send_btn);
    row->addWidget(save_btn);
    row->addWidget(import_curl_btn);
    row->addWidget(copy_curl_btn);

    // The notes of an import sit under the bar until the next one.
    auto *wrap = new QWidget;
    auto *column = new QVBoxLayout(wrap);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(bar);
    import_notes_label = new QLabel;
    import_notes_label->setWordWrap(true);
    import_notes_label->setStyleSheet(QStringLiteral("color: #e0a000;"));
    import_notes_label->setVisible(false);
    column->addWidget(import_notes_label);
    return wrap;
}

QWidget *ApiTesterWidget::_build_auth_page()
{
    auth_widget = new QWidget;
    auto *layout = new QHBoxLayout(auth_widget);

    auto *left = new QVBoxLayout;
    left->addWidget(new QLabel(QStringLiteral("Type")));
    auth_type_combo = new QComboBox;
    auth_type_combo->addItems(
        {QStringLiteral("No Auth"), QStringLiteral("Basic Auth"), QStringLiteral("Bearer Token")});
    left->addWidget(auth_type_combo);
    left->addStretch();
    layout->addLayout(left, 1);

    auth_stack = new QStackedWidget;
    auth_stack->addWidget(new QLabel(QStringLiteral("No Authorization.")));

    auto *basic_page = new QWidget;
    auto *basic_form = new QFormLayout(basic_page);
    auth_user = new QLineEdit;
    auth_pass = new QLineEdit;
    auth_pass->setEchoMode(QLineEdit::Password);
    basic_form->addRow(QStringLiteral("Username"), auth_user);
    basic_form->addRow(QStringLiteral("Password"), auth_pass);
    auth_stack->addWidget(basic_page);

    auto *bearer_page = new QWidget;
    auto *bearer_form = new QFormLayout(bearer_page);
    auth_token = new QLineEdit;
    bearer_form->addRow(QStringLiteral("Token"), auth_token);
    auth_stack->addWidget(bearer_page);

    layout->addWidget(auth_stack, 4);
    // The combo's index is passed on as the page number. No initial call is needed, as combo and
    // stack both already stand at 0.
    connect(auth_type_combo, &QComboBox::currentIndexChanged, this,
            &ApiTesterWidget::_toggle_auth_view);
    return auth_widget;
}

QWidget *ApiTesterWidget::_build_body_page()
{
    body_widget = new QWidget;
    auto *layout = new QVBoxLayout(body_widget);

    auto *type_row = new QHBoxLayout;
    rb_none = new QRadioButton(QStringLiteral("none"));
    rb_json = new QRadioButton(QStringLiteral("raw (JSON)"));
    rb_form = new QRadioButton(QStringLiteral("x-www-form-urlencoded"));
    rb_raw = new QRadioButton(QStringLiteral("raw (text)"));
    rb_multipart = new QRadioButton(QStringLiteral("form-data"));
    rb_none->setChecked(true);
    body_type_group = new QButtonGroup(this);
    body_type_group->setExclusive(true);
    body_type_group->addButton(rb_none, BODY_NONE);
    body_type_group->addButton(rb_json, BODY_JSON);
    body_type_group->addButton(rb_form, BODY_FORM);
    body_type_group->addButton(rb_raw, BODY_RAW);
    body_type_group->addButton(rb_multipart, BODY_MULTIPART);
    type_row->addWidget(rb_none);
    type_row->addWidget(rb_json);
    type_row->addWidget(rb_form);
    type_row->addWidget(rb_raw);
    type_row->addWidget(rb_multipart);
    type_row->addStretch();
    layout->addLayout(type_row);

    body_stack = new QStackedWidget;
    body_stack->addWidget(new QLabel(QStringLiteral("This request has no body.")));
    body_json_edit = new CodeEditor;
    body_stack->addWidget(body_json_edit);
    body_form_table = new KeyValueTable;
    body_stack->addWidget(body_form_table);
    body_raw_edit = new CodeEditor;
    body_stack->addWidget(body_raw_edit);
    body_multipart_table
        = new KeyValueTable({QStringLiteral("Key"), QStringLiteral("Value (@file sends a file)"),
                             QStringLiteral("Attributes (type=...;filename=...)")});
    body_stack->addWidget(body_multipart_table);
    layout->addWidget(body_stack);

    connect(body_type_group, &QButtonGroup::idClicked, this, &ApiTesterWidget::_toggle_body_view);
    return body_widget;
}

QWidget *ApiTesterWidget::_build_response_area()
{
    auto *area = new QWidget;
    auto *layout = new QVBoxLayout(area);
    layout->setContentsMargins(0, 5, 0, 0);

    auto *toolbar = new QHBoxLayout;
    status_label = new QLabel(QStringLiteral("Ready"));
    status_label->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 11pt;"));
    copy_btn = new QPushButton(QStringLiteral("Copy Body"));
    copy_btn->setFixedWidth(BUTTON_WIDTH);
    // The application sheet's 16px side padding would leave too little of the fixed width for
    // the bold text, which then shows clipped (":opy Body").
    copy_btn->setStyleSheet(QStringLiteral("padding: 8px 4px;"));
    connect(copy_btn, &QPushButton::clicked, this, &ApiTesterWidget::copy_response);
    size_label = new QLabel;
    // The room of the texts a response usually brings, so that their changes move nothing;
    // measured again when the labels' font or style changes.
    status_label->installEventFilter(this);
    size_label->installEventFilter(this);
    _fit_rooms();
    timing_label = new QLabel;
    save_response_btn = new QPushButton(QStringLiteral("Save Response\u2026"));
    connect(save_response_btn, &QPushButton::clicked, this, &ApiTesterWidget::save_response);
    toolbar->addWidget(status_label);
    toolbar->addWidget(size_label);
    // The phases take what room the row has; the window never widens for them.
    toolbar->addWidget(new SteadyRoom(timing_label), 1); // takes the room the stretch would
    cookies_btn = new QPushButton(QStringLiteral("Cookies\u2026"));
    connect(cookies_btn, &QPushButton::clicked, this, &ApiTesterWidget::show_cookies);
    toolbar->addWidget(cookies_btn);
    toolbar->addWidget(save_response_btn);
    toolbar->addWidget(copy_btn);
    layout->addLayout(toolbar);

    resp_tabs = new QTabWidget;
    resp_body = new CodeEditor;
    resp_body->setReadOnly(true);
    // A read-only pane needs no undo history, which would double the memory of a large body.
    resp_body->document()->setUndoRedoEnabled(false);
    resp_headers = new CodeEditor;
    resp_headers->setReadOnly(true);
    resp_headers->document()->setUndoRedoEnabled(false);
    // Both panes colour only the lines they paint: a pane in a hidden tab costs no colouring,
    // and a shown one colours each line once instead of again after every layout.
    resp_body->set_lazy_highlighting(true);
    resp_headers->set_lazy_highlighting(true);
    resp_tabs->addTab(resp_body, QStringLiteral("Response Body"));
    resp_tabs->addTab(resp_headers, QStringLiteral("Headers"));
    connect(resp_tabs, &QTabWidget::currentChanged, this, [this] {
        if (resp_tabs->currentWidget() == resp_headers)
            _fill_headers();
    });
    layout->addWidget(resp_tabs);
    return area;
}

void ApiTesterWidget::_toggle_auth_view(int index)
{
    auth_stack->setCurrentIndex(index);
}

void ApiTesterWidget::_toggle_body_view(int id)
{
    body_stack->setCurrentIndex(id);
}

void ApiTesterWidget::send_request()
{
    if (url_input->text().trimmed().isEmpty()) {
        _set_status(QStringLiteral("Error: URL is required"));
        return;
    }
    ApiRequest r;
    try {
        r = resolved_request();
    } catch (const Error &e) {
        _set_status(QStringLiteral("Error: ") + QString::fromUtf8(e.what()));
        return;
    }
    r.url = r.url.trimmed();
    std::unique_ptr<ApiWorker> made;
    try {
        // Each environment keeps its own cookies ("No Environment" has one too).
        const Environment *env = current_environment();
        made = make_worker(r, env ? env->name : QString());
    } catch (const Error &e) {
        // The area first shows the response it still owes, so that only the body changes.
        _show_stale_response();
        _show_body(QStringLiteral("JSON Error: ") + QString::fromUtf8(e.what()));
        return;
    }

    _hold_paint(send_btn);
    _hold_paint(status_label);
    send_btn->setEnabled(false);
    _set_status(QStringLiteral("Sending..."));
    pending_times_.reset();
    _show_response(QString(), QString(), std::nullopt);

    // Parentless on purpose: the worker must outlive this view if the tab closes mid-request,
    // and it is deleted only once its thread has finished.
    ApiWorker *next = made.release();
    connect(next, &QThread::finished, next, &QObject::deleteLater);
    connect(next, &ApiWorker::timings_ready, this,
            [this](const PhaseTimes &times) { pending_times_ = times; });
    connect(next, &ApiWorker::result_ready, this, &ApiTesterWidget::on_request_finished);
    _record_history_of(next);
    worker = next;
    next->start();
}

void ApiTesterWidget::on_request_finished(int status_code, const QString &elapsed,
                                          const QString &text_resp, const QString &headers_resp,
                                          const QString &error)
{
    _hold_paint(send_btn);
    _hold_paint(status_label);
    send_btn->setEnabled(true);
    std::optional<PhaseTimes> times = std::exchange(pending_times_, std::nullopt);
    if (!error.isEmpty()) {
        _set_status(QStringLiteral("Error"));
        _show_response(QStringLiteral("Request Failed:\n") + error, QString(), std::nullopt);
        return;
    }
    _set_status(
        QStringLiteral("Status: %1 | Time: %2s").arg(QString::number(status_code), elapsed));
    _show_response(text_resp, headers_resp, times);
}

void ApiTesterWidget::_show_response(QString body, QString headers, std::optional<PhaseTimes> times)
{
    ++body_generation_; // a body still being filled stops here
    body_text_ = std::move(body);
    body_filled_ = 0;
    stale_headers_ = std::move(headers);
    stale_times_ = times;
    area_stale_ = true;
    if (!frame_timer_->isActive()) {
        // The first change after a quiet frame is shown at once and opens a frame.
        _show_stale_response();
        frame_timer_->start();
    }
}

void ApiTesterWidget::_hold_paint(QWidget *widget)
{
    if (!frame_timer_->isActive())
        return; // no frame open: painted at once
    // A widget let go at the last frame is painted once before it is held again: a widget
    // whose updates are off is left out when its window paints, so holding it again before
    // that paint would leave its place blank.
    if (unpainted_.contains(widget))
        return;
    if (!widget->updatesEnabled())
        return; // held already, or by someone else, who repaints it
    widget->setUpdatesEnabled(false);
    held_paints_.emplace_back(widget);
}

void ApiTesterWidget::_show_frame()
{
    const bool busy = area_stale_ || !held_paints_.empty();
    // Enabling the updates again repaints each widget whole.
    for (const QPointer<QWidget> &widget : std::exchange(held_paints_, {})) {
        if (!widget)
            continue;
        widget->setUpdatesEnabled(true);
        if (widget->isVisible())
            unpainted_.insert(widget);
    }
    _show_stale_response();
    // Changes that follow at once wait for the next frame, as in the one just shown.
    if (busy)
        frame_timer_->start();
}

void ApiTesterWidget::_show_stale_response()
{
    if (!area_stale_)
        return;
    area_stale_ = false;
    if (stale_times_) {
        _show_timings(*stale_times_);
    } else {
        _set_steady_text(size_label, QString(), size_room_);
        timing_label->clear();
    }
    _show_headers(std::exchange(stale_headers_, QString()));
    _show_body(std::exchange(body_text_, QString()));
}

QString ApiTesterWidget::_latest_body() const
{
    // While the pane waits or is still filling, its whole text is the body it is being given.
    return body_pending() ? body_text_ : resp_body->toPlainText();
}

void ApiTesterWidget::copy_response()
{
    QApplication::clipboard()->setText(_latest_body());
    _set_status(QStringLiteral("Response copied to clipboard!"));
}

// The labels of the response row keep a fixed size: a label that may grow or shrink lays out
// the row, and with it the whole tab, at each change of its text, which a quick request does
// several times. The size is the room kept for the usual texts; a longer text gets what it
// needs, and the next one that fits returns the label to the kept room.
void ApiTesterWidget::_set_steady_text(QLabel *label, const QString &text, QSize reserve)
{
    label->setText(text);
    const QSize size = text_size(label, text).expandedTo(reserve);
    if (label->minimumSize() != size || label->maximumSize() != size)
        label->setFixedSize(size);
}

void ApiTesterWidget::_fit_rooms()
{
    status_label->ensurePolished();
    size_label->ensurePolished();
    status_room_ = text_size(status_label, QStringLiteral("Status: 200 | Time: 10.000s"));
    size_room_ = text_size(size_label, QStringLiteral("Size: 1000.0 KB"));
    _set_steady_text(status_label, status_label->text(), status_room_);
    _set_steady_text(size_label, size_label->text(), size_room_);
}

bool ApiTesterWidget::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == status_label || watched == size_label)
        && (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange))
        _fit_rooms();
    if (event->type() == QEvent::Paint)
        unpainted_.remove(watched);
    return QWidget::eventFilter(watched, event);
}

void ApiTesterWidget::_set_status(const QString &text)
{
    _set_steady_text(status_label, text, status_room_);
}

void ApiTesterWidget::_show_headers(const QString &text)
{
    // A pane in a hidden tab takes its text when the tab is shown: giving a text to an editor
    // costs its layout and scroll bars a good part of a quick request's time.
    headers_text_ = text;
    headers_stale_ = true;
    if (resp_tabs->currentWidget() == resp_headers)
        _fill_headers();
}

void ApiTesterWidget::_fill_headers()
{
    if (!headers_stale_)
        return;
    headers_stale_ = false;
    const QString text = std::exchange(headers_text_, QString());
    // The gutter keeps its width while the pane is emptied for the next response: a change of
    // width lays the pane out again, twice for every request.
    resp_headers->reserve_line_numbers(text.isEmpty() ? resp_headers->blockCount() : 0);
    resp_headers->setPlainText(text);
    if (!text.isEmpty())
        resp_headers->reserve_line_numbers(0);
}

void ApiTesterWidget::_show_body(const QString &text)
{
    ++body_generation_;
    body_text_ = text;
    body_filled_ = 0;
    if (resp_body->document()->characterCount() > BODY_SLICE_CHARS) {
        // At once even when the pane holds millions of lines.
        resp_body->discard_text();
    } else if (text.isEmpty()) {
        // Emptied for the next response: the gutter keeps its width meanwhile (see
        // _show_headers) and the first slice replaces this empty text.
        resp_body->reserve_line_numbers(resp_body->blockCount());
        resp_body->clear();
        return;
    }
    if (text.size() > BODY_SLICE_CHARS)
        resp_body->reserve_line_numbers(block_count(text));
    if (!text.isEmpty())
        _fill_body_slice(body_generation_);
    else
        resp_body->reserve_line_numbers(0);
}

// Puts the next slices, each cut after a line break, into the pane for one turn and schedules
// the rest. The first slice replaces the content like any new text (cursor and view at the
// top); later ones are appended at the end, so the view stays put.
void ApiTesterWidget::_fill_body_slice(quint64 generation)
{
    if (generation != body_generation_ || !body_pending())
        return;
    QElapsedTimer turn;
    turn.start();
    do {
        qsizetype end = body_filled_ + BODY_SLICE_CHARS;
        if (end >= body_text_.size()) {
            end = body_text_.size();
        } else {
            const qsizetype line_break = body_text_.indexOf(QLatin1Char('\n'), end);
            end = line_break < 0 ? body_text_.size() : line_break + 1;
        }
        const QString slice = body_text_.mid(body_filled_, end - body_filled_);
        if (body_filled_ == 0) {
            // The pane was emptied or replaced for this body, so its view is at the top.
            set_text_from_top(resp_body, slice);
        } else {
            QTextCursor cursor(resp_body->document());
            cursor.movePosition(QTextCursor::End);
            cursor.insertText(slice);
        }
        body_filled_ = end;
    } while (body_pending() && turn.elapsed() < BODY_TURN_MS);
    if (body_pending()) {
        QTimer::singleShot(0, this, [this, generation] { _fill_body_slice(generation); });
    } else {
        body_text_.clear();
        body_filled_ = 0;
        resp_body->reserve_line_numbers(0);
    }
}

} // namespace corvane
