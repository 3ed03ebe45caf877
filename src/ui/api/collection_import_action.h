// Stores an imported collection: its requests as saved "api" records, its variables as an
// environment. UI thread.
#pragma once

#include <QString>

namespace corvane {

class ConfigManager;

// Reads the file by its kind (.json: Postman collection; .http / .rest: editor REST client
// file). Returns what the user should read: how many requests came in, and what could not
// be carried over. Throws Error for a file it cannot read or understand; nothing is stored then.
QString import_collection_file(ConfigManager &config, const QString &path);

} // namespace corvane
