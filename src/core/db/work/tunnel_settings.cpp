// Reading the tunnel part of a database connection copy.
#include "core/db/work/tunnel_settings.h"

#include "core/error.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace corvane {

namespace {

const char *const SETTINGS_STEP = "SSH tunnel: settings";
constexpr int DEFAULT_SSH_PORT = 22;
constexpr long long MAX_PORT = 65535;

// An empty text gives false. The lambda takes unsigned char because std::isspace is undefined for
// negative char values, such as UTF-8 bytes where char is signed.
bool has_non_space(const std::string &text)
{
    return std::any_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isspace(c) == 0; });
}

// A decimal integer, surrounding white space allowed (as int() reads a text in the records
// older versions wrote); nullopt for anything else.
std::optional<long long> decimal_integer(const std::string &text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])) != 0)
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])) != 0)
        --end;
    // std::from_chars accepts neither leading white space nor a plus sign, so both are skipped by
    // hand: " +22 " is read as 22.
    if (begin < end && text[begin] == '+')
        ++begin;
    // Blank text or a lone "+" ends here, which also keeps text[begin] below inside the digits'
    // range.
    if (begin == end)
        return std::nullopt;
    long long value = 0;
    const auto [next, error] = std::from_chars(text.data() + begin, text.data() + end, value);
    // Overflow sets `error`, and trailing characters as in "22a" leave `next` short of the end.
    // The last test refuses "-5" and "+-5", which from_chars would read.
    if (error != std::errc() || next != text.data() + end || text[begin] == '-')
        return std::nullopt;
    return value;
}

// An integer member or its decimal text; `fallback` when absent or null.
int port_member(const Json &copy, const char *key, std::optional<int> fallback, const char *what)
{
    std::optional<long long> value;
    auto it = copy.find(key);
    if (it == copy.end() || it->is_null()) {
        if (fallback)
            return *fallback;
    } else if (it->is_number_integer()) {
        value = it->get<long long>();
    } else if (it->is_string()) {
        value = decimal_integer(it->get<std::string>());
    }
    // Reached by a missing or null member without a fallback, by unreadable text, and by other
    // JSON types such as 22.0 or true.
    if (!value) {
        const std::string shown = it == copy.end() ? std::string("(none)") : it->dump();
        throw Error(std::string("The ") + what + " " + shown + " is not a number", SETTINGS_STEP);
    }
    // Checked while still a long long: 4294967318 is refused here, where narrowing to int first
    // could turn it into 22.
    if (*value < 1 || *value > MAX_PORT)
        throw Error(std::string("The ") + what + " " + std::to_string(*value)
                        + " is not a port number (1 to 65535)",
                    SETTINGS_STEP);
    return int(*value);
}

} // namespace

TunnelSettings tunnel_settings(const Json &copy, DbEngine engine)
{
    // A named object, since `params` is a reference and must not outlive what it refers to. A copy
    // that is no object reads as having no members, so the missing database port throws.
    const Json empty = Json::object();
    const Json &params = copy.is_object() ? copy : empty;
    const std::string key = text_member(params, "ssh_key").value_or("");
    const std::string password = text_member(params, "ssh_pass").value_or("");

    TunnelSettings settings;
    settings.ssh_host = text_member(params, "ssh_host").value_or("");
    settings.ssh_user = text_member(params, "ssh_user").value_or("");
    settings.ssh_port = port_member(params, "ssh_port", DEFAULT_SSH_PORT, "SSH port");
    settings.target_host = text_member(params, "host").value_or("");
    settings.target_port = port_member(params, "port", std::nullopt, "database port");
    settings.proxy_jump = text_member(params, "ssh_proxy_jump").value_or("");

    // At most one credential is set here: a key of " " with password "x" passes only the password.
    // The chosen text goes on untrimmed.
    if (engine == DbEngine::PostgreSQL) {
        if (has_non_space(key))
            settings.key_file = key;
        else if (has_non_space(password))
            settings.password = password;
    } else {
        // Both may be set here, and a key of " " counts as a key file.
        if (!key.empty())
            settings.key_file = key;
        if (!password.empty())
            settings.password = password;
    }
    return settings;
}

} // namespace corvane
