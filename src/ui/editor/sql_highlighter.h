// Colours SQL keywords, quoted strings, comments and numbers in a document, one line at a time,
// with the syntax colours of the theme that was current when the rules were built. UI thread.
#pragma once

#include <QRegularExpression>
#include <QStringList>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <QTextLayout>

#include <utility>
#include <vector>

class QTextDocument;

namespace corvane {

class SqlHighlighter : public QSyntaxHighlighter
{
    Q_OBJECT

public:
    // The words coloured as keywords, in rule order. "In" is mixed case on purpose: matching
    // ignores case anyway.
    static const QStringList KEYWORDS;
    // Used when no theme is current: keyword, string, comment, number.
    static const QString FALLBACK_KEYWORD;
    static const QString FALLBACK_STRING;
    static const QString FALLBACK_COMMENT;
    static const QString FALLBACK_NUMBER;

    explicit SqlHighlighter(QTextDocument *document);

    // Rebuilds the rules with the colours of the theme current now and recolours the document.
    void reapply_theme();

    // What the rules make of one line, as the format ranges a text layout takes, without a
    // document: for editors that colour only the lines they paint.
    QList<QTextLayout::FormatRange> format_ranges(const QString &text);

    // The rules in the order they are applied; a later rule wins where matches overlap. One
    // rule per keyword, then single- and double-quoted strings, comments, numbers. Lines of
    // plain ASCII get the same result from a single hand-written pass, which loading large
    // texts needs; every other line runs the patterns one by one.
    std::vector<std::pair<QRegularExpression, QTextCharFormat>> rules;

protected:
    void highlightBlock(const QString &text) override;

private:
    void _setup_rules();
    void apply_rule(const QRegularExpression &pattern, const QTextCharFormat &format,
                    const QString &text);
    void highlight_plain_ascii(const QString &text);
    // setFormat, or into collected_ while format_ranges runs.
    void mark(qsizetype start, qsizetype count, const QTextCharFormat &format);
    bool is_keyword(const QChar *word, qsizetype length) const;

    // The keywords in upper case, by length, for the scanner of plain ASCII lines; two-word
    // keywords as their first word and their second.
    std::vector<std::vector<QByteArray>> single_keywords_;
    std::vector<std::pair<QByteArray, QByteArray>> double_keywords_;
    // One entry per character of the line format_ranges is working on: the format that covers
    // it (a rule's own), or null.
    std::vector<const QTextCharFormat *> *collected_ = nullptr;
};

} // namespace corvane
