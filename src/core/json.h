// Ordered JSON as it crosses every API: member order must survive every round trip.
#pragma once

#include <nlohmann/json.hpp>

#include <QMetaType>

#include <optional>
#include <string>

namespace corvane {
using Json = nlohmann::ordered_json;

// Hand-edited files may hold records of any shape: a member that is missing or not text reads
// as absent, and whatever needs it does nothing.
inline std::optional<std::string> text_member(const Json &object, const char *key)
{
    if (!object.is_object())
        return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}
} // namespace corvane

Q_DECLARE_METATYPE(corvane::Json)
