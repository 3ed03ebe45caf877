// The history entry of an ended transfer: the fields a later search and reader rely on, for
// each direction and way of ending, and that nothing but paths and sizes goes in.
#include "core/history/transfer_entry.h"

#include <QTest>

using namespace corvane;

// Each row of fields_data describes one ended transfer and what its entry must hold; fields()
// builds a TransferEnd from the input columns, converts it and compares the entry with the
// remaining columns. Paths, connection and time are the same for each row, so results differ
// through direction, outcome, counts and error text alone.
class TstTransferEntry : public QObject
{
    Q_OBJECT

private slots:
    void fields_data()
    {
        // The enums travel as int, which needs no metatype, and are cast back in fields(). Cells
        // must follow the column order and match the column type exactly, hence the qint64
        // wrappers.
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("elapsed_ms");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("result");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("speed"); // -1: none
        const int up = int(SftpTransfer::Direction::Upload);
        const int down = int(SftpTransfer::Direction::Download);
        // The last block's report may not have reached the list: done means the whole file.
        QTest::newRow("upload done, last block unreported")
            << up << int(SftpTransfer::Done) << qint64(1 << 20) << qint64(2 << 20) << qint64(500)
            << QString() << "upload /home/me/a.bin -> /srv/a.bin"
            << "Uploaded 2.00 MiB at 4.00 MiB/s" << true << "done" << qint64(2 << 20)
            << qint64(4 << 20);
        // A total of -1 leaves the 3000 bytes counted as the size, and 3000 / 1024 gives the 2.93
        // KiB shown. With 0 ms elapsed there is nothing to divide by, so no speed is expected.
        QTest::newRow("download done, size never known")
            << down << int(SftpTransfer::Done) << qint64(3000) << qint64(-1) << qint64(0)
            << QString() << "download /srv/a.bin -> /home/me/a.bin"
            << "Downloaded 2.93 KiB" << true << "done" << qint64(3000) << qint64(-1);
        // An unfinished transfer reports what was moved, not the total: size 700 of 1000, and 700
        // bytes in 10 ms make 70000 bytes per second.
        QTest::newRow("download failed part way")
            << down << int(SftpTransfer::Failed) << qint64(700) << qint64(1000) << qint64(10)
            << "Download failed: No such file"
            << "download /srv/a.bin -> /home/me/a.bin"
            << "Download failed: No such file" << false << "failed" << qint64(700) << qint64(70000);
        QTest::newRow("upload cancelled before a block")
            << up << int(SftpTransfer::Cancelled) << qint64(0) << qint64(-1) << qint64(0)
            << QString() << "upload /home/me/a.bin -> /srv/a.bin"
            << "Cancelled after 0 bytes" << false << "cancelled" << qint64(0) << qint64(-1);
    }
    void fields()
    {
        QFETCH(int, direction);
        QFETCH(int, outcome);
        QFETCH(qint64, bytes);
        QFETCH(qint64, total);
        QFETCH(qint64, elapsed_ms);
        QFETCH(QString, error);
        TransferEnd end;
        end.direction = SftpTransfer::Direction(direction);
        end.local_path = "/home/me/a.bin";
        end.remote_path = "/srv/a.bin";
        end.connection = "Bastion";
        end.bytes = bytes;
        end.total = total;
        end.elapsed_ms = elapsed_ms;
        end.outcome = outcome;
        end.error = error;
        end.at_ms = 1700000000123;

        const HistoryEntry entry = transfer_history_entry(end);
        QCOMPARE(entry.tool, QStringLiteral("sftp"));
        QCOMPARE(entry.connection, QStringLiteral("Bastion"));
        QCOMPARE(entry.at_ms, qint64(1700000000123));
        QTEST(entry.text, "text");
        QTEST(entry.outcome, "shown");
        QTEST(entry.ok, "ok");
        const Json &d = entry.detail;
        QCOMPARE(
            d.value("direction", ""),
            std::string(direction == int(SftpTransfer::Direction::Upload) ? "upload" : "download"));
        QCOMPARE(d.value("local_path", ""), std::string("/home/me/a.bin"));
        QCOMPARE(d.value("remote_path", ""), std::string("/srv/a.bin"));
        QTEST(QString::fromStdString(d.value("result", "")), "result");
        // No row expects the default of -2, so a missing key cannot pass for a stored size.
        QTEST(qint64(d.value("size", qint64(-2))), "size");
        QFETCH(qint64, speed);
        // at() throws on a missing key, so an unknown speed must be stored as an explicit null. In
        // the first row the whole 2 MiB over 500 ms gives 4 << 20.
        if (speed < 0)
            QVERIFY(d.at("speed_bytes_per_s").is_null());
        else
            QCOMPARE(d.at("speed_bytes_per_s").get<qint64>(), speed);
        // The key must be absent, not merely empty, for done and cancelled transfers.
        QCOMPARE(d.contains("error"), outcome == int(SftpTransfer::Failed));
        if (outcome == int(SftpTransfer::Failed))
            QCOMPARE(QString::fromStdString(d.value("error", "")), error);
    }
};

QTEST_GUILESS_MAIN(TstTransferEntry)
#include "tst_transfer_entry.moc"
