// A KeyValueTable's rows as workspace JSON and back, every row kept (unchecked and empty ones
// too, so the table comes back as the user left it). UI thread.
#pragma once

#include "core/json.h"

namespace corvane {

class KeyValueTable;

// [[active, key, value, description], ...]. Rows whose key is a secret header keep an empty
// value when `blank_secret_headers` is set.
Json key_value_rows(const KeyValueTable &table, bool blank_secret_headers = false);
// Replaces the rows; a malformed entry is skipped, an empty list leaves one empty row.
void set_key_value_rows(KeyValueTable &table, const Json &rows);

} // namespace corvane
