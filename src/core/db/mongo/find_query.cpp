#include "core/db/mongo/find_query.h"

#include "core/db/mongo/relaxed_literal.h"
#include "core/error.h"

#include <QRegularExpression>

#include <limits>
#include <tuple>
#include <utility>
#include <vector>

namespace corvane {

namespace {

const char *const READ_STEP = "Database explorer: read find query";

// ASCII-only case folding: Unicode folding would let look-alike letters spell the keywords.
QString ascii_lower(QStringView text)
{
    QString lower;
    lower.reserve(text.size());
    for (const QChar c : text)
        lower += (c >= u'A' && c <= u'Z') ? QChar(c.unicode() + (u'a' - u'A')) : c;
    return lower;
}

bool is_ascii_letter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool is_space(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v';
}

// "line L, column C" of `offset` in `text`; columns count characters (a surrogate pair is one).
QString position_of(const QString &text, qsizetype offset)
{
    qsizetype line = 1;
    qsizetype column = 1;
    for (qsizetype i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == u'\n') {
            ++line;
            column = 1;
        } else if (!text[i].isLowSurrogate()) {
            ++column;
        }
    }
    return QStringLiteral("line %1, column %2").arg(line).arg(column);
}

[[noreturn]] void stop_at(const QString &text, qsizetype offset, const QString &why)
{
    throw Error(QStringLiteral("The find query cannot be read: reading stopped at %1 (%2).")
                    .arg(position_of(text, offset), why)
                    .toStdString(),
                READ_STEP);
}

struct Arguments
{
    qsizetype close = -1;          // the ")" that ends them
    std::vector<qsizetype> commas; // top-level commas
};

// The arguments of a call whose "(" lies just before `at`: brackets nest, texts in quotes
// (with backslash escapes) are skipped. nullopt when the text ends first.
std::optional<Arguments> scan_arguments(const QString &text, qsizetype at)
{
    Arguments args;
    QString open; // the closers still expected, innermost last
    // The last character that is not white space: a "/" after one of these (or first) starts
    // a regular expression literal, which may hold brackets and quotes of its own.
    QChar before = u'(';
    for (qsizetype i = at; i < text.size(); ++i) {
        const QChar c = text[i];
        if (is_space(c))
            continue;
        const QChar previous = std::exchange(before, c);
        if (c == u'/' && QStringView(u":,[({").contains(previous)) {
            const qsizetype start = i;
            bool in_class = false;
            for (++i; i < text.size() && text[i] != u'\n' && (in_class || text[i] != u'/'); ++i) {
                if (text[i] == u'\\')
                    ++i;
                else if (text[i] == u'[')
                    in_class = true;
                else if (text[i] == u']')
                    in_class = false;
            }
            if (i >= text.size() || text[i] != u'/')
                stop_at(text, start,
                        QStringLiteral("a regular expression without its closing \"/\""));
        } else if (c == u'\'' || c == u'"') {
            const qsizetype start = i;
            for (++i; i < text.size() && text[i] != c; ++i) {
                if (text[i] == u'\\')
                    ++i;
            }
            if (i >= text.size())
                stop_at(text, start, QStringLiteral("a text without its closing quote"));
        } else if (c == u'(' || c == u'[' || c == u'{') {
            open += c == u'(' ? u')' : c == u'[' ? u']' : u'}';
        } else if (c == u')' || c == u']' || c == u'}') {
            if (open.isEmpty()) {
                if (c == u')') {
                    args.close = i;
                    return args;
                }
                stop_at(text, i, QStringLiteral("\"%1\" closes nothing").arg(c));
            }
            if (open.back() != c)
                stop_at(text, i,
                        QStringLiteral("\"%1\" where \"%2\" was expected").arg(c, open.back()));
            open.chop(1);
        } else if (c == u',' && open.isEmpty()) {
            args.commas.push_back(i);
        }
    }
    return std::nullopt;
}

// The trimmed text of [from, to) and where it begins (-1 and empty when blank).
std::pair<QString, qsizetype> trimmed_part(const QString &text, qsizetype from, qsizetype to)
{
    while (from < to && is_space(text[from]))
        ++from;
    while (to > from && is_space(text[to - 1]))
        --to;
    if (from == to)
        return {QString(), -1};
    return {text.mid(from, to - from), from};
}

std::int64_t count_of(const QString &text, qsizetype from, qsizetype to, const char *method)
{
    const auto [digits, at] = trimmed_part(text, from, to);
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    std::int64_t count = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            stop_at(text, at, QStringLiteral("%1() takes a count of digits").arg(method));
        const int d = c.unicode() - u'0';
        count = count > (max - d) / 10 ? max : count * 10 + d;
    }
    if (digits.isEmpty())
        stop_at(text, to, QStringLiteral("%1() takes a count of digits").arg(method));
    return count;
}

} // namespace

std::optional<FindQuery> parse_find_query(const QString &text)
{
    // Letter by letter, so that no Unicode case folding lets look-alikes spell the names.
    static const QRegularExpression head(
        QStringLiteral(R"([dD][bB]\.([\p{L}\p{M}\p{Nd}_-]+)\.([fF][iI][nN][dD]|)"
                       R"([cC][oO][uU][nN][tT](?:[dD][oO][cC][uU][mM][eE][nN][tT][sS])?)\()"));
    const QRegularExpressionMatch match = head.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const qsizetype start = match.capturedEnd();
    const std::optional<Arguments> find = scan_arguments(text, start);
    if (!find)
        return std::nullopt;

    FindQuery query;
    query.collection = match.captured(1);
    // countDocuments(filter) and count(filter): a filter, counted by the server.
    query.count = ascii_lower(match.captured(2)) != u"find";
    const std::size_t arguments = query.count ? 1 : 2;
    // A comma may follow the last argument.
    if (find->commas.size() > arguments
        || (find->commas.size() == arguments
            && !trimmed_part(text, find->commas.back() + 1, find->close).first.isEmpty()))
        stop_at(text, find->commas[arguments - 1],
                query.count ? QStringLiteral("%1() takes a filter").arg(match.captured(2))
                            : QStringLiteral("find() takes a filter and a projection"));
    const qsizetype filter_end = find->commas.empty() ? find->close : find->commas[0];
    std::tie(query.filter, query.filter_at) = trimmed_part(text, start, filter_end);
    if (query.filter.isEmpty()) {
        query.filter = QStringLiteral("{}");
        query.filter_at = -1;
    }
    if (!find->commas.empty() && !query.count) {
        const qsizetype end = find->commas.size() > 1 ? find->commas[1] : find->close;
        std::tie(query.projection, query.projection_at)
            = trimmed_part(text, find->commas[0] + 1, end);
    }

    // The cursor methods, each after optional white space.
    qsizetype i = find->close + 1;
    for (;;) {
        qsizetype dot = i;
        while (dot < text.size() && is_space(text[dot]))
            ++dot;
        if (dot >= text.size() || text[dot] != u'.')
            break;
        // The count is the whole answer: no cursor method goes after it.
        if (query.count)
            stop_at(text, dot, QStringLiteral("nothing may follow the count"));
        qsizetype name_start = dot + 1;
        while (name_start < text.size() && is_space(text[name_start]))
            ++name_start;
        qsizetype name_end = name_start;
        while (name_end < text.size() && is_ascii_letter(text[name_end]))
            ++name_end;
        const QStringView written = QStringView(text).mid(name_start, name_end - name_start);
        const QString name = ascii_lower(written);
        qsizetype open = name_end;
        while (open < text.size() && is_space(text[open]))
            ++open;
        if (name.isEmpty() || open >= text.size() || text[open] != u'(')
            stop_at(text, name_start, QStringLiteral("expected a cursor method call after \".\""));
        const std::optional<Arguments> args = scan_arguments(text, open + 1);
        if (!args)
            stop_at(text, open, QStringLiteral("\"(\" without its \")\""));
        if (name == u"limit") {
            query.limit = count_of(text, open + 1, args->close, "limit");
        } else if (name == u"skip") {
            query.skip = count_of(text, open + 1, args->close, "skip");
        } else if (name == u"sort") {
            std::tie(query.sort, query.sort_at) = trimmed_part(text, open + 1, args->close);
            if (query.sort.isEmpty())
                stop_at(text, args->close, QStringLiteral("sort() takes a document"));
        } else if (name == u"count") {
            // As in the shell, the count of a cursor is that of every document its filter
            // matches: limit() and skip() do not change it.
            if (!trimmed_part(text, open + 1, args->close).first.isEmpty())
                stop_at(text, open + 1, QStringLiteral("count() takes nothing"));
            query.count = true;
        } else if (name == u"pretty") {
            if (!trimmed_part(text, open + 1, args->close).first.isEmpty())
                stop_at(text, open + 1, QStringLiteral("pretty() takes nothing"));
        } else {
            stop_at(text, name_start,
                    QStringLiteral("the cursor method %1() is not supported; use .sort({...}), "
                                   ".skip(n), .limit(n) and .count()")
                        .arg(written));
        }
        i = args->close + 1;
    }
    return query;
}

namespace {

// One argument text read as a filter is read; failures name the part and its place in `text`.
Json read_part(const QString &text, const QString &part, qsizetype at, const char *what)
{
    const QByteArray utf8 = part.toUtf8();
    FilterReading reading = read_filter_text(
        std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    if (reading.value)
        return std::move(*reading.value);
    // The byte offset in the part, as an offset in the editor text.
    const qsizetype units
        = QString::fromUtf8(utf8.constData(), static_cast<qsizetype>(reading.stop)).size();
    throw Error(QStringLiteral("The %1 of the find query cannot be read: reading stopped at %2 "
                               "(%3).")
                    .arg(QString::fromLatin1(what), position_of(text, at < 0 ? 0 : at + units),
                         QString::fromStdString(reading.reason))
                    .toStdString(),
                READ_STEP);
}

} // namespace

FindRequest read_find_request(const QString &text)
{
    const std::optional<FindQuery> query = parse_find_query(text);
    if (!query)
        throw Error(UNSUPPORTED_MONGO_QUERY_MESSAGE, READ_STEP);
    FindRequest request;
    request.collection = query->collection;
    request.filter = read_part(text, query->filter, query->filter_at, "filter");
    if (!query->projection.isEmpty())
        request.options.projection
            = read_part(text, query->projection, query->projection_at, "projection");
    if (!query->sort.isEmpty())
        request.options.sort = read_part(text, query->sort, query->sort_at, "sort");
    request.count = query->count;
    request.options.limit = query->limit;
    request.options.skip = query->skip;
    return request;
}

} // namespace corvane
