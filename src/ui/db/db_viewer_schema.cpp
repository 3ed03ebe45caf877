// DbViewerWidget: the schema browser below each database item, completion words and previews.
#include "ui/db/db_viewer.h"

#include "core/db/db_connection.h"
#include "core/db/mongo_client.h"
#include "core/db/sql_session.h"
#include "core/error.h"
#include "ui/db/busy_cursor.h"
#include "ui/editor/code_editor.h"

#include <QComboBox>
#include <QCompleter>
#include <QStringListModel>
#include <QTreeWidget>

#include <algorithm>
#include <map>

namespace corvane {

namespace {

Json payload_of(const QTreeWidgetItem *item)
{
    const QVariant data = item->data(0, Qt::UserRole);
    return data.canConvert<Json>() ? data.value<Json>() : Json();
}

QString payload_text(const Json &payload, const char *key)
{
    return QString::fromStdString(text_member(payload, key).value_or(""));
}

bool has_type(const Json &payload, const char *type)
{
    return payload.is_object() && text_member(payload, "type").value_or("") == type;
}

void remove_children(QTreeWidgetItem *item)
{
    qDeleteAll(item->takeChildren());
}

QString quoted_identifier(const QString &name, QChar quote)
{
    QString doubled = name;
    doubled.replace(quote, QString(2, quote));
    return quote + doubled + quote;
}

} // namespace

void DbViewerWidget::on_item_expanded(QTreeWidgetItem *item)
{
    const Json payload = payload_of(item);
    if (has_type(payload, "database"))
        load_database_content(item, payload_text(payload, "name"));
}

std::vector<std::pair<QString, QString>> DbViewerWidget::_catalog_rows(DbEngine engine,
                                                                       const QString &db_name)
{
    std::vector<std::pair<QString, QString>> rows;
    if (engine == DbEngine::Unknown)
        return rows;
    if (!current_conn)
        throw Error("Not connected to the database server", "Database explorer: load tables");
    const std::string name = db_name.toStdString();
    if (engine == DbEngine::MongoDB) {
        MongoClient *client = current_conn->mongo();
        if (!client)
            throw Error("The connection is not a MongoDB client", "Database explorer: load tables");
        std::vector<std::string> collections = client->list_collection_names(name);
        // Byte order of UTF-8 is code point order.
        std::sort(collections.begin(), collections.end());
        for (const std::string &collection : collections)
            rows.emplace_back(QStringLiteral("Collections"), QString::fromStdString(collection));
        return rows;
    }
    SqlSession *sql = current_conn->sql();
    if (!sql)
        throw Error("The connection does not run SQL", "Database explorer: load tables");
    const std::vector<std::pair<std::string, std::string>> tables = sql->list_tables(name);
    rows.reserve(tables.size());
    for (const auto &[schema, table] : tables)
        rows.emplace_back(QString::fromStdString(schema), QString::fromStdString(table));
    return rows;
}

void DbViewerWidget::load_database_content(QTreeWidgetItem *db_item, const QString &db_name)
{
    const DbEngine engine = this->engine();
    BusyCursor busy;
    _ensure_connection(db_name);
    try {
        const std::vector<std::pair<QString, QString>> rows = _catalog_rows(engine, db_name);
        remove_children(db_item);
        if (rows.empty()) {
            auto *message = new QTreeWidgetItem(db_item);
            message->setText(0, QStringLiteral("No tables/collections found"));
            return;
        }
        std::map<QString, QTreeWidgetItem *> schemas;
        for (const auto &[schema, table] : rows) {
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
        }
        if (db_selector->currentText() == db_name)
            update_autocompleter(rows);
    } catch (const std::exception &error) {
        remove_children(db_item);
        auto *message = new QTreeWidgetItem(db_item);
        message->setText(0, QStringLiteral("Error: %1").arg(QString::fromStdString(error.what())));
    }
}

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

void DbViewerWidget::on_item_double_clicked(QTreeWidgetItem *item, int)
{
    const Json payload = payload_of(item);
    if (!has_type(payload, "table"))
        return;
    const DbEngine engine = this->engine();
    const QString schema = payload_text(payload, "schema");
    const QString table = payload_text(payload, "table");
    if (engine == DbEngine::MongoDB) {
        query_edit->setPlainText(QStringLiteral("db.%1.find({}).limit(100)").arg(table));
    } else {
        const QChar quote = engine == DbEngine::MySQL ? QChar(u'`') : QChar(u'"');
        query_edit->setPlainText(
            QStringLiteral("SELECT * FROM %1.%2 LIMIT 100;")
                .arg(quoted_identifier(schema, quote), quoted_identifier(table, quote)));
    }
    const QTreeWidgetItem *schema_item = item->parent();
    const QTreeWidgetItem *db_item = schema_item ? schema_item->parent() : nullptr;
    const QString db_name = db_item ? payload_text(payload_of(db_item), "name") : QString();
    const int index = db_selector->findText(db_name, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        db_selector->setCurrentIndex(index);
    _ensure_connection(db_name);
    execute_query();
}

} // namespace corvane
