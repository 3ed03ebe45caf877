/*
 * Converts between a URL's query text and table rows by slicing the string, without parsing the
 * URL as a whole. The reading and both writing functions rely on query_span for the bounds of the
 * query and cut there, so what lies before the query and after it is carried over unchanged.
 * with_query_rows replaces the query and escapes only separators, while with_appended_params keeps
 * the query and form-encodes what it adds.
 */
#include "core/http/query_rows.h"

#include <QUrl>

namespace corvane {

namespace {

// Escapes what would end or split an item; '%' stays, so an escape typed in the table reaches
// the URL as typed.
QString item_text(const QString &text, bool is_key)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('&'))
            out += QLatin1String("%26");
        else if (c == QLatin1Char('#'))
            out += QLatin1String("%23");
        else if (is_key && c == QLatin1Char('='))
            out += QLatin1String("%3D");
        else
            out += c;
    }
    return out;
}

// Form encoding (spaces as '+') around the variables, which must stay readable as `{{name}}`.
QString form_encoded_keeping_variables(const QString &text)
{
    const auto encode = [](QStringView part) {
        // Spaces are exempt from percent-encoding so that they can become '+' afterwards. A typed
        // '+' is already %2B by then, so the two stay distinct.
        return QString::fromLatin1(QUrl::toPercentEncoding(part.toString(), " ").replace(' ', '+'));
    };
    QString out;
    qsizetype at = 0;
    while (at < text.size()) {
        const qsizetype open = text.indexOf(QLatin1String("{{"), at);
        // "a b{{x y}}c d" becomes "a+b{{x y}}c+d". An opening without a close is no variable: the
        // rest is encoded whole, braces included.
        const qsizetype close = open < 0 ? -1 : text.indexOf(QLatin1String("}}"), open + 2);
        if (close < 0) {
            out += encode(QStringView(text).mid(at));
            break;
        }
        out += encode(QStringView(text).mid(at, open - at));
        out += QStringView(text).mid(open, close + 2 - open);
        at = close + 2;
    }
    return out;
}

} // namespace

QuerySpan query_span(QStringView url)
{
    QuerySpan span;
    const qsizetype hash = url.indexOf(QLatin1Char('#'));
    const qsizetype question = url.indexOf(QLatin1Char('?'));
    // White space after the URL is the field's, not the query's: the query goes before it.
    qsizetype last = url.size();
    while (last > 0 && url.at(last - 1).isSpace())
        --last;
    span.end = hash < 0 ? last : hash;
    // A '?' behind the '#' belongs to the fragment and leaves `begin` at -1. "h?a=1#f" gives begin
    // 2 and end 5.
    if (question >= 0 && question < span.end)
        span.begin = question + 1;
    return span;
}

std::vector<QueryRow> query_rows(QStringView url)
{
    std::vector<QueryRow> rows;
    const QuerySpan span = query_span(url);
    if (span.begin < 0)
        return rows;
    const QStringView query = url.mid(span.begin, span.end - span.begin);
    qsizetype at = 0;
    // `at` equals the size for an empty query or after a final '&'; that last item is empty and
    // skipped. The step past the last item then makes `at` size + 1, which ends the loop.
    while (at <= query.size()) {
        qsizetype amp = query.indexOf(QLatin1Char('&'), at);
        if (amp < 0)
            amp = query.size();
        const QStringView item = query.mid(at, amp - at);
        if (!item.isEmpty()) {
            // Only the first '=' splits: "a=b=c" is key "a" with value "b=c", so item_text can
            // leave '=' in values alone.
            const qsizetype eq = item.indexOf(QLatin1Char('='));
            rows.push_back(eq < 0
                               ? QueryRow{item.toString(), QString()}
                               : QueryRow{item.left(eq).toString(), item.mid(eq + 1).toString()});
        }
        at = amp + 1;
    }
    return rows;
}

QString with_query_rows(const QString &url, const std::vector<QueryRow> &rows)
{
    QString query;
    for (const QueryRow &row : rows) {
        if (row.key.isEmpty() && row.value.isEmpty())
            continue;
        if (!query.isEmpty())
            query += QLatin1Char('&');
        query += item_text(row.key, true);
        if (!row.value.isEmpty())
            query += QLatin1Char('=') + item_text(row.value, false);
    }
    const QuerySpan span = query_span(url);
    const QStringView view(url);
    // `begin` lies just after the '?', so one less drops the '?' as well. Without a query the cut
    // is at `end`, which puts a new query before the fragment or the trailing white space.
    const qsizetype path_end = span.begin < 0 ? span.end : span.begin - 1;
    QString out = view.left(path_end).toString();
    if (!query.isEmpty())
        out += QLatin1Char('?') + query;
    out += view.mid(span.end);
    return out;
}

QString with_appended_params(const QString &url, const TextMap &params)
{
    if (params.empty())
        return url;
    QString added;
    for (const auto &[key, value] : params) {
        if (!added.isEmpty())
            added += QLatin1Char('&');
        added += form_encoded_keeping_variables(key) + QLatin1Char('=')
                 + form_encoded_keeping_variables(value);
    }
    const QuerySpan span = query_span(url);
    const QStringView view(url);
    QString out = view.left(span.end).toString();
    // "h?a=1" needs a '&' before the addition, while "h?" and "h?a=1&" take it directly.
    if (span.begin < 0)
        out += QLatin1Char('?');
    else if (span.end > span.begin && !out.endsWith(QLatin1Char('&')))
        out += QLatin1Char('&');
    out += added;
    out += view.mid(span.end);
    return out;
}

} // namespace corvane
