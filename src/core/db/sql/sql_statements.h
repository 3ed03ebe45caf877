// Reading just enough of an SQL text to tell whether the user opens a transaction in it.
// Pure; any thread.
#pragma once

#include "core/db/db_engine.h"

#include <string_view>

namespace corvane {

// True when one of the text's statements begins with BEGIN (not MariaDB's "BEGIN NOT ATOMIC"
// block) or START TRANSACTION, in any letter case. Strings, quoted names, comments and
// (PostgreSQL) dollar-quoted bodies are skipped, so a BEGIN inside a function body or a
// literal does not count.
bool text_opens_transaction(std::string_view text, DbEngine engine);

} // namespace corvane
