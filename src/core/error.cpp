#include "core/error.h"

namespace corvane {

std::string Error::diagnostic() const
{
    std::string location = std::string(where_.file_name()) + ":" + std::to_string(where_.line())
                           + " (" + where_.function_name() + ")";
    return step_.empty() ? location : step_ + "\n" + location;
}

} // namespace corvane
