#include "core/db/results/shown_cell_text.h"

namespace corvane {

namespace {

const QChar ELLIPSIS(0x2026);

QString cut(QStringView text)
{
    qsizetype end = SHOWN_CELL_TEXT_LIMIT;
    if (text[end - 1].isHighSurrogate())
        --end;
    QString shown;
    shown.reserve(end + 1);
    shown.append(text.first(end));
    shown.append(ELLIPSIS);
    return shown;
}

// Every code point takes at most 4 UTF-8 bytes, so this many bytes hold at least
// SHOWN_CELL_TEXT_LIMIT whole code points, which is at least as many UTF-16 units: a cut of the
// decoded prefix never falls on a sequence split at its end.
constexpr std::size_t DECODED_PREFIX_BYTES = 4 * static_cast<std::size_t>(SHOWN_CELL_TEXT_LIMIT);

} // namespace

bool cell_text_is_cut(std::string_view utf8)
{
    // Each UTF-16 unit needs at least one byte.
    if (utf8.size() <= static_cast<std::size_t>(SHOWN_CELL_TEXT_LIMIT))
        return false;
    if (utf8.size() > DECODED_PREFIX_BYTES)
        return true;
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).size()
           > SHOWN_CELL_TEXT_LIMIT;
}

bool cell_text_is_cut(const QString &text)
{
    return text.size() > SHOWN_CELL_TEXT_LIMIT;
}

QString shown_cell_text(std::string_view utf8)
{
    if (utf8.size() <= static_cast<std::size_t>(SHOWN_CELL_TEXT_LIMIT))
        return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    const std::string_view prefix = utf8.substr(0, DECODED_PREFIX_BYTES);
    const QString decoded = QString::fromUtf8(prefix.data(), static_cast<qsizetype>(prefix.size()));
    if (decoded.size() <= SHOWN_CELL_TEXT_LIMIT && prefix.size() == utf8.size())
        return decoded;
    return cut(decoded);
}

QString shown_cell_text(const QString &text)
{
    return cell_text_is_cut(text) ? cut(text) : text;
}

std::size_t cell_text_characters(std::string_view utf8)
{
    // Continuation bytes carry no character of their own.
    std::size_t count = 0;
    for (const char c : utf8)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

std::size_t cell_text_characters(const QString &text)
{
    std::size_t count = 0;
    for (const QChar c : text)
        count += !c.isLowSurrogate();
    return count;
}

QString cut_cell_tooltip(std::size_t characters)
{
    return QStringLiteral("%1 characters; the cell shows the first %2. Editing, copying and "
                          "export use the whole text.")
        .arg(characters)
        .arg(SHOWN_CELL_TEXT_LIMIT);
}

} // namespace corvane
