// Text helpers of the HTTP worker: form encoding, header-field names and values, the
// declared charset and the elapsed-time text. Pure; any thread.
#pragma once

#include "core/text_map.h"

#include <QByteArray>
#include <QString>

#include <curl/curl.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

std::string_view trim(std::string_view s);

// Header field names compare without letter case.
bool same_name(std::string_view a, std::string_view b);

// One entry per field name (names compare without letter case, the first spelling is kept),
// in the order of first appearance; repeated values joined with ", ".
HeaderFields combine_fields(const HeaderFields &fields);

// HTML form encoding: both parts percent-encoded, a space as "+", pairs joined with "&".
QByteArray form_encode(const TextMap &pairs);

// Whether `text` is an HTTP token (a method or a field name).
bool is_token(const QString &text);

// The charset parameter of a Content-Type value, or empty.
QByteArray declared_charset(const char *content_type);

// Text decoded with the declared charset; without one (or with one this system cannot decode)
// UTF-8, ill-formed bytes becoming U+FFFD.
QString decode_text(const std::string &body, const QByteArray &charset);

// Seconds with exactly three decimals.
QString elapsed_text(curl_off_t microseconds);

} // namespace corvane
