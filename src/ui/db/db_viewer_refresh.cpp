// DbViewerWidget: listing the databases again and reloading the expanded ones (F5, "Refresh").
#include "ui/db/db_viewer.h"

#include "core/db/db_connection.h"
#include "core/error.h"
#include "ui/db/busy_cursor.h"
#include "ui/db/db_message_box.h"

#include <QComboBox>
#include <QMenu>
#include <QSignalBlocker>
#include <QTreeWidget>

namespace corvane {

namespace {

// The databases' names, in listing order. Throws what the listing throws.
std::vector<std::string> listed_databases(DbConnection &connection)
{
    BusyCursor busy;
    return connection.list_databases();
}

QString failure_text(const std::exception_ptr &caught, QString *detail)
{
    try {
        std::rethrow_exception(caught);
    } catch (const Error &error) {
        *detail = QString::fromStdString(error.diagnostic());
        return QString::fromStdString(error.what());
    } catch (const std::exception &error) {
        *detail = QStringLiteral("Database explorer: refresh");
        return QString::fromStdString(error.what());
    } catch (...) {
        *detail = QStringLiteral("Database explorer: refresh");
        return QStringLiteral("unknown failure");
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
    if (!server_params.is_object())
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
    if (const QTreeWidgetItem *server = db_tree->topLevelItem(0)) {
        for (int i = 0; i < server->childCount(); ++i) {
            const QTreeWidgetItem *item = server->child(i);
            if (!item->isExpanded())
                continue;
            if (item->text(0) == context)
                context_expanded = true;
            else
                expanded << item->text(0);
        }
    }
    if (context_expanded)
        expanded << context;

    std::vector<std::string> names;
    try {
        names = listed_databases(*current_conn);
    } catch (...) {
        // A connection lost since the last use is made again, as a context switch would; that
        // step reports its own failure, so a second box would only repeat it.
        const QString database
            = context.isEmpty()
                  ? QString::fromStdString(text_member(server_params, "dbname").value_or(""))
                  : context;
        _ensure_connection(database);
        try {
            if (!current_conn || !current_conn->serves_open(database.toStdString()))
                return;
            names = listed_databases(*current_conn);
        } catch (...) {
            QString detail;
            const QString text = failure_text(std::current_exception(), &detail);
            _show_failure(
                QStringLiteral("Failed to list the databases (%1):\n%2").arg(engine_name(), text),
                detail, true);
            return;
        }
    }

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
    // Loading another database made it the context; a context that is gone stays gone.
    if (!context.isEmpty() && db_selector->currentText() != context
        && db_selector->findText(context, Qt::MatchExactly | Qt::MatchCaseSensitive) >= 0)
        _ensure_connection(context);
}

} // namespace corvane
