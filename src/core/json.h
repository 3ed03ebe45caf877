// Ordered JSON as it crosses every API: member order must survive every round trip.
#pragma once

#include <nlohmann/json.hpp>

#include <QDataStream>
#include <QMetaType>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// Item payloads travel through QDataStream whenever a view serialises its items (a drag puts
// them into its mime data). CBOR keeps every value exactly, member order included, and does
// not fail on text that is not valid UTF-8. Declared before the metatype so that every use
// of it finds them.
inline QDataStream &operator<<(QDataStream &out, const corvane::Json &value)
{
    const std::vector<std::uint8_t> bytes = corvane::Json::to_cbor(value);
    out << QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
    return out;
}

inline QDataStream &operator>>(QDataStream &in, corvane::Json &value)
{
    QByteArray bytes;
    in >> bytes;
    if (in.status() != QDataStream::Ok)
        return in;
    try {
        value = corvane::Json::from_cbor(bytes.cbegin(), bytes.cend());
    } catch (const corvane::Json::exception &) {
        value = nullptr;
        in.setStatus(QDataStream::ReadCorruptData);
    }
    return in;
}

Q_DECLARE_METATYPE(corvane::Json)
