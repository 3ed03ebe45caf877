// The ordered text map that crosses the request APIs (query parameters, header fields, form
// fields): pairs in insertion order, one entry per key. Plain value type, any thread.
#pragma once

#include <QString>

#include <utility>
#include <vector>

namespace corvane {

using TextMap = std::vector<std::pair<QString, QString>>;

// Map assignment: an existing key (compared exactly) keeps its place and takes the new value;
// a new key is appended.
inline void set_entry(TextMap &map, const QString &key, const QString &value)
{
    for (auto &entry : map) {
        if (entry.first == key) {
            entry.second = value;
            return;
        }
    }
    map.emplace_back(key, value);
}

} // namespace corvane
