// DbViewerWidget: listing the databases again and reloading the expanded ones (F5, "Refresh").
#include "ui/db/db_viewer.h"

#include "core/db/work/db_jobs.h"
#include "core/db/work/db_worker.h"
#include "ui/db/db_message_box.h"

#include <QComboBox>
#include <QMenu>
#include <QSignalBlocker>
#include <QTreeWidget>

namespace corvane {

namespace {

// The paths (item texts from the database item down) of the expanded items below `item`.
void collect_expanded(const QTreeWidgetItem *item, QStringList path, std::set<QStringList> &into)
{
    for (int i = 0; i < item->childCount(); ++i) {
        const QTreeWidgetItem *child = item->child(i);
        if (!child->isExpanded())
            continue;
        QStringList child_path = path;
        child_path << child->text(0);
        collect_expanded(child, child_path, into);
        into.insert(std::move(child_path));
    }
}

} // namespace

void DbViewerWidget::_show_tree_menu(const QPoint &position)
{
    QMenu menu(this);
    menu.addAction(refresh_action);
    menu.exec(db_tree->viewport()->mapToGlobal(position));
}

void DbViewerWidget::refresh_tree()
{
    if (!server_params.is_object() || work_running())
        return;
    if (!current_conn) {
        // Nothing was listed with these parameters, or connecting failed: start over.
        connect_server();
        return;
    }
    const QString context = db_selector->currentText();
    // The databases to load again; the context's last, so the connection ends where it was.
    QStringList expanded;
    bool context_expanded = false;
    // And what was expanded below them (schemas, tables, their columns and indexes).
    reexpand_.clear();
    refresh_context_ = context;
    if (const QTreeWidgetItem *server = db_tree->topLevelItem(0)) {
        for (int i = 0; i < server->childCount(); ++i) {
            const QTreeWidgetItem *item = server->child(i);
            if (!item->isExpanded())
                continue;
            collect_expanded(item, {item->text(0)}, reexpand_);
            if (item->text(0) == context)
                context_expanded = true;
            else
                expanded << item->text(0);
        }
    }
    if (context_expanded)
        expanded << context;

    const QString database
        = context.isEmpty()
              ? QString::fromStdString(text_member(server_params, "dbname").value_or(""))
              : context;
    _begin_work(QStringLiteral("Refresh"), QStringLiteral("Listing the databases"), false);
    worker_->post([this, params = server_params, database, context, expanded](DbWorkState &state) {
        auto outcome
            = std::make_shared<RefreshOutcome>(refresh_work(state, params, database.toStdString()));
        state.deliver([this, outcome, context, expanded] {
            current_conn = outcome->conn;
            current_tunnel = outcome->tunnel;
            const bool listed = !outcome->switch_failure && !outcome->failure;
            // The loads below are queued before this work ends, so the view is idle after them.
            if (listed)
                _show_refreshed(outcome->names, context, expanded);
            _end_work(listed, listed ? QStringLiteral("Databases listed again")
                                     : QStringLiteral("Listing the databases failed"));
            if (outcome->switch_failure)
                _show_switch_failure(*outcome->switch_failure);
            else if (outcome->failure)
                _show_failure(QStringLiteral("Failed to list the databases (%1):\n%2")
                                  .arg(engine_name(), outcome->failure->text),
                              outcome->failure->detail, true);
        });
    });
}

void DbViewerWidget::_show_refreshed(const std::vector<std::string> &names, const QString &context,
                                     const QStringList &expanded)
{
    {
        // The listing would make the record's database the context again.
        const QSignalBlocker block(db_selector);
        _show_listing(engine_name(), names);
        db_selector->setCurrentIndex(
            db_selector->findText(context, Qt::MatchExactly | Qt::MatchCaseSensitive));
    }
    QTreeWidgetItem *server = db_tree->topLevelItem(0);
    for (const QString &name : expanded) {
        for (int i = 0; server && i < server->childCount(); ++i) {
            if (server->child(i)->text(0) == name) {
                // Expanding loads it (on_item_expanded), as a click would.
                server->child(i)->setExpanded(true);
                break;
            }
        }
    }
    // Loading another database makes it the context (the loads run after this); queued
    // behind them, the context comes back. A context that is gone stays gone.
    if (!context.isEmpty() && !expanded.isEmpty()
        && db_selector->findText(context, Qt::MatchExactly | Qt::MatchCaseSensitive) >= 0)
        _ensure_connection(context);
}

} // namespace corvane
