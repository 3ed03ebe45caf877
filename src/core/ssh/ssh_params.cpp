/*
 * Converts the port between connection parameters and an int. Reading brings numbers and text to
 * one optional value, which a single range check then judges; writing stores the default port as
 * no member, which reads back as the default.
 */
#include "core/ssh/ssh_params.h"

#include "core/ssh/ssh_worker.h"

#include <cctype>
#include <charconv>
#include <string>

namespace corvane {

namespace {

constexpr long long MAX_PORT = 65535;

std::optional<long long> decimal_text(const std::string &text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])) != 0)
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])) != 0)
        --end;
    if (begin == end || text[begin] == '-')
        return std::nullopt;
    long long value = 0;
    const auto [next, error] = std::from_chars(text.data() + begin, text.data() + end, value);
    // The text must be used up: "22x" stops at the x and is refused.
    if (error != std::errc() || next != text.data() + end)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<int> ssh_port_param(const Json &params)
{
    if (!params.is_object())
        return SSHWorker::DEFAULT_PORT;
    const auto it = params.find("port");
    if (it == params.end() || it->is_null())
        return SSHWorker::DEFAULT_PORT;
    std::optional<long long> value;
    // Compared while unsigned, as a huge value may not fit long long; 70000 becomes 0, which the
    // range check refuses.
    if (it->is_number_unsigned())
        value = it->get<unsigned long long>() > MAX_PORT ? 0 : it->get<long long>();
    else if (it->is_number_integer())
        value = it->get<long long>();
    else if (it->is_string())
        value = decimal_text(it->get<std::string>());
    if (!value || *value < 1 || *value > MAX_PORT)
        return std::nullopt;
    return int(*value);
}

void set_ssh_port_param(Json &params, int port)
{
    // Erasing also drops a port set earlier, such as 2222, which would otherwise be read back.
    if (port == SSHWorker::DEFAULT_PORT)
        params.erase("port");
    else
        params["port"] = port;
}

} // namespace corvane
