// CSV export bytes: quoting rules, record ends and encoding checked byte for byte and read back
// by Python's csv module; failures of the file system reported with the system's own reason.
#include "core/db/results/csv_writer.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

using corvane::CsvWriter;

using Records = QList<QStringList>;

namespace {

QString system_text(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Writes `records` through the writer; the error text, or empty on success.
QString write_csv(const QString &path, const Records &records)
{
    CsvWriter writer;
    if (!writer.open(path))
        return writer.error_text();
    for (const QStringList &record : records) {
        for (const QString &field : record)
            writer.add_field(field);
        if (!writer.end_record())
            break;
    }
    writer.close();
    return writer.error_text();
}

QByteArray file_bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Python's csv.reader over each file, as UTF-8 texts (one Python run: it starts slowly).
std::vector<std::vector<std::vector<std::string>>> python_read(const QStringList &paths,
                                                               QString &failure)
{
    const QString python = corvane::test::python3();
    if (python.isEmpty()) {
        failure = QStringLiteral("python3 is needed as the oracle");
        return {};
    }
    QProcess proc;
    proc.start(python,
               QStringList{QStringLiteral("-c"),
                           QStringLiteral("import csv, json, sys\n"
                                          "def rows(p):\n"
                                          "    with open(p, newline='', encoding='utf-8') as f:\n"
                                          "        return list(csv.reader(f))\n"
                                          "print(json.dumps([rows(p) for p in sys.argv[1:]]))\n")}
                   + paths);
    if (!proc.waitForFinished(-1) || proc.exitCode() != 0) {
        failure = QString::fromUtf8(proc.readAllStandardError());
        return {};
    }
    return nlohmann::json::parse(proc.readAllStandardOutput().toStdString())
        .get<std::vector<std::vector<std::vector<std::string>>>>();
}

struct ExactCase
{
    const char *name;
    Records records;
    QByteArray bytes;
};

std::vector<ExactCase> exact_cases()
{
    return {
        {"plain", {{"id", "name"}, {"1", "Ann"}}, "id,name\r\n1,Ann\r\n"},
        {"comma quoted", {{"a,b", "c"}}, "\"a,b\",c\r\n"},
        {"quote doubled", {{"say \"hi\"", "\""}}, "\"say \"\"hi\"\"\",\"\"\"\"\r\n"},
        {"line breaks kept inside quotes",
         {{"l1\nl2", "x\ry", "p\r\nq"}},
         "\"l1\nl2\",\"x\ry\",\"p\r\nq\"\r\n"},
        {"blanks unchanged, unquoted",
         {{"  lead", "trail  ", " ", "\t"}},
         "  lead,trail  , ,\t\r\n"},
        {"other separators unquoted", {{"a;b", "c|d", "'e'"}}, "a;b,c|d,'e'\r\n"},
        {"one empty field", {{"Info"}, {""}, {"x"}}, "Info\r\n\"\"\r\nx\r\n"},
        {"two empty fields", {{"", ""}}, ",\r\n"},
        {"empty first of two", {{"", "b"}}, ",b\r\n"},
        {"one blank field is not empty", {{" "}}, " \r\n"},
        {"info table",
         {{"Info"}, {"Query executed successfully. Rows affected: 3"}},
         "Info\r\nQuery executed successfully. Rows affected: 3\r\n"},
        {"UTF-8 without BOM", {{"Zoë", "Ж", "😀"}}, "Zo\xc3\xab,\xd0\x96,\xf0\x9f\x98\x80\r\n"},
        {"quoted non-ASCII", {{"é,\"😀\""}}, "\"\xc3\xa9,\"\"\xf0\x9f\x98\x80\"\"\"\r\n"},
        {"cell texts",
         {{"None", "True", "{'a': 1, 'b': [2, 3]}"}},
         "None,True,\"{'a': 1, 'b': [2, 3]}\"\r\n"},
    };
}

} // namespace

class TstCsvWriter : public QObject
{
    Q_OBJECT

    QTemporaryDir dir_;

private slots:
    void writes_exact_bytes_data()
    {
        QTest::addColumn<Records>("records");
        QTest::addColumn<QByteArray>("bytes");
        for (const ExactCase &c : exact_cases())
            QTest::newRow(c.name) << c.records << c.bytes;
    }

    void writes_exact_bytes()
    {
        QFETCH(Records, records);
        QFETCH(QByteArray, bytes);
        QVERIFY(dir_.isValid());
        const QString path = dir_.filePath(QStringLiteral("exact.csv"));
        {
            // An existing, longer file is emptied first.
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write(QByteArray(4096, 'z'));
        }
        QCOMPARE(write_csv(path, records), QString());
        QCOMPARE(file_bytes(path), bytes);

        std::string formatted;
        for (const QStringList &record : records)
            corvane::append_csv_record(formatted, record);
        QCOMPARE(QByteArray::fromStdString(formatted), bytes);
    }

    // A cell's UTF-8 text goes in without a round trip through UTF-16; the bytes must be
    // exactly those of the UTF-16 road, invalid sequences included.
    void utf8_fields_match_utf16_fields_data()
    {
        QTest::addColumn<QList<QByteArray>>("fields");
        for (const ExactCase &c : exact_cases()) {
            QList<QByteArray> fields;
            for (const QStringList &record : c.records)
                for (const QString &field : record)
                    fields << field.toUtf8();
            QTest::newRow(c.name) << fields;
        }
        QTest::newRow("invalid UTF-8")
            << QList<QByteArray>{"a\xff,b", "\xc3", "\xed\xa0\x80\"", "ok\xe2\x82"};
        QTest::newRow("control characters") << QList<QByteArray>{QByteArray("\0x", 2), "\t\x7f"};
    }

    void utf8_fields_match_utf16_fields()
    {
        QFETCH(QList<QByteArray>, fields);
        const QString utf16_path = dir_.filePath(QStringLiteral("utf16.csv"));
        const QString utf8_path = dir_.filePath(QStringLiteral("utf8.csv"));
        CsvWriter utf16, utf8;
        QVERIFY(utf16.open(utf16_path) && utf8.open(utf8_path));
        // Each field alone, then all as one record.
        for (const QByteArray &field : fields) {
            utf16.add_field(QString::fromUtf8(field));
            utf8.add_field_utf8(std::string_view(field.constData(), std::size_t(field.size())));
            QVERIFY(utf16.end_record() && utf8.end_record());
        }
        for (const QByteArray &field : fields) {
            utf16.add_field(QString::fromUtf8(field));
            utf8.add_field_utf8(std::string_view(field.constData(), std::size_t(field.size())));
        }
        QVERIFY(utf16.end_record() && utf8.end_record());
        QVERIFY(utf16.close() && utf8.close());
        QCOMPARE(file_bytes(utf8_path), file_bytes(utf16_path));
        QVERIFY(file_bytes(utf8_path).size() > 2);
    }

    void python_reads_the_cells_back()
    {
        const std::vector<ExactCase> cases = exact_cases();
        QStringList paths;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            paths.append(dir_.filePath(QStringLiteral("read-back-%1.csv").arg(i)));
            QCOMPARE(write_csv(paths.back(), cases[i].records), QString());
        }
        QString failure;
        const auto files = python_read(paths, failure);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(files.size(), cases.size());
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Records &records = cases[i].records;
            const auto &rows = files[i];
            QVERIFY2(rows.size() == std::size_t(records.size()), cases[i].name);
            for (qsizetype r = 0; r < records.size(); ++r) {
                const auto &row = rows[std::size_t(r)];
                QVERIFY2(row.size() == std::size_t(records[r].size()), cases[i].name);
                for (qsizetype c = 0; c < records[r].size(); ++c)
                    QCOMPARE(QString::fromStdString(row[std::size_t(c)]), records[r][c]);
            }
        }
    }

    void lone_surrogate_becomes_replacement_character()
    {
        const QString path = dir_.filePath(QStringLiteral("surrogate.csv"));
        QCOMPARE(write_csv(path, {{QString(QChar(0xD800)) + "a", QString(QChar(0xDC00))}}),
                 QString());
        QCOMPARE(file_bytes(path), QByteArray("\xef\xbf\xbd"
                                              "a,\xef\xbf\xbd\r\n"));
    }

    void large_output_is_complete()
    {
        // Many flushes: the bytes of each record must arrive in order and whole.
        Records records;
        std::string expected;
        for (int i = 0; i < 20000; ++i) {
            records.append({QString::number(i), QStringLiteral("näme \"%1\"").arg(i), QString()});
            corvane::append_csv_record(expected, records.back());
        }
        const QString path = dir_.filePath(QStringLiteral("large.csv"));
        QCOMPARE(write_csv(path, records), QString());
        QVERIFY(file_bytes(path) == QByteArray::fromStdString(expected));
    }

    void open_failure_reports_the_system_reason_data()
    {
        QTest::addColumn<QString>("relative_path");
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("unprivileged"); // root passes every permission check
        QTest::newRow("parent is a regular file") << "plain-file/out.csv" << ENOTDIR << false;
        QTest::newRow("missing folder") << "no-such-folder/out.csv" << ENOENT << false;
        QTest::newRow("a folder") << "folder" << EISDIR << false;
        QTest::newRow("folder without write permission") << "read-only/out.csv" << EACCES << true;
    }

    void open_failure_reports_the_system_reason()
    {
        QFETCH(QString, relative_path);
        QFETCH(int, error);
        QFETCH(bool, unprivileged);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile plain(dir.filePath(QStringLiteral("plain-file")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("read-only")));
        QVERIFY(QFile::setPermissions(
            dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                            | QFileDevice::ReadOther | QFileDevice::ExeOther));
        QVERIFY(QFile::setPermissions(dir.filePath(QStringLiteral("read-only")),
                                      QFileDevice::ReadOwner | QFileDevice::ExeOwner
                                          | QFileDevice::ReadOther | QFileDevice::ExeOther));
        const QString path = dir.filePath(relative_path);

        const bool drop = unprivileged && ::geteuid() == 0;
        if (drop)
            QVERIFY2(::seteuid(65534) == 0, std::strerror(errno));
        CsvWriter writer;
        const bool opened = writer.open(path);
        if (drop)
            QVERIFY2(::seteuid(0) == 0, std::strerror(errno));

        QVERIFY(!opened);
        QVERIFY2(writer.error_text().contains(system_text(error)), qPrintable(writer.error_text()));
        QVERIFY2(writer.error_text().contains(QDir::toNativeSeparators(path)),
                 qPrintable(writer.error_text()));
        writer.add_field(u"ignored");
        QVERIFY(!writer.end_record());
        QVERIFY(!writer.close());
    }

    void write_failure_reports_the_system_reason()
    {
        // A full device: every write fails with ENOSPC.
        CsvWriter writer;
        QVERIFY2(writer.open(QStringLiteral("/dev/full")), qPrintable(writer.error_text()));
        bool failed = false;
        for (int i = 0; i < 100000 && !failed; ++i) {
            writer.add_field(u"some text to fill the buffer");
            failed = !writer.end_record();
        }
        QVERIFY(failed);
        QVERIFY(!writer.close());
        QVERIFY2(writer.error_text().contains(system_text(ENOSPC)),
                 qPrintable(writer.error_text()));
    }

    void what_was_written_before_a_failure_stays()
    {
        // The file-size limit makes the system refuse writes past a given size (EFBIG).
        constexpr rlim_t limit = 100000;
        rlimit old{};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
        QVERIFY(old.rlim_max == RLIM_INFINITY || old.rlim_max > limit);
        const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit low = old;
        low.rlim_cur = limit;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &low), 0);

        const QString path = dir_.filePath(QStringLiteral("limited.csv"));
        Records records;
        std::string expected;
        for (int i = 0; expected.size() < 3 * limit; ++i) {
            records.append({QString::number(i), QStringLiteral("row, with \"quotes\" %1").arg(i)});
            corvane::append_csv_record(expected, records.back());
        }
        const QString error = write_csv(path, records);

        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, old_handler);

        QVERIFY2(error.contains(system_text(EFBIG)), qPrintable(error));
        const QByteArray written = file_bytes(path);
        QCOMPARE(written.size(), qsizetype(limit));
        QVERIFY(written == QByteArray::fromStdString(expected.substr(0, limit)));
    }
};

QTEST_GUILESS_MAIN(TstCsvWriter)
#include "tst_csv_writer.moc"
