// curl command lines in and out: a pasted command becomes a request, a request becomes a
// command that sends the same thing. Pure; any thread.
#pragma once

#include "core/http/api_request.h"

#include <QString>
#include <QStringList>

namespace corvane {

struct CurlImport
{
    ApiRequest request;
    // Everything of the command that the request does not carry, one sentence each.
    QStringList not_carried;
};

// Whether pasted text is a curl command rather than a URL.
bool looks_like_curl(const QString &text);

// Splits a command line as a POSIX shell would (quotes, backslashes, line continuations,
// $'...'), without expanding anything. Throws Error for an unterminated quote.
QStringList shell_words(const QString &command);

// Files named with @file are read now, relative to `base_dir` (the current folder when
// empty). Throws Error when the command has no URL, an option lacks its argument or a file
// cannot be read.
CurlImport parse_curl_command(const QString &command, const QString &base_dir = QString());

// A command for a POSIX shell. Without `include_secrets` the Basic password is left for curl
// to ask, and the Bearer token is read from the variable API_TOKEN.
QString to_curl_command(const ApiRequest &request, bool include_secrets);

// Quotes one word for a POSIX shell (bash's $'...' for bytes a plain quote cannot hold).
QString shell_quote(const QByteArray &word);

} // namespace corvane
