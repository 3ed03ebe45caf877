// The pretty JSON text of HTTP responses, written in one streaming pass over the received bytes
// (no document tree, no recursion, so huge or deeply nested bodies are safe). Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

struct PrettyJson
{
    enum class Outcome {
        Written,  // `text` holds the pretty form
        NotJson,  // the input is not one valid JSON value; `error` says why
        TooLarge, // valid JSON whose pretty form would exceed the output limit; `text` is empty
    };
    Outcome outcome = Outcome::NotJson;
    std::string text;
    std::string error;
};

// Pretty output allowed for a body of `input_size` bytes. Indentation grows with the square of
// the nesting depth (a body nested 100,000 deep would need about 40 GB), so the bound is a
// generous multiple of the body, never less than 64 MiB and never more than 1 GiB.
std::size_t pretty_json_limit(std::size_t input_size);

// Writes `body` (UTF-8 JSON, any value at the top level) with 4-space indentation, ": " after
// keys, members in received order, {} and [] for empty containers and only ASCII characters
// (lowercase \u escapes, surrogate pairs above U+FFFF). Integers keep all their digits, also
// beyond 64 bits; numbers with a fraction or an exponent are written exactly as received.
// The output is only handed out once the whole body has parsed.
PrettyJson pretty_json(std::string_view body, std::size_t max_output);
inline PrettyJson pretty_json(std::string_view body)
{
    return pretty_json(body, pretty_json_limit(body.size()));
}

// The same form for a flat object of text fields (HTTP header fields), in the given order.
// Invalid UTF-8 in names or values is written as U+FFFD.
std::string pretty_json_object(const std::vector<std::pair<std::string, std::string>> &fields);

} // namespace corvane
