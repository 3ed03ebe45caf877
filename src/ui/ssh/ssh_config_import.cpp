/*
 * Turns the host names of an SSH configuration into stored connection records, in two steps. A
 * builder compares the names with a given list of resources and returns new records without
 * touching the store or the screen. The interactive function loads the file, asks for a group,
 * hands the store's resources to the builder, and only then writes the group and the records,
 * finishing with one message.
 */
#include "ui/ssh/ssh_config_import.h"

#include "core/config/config_manager.h"
#include "core/ssh/ssh_config.h"

#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QUuid>

#include <set>

namespace corvane {

std::vector<Json> ssh_config_records(const SshConfig &config, const Json &resources,
                                     const std::string &group)
{
    // Starts with the hosts already stored and also takes each new name as its record is built.
    std::set<std::string> saved;
    for (const Json &record : resources) {
        if (!record.is_object() || record.value("type", Json()) != "ssh")
            continue;
        // A record without usable params or with a host that is not a string blocks no name, and
        // reading it must not throw.
        const Json params = record.value("params", Json::object());
        if (params.is_object() && params.contains("host") && params["host"].is_string())
            saved.insert(params["host"].get<std::string>());
    }
    std::vector<Json> records;
    for (const QString &host : config.concrete_hosts()) {
        const std::string name = host.toStdString();
        // insert() reports false for a name already in the set, which covers both stored hosts and
        // repeats. With "web" stored and web, db, db configured, one record results, for db.
        if (!saved.insert(name).second)
            continue;
        Json params = Json::object();
        params["host"] = name;
        params["user"] = "";
        params["password"] = "";
        params["key_file"] = "";
        Json record = Json::object();
        record["id"] = QUuid::createUuid().toString(QUuid::Id128).toStdString();
        record["name"] = name;
        record["type"] = "ssh";
        record["group"] = group;
        record["params"] = std::move(params);
        records.push_back(std::move(record));
    }
    return records;
}

int import_ssh_config(QWidget *parent)
{
    const QString title = QStringLiteral("Import from ~/.ssh/config");
    const QString path = SshConfig::default_path();
    if (!QFileInfo::exists(path)) {
        QMessageBox::information(parent, title, QStringLiteral("There is no %1.").arg(path));
        return 0;
    }
    const SshConfig config = SshConfig::load(path);
    ConfigManager &store = get_config_manager();

    QStringList groups;
    for (const Json &group : store.get_groups())
        if (group.is_string())
            groups << QString::fromStdString(group.get<std::string>());
    bool ok = false;
    // The list is editable, so a name that is no group yet can be typed. ok tells Cancel from an
    // accepted text.
    const QString group
        = QInputDialog::getItem(parent, title, QStringLiteral("Group:"), groups, 0, true, &ok);
    if (!ok || group.trimmed().isEmpty())
        return 0;

    const std::vector<Json> records
        = ssh_config_records(config, store.get_resources(), group.toStdString());
    // A newly typed group is created only when there is a record to put in it, so an import that
    // finds nothing new leaves no empty group behind.
    if (!records.empty() && !groups.contains(group))
        store.add_group(group.toStdString());
    for (const Json &record : records)
        store.add_resource(record);

    QString text
        = records.empty()
              ? QStringLiteral("No new hosts: every named host of %1 is saved already.").arg(path)
              : QStringLiteral("Added %1 SSH connection(s) to \"%2\".")
                    .arg(records.size())
                    .arg(group);
    // Problems from reading the file are added to either result, since the import goes ahead with
    // the hosts that could be read.
    if (!config.problems().isEmpty())
        text += QStringLiteral("\n\nNot read:\n") + config.problems().join(u'\n');
    QMessageBox::information(parent, title, text);
    return int(records.size());
}

} // namespace corvane
