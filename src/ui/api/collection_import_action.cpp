/*
 * Turns a file of HTTP requests into config records. The whole file is read and parsed before the
 * first write, so an error up to that point leaves the config untouched. Requests are then added
 * one at a time, variables are appended to the stored environments, and a summary text is built up
 * along the way as the return value.
 */
#include "ui/api/collection_import_action.h"

#include "core/config/config_manager.h"
#include "core/error.h"
#include "core/http/collection_import.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace corvane {

QString import_collection_file(ConfigManager &config, const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error("Cannot read " + path.toStdString() + ": " + file.errorString().toStdString());
    const QByteArray bytes = file.readAll();
    const QFileInfo info(path);
    // Lower-casing lets "API.REST" count as rest; every other suffix, or none, goes to the Postman
    // parser.
    const QString suffix = info.suffix().toLower();
    CollectionImport imported;
    if (suffix == QLatin1String("http") || suffix == QLatin1String("rest"))
        imported = import_http_file(QString::fromUtf8(bytes), info.completeBaseName());
    else
        imported = import_postman(bytes, info.completeBaseName());

    for (const ImportedRequest &r : imported.requests) {
        Json record = Json::object();
        // A fresh id per request, so importing the same file twice gives the second set its own
        // ids.
        record["id"] = QUuid::createUuid().toString(QUuid::Id128).toStdString();
        record["name"] = r.name.toStdString();
        record["type"] = "api";
        record["group"] = r.group.toStdString();
        record["params"] = r.request.to_params();
        config.add_resource(record);
    }
    QString summary = QStringLiteral("Imported %1 request(s).").arg(imported.requests.size());
    if (imported.environment) {
        EnvironmentStore store(config);
        std::vector<Environment> envs = store.load();
        Environment env = *imported.environment;
        // A second import of the same collection must not hide the first one's variables.
        QString name = env.name.isEmpty() ? QStringLiteral("imported") : env.name;
        const auto taken = [&](const QString &n) {
            return std::any_of(envs.begin(), envs.end(),
                               [&](const Environment &e) { return e.name == n; });
        };
        // Numbers are tried from 2 on the base name: with "Shop" and "Shop (2)" stored, a further
        // "Shop" becomes "Shop (3)".
        for (int i = 2; taken(name); ++i)
            name = (env.name.isEmpty() ? QStringLiteral("imported") : env.name)
                   + QStringLiteral(" (%1)").arg(i);
        env.name = name;
        envs.push_back(env);
        store.save(envs);
        summary += QStringLiteral(" Its variables are the environment \"%1\".").arg(name);
    }
    if (!imported.not_carried.isEmpty())
        summary += QStringLiteral("\n\nNot carried over:\n\u2022 ")
                   + imported.not_carried.join(QStringLiteral("\n\u2022 "));
    return summary;
}

} // namespace corvane
