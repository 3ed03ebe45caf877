// The JSON body of a request as it goes on the wire: compact UTF-8 text whose numbers keep
// the digits they were typed with (no trip through a double). Immutable value; any thread.
#pragma once

#include "core/json.h"

#include <string>
#include <string_view>

namespace corvane {

class JsonBody
{
public:
    // A value built in code, written compactly.
    JsonBody(const Json &value); // NOLINT(google-explicit-constructor): a body is a JSON value

    // Text typed by the user: must be exactly one JSON value (white space around it allowed).
    // Numbers of any size or precision are kept as typed. Throws Error with the parser's
    // description of the first fault.
    static JsonBody from_text(std::string_view text);

    const std::string &text() const { return text_; }
    // The literal null stands for "no body".
    bool is_null() const { return text_ == "null"; }

private:
    JsonBody() = default;
    std::string text_;
};

} // namespace corvane
