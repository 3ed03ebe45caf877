// The query string of a URL as the rows of a parameters table, and rows written back into a
// URL's query. Both directions keep the text as typed: percent-escapes stay as they are and
// `{{name}}` stays a variable, so the URL field and the table can mirror each other while the
// user types in either. Plain functions; any thread.
#pragma once

#include "core/text_map.h"

#include <QString>
#include <QStringView>

#include <vector>

namespace corvane {

struct QueryRow
{
    QString key;
    QString value;

    friend bool operator==(const QueryRow &, const QueryRow &) = default;
};

// Where the query of `url` lies: from just after the first '?' to the fragment's '#' or the
// end (white space that ends the text left out). `begin` is -1 when the URL has no '?' before
// a fragment.
struct QuerySpan
{
    qsizetype begin = -1;
    qsizetype end = -1;
};
QuerySpan query_span(QStringView url);

// The query's items in order, repeated keys kept. An item without '=' has an empty value;
// empty items ("a=1&&b") are skipped.
std::vector<QueryRow> query_rows(QStringView url);

// `url` with its query replaced by `rows` (rows with neither key nor value are left out), its
// fragment kept; no rows: no '?'. Only what would change the query's structure is escaped:
// '&' and '#' (and '=' in a key) become %26, %23 and %3D; everything else is written as it is.
QString with_query_rows(const QString &url, const std::vector<QueryRow> &rows);

// `url` with `params` appended to its query the way the request worker appends them
// (form-encoded), except that `{{name}}` stays as written: the URL field then carries what
// a request with separate parameters would have sent.
QString with_appended_params(const QString &url, const TextMap &params);

} // namespace corvane
