// DbViewerWidget: the schema browser below each database item, completion words and previews.
#include "ui/db/db_viewer.h"

#include "core/db/work/db_jobs.h"
#include "core/db/work/db_worker.h"
#include "ui/editor/code_editor.h"

#include <QComboBox>
#include <QCompleter>
#include <QSignalBlocker>
#include <QStringListModel>
#include <QTreeWidget>

#include <algorithm>
#include <map>

namespace corvane {

namespace {

// Items that carry no data, such as placeholders and messages, give a null Json, and callers tell
// them apart by that.
Json payload_of(const QTreeWidgetItem *item)
{
    const QVariant data = item->data(0, Qt::UserRole);
    return data.canConvert<Json>() ? data.value<Json>() : Json();
}

QString payload_text(const Json &payload, const char *key)
{
    return QString::fromStdString(text_member(payload, key).value_or(""));
}

// The is_object test comes first, so an item without a payload matches no type.
bool has_type(const Json &payload, const char *type)
{
    return payload.is_object() && text_member(payload, "type").value_or("") == type;
}

void remove_children(QTreeWidgetItem *item)
{
    qDeleteAll(item->takeChildren());
}

// detail_unloaded recognises the placeholder by this very text, so both must use the same
// constant.
const QString LOADING_TEXT = QStringLiteral("Loading...");

// Gives an unloaded table a child, so that the tree offers to expand it and the expansion can
// start the load. The child has no payload, which detail_unloaded relies on.
void add_placeholder(QTreeWidgetItem *item)
{
    auto *placeholder = new QTreeWidgetItem(item);
    placeholder->setText(0, LOADING_TEXT);
}

// A table item whose children are not loaded yet: its placeholder, or the failure of the last
// try (tried again).
bool detail_unloaded(const QTreeWidgetItem *item)
{
    // A loaded item fails this test: a collection's single child, "Indexes", carries a payload,
    // and an SQL table has two children.
    if (item->childCount() != 1 || !payload_of(item->child(0)).is_null())
        return false;
    const QString text = item->child(0)->text(0);
    return text == LOADING_TEXT || text.startsWith(QLatin1String("Error: "));
}

// A null payload leaves the user role unset, so payload_of gives null for the item again; the
// error and "No indexes" lines are made that way.
QTreeWidgetItem *add_child(QTreeWidgetItem *parent, const QString &text, Json payload)
{
    auto *item = new QTreeWidgetItem(parent);
    item->setText(0, text);
    if (!payload.is_null())
        item->setData(0, Qt::UserRole, QVariant::fromValue(payload));
    return item;
}

// The item's texts from the database item down.
QStringList tree_path(const QTreeWidgetItem *item)
{
    QStringList path;
    // The loop stops at the item without a parent, so the server's own text is left out: orders
    // below public below shop gives shop, public, orders.
    for (; item && item->parent(); item = item->parent())
        path.prepend(item->text(0));
    return path;
}

// Quotes a name for SQL, doubling any quote inside it first: with a double quote, a"b becomes
// "a""b".
QString quoted_identifier(const QString &name, QChar quote)
{
    QString doubled = name;
    doubled.replace(quote, QString(2, quote));
    return quote + doubled + quote;
}

} // namespace

// Listing a database's tables or a table's columns switches the connection to that database
// (MongoDB excepted): the selector follows, or the box says why the switch failed.
void DbViewerWidget::_take_listed_context(const std::optional<SwitchFailure> &failure,
                                          const QString &db_name)
{
    if (failure) {
        _show_switch_failure(*failure);
        return;
    }
    if (engine() == DbEngine::MongoDB)
        return;
    context_db_ = db_name;
    // The selector only follows a switch already made, so its own change signals are held back
    // while the index moves.
    const QSignalBlocker block(db_selector);
    const int index = db_selector->findText(db_name, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        db_selector->setCurrentIndex(index);
}

void DbViewerWidget::on_item_expanded(QTreeWidgetItem *item)
{
    if (connect_deferred_ && !item->parent()) {
        connect_server();
        return;
    }
    // A database is listed again on each expansion, while a table loads only as long as its
    // placeholder or an error stands below it.
    const Json payload = payload_of(item);
    if (has_type(payload, "database"))
        load_database_content(item, payload_text(payload, "name"));
    else if (has_type(payload, "table") && detail_unloaded(item))
        _load_table_detail(item);
}

// Queues the reading of one table's columns and indexes on the worker and hands the answer to
// _table_detail_done. The item must sit two levels below its database item, as _catalog_done
// builds it.
void DbViewerWidget::_load_table_detail(QTreeWidgetItem *table_item)
{
    const QTreeWidgetItem *schema_item = table_item->parent();
    const QTreeWidgetItem *db_item = schema_item ? schema_item->parent() : nullptr;
    if (!db_item)
        return;
    const QString db_name = payload_text(payload_of(db_item), "name");
    const Json payload = payload_of(table_item);
    const QString schema = payload_text(payload, "schema");
    const QString table = payload_text(payload, "table");
    // Like loading its database, reading a table of another one switches the connection there.
    if (is_sql_engine(engine()) && db_name != context_db_ && !_leave_transaction()) {
        // Collapsing the item again keeps its placeholder, so the next expansion asks and tries
        // once more.
        table_item->setExpanded(false);
        return;
    }
    _begin_work(QStringLiteral("Load columns"),
                QStringLiteral("Loading the columns and indexes of %1").arg(table), false);
    // The item may be gone when the answer comes (the tree was listed again): it is looked up
    // again then, by its path.
    const QStringList path = tree_path(table_item);
    // The job holds copies of the parameters and names and no item pointer; the tree is touched
    // only in the delivered function.
    worker_->post([this, params = server_params, db_name, schema, table, path](DbWorkState &state) {
        auto outcome = std::make_shared<TableDetailOutcome>(table_detail_work(
            state, params, db_name.toStdString(), schema.toStdString(), table.toStdString()));
        state.deliver([this, outcome, db_name, path] {
            // Walks down from the top item, one text at a time. A step without a match leaves item
            // null, and the remaining steps then find nothing.
            QTreeWidgetItem *item = db_tree->topLevelItem(0);
            for (const QString &text : path) {
                QTreeWidgetItem *next = nullptr;
                for (int i = 0; item && i < item->childCount() && !next; ++i) {
                    if (item->child(i)->text(0) == text)
                        next = item->child(i);
                }
                item = next;
            }
            if (item && !has_type(payload_of(item), "table"))
                item = nullptr;
            _table_detail_done(item, db_name, *outcome);
        });
    });
}

// A null table_item is allowed: the work must be ended and the context taken over even when there
// is no item left to fill.
void DbViewerWidget::_table_detail_done(QTreeWidgetItem *table_item, const QString &db_name,
                                        TableDetailOutcome &outcome)
{
    // The connection is stored before _end_work, which looks at current_conn to watch for an idle
    // transaction.
    current_conn = outcome.conn;
    current_tunnel = outcome.tunnel;
    _end_work(!outcome.switch_failure && !outcome.error,
              outcome.error ? QStringLiteral("Loading the columns of %1 failed").arg(db_name)
                            : QStringLiteral("%1 columns, %2 indexes")
                                  .arg(outcome.detail.columns.size())
                                  .arg(outcome.detail.indexes.size()));
    _take_listed_context(outcome.switch_failure, db_name);
    if (!table_item)
        return;
    remove_children(table_item);
    if (outcome.error) {
        // As the only child and without a payload, this line makes detail_unloaded true, so
        // expanding the table again retries. The prefix must stay the one tested there.
        add_child(table_item, QStringLiteral("Error: %1").arg(*outcome.error), Json());
        return;
    }
    // Documents have no fixed columns: a collection shows its indexes only.
    if (engine() != DbEngine::MongoDB) {
        QTreeWidgetItem *columns
            = add_child(table_item, QStringLiteral("Columns"), Json{{"type", "columns"}});
        for (const TableColumn &column : outcome.detail.columns) {
            add_child(columns,
                      QStringLiteral("%1: %2").arg(QString::fromStdString(column.name),
                                                   QString::fromStdString(column.type)),
                      Json{{"type", "column"}, {"name", column.name}, {"data_type", column.type}});
        }
    }
    QTreeWidgetItem *indexes
        = add_child(table_item, QStringLiteral("Indexes"), Json{{"type", "indexes"}});
    for (const TableIndex &index : outcome.detail.indexes) {
        add_child(indexes,
                  QStringLiteral("%1: %2").arg(QString::fromStdString(index.name),
                                               QString::fromStdString(index.definition)),
                  Json{{"type", "index"}, {"name", index.name}, {"definition", index.definition}});
    }
    if (outcome.detail.indexes.empty())
        add_child(indexes, QStringLiteral("No indexes"), Json());
    _expand_again(table_item);
}

// Expands the children whose paths were remembered in reexpand_, then does the same below them.
// Tables load asynchronously, so their own children are reached only when _table_detail_done calls
// this again.
void DbViewerWidget::_expand_again(QTreeWidgetItem *parent)
{
    bool loads = false;
    for (int i = 0; i < parent->childCount(); ++i) {
        QTreeWidgetItem *child = parent->child(i);
        const auto found = reexpand_.find(tree_path(child));
        if (found == reexpand_.end())
            continue;
        // The entry is removed before expanding, so each remembered path is used once and a later
        // listing does not open it again.
        reexpand_.erase(found);
        loads = loads || has_type(payload_of(child), "table");
        // A table expanded here loads its columns (on_item_expanded).
        child->setExpanded(true);
        _expand_again(child);
    }
    // Those loads switch the connection to their database; queued behind them, the context
    // the refresh kept comes back.
    if (loads && is_sql_engine(engine()) && !refresh_context_.isEmpty()
        && db_selector->findText(refresh_context_, Qt::MatchExactly | Qt::MatchCaseSensitive) >= 0)
        _ensure_connection(refresh_context_);
}

// Queues the listing of one database. db_item may be null: position is then -1, and the answer
// still updates the connection and the context.
void DbViewerWidget::load_database_content(QTreeWidgetItem *db_item, const QString &db_name)
{
    // Loading another database of a PostgreSQL or MySQL server switches the connection there.
    if (is_sql_engine(engine()) && db_name != context_db_ && !_leave_transaction())
        return;
    _begin_work(QStringLiteral("Load tables"),
                QStringLiteral("Loading the tables of %1").arg(db_name), false);
    // The item may be gone when the answer comes (a new listing cleared the tree): it is
    // looked up again then.
    const QTreeWidgetItem *server = db_item ? db_item->parent() : nullptr;
    // Position and name together identify the item later: if index 2 was shop and now holds stock,
    // the name test below yields null and nothing is filled in.
    const int position = server ? server->indexOfChild(db_item) : -1;
    worker_->post([this, params = server_params, db_name, position](DbWorkState &state) {
        auto outcome
            = std::make_shared<CatalogOutcome>(catalog_work(state, params, db_name.toStdString()));
        state.deliver([this, outcome, db_name, position] {
            QTreeWidgetItem *server = db_tree->topLevelItem(0);
            QTreeWidgetItem *item = server && position >= 0 ? server->child(position) : nullptr;
            if (item && payload_text(payload_of(item), "name") != db_name)
                item = nullptr;
            _catalog_done(item, db_name, *outcome);
        });
    });
}

// Builds the schema and table items from the rows. As in _table_detail_done, the connection, the
// controls and the context are dealt with before a missing item ends the method.
void DbViewerWidget::_catalog_done(QTreeWidgetItem *db_item, const QString &db_name,
                                   CatalogOutcome &outcome)
{
    current_conn = outcome.conn;
    current_tunnel = outcome.tunnel;
    _end_work(!outcome.switch_failure && !outcome.error,
              outcome.error
                  ? QStringLiteral("Loading the tables of %1 failed").arg(db_name)
                  : QStringLiteral("%1 tables in %2").arg(outcome.rows.size()).arg(db_name));
    _take_listed_context(outcome.switch_failure, db_name);
    if (!db_item)
        return;
    remove_children(db_item);
    if (outcome.error) {
        auto *message = new QTreeWidgetItem(db_item);
        message->setText(0, QStringLiteral("Error: %1").arg(*outcome.error));
        return;
    }
    if (outcome.rows.empty()) {
        auto *message = new QTreeWidgetItem(db_item);
        message->setText(0, QStringLiteral("No tables/collections found"));
        return;
    }
    // Keeps one item per schema. The rows public/a, audit/b, public/c give two schema items in the
    // order first met: public with a and c, then audit with b.
    std::map<QString, QTreeWidgetItem *> schemas;
    for (const auto &[schema, table] : outcome.rows) {
        QTreeWidgetItem *&schema_item = schemas[schema];
        if (!schema_item) {
            schema_item = new QTreeWidgetItem(db_item);
            schema_item->setText(0, schema);
            Json payload = Json::object();
            payload["type"] = "schema";
            payload["name"] = schema.toStdString();
            schema_item->setData(0, Qt::UserRole, QVariant::fromValue(payload));
        }
        auto *table_item = new QTreeWidgetItem(schema_item);
        table_item->setText(0, table);
        Json payload = Json::object();
        payload["type"] = "table";
        payload["schema"] = schema.toStdString();
        payload["table"] = table.toStdString();
        table_item->setData(0, Qt::UserRole, QVariant::fromValue(payload));
        // Its columns and indexes load when it is first expanded.
        add_placeholder(table_item);
    }
    // Completion serves the selected database only. For SQL engines the selector was already moved
    // above; with MongoDB it may stand on another database, whose words then stay.
    if (db_selector->currentText() == db_name)
        update_autocompleter(outcome.rows);
    _expand_again(db_item);
}

// Starts from the keywords each time, so tables of the database listed before drop out. Only table
// names are added: one found in two schemas appears twice.
void DbViewerWidget::update_autocompleter(
    const std::vector<std::pair<QString, QString>> &schema_data)
{
    QStringList words = builtin_keywords;
    words.reserve(words.size() + static_cast<qsizetype>(schema_data.size()));
    for (const auto &record : schema_data)
        words << record.second;
    // The completer deletes the model it owned before.
    completer->setModel(new QStringListModel(words, completer));
}

// Previews a double-clicked table: writes a statement limited to 100 rows into the editor, selects
// the database and runs the statement. Other items just open or close.
void DbViewerWidget::on_item_double_clicked(QTreeWidgetItem *item, int)
{
    const Json payload = payload_of(item);
    if (!has_type(payload, "table")) {
        // The tree's own double-click behaviour, which the table items do without.
        if (item && item->childCount() > 0)
            item->setExpanded(!item->isExpanded());
        return;
    }
    // A preview while a statement runs would run after it, unasked.
    if (work_running())
        return;
    const QTreeWidgetItem *schema_item = item->parent();
    const QTreeWidgetItem *db_item = schema_item ? schema_item->parent() : nullptr;
    const QString db_name = db_item ? payload_text(payload_of(db_item), "name") : QString();
    // A refusal from _leave_transaction stops here, before the editor's text is replaced.
    if (db_name != context_db_ && !_leave_transaction())
        return;
    const DbEngine engine = this->engine();
    const QString schema = payload_text(payload, "schema");
    const QString table = payload_text(payload, "table");
    if (engine == DbEngine::MongoDB) {
        query_edit->setPlainText(QStringLiteral("db.%1.find({}).limit(100)").arg(table));
    } else {
        const QChar quote = engine == DbEngine::MySQL ? QChar(u'`') : QChar(u'"');
        // Both names go into one arg call, so a %1 or %2 inside a name is not taken for a place
        // marker.
        query_edit->setPlainText(
            QStringLiteral("SELECT * FROM %1.%2 LIMIT 100;")
                .arg(quoted_identifier(schema, quote), quoted_identifier(table, quote)));
    }

    const int index = db_selector->findText(db_name, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        db_selector->setCurrentIndex(index);
    // The connection is requested before the statement is posted, so the statement comes behind it
    // in the queue.
    _ensure_connection(db_name);
    _post_execute(query_edit->toPlainText());
}

} // namespace corvane
