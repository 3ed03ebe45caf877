// Ordered JSON as it crosses every API: member order must survive every round trip.
#pragma once

#include <nlohmann/json.hpp>

#include <QMetaType>

namespace corvane {
using Json = nlohmann::ordered_json;
}

Q_DECLARE_METATYPE(corvane::Json)
