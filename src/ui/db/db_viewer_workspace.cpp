// The database tab's part of the workspace: the editor's text and cursor and the context
// database. The connection itself is made again by the one who restores the tab.
#include "ui/db/db_viewer.h"

#include "ui/editor/code_editor.h"
#include "ui/workspace/watch_widgets.h"

#include <QComboBox>
#include <QTextCursor>

namespace corvane {

Json DbViewerWidget::workspace_state() const
{
    Json state = Json::object();
    state["editor"] = query_edit->toPlainText().toStdString();
    state["cursor"] = query_edit->textCursor().position();
    QString context = db_selector->currentText();
    if (context.isEmpty() && server_params.is_object())
        context = QString::fromStdString(text_member(server_params, "dbname").value_or(""));
    state["context"] = context.toStdString();
    return state;
}

void DbViewerWidget::restore_workspace_state(const Json &state)
{
    if (!state.is_object())
        return;
    query_edit->setPlainText(
        QString::fromStdString(text_member(state, "editor").value_or(std::string())));
    const Json cursor = state.value("cursor", Json(0));
    if (cursor.is_number_integer()) {
        QTextCursor moved = query_edit->textCursor();
        moved.setPosition(
            std::clamp(cursor.get<int>(), 0, query_edit->document()->characterCount() - 1));
        query_edit->setTextCursor(moved);
    }
    // The context the user had chosen is where the next connection goes.
    const std::string context = text_member(state, "context").value_or(std::string());
    if (!context.empty() && server_params.is_object())
        server_params["dbname"] = context;
}

void DbViewerWidget::watch_workspace(QObject *context, const std::function<void()> &changed)
{
    watch_text_document(query_edit, context, changed);
    connect(query_edit, &QPlainTextEdit::cursorPositionChanged, context, changed);
    connect(db_selector, &QComboBox::currentTextChanged, context, changed);
}

} // namespace corvane
