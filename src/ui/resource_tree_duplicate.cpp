/*
 * Adds entries to the configuration store, either a copy of one record or the requests of a chosen
 * file, and rebuilds the tree only after the store has changed.
 */
#include "core/config/config_manager.h"
#include "core/error.h"
#include "ui/api/collection_import_action.h"
#include "ui/resource_tree.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QUuid>

namespace corvane {

void ResourceTree::duplicate_resource(const Json &record)
{
    if (!record.is_object() || !record.contains("id") || !record["id"].is_string())
        return;
    // The copy of the stored record, not of the tree's payload, so nothing saved since the
    // last rebuild is lost.
    Json copy = record;
    // A stored record without an id yields null here and matches nothing; if no id matches, the
    // record passed in is what gets copied.
    for (const Json &stored : config->get_resources())
        if (stored.is_object() && stored.value("id", Json()) == record["id"])
            copy = stored;
    copy["id"] = QUuid::createUuid().toString(QUuid::Id128).toStdString();
    // A missing or non-string name counts as empty; "db" becomes "db copy", and copying that gives
    // "db copy copy".
    const std::string name = copy.contains("name") && copy["name"].is_string()
                                 ? copy["name"].get<std::string>()
                                 : std::string();
    copy["name"] = name + " copy";
    config->add_resource(copy);
    refresh_tree();
}

void ResourceTree::import_api_requests()
{
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("Import API Requests"), QString(),
        QStringLiteral("Collections (*.json *.http *.rest);;All files (*)"));
    if (path.isEmpty())
        return;
    try {
        // A thrown Error skips both the rebuild and the summary box.
        const QString summary = import_collection_file(*config, path);
        refresh_tree();
        QMessageBox::information(this, QStringLiteral("Import API Requests"), summary);
    } catch (const Error &e) {
        QMessageBox::warning(this, QStringLiteral("Import API Requests"),
                             QString::fromUtf8(e.what()));
    }
}

} // namespace corvane
