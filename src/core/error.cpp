#include "core/error.h"

#include <filesystem>

namespace corvane {

namespace {

// The file as a path below the source root ("src/core/db/sql/postgres_session.cpp"): the build
// machine's folders mean nothing to the user. A file outside the tree keeps only its name.
std::string source_relative(const char *file)
{
    namespace fs = std::filesystem;
    fs::path path(file ? file : "");
    if (path.empty())
        return "unknown file";
    if (path.is_relative())
        path = fs::path(CORVANE_BINARY_DIR) / path;
    path = path.lexically_normal();
    const fs::path relative = path.lexically_relative(fs::path(CORVANE_SOURCE_DIR));
    if (!relative.empty() && *relative.begin() != ".." && relative.is_relative())
        return relative.generic_string();
    return path.filename().string();
}

} // namespace

std::string Error::diagnostic() const
{
    const std::string location
        = source_relative(where_.file_name()) + ":" + std::to_string(where_.line());
    return step_.empty() ? location : step_ + "\n" + location;
}

} // namespace corvane
