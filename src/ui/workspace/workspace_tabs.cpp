#include "ui/workspace/workspace_tabs.h"

#include "core/config/config_manager.h"
#include "plugins/tool_table.h"
#include "ui/api/api_tester.h"
#include "ui/db/db_viewer.h"
#include "ui/ssh/ssh_terminal.h"
#include "ui/workspace/watch_widgets.h"

#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace corvane {

namespace {

const char *RECORD_PROPERTY = "corvane_record_id";
const char *CONNECTION_NAME_PROPERTY = "corvane_connection_name";

std::optional<Json> record_by_id(const std::string &id)
{
    if (id.empty())
        return std::nullopt;
    for (const Json &record : get_config_manager().get_resources())
        if (text_member(record, "id") == id)
            return record;
    return std::nullopt;
}

Json params_of(const Json &record)
{
    const Json params = record.value("params", Json::object());
    return params.is_object() ? params : Json::object();
}

// What a tab held in words, for the plain editor that takes its place.
QString text_of_entry(const Json &entry)
{
    const Json state = entry.value("state", Json::object());
    if (const auto text = text_member(state, "text"))
        return QString::fromStdString(*text);
    if (const auto editor = text_member(state, "editor"))
        return QString::fromStdString(*editor);
    QString text;
    if (const auto url = text_member(state, "url"))
        text = QString::fromStdString(text_member(state, "method").value_or("GET") + " " + *url);
    if (const auto body = text_member(state, "body_json"); body && !body->empty())
        text += QStringLiteral("\n\n") + QString::fromStdString(*body);
    return text;
}

} // namespace

void set_view_record(QWidget *view, const Json &record)
{
    view->setProperty(RECORD_PROPERTY,
                      QString::fromStdString(text_member(record, "id").value_or(std::string())));
    view->setProperty(CONNECTION_NAME_PROPERTY,
                      QString::fromStdString(text_member(record, "name").value_or(std::string())));
}

std::string view_record_id(const QWidget *view)
{
    return view->property(RECORD_PROPERTY).toString().toStdString();
}

RestoredTab::RestoredTab(Json saved, QWidget *parent)
    : QWidget(parent)
    , entry(std::move(saved))
{}

// Drawn rather than a label: a window restores many of these and shows at most one.
void RestoredTab::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("Restoring…"));
}

OrphanTextTab::OrphanTextTab(const QString &text, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *note = new QLabel(
        QStringLiteral("The saved connection of this tab no longer exists; its text is kept here."),
        this);
    note->setWordWrap(true);
    layout->addWidget(note);
    editor = new QPlainTextEdit(this);
    editor->setPlainText(text);
    layout->addWidget(editor);
}

Json tab_entry(QWidget *view, const QString &title)
{
    if (auto *restored = qobject_cast<RestoredTab *>(view))
        return restored->entry;
    Json entry = Json::object();
    if (auto *api = qobject_cast<ApiTesterWidget *>(view)) {
        entry["tool"] = "api";
        entry["title"] = title.toStdString();
        entry["record"] = view_record_id(view);
        entry["state"] = api->workspace_state();
    } else if (auto *db = qobject_cast<DbViewerWidget *>(view)) {
        entry["tool"] = "database";
        entry["title"] = title.toStdString();
        entry["record"] = view_record_id(view);
        entry["state"] = db->workspace_state();
    } else if (auto *ssh = qobject_cast<SSHTerminalWidget *>(view)) {
        entry["tool"] = "ssh";
        entry["title"] = title.toStdString();
        entry["record"] = view_record_id(view);
        entry["state"] = ssh->workspace_state();
    } else if (auto *orphan = qobject_cast<OrphanTextTab *>(view)) {
        entry["tool"] = "text";
        entry["title"] = title.toStdString();
        entry["state"] = Json{{"text", orphan->editor->toPlainText().toStdString()}};
    } else {
        return nullptr;
    }
    return entry;
}

void watch_tab(QWidget *view, QObject *context, const std::function<void()> &changed)
{
    if (auto *api = qobject_cast<ApiTesterWidget *>(view))
        api->watch_workspace(context, changed);
    else if (auto *db = qobject_cast<DbViewerWidget *>(view))
        db->watch_workspace(context, changed);
    else if (auto *ssh = qobject_cast<SSHTerminalWidget *>(view))
        ssh->watch_workspace(context, changed);
    else if (auto *orphan = qobject_cast<OrphanTextTab *>(view))
        watch_text_document(orphan->editor, context, changed);
}

QWidget *build_restored_view(const Json &entry)
{
    const std::string tool = text_member(entry, "tool").value_or(std::string());
    const Json state = entry.value("state", Json::object());
    const std::string id = text_member(entry, "record").value_or(std::string());
    const std::optional<Json> record = record_by_id(id);
    if (tool == "api") {
        auto *view = new ApiTesterWidget;
        // A saved request's tab edits its record again; one deleted meanwhile leaves an
        // unsaved request with the same text.
        if (record && text_member(*record, "type") == "api") {
            set_view_record(view, *record);
            view->set_record(*record);
        }
        view->restore_workspace_state(state);
        return view;
    }
    if (record && tool == "database" && text_member(*record, "type") == "database") {
        auto *view = new DbViewerWidget;
        set_view_record(view, *record);
        view->server_params = params_of(*record);
        view->restore_workspace_state(state);
        // Connecting waits for the user's first Run or expand: a start never waits on, or
        // reports, a server that is away.
        view->connect_when_needed();
        return view;
    }
    if (record && tool == "ssh" && text_member(*record, "type") == "ssh") {
        auto *view = new SSHTerminalWidget;
        set_view_record(view, *record);
        view->restore_workspace_state(params_of(*record), state);
        return view;
    }
    return new OrphanTextTab(text_of_entry(entry));
}

} // namespace corvane
