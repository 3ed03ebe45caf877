#include "core/db/find_query.h"

#include <QRegularExpression>

#include <limits>

namespace corvane {

namespace {

// ASCII-only case folding: Unicode folding would let look-alike letters spell the keywords.
bool equals_keyword(QStringView text, qsizetype at, QStringView keyword)
{
    if (text.size() - at < keyword.size())
        return false;
    for (qsizetype k = 0; k < keyword.size(); ++k) {
        char16_t c = text[at + k].unicode();
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c + (u'a' - u'A'));
        if (c != keyword[k].unicode())
            return false;
    }
    return true;
}

bool is_ascii_digit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

// The limit of a ".limit(<digits>)" part that starts right after the ")" at `close`.
std::optional<std::int64_t> limit_part_at(QStringView rest, qsizetype close)
{
    qsizetype i = close + 1;
    if (!equals_keyword(rest, i, u".limit("))
        return std::nullopt;
    i += 7;
    const qsizetype digits = i;
    std::int64_t limit = 0;
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    for (; i < rest.size() && is_ascii_digit(rest[i]); ++i) {
        const int d = rest[i].unicode() - u'0';
        limit = limit > (max - d) / 10 ? max : limit * 10 + d;
    }
    if (i == digits || i >= rest.size() || rest[i] != u')')
        return std::nullopt;
    return limit;
}

} // namespace

std::optional<FindQuery> parse_find_query(const QString &text)
{
    static const QRegularExpression head(
        QStringLiteral(R"([dD][bB]\.([\p{L}\p{M}\p{Nd}_-]+)\.[fF][iI][nN][dD]\()"));
    const QRegularExpressionMatch match = head.match(text);
    // Later occurrences lie further right, so when the first has no ")" after it none has.
    if (!match.hasMatch())
        return std::nullopt;
    const QStringView rest = QStringView(text).mid(match.capturedEnd());

    FindQuery query;
    query.collection = match.captured(1);
    qsizetype filter_end = -1;
    for (qsizetype i = rest.lastIndexOf(u')'); i >= 0;
         i = i > 0 ? rest.lastIndexOf(u')', i - 1) : -1) {
        if (filter_end < 0)
            filter_end = i; // the last ")" of the text, unless a limit part is found
        if (const auto limit = limit_part_at(rest, i)) {
            filter_end = i;
            query.limit = *limit;
            break;
        }
    }
    if (filter_end < 0)
        return std::nullopt;
    query.filter = rest.first(filter_end).trimmed().toString();
    if (query.filter.isEmpty())
        query.filter = QStringLiteral("{}");
    return query;
}

} // namespace corvane
