// Streams CSV records into a file: UTF-8 without BOM, CRLF record ends, quoting only where a
// field needs it. Used on the thread that created it (the UI thread for exports).
#pragma once

#include <QFile>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <string>
#include <string_view>

namespace corvane {

// Appends one field's UTF-8 bytes to `out`, in double quotes (inner ones doubled) only when it
// holds a comma, a double quote, CR or LF. Blanks and line breaks are kept as they are; a lone
// UTF-16 surrogate becomes U+FFFD.
void append_csv_field(std::string &out, QStringView field);

// One whole record with its CRLF; a record of one empty field is written as "" so that it does
// not read as a blank line.
void append_csv_record(std::string &out, const QStringList &fields);

class CsvWriter
{
public:
    CsvWriter() = default;
    CsvWriter(const CsvWriter &) = delete;
    CsvWriter &operator=(const CsvWriter &) = delete;
    // Closes the file if open; what was written stays.
    ~CsvWriter();

    // Creates the file or empties an existing one. False with error_text() when it cannot.
    bool open(const QString &path);

    // Fields of the current record, in order; end_record() closes it. After a failure these
    // do nothing and end_record() returns false, so a caller may stop at once.
    void add_field(QStringView field);
    // The same field given as UTF-8 (the bytes written are those add_field would write for
    // QString::fromUtf8 of it).
    void add_field_utf8(std::string_view field);
    bool end_record();

    // Writes what is buffered and closes the file. False with error_text() on any failure
    // (including one reported by the close); the bytes written before it stay in the file.
    bool close();

    // "<path>: <the system's reason>", empty while nothing failed.
    const QString &error_text() const { return error_; }

private:
    bool flush();
    void fail();

    QFile file_;
    std::string buffer_;
    QString error_;
    int fields_in_record_ = 0;
    bool last_field_empty_ = false;
};

} // namespace corvane
