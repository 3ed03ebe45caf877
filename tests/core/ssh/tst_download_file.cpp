// The local side of a download: complete files replace the target (keeping its permissions),
// anything else leaves the target as it was and nothing beside it.
#include "core/ssh/download_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace corvane;

namespace {

// An unopenable file reads as "<missing>", so a comparison can tell an absent target from an empty
// one.
QByteArray read_all(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool write_all(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // WriteOnly truncates what was there, and the destructor closes the file on return, so callers
    // see the bytes on disk.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Hidden files are listed too, so a part file whose name starts with a dot would still be counted.
// Folders are left out.
QStringList names(const QTemporaryDir &dir)
{
    return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

mode_t mode_of(const QString &path)
{
    struct stat info
    {
    };
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type. A
    // failed stat gives 0.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

} // namespace

class TstDownloadFile : public QObject
{
    Q_OBJECT

private slots:
    void replaces_the_target_when_complete_data()
    {
        QTest::addColumn<bool>("target_exists");
        QTest::newRow("new file") << false;
        QTest::newRow("over an older file") << true;
    }

    void replaces_the_target_when_complete()
    {
        QFETCH(bool, target_exists);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("report.csv"));
        if (target_exists) {
            // The old content is longer than the new, so a tail left by writing over it in place
            // would show in the final comparison.
            QVERIFY(write_all(target, "old content that is longer than the new"));
            QVERIFY(::chmod(QFile::encodeName(target).constData(), 0640) == 0);
        }
        // The umask can only be read by setting it, so it is set and put back at once.
        const mode_t umask_now = ::umask(022);
        ::umask(umask_now);

        DownloadFile file(target);
        QVERIFY2(file.open(), qPrintable(file.errorString()));
        QVERIFY(file.write("new,", 4));
        QVERIFY(file.write("content\n", 8));
        // Until the commit the target is what it was, and the part is beside it.
        QCOMPARE(read_all(target), target_exists ? QByteArray("old content that is longer than "
                                                              "the new")
                                                 : QByteArray("<missing>"));
        // With an older file there are two names, target and part; for a new file only the part
        // exists yet.
        QCOMPARE(names(dir).size(), target_exists ? 2 : 1);
        QVERIFY2(file.commit(), qPrintable(file.errorString()));

        QCOMPARE(read_all(target), QByteArray("new,content\n"));
        QCOMPARE(names(dir), QStringList{"report.csv"});
        // With a umask of 022 a new file gets 0666 & ~022 = 0644, so 0640 can only come from the
        // replaced file.
        QCOMPARE(mode_of(target), target_exists ? mode_t(0640) : mode_t(0666 & ~umask_now));
    }

    void what_is_not_committed_leaves_nothing_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("cancelled") << true;
        QTest::newRow("dropped without a commit") << false;
    }

    void what_is_not_committed_leaves_nothing()
    {
        QFETCH(bool, cancel);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("keep.bin"));
        QVERIFY(write_all(target, "keep me"));
        {
            // The inner scope destroys the DownloadFile before the folder is looked at. In the row
            // without cancel, that destructor alone has to remove the part.
            DownloadFile file(target);
            QVERIFY(file.open());
            QVERIFY(file.write("partial", 7));
            if (cancel) {
                file.cancel();
                // A cancel is final: a later commit must fail instead of moving a partial file
                // into place.
                QVERIFY(!file.commit());
            }
        }
        QCOMPARE(read_all(target), QByteArray("keep me"));
        QCOMPARE(names(dir), QStringList{"keep.bin"});
    }

    void a_target_that_cannot_be_made_is_an_error()
    {
        QTemporaryDir dir;
        DownloadFile missing_folder(dir.filePath(QStringLiteral("no-such-folder/file")));
        QVERIFY(!missing_folder.open());
        QVERIFY(!missing_folder.errorString().isEmpty());

        // A folder in the target's place: the part is written, the move refuses.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("taken")));
        DownloadFile onto_folder(dir.filePath(QStringLiteral("taken")));
        QVERIFY(onto_folder.open());
        QVERIFY(onto_folder.write("x", 1));
        QVERIFY(!onto_folder.commit());
        QVERIFY(!onto_folder.errorString().isEmpty());
        // Only files are listed, so the folder "taken" does not appear. onto_folder is still alive
        // here, which means the failed commit itself has to remove the part.
        QCOMPARE(names(dir), QStringList{});
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("taken"))).isDir());
    }
};

QTEST_GUILESS_MAIN(TstDownloadFile)
#include "tst_download_file.moc"
