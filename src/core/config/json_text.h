// The configuration file's text form: 4-space indent, pure ASCII with lowercase \u escapes.
// Pure functions, any thread.
#pragma once

#include "core/json.h"

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// Writes the layout that json.dumps(value, indent=4) produces; no final line break.
std::string to_config_text(const Json &value);

// Parses any valid JSON text (UTF-8, an optional BOM); nullopt with the reason on failure.
struct ParseResult
{
    std::optional<Json> value;
    std::string error;
};
ParseResult parse_json_text(std::string_view text);

} // namespace corvane
