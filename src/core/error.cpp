#include "core/error.h"

namespace corvane {

std::string Error::diagnostic() const
{
    return std::string(where_.file_name()) + ":" + std::to_string(where_.line()) + " ("
           + where_.function_name() + ")";
}

} // namespace corvane
