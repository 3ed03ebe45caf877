// Reading just enough of an SQL text for what only the text can tell (which words the user
// typed); it decides nothing about committing, repeating or asking, which the server's own
// transaction state decides. Pure; any thread.
#pragma once

#include "core/db/db_engine.h"

#include <string>
#include <string_view>

namespace corvane {

// The first word, in upper case, of the text's last statement (empty when it has none), with
// the same skipping: tells a COMMIT from a ROLLBACK that the server answered alike.
std::string last_statement_word(std::string_view text, DbEngine engine);

} // namespace corvane
