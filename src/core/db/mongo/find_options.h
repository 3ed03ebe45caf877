// What a MongoDB find passes beside its filter. Plain data; any thread.
#pragma once

#include "core/json.h"

#include <cstdint>

namespace corvane {

struct FindOptions
{
    Json projection; // an object, or null for every field
    Json sort;       // an object, or null for the server's order
    std::int64_t skip = 0;
    std::int64_t limit = 0; // 0: no limit
};

} // namespace corvane
