/*
 * Builds CSV in a memory buffer and writes it to the file in large pieces. Fields go into the
 * buffer as they arrive, end_record completes the record and flushes once the buffer is large
 * enough, and close writes the remainder. The first failure stores its text in error_, and a
 * non-empty error_ then turns later fields and records into no-ops until open clears it.
 */
#include "core/db/results/csv_writer.h"

#include <QDir>

namespace corvane {

namespace {

// Flushed to the file at this size: large enough to make the system calls cheap, small enough
// that a failure loses little.
constexpr std::size_t FLUSH_SIZE = 1 << 16;

bool needs_quotes(QStringView field)
{
    for (const QChar c : field) {
        const char16_t u = c.unicode();
        if (u == u',' || u == u'"' || u == u'\r' || u == u'\n')
            return true;
    }
    return false;
}

// UTF-16 to UTF-8 straight into `out`, doubling quotes when `quoted`; no temporary QByteArray.
void append_utf8(std::string &out, QStringView field, bool quoted)
{
    const char16_t *p = field.utf16();
    const char16_t *end = p + field.size();
    while (p < end) {
        const char32_t u = *p++;
        if (u < 0x80) {
            out += static_cast<char>(u);
            if (quoted && u == u'"')
                out += '"';
            continue;
        }
        char32_t cp = u;
        // Joins a surrogate pair into one code point and consumes its second half: D83D DE00 gives
        // 0x10000 + 0xF400 + 0x200 = 0x1F600. The check of p < end keeps a high surrogate at the
        // end of the field from reading past it.
        if (u >= 0xD800 && u <= 0xDBFF && p < end && *p >= 0xDC00 && *p <= 0xDFFF)
            cp = 0x10000 + ((u - 0xD800) << 10) + (*p++ - 0xDC00);
        else if (u >= 0xD800 && u <= 0xDFFF)
            cp = 0xFFFD;
        // Two, three or four bytes by size of the code point. Lead and middle bytes are written in
        // the branches, and the last continuation byte is common to all.
        if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
        } else {
            if (cp < 0x10000) {
                out += static_cast<char>(0xE0 | (cp >> 12));
            } else {
                out += static_cast<char>(0xF0 | (cp >> 18));
                out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            }
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        }
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

void append_csv_field(std::string &out, QStringView field)
{
    if (!needs_quotes(field)) {
        append_utf8(out, field, false);
        return;
    }
    // The field a"b comes out as "a""b".
    out += '"';
    append_utf8(out, field, true);
    out += '"';
}

void append_csv_record(std::string &out, const QStringList &fields)
{
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out += ',';
        append_csv_field(out, fields[i]);
    }
    if (fields.size() == 1 && fields[0].isEmpty())
        out += "\"\"";
    out += "\r\n";
}

CsvWriter::~CsvWriter()
{
    if (file_.isOpen())
        close();
}

bool CsvWriter::open(const QString &path)
{
    error_.clear();
    buffer_.clear();
    // Records are flushed only when complete, so the buffer usually passes FLUSH_SIZE by part of a
    // record; the extra room avoids a reallocation for that. Longer records simply grow it.
    buffer_.reserve(FLUSH_SIZE + 4096);
    fields_in_record_ = 0;
    file_.setFileName(path);
    // Unbuffered: our own buffer already batches the writes, a second copy would only cost.
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        fail();
        return false;
    }
    return true;
}

void CsvWriter::add_field(QStringView field)
{
    if (!error_.isEmpty())
        return;
    if (fields_in_record_++ > 0)
        buffer_ += ',';
    last_field_empty_ = field.isEmpty();
    append_csv_field(buffer_, field);
}

void CsvWriter::add_field_utf8(std::string_view field)
{
    // One scan settles both questions for ASCII fields. If it stops early, quoted may be
    // incomplete, but add_field examines the whole field again.
    bool ascii = true;
    bool quoted = false;
    for (const char c : field) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
        quoted = quoted || c == ',' || c == '"' || c == '\r' || c == '\n';
    }
    // Anything else takes the UTF-16 road, so that invalid bytes are replaced exactly as in
    // the text the cell shows.
    if (!ascii) {
        add_field(QString::fromUtf8(field.data(), static_cast<qsizetype>(field.size())));
        return;
    }
    if (!error_.isEmpty())
        return;
    if (fields_in_record_++ > 0)
        buffer_ += ',';
    last_field_empty_ = field.empty();
    if (!quoted) {
        buffer_.append(field);
        return;
    }
    buffer_ += '"';
    for (const char c : field) {
        buffer_ += c;
        if (c == '"')
            buffer_ += '"';
    }
    buffer_ += '"';
}

bool CsvWriter::end_record()
{
    if (!error_.isEmpty())
        return false;
    // The single empty field left nothing in the buffer, so the pair of quotes is the entire
    // record. With two empty fields the comma already marks the line.
    if (fields_in_record_ == 1 && last_field_empty_)
        buffer_ += "\"\"";
    buffer_ += "\r\n";
    fields_in_record_ = 0;
    return buffer_.size() < FLUSH_SIZE || flush();
}

bool CsvWriter::close()
{
    if (!file_.isOpen())
        return error_.isEmpty();
    // After a failure the buffer is not written, but the file is still closed below.
    if (error_.isEmpty())
        flush();
    file_.close();
    // A close can itself report an error. An earlier failure keeps its text, since that is the one
    // that explains the rest.
    if (error_.isEmpty() && file_.error() != QFileDevice::NoError)
        fail();
    return error_.isEmpty();
}

bool CsvWriter::flush()
{
    const char *data = buffer_.data();
    qint64 left = static_cast<qint64>(buffer_.size());
    while (left > 0) {
        // A write may accept only part of the data, so the loop goes on from where it stopped.
        // Zero counts as failure, or the loop might never end.
        const qint64 written = file_.write(data, left);
        if (written <= 0) {
            fail();
            return false;
        }
        data += written;
        left -= written;
    }
    buffer_.clear();
    return true;
}

void CsvWriter::fail()
{
    // The fixed colon makes this text non-empty even if the system gives no reason, which matters
    // because error_ doubles as the failed flag.
    error_ = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(file_.fileName()),
                                          file_.errorString());
    buffer_.clear();
}

} // namespace corvane
