#include "ui/editor/sql_highlighter.h"

#include "ui/editor/current_theme.h"

#include <QColor>
#include <QFont>
#include <QTextDocument>
#include <QVarLengthArray>

#include <algorithm>

namespace corvane {

const QStringList SqlHighlighter::KEYWORDS{
    "SELECT",   "FROM",     "WHERE",  "INSERT",  "UPDATE", "DELETE",   "DROP",  "CREATE", "TABLE",
    "DATABASE", "SCHEMA",   "ALTER",  "JOIN",    "INNER",  "LEFT",     "RIGHT", "OUTER",  "ON",
    "GROUP BY", "ORDER BY", "HAVING", "LIMIT",   "OFFSET", "AND",      "OR",    "NOT",    "NULL",
    "TRUE",     "FALSE",    "VALUES", "SET",     "INTO",   "DISTINCT", "AS",    "LIKE",   "ILIKE",
    "In",       "IS",       "EXISTS", "BETWEEN", "CASE",   "WHEN",     "THEN",  "ELSE",   "END",
};

const QString SqlHighlighter::FALLBACK_KEYWORD = QStringLiteral("#0ea5e9");
const QString SqlHighlighter::FALLBACK_STRING = QStringLiteral("#10b981");
const QString SqlHighlighter::FALLBACK_COMMENT = QStringLiteral("#64748b");
const QString SqlHighlighter::FALLBACK_NUMBER = QStringLiteral("#f43f5e");

namespace {

// Compiles now, so no block pays for it later.
QRegularExpression compiled(const QString &pattern, QRegularExpression::PatternOptions options = {})
{
    QRegularExpression expression(pattern, options);
    expression.optimize();
    return expression;
}

QTextCharFormat foreground(const QString &colour)
{
    QTextCharFormat format;
    format.setForeground(QColor(colour));
    return format;
}

// Plain printable ASCII and tabs: on such lines the scanner in highlight_plain_ascii gives
// exactly what the rules give. Beyond ASCII, case-insensitive matching lets U+017F stand for s
// and U+212A for k although neither is a word character (so "I\u017Fet" holds IS and SET,
// overlapping), and control characters may count as line ends; those lines take the rules.
bool is_plain_ascii(const QString &text)
{
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\t') || u > 0x7e)
            return false;
    }
    return true;
}

// The word characters of the rules' \b and \d on ASCII.
bool is_word(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')
           || c == u'_';
}

bool is_digit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

bool equals_upper(const QChar *word, qsizetype length, const QByteArray &upper)
{
    if (length != upper.size())
        return false;
    for (qsizetype i = 0; i < length; ++i) {
        char16_t c = word[i].unicode();
        if (c >= u'a' && c <= u'z')
            c = char16_t(c - u'a' + u'A');
        if (c != char16_t(upper[i]))
            return false;
    }
    return true;
}

} // namespace

SqlHighlighter::SqlHighlighter(QTextDocument *document)
    : QSyntaxHighlighter(document)
{
    _setup_rules();
}

void SqlHighlighter::reapply_theme()
{
    rules.clear();
    _setup_rules();
    rehighlight();
}

void SqlHighlighter::_setup_rules()
{
    QString keyword_colour = FALLBACK_KEYWORD;
    QString string_colour = FALLBACK_STRING;
    QString comment_colour = FALLBACK_COMMENT;
    QString number_colour = FALLBACK_NUMBER;
    if (const std::optional<ThemeColors> colors = current_theme_colors()) {
        keyword_colour = colors->syntax_keyword;
        string_colour = colors->syntax_string;
        comment_colour = colors->syntax_comment;
        number_colour = colors->syntax_number;
    }

    QTextCharFormat keyword_format = foreground(keyword_colour);
    keyword_format.setFontWeight(QFont::Bold);
    // No keyword contains a character that means something in a pattern, so none is escaped.
    for (const QString &keyword : KEYWORDS)
        rules.emplace_back(
            compiled("\\b" + keyword + "\\b", QRegularExpression::CaseInsensitiveOption),
            keyword_format);

    const QTextCharFormat string_format = foreground(string_colour);
    rules.emplace_back(compiled("'.*?'"), string_format);
    rules.emplace_back(compiled("\".*?\""), string_format);
    rules.emplace_back(compiled("--[^\n]*"), foreground(comment_colour));
    rules.emplace_back(compiled("\\b\\d+\\b"), foreground(number_colour));

    // Plain ASCII lines skip the 49 pattern scans (see highlight_plain_ascii). Every keyword is
    // one word of letters or two joined by one space, which is all that scanner knows.
    single_keywords_.clear();
    double_keywords_.clear();
    for (const QString &keyword : KEYWORDS) {
        const QList<QByteArray> words = keyword.toUpper().toLatin1().split(' ');
        if (words.size() == 1) {
            if (single_keywords_.size() <= size_t(words[0].size()))
                single_keywords_.resize(size_t(words[0].size()) + 1);
            single_keywords_[size_t(words[0].size())].push_back(words[0]);
        } else {
            double_keywords_.emplace_back(words[0], words[1]);
        }
    }
}

void SqlHighlighter::apply_rule(const QRegularExpression &pattern, const QTextCharFormat &format,
                                const QString &text)
{
    QRegularExpressionMatchIterator matches = pattern.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        mark(match.capturedStart(), match.capturedLength(), format);
    }
}

void SqlHighlighter::mark(qsizetype start, qsizetype count, const QTextCharFormat &format)
{
    if (!collected_) {
        setFormat(int(start), int(count), format);
        return;
    }
    // Clipped to the line as setFormat clips to the block.
    const qsizetype size = qsizetype(collected_->size());
    const qsizetype end = std::min(size, start + count);
    for (qsizetype i = std::max<qsizetype>(0, start); i < end; ++i)
        (*collected_)[size_t(i)] = &format;
}

// Runs the same rules as highlightBlock and joins neighbouring characters of equal format into
// one range, as the document's highlighting does.
QList<QTextLayout::FormatRange> SqlHighlighter::format_ranges(const QString &text)
{
    std::vector<const QTextCharFormat *> per_char(size_t(text.size()), nullptr);
    collected_ = &per_char;
    highlightBlock(text);
    collected_ = nullptr;

    QList<QTextLayout::FormatRange> ranges;
    for (size_t i = 0; i < per_char.size();) {
        const QTextCharFormat *format = per_char[i];
        size_t end = i + 1;
        if (format) {
            while (end < per_char.size() && per_char[end]
                   && (per_char[end] == format || *per_char[end] == *format))
                ++end;
            ranges.append({int(i), int(end - i), *format});
        }
        i = end;
    }
    return ranges;
}

void SqlHighlighter::highlightBlock(const QString &text)
{
    if (is_plain_ascii(text)) {
        highlight_plain_ascii(text);
        return;
    }
    for (const auto &[pattern, format] : rules)
        apply_rule(pattern, format, text);
}

bool SqlHighlighter::is_keyword(const QChar *word, qsizetype length) const
{
    if (size_t(length) >= single_keywords_.size())
        return false;
    for (const QByteArray &keyword : single_keywords_[size_t(length)])
        if (equals_upper(word, length, keyword))
            return true;
    return false;
}

// The rules' result computed by hand for plain ASCII text, in rule order so later formats win
// as they do there. On ASCII, \b\w and \d are [A-Za-z0-9_] and [0-9], and a keyword (letters
// only) between \b assertions matches exactly a run of word characters equal to it ignoring
// case; a two-word keyword is such a run, one space and a second such run. Every keyword
// rule shares one format, so their matches only count as a union, whatever their order.
// '.*?' pairs each quotation mark with the next one, left to right; "--" runs to the line's
// end; \b\d+\b is a run of word characters made only of digits.
void SqlHighlighter::highlight_plain_ascii(const QString &text)
{
    const QTextCharFormat &keyword_format = rules[0].second;
    const size_t strings = size_t(KEYWORDS.size());
    const QTextCharFormat &string_format = rules[strings].second;
    const QTextCharFormat &comment_format = rules[strings + 2].second;
    const QTextCharFormat &number_format = rules[strings + 3].second;

    const QChar *chars = text.constData();
    const qsizetype length = text.size();
    QVarLengthArray<std::pair<qsizetype, qsizetype>, 32> numbers; // start, length
    qsizetype previous_start = -1, previous_end = -1;             // the last word run
    for (qsizetype i = 0; i < length;) {
        if (!is_word(chars[i].unicode())) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        bool digits_only = true;
        for (; i < length && is_word(chars[i].unicode()); ++i)
            digits_only = digits_only && is_digit(chars[i].unicode());
        const qsizetype run = i - start;
        if (digits_only) {
            numbers.append({start, run});
        } else if (is_keyword(chars + start, run)) {
            mark(start, run, keyword_format);
        }
        // A two-word keyword ends with this run when the run before it is its first word and
        // one space lies between them.
        if (previous_start >= 0 && previous_end + 1 == start && chars[previous_end] == u' ') {
            for (const auto &[first, second] : double_keywords_)
                if (equals_upper(chars + previous_start, previous_end - previous_start, first)
                    && equals_upper(chars + start, run, second))
                    mark(previous_start, i - previous_start, keyword_format);
        }
        previous_start = start;
        previous_end = i;
    }

    for (const char16_t quote : {u'\'', u'"'}) {
        for (qsizetype open = text.indexOf(QChar(quote)); open >= 0;) {
            const qsizetype close = text.indexOf(QChar(quote), open + 1);
            if (close < 0)
                break;
            mark(open, close - open + 1, string_format);
            open = text.indexOf(QChar(quote), close + 1);
        }
    }

    if (const qsizetype dashes = text.indexOf(QLatin1String("--")); dashes >= 0)
        mark(dashes, length - dashes, comment_format);

    for (const auto &[start, run] : numbers)
        mark(start, run, number_format);
}

} // namespace corvane
