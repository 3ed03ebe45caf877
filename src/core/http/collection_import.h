// Reads request collections of other API clients: Postman Collection v2.1 files and the
// .http / .rest files of editor REST clients (requests separated by ###, variables as
// "@name = value"). Folders become groups, requests saved requests, variables an environment.
// Pure; any thread.
#pragma once

#include "core/http/api_request.h"
#include "core/http/environments.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace corvane {

struct ImportedRequest
{
    QString group;
    QString name;
    ApiRequest request;
};

struct CollectionImport
{
    std::vector<ImportedRequest> requests;
    std::optional<Environment> environment; // the collection's variables, if it has any
    QStringList not_carried;                // what the requests cannot hold, one sentence each
};

// `group`: the group of requests outside any folder (folders nest as "outer / inner").
// Throws Error for a file that is not a v2 collection.
CollectionImport import_postman(const QByteArray &json, const QString &group);

// `name` names the group and the environment.
CollectionImport import_http_file(const QString &text, const QString &name);

} // namespace corvane
