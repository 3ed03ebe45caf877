// The tabs of the workspace file: what each tool view contributes, and the stand-in that keeps
// a restored tab's saved state until the tab is first shown (so start-up builds one view, not
// twenty, and never waits on a network). UI thread.
#pragma once

#include "core/json.h"

#include <QWidget>

#include <functional>

class QPlainTextEdit;

namespace corvane {

// Tab entry: {"tool": "api" | "database" | "ssh" | "text", "title", "record" (the saved
// connection's id, database and SSH only), "state" (the view's own)}.
// Null for a widget the workspace does not know.
Json tab_entry(QWidget *view, const QString &title);

// Calls `changed` whenever what tab_entry reports of the view may have changed.
void watch_tab(QWidget *view, QObject *context, const std::function<void()> &changed);

// The view for an entry: the tool's view with its state put back, or, when the saved connection
// it names is gone (or the entry is of an unknown tool), a plain editor with the tab's text so
// nothing the user typed is lost. Never null.
QWidget *build_restored_view(const Json &entry);

// The saved connection a view was opened for (its id, and its name for the history), kept on
// the view itself; null for a view of no record.
void set_view_record(QWidget *view, const Json &record);
std::string view_record_id(const QWidget *view);

// Holds a tab's entry until the tab is shown.
class RestoredTab : public QWidget
{
    Q_OBJECT

public:
    explicit RestoredTab(Json entry, QWidget *parent = nullptr);
    Json entry;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The plain editor a tab's text is left in; its entry keeps the text.
class OrphanTextTab : public QWidget
{
    Q_OBJECT

public:
    explicit OrphanTextTab(const QString &text, QWidget *parent = nullptr);
    QPlainTextEdit *editor = nullptr;
};

} // namespace corvane
