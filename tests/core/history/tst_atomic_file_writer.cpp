// The background atomic writer: what it leaves on disk is always one whole snapshot, also when
// its process is killed with SIGKILL at any moment (a child process writing as fast as it can,
// killed at seeded random moments); folding of queued snapshots; failures reported.
#include "core/history/atomic_file_writer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <cstdio>

using namespace corvane;

namespace {

const char *CHILD_ENV = "CORVANE_ATOMIC_WRITER_CHILD";
const char *BASE_ENV = "CORVANE_ATOMIC_WRITER_BASE";
// Each run numbers its snapshots from its own base, so a file left by an earlier run is told
// apart from one of this run.
constexpr quint64 RUN_SPAN = 1000000000;

QByteArray read_all(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Snapshot number n: a header naming n and the payload size, a payload whose bytes depend on
// n, and a trailer; sizes vary so that a torn write would show as a wrong size or byte.
QByteArray snapshot(quint64 n)
{
    const int size = int((n * 7919) % (96 * 1024));
    QByteArray payload(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        payload[i] = char('a' + (n + std::uint64_t(i)) % 26);
    return QByteArray::number(n) + ' ' + QByteArray::number(size) + '\n' + payload + "\nend "
           + QByteArray::number(n) + '\n';
}

// The snapshot number the bytes are, or -1 when they are no whole snapshot.
qint64 snapshot_number(const QByteArray &bytes)
{
    const qsizetype header_end = bytes.indexOf('\n');
    if (header_end < 0)
        return -1;
    const QList<QByteArray> header = bytes.left(header_end).split(' ');
    bool ok = false;
    const quint64 n = header.value(0).toULongLong(&ok);
    if (!ok || header.size() != 2)
        return -1;
    return bytes == snapshot(n) ? qint64(n) : -1;
}

// The child: submits snapshots without pause and reports each number once it was submitted.
int run_child(const QString &path, quint64 base)
{
    AtomicFileWriter writer(path);
    for (quint64 n = base + 1;; ++n) {
        writer.submit(snapshot(n));
        if (n % 16 == 0)
            writer.flush(); // every so often a write that surely completed
        std::printf("%llu\n", static_cast<unsigned long long>(n));
        std::fflush(stdout);
    }
}

int kill_runs()
{
    const int runs = qEnvironmentVariableIntValue("CORVANE_KILL_RUNS");
    return runs > 0 ? runs : 300;
}

} // namespace

class TstAtomicFileWriter : public QObject
{
    Q_OBJECT

private slots:
    void later_snapshot_replaces_earlier()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("state.json");
        {
            AtomicFileWriter writer(path);
            for (quint64 n = 1; n <= 50; ++n)
                writer.submit(snapshot(n));
            QVERIFY(writer.flush());
            QCOMPARE(snapshot_number(read_all(path)), 50);
            writer.submit(snapshot(51));
        }
        // The destructor wrote what was still queued; no temporary file is left.
        QCOMPARE(snapshot_number(read_all(path)), 51);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"state.json"});
    }

    void failure_is_reported()
    {
        QTemporaryDir dir;
        AtomicFileWriter writer(dir.filePath("missing-folder/state.json"));
        writer.submit("x");
        QVERIFY(!writer.flush());
        QVERIFY(!QFile::exists(dir.filePath("missing-folder")));
    }

    // Killed at any moment, the file is one whole snapshot: of this run, no newer than the last
    // the child had submitted and no older than the last it had flushed, or, when this run had
    // flushed nothing yet, the one an earlier run left.
    void sigkill_leaves_a_whole_snapshot()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("state.json");
        QVERIFY(AtomicFileWriter::write_atomically(path, snapshot(0)));
        QRandomGenerator random(20270103);
        const int runs = kill_runs();
        qint64 previous = 0;
        for (int run = 1; run <= runs; ++run) {
            const quint64 base = quint64(run) * RUN_SPAN;
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(CHILD_ENV, path);
            env.insert(BASE_ENV, QString::number(base));
            child.setProcessEnvironment(env);
            child.start(QCoreApplication::applicationFilePath(), {});
            QVERIFY(child.waitForStarted());
            // Let it get going, then kill it at a random moment of its writing.
            QVERIFY(child.waitForReadyRead(-1));
            QThread::usleep(random.bounded(20000));
            ::kill(pid_t(child.processId()), SIGKILL);
            QVERIFY(child.waitForFinished(-1));
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);
            quint64 last_submitted = base;
            for (const QByteArray &line : child.readAllStandardOutput().split('\n'))
                if (!line.isEmpty())
                    last_submitted = line.toULongLong();
            const qint64 n = snapshot_number(read_all(path));
            const QByteArray where = "run " + QByteArray::number(run) + ": snapshot "
                                     + QByteArray::number(n) + ", last submitted "
                                     + QByteArray::number(last_submitted);
            QVERIFY2(n >= 0, where.constData());
            // Every 16th submit was flushed before its number was printed; one more may have
            // been submitted without being printed.
            const quint64 flushed = base + (last_submitted - base) / 16 * 16;
            if (flushed > base)
                QVERIFY2(quint64(n) >= flushed && quint64(n) <= last_submitted + 1,
                         where.constData());
            else
                QVERIFY2(n == previous || (quint64(n) > base && quint64(n) <= last_submitted + 1),
                         where.constData());
            previous = n;
            // No stray temporary file beyond the one fixed name.
            QVERIFY(QDir(dir.path()).entryList(QDir::Files).size() <= 2);
        }
    }
};

int main(int argc, char *argv[])
{
    const QString child_path = qEnvironmentVariable(CHILD_ENV);
    if (!child_path.isEmpty())
        return run_child(child_path, qEnvironmentVariable(BASE_ENV).toULongLong());
    QCoreApplication app(argc, argv);
    TstAtomicFileWriter test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_atomic_file_writer.moc"
