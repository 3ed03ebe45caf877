#include "core/db/results/cell_copy.h"

#include "core/db/results/csv_writer.h"
#include "core/json.h"

#include <QRegularExpression>

namespace corvane {

namespace {

QString quoted_identifier(const QString &name, DbEngine engine)
{
    const QChar quote = engine == DbEngine::MySQL ? u'`' : u'"';
    QString inner = name;
    inner.replace(quote, QString(2, quote));
    return quote + inner + quote;
}

QString string_literal(const QString &text, DbEngine engine)
{
    QString inner = text;
    // MariaDB reads a backslash as an escape unless told otherwise; PostgreSQL's standard
    // strings take it as it is.
    if (engine == DbEngine::MySQL)
        inner.replace(u'\\', QStringLiteral("\\\\"));
    inner.replace(u'\'', QStringLiteral("''"));
    return u'\'' + inner + u'\'';
}

// A number as SQL and JSON both read it: digits with an optional sign, fraction and exponent.
bool plain_number(const QString &text)
{
    static const QRegularExpression NUMBER(
        QStringLiteral("^-?(0|[1-9][0-9]*)(\\.[0-9]+)?([eE][-+]?[0-9]+)?$"));
    return NUMBER.match(text).hasMatch();
}

} // namespace

QString cells_as_csv(const CopiedCells &cells)
{
    std::string out;
    append_csv_record(out, cells.headers);
    for (const QStringList &row : cells.rows)
        append_csv_record(out, row);
    return QString::fromStdString(out);
}

QString cells_as_json(const CopiedCells &cells)
{
    Json rows = Json::array();
    for (std::size_t r = 0; r < cells.rows.size(); ++r) {
        Json object = Json::object();
        for (qsizetype c = 0; c < cells.headers.size(); ++c) {
            const std::string name = cells.headers[c].toStdString();
            const QString text = cells.rows[r].value(c);
            if (cells.nulls[r][std::size_t(c)])
                object[name] = nullptr;
            else if (cells.numeric[std::size_t(c)] && plain_number(text))
                object[name] = Json::parse(text.toStdString());
            else
                object[name] = text.toStdString();
        }
        rows.push_back(std::move(object));
    }
    return QString::fromStdString(rows.dump(2));
}

QString cells_as_insert(const CopiedCells &cells, const QString &table, DbEngine engine)
{
    QStringList columns;
    for (const QString &header : cells.headers)
        columns << quoted_identifier(header, engine);
    const QString head = QStringLiteral("INSERT INTO %1 (%2) VALUES (")
                             .arg(table, columns.join(QStringLiteral(", ")));
    QStringList statements;
    for (std::size_t r = 0; r < cells.rows.size(); ++r) {
        QStringList values;
        for (qsizetype c = 0; c < cells.headers.size(); ++c) {
            const QString text = cells.rows[r].value(c);
            if (cells.nulls[r][std::size_t(c)])
                values << QStringLiteral("NULL");
            else if (cells.numeric[std::size_t(c)] && plain_number(text))
                values << text;
            else
                values << string_literal(text, engine);
        }
        statements << head + values.join(QStringLiteral(", ")) + QStringLiteral(");");
    }
    return statements.join(u'\n');
}

std::optional<QString> single_select_table(const QString &sql)
{
    constexpr auto CI = QRegularExpression::CaseInsensitiveOption;
    QString text = sql.trimmed();
    while (text.endsWith(u';'))
        text = text.chopped(1).trimmed();
    static const QRegularExpression START(QStringLiteral("^SELECT\\b"), CI);
    static const QRegularExpression SUBQUERY_OR_SET(
        QStringLiteral("\\(\\s*SELECT\\b|\\bUNION\\b|"
                       "\\bINTERSECT\\b|\\bEXCEPT\\b|;"),
        CI);
    if (!START.match(text).hasMatch() || SUBQUERY_OR_SET.match(text).hasMatch())
        return std::nullopt;
    static const QRegularExpression FROM(QStringLiteral("\\bFROM\\b"), CI);
    const QRegularExpressionMatch from = FROM.match(text);
    if (!from.hasMatch())
        return std::nullopt;
    QString tables = text.mid(from.capturedEnd());
    static const QRegularExpression CLAUSE(
        QStringLiteral("\\b(WHERE|GROUP|HAVING|WINDOW|ORDER|LIMIT|OFFSET|FETCH|FOR)\\b"), CI);
    if (const QRegularExpressionMatch clause = CLAUSE.match(tables); clause.hasMatch())
        tables.truncate(clause.capturedStart());
    // One name, its parts plain or quoted, and perhaps an alias: no join, no second table.
    static const QRegularExpression ONE_TABLE(
        QStringLiteral("^\\s*((?:\"[^\"]+\"|`[^`]+`|[\\w$]+)(?:\\.(?:\"[^\"]+\"|`[^`]+`|[\\w$]+))*)"
                       "(?:\\s+(?:AS\\s+)?(?!JOIN\\b|NATURAL\\b|CROSS\\b|LEFT\\b|RIGHT\\b|"
                       "INNER\\b|FULL\\b)[\\w$]+)?\\s*$"),
        CI);
    const QRegularExpressionMatch one = ONE_TABLE.match(tables);
    if (!one.hasMatch())
        return std::nullopt;
    return one.captured(1);
}

} // namespace corvane
