#include "core/config/json_text.h"

namespace corvane {

std::string to_config_text(const Json &value)
{
    // nlohmann's ASCII mode already escapes exactly the characters outside space..tilde with
    // lowercase \u escapes and surrogate pairs, uses the short escapes and leaves "/" alone.
    // Invalid UTF-8 can only come from a caller's bug; replace it rather than lose the file.
    return value.dump(4, ' ', true, Json::error_handler_t::replace);
}

ParseResult parse_json_text(std::string_view text)
{
    ParseResult result;
    try {
        result.value = Json::parse(text.begin(), text.end());
    } catch (const Json::parse_error &e) {
        result.error = e.what();
    }
    return result;
}

} // namespace corvane
