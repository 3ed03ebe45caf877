// What counts as a secret in a request the workspace or the history keeps, and the marker that
// stands in its place. Pure functions; any thread.
#pragma once

#include <QString>

namespace corvane {

// Written where a secret was: the reader sees that something was there, never what.
inline constexpr const char *SECRET_MARKER = "<secret>";

// Header fields that carry credentials (compared without letter case).
bool is_secret_header(const QString &name);

// The URL with the password of its user-info part replaced by the marker; unchanged when it
// has none (or is no URL).
QString url_without_password(const QString &url);

} // namespace corvane
