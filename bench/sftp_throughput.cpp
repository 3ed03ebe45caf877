// SFTP throughput of SSHWorker against OpenSSH's sftp client, same server, same run.
// Needs the test sshd (scripts/with-test-services.sh). Downloads and uploads a 256 MiB file
// several times, interleaved with the peer; prints median MiB/s and, last, the ratios.
#include "core/ssh/host_key_check.h"
#include "core/ssh/ssh_worker.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

using namespace corvane;

namespace {

// A whole number of the 1 MiB blocks written below, so the source file comes out at exactly this
// size, which the check after each download relies on.
constexpr qint64 FILE_SIZE = qint64(256) * 1024 * 1024;
constexpr int ROUNDS = 3;

QString env(const char *name)
{
    return qEnvironmentVariable(name);
}

// Polls the condition while running this thread's event loop. Signals from the session thread
// arrive as queued events, so a plain sleep would never see them. The condition is tested before
// the clock, so one that already holds succeeds whatever the limit.
bool wait_until(const std::function<bool()> &done, int timeout_ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout_ms)
            return false;
        // Returns at once when no event is waiting; the 1 ms sleep after it keeps the loop from
        // taking a whole core.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Seconds that OpenSSH's sftp needs for one batch command, connection set-up excluded.
double openssh_seconds(const QString &batch_command, double setup_seconds)
{
    // Holds the batch file and removes it when the function returns, by which time sftp has
    // finished.
    QTemporaryDir dir;
    const QString batch = dir.path() + "/batch";
    QFile file(batch);
    file.open(QIODevice::WriteOnly);
    file.write(batch_command.toUtf8() + '\n');
    // Flushes the command to disk before sftp opens the file.
    file.close();
    QProcess sftp;
    QElapsedTimer timer;
    timer.start();
    // BatchMode matters because the wait below has no limit: a prompt for a password would hang
    // the benchmark.
    sftp.start(QStringLiteral("sftp"),
               {"-q", "-F", "/dev/null", "-o", "UserKnownHostsFile=/dev/null", "-o",
                "StrictHostKeyChecking=no", "-o", "BatchMode=yes", "-o", "IdentitiesOnly=yes", "-o",
                "LogLevel=ERROR", "-i", env("CORVANE_TEST_SSH_KEY"), "-b", batch,
                env("CORVANE_TEST_SSH_USER") + u'@' + env("CORVANE_TEST_SSH_HOST")});
    sftp.waitForFinished(-1);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (sftp.exitCode() != 0)
        std::fprintf(stderr, "sftp failed: %s\n", sftp.readAllStandardError().constData());
    // With a set-up of 0.20 s, a run of 1.48 s counts as 1.28 s, which is 200 MiB/s for 256 MiB.
    // The floor of 1 ms keeps the result positive when a run takes no longer than the set-up did,
    // since callers divide by it.
    return std::max(seconds - setup_seconds, 1e-3);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    for (const char *name : {"CORVANE_TEST_SSH_HOST", "CORVANE_TEST_SSH_USER",
                             "CORVANE_TEST_SSH_KEY", "CORVANE_TEST_SSH_HOST_KEY_PUB"}) {
        if (env(name).isEmpty()) {
            std::fprintf(stderr, "%s is not set: run through scripts/with-test-services.sh\n",
                         name);
            return 2;
        }
    }

    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    KnownHostsStore::set_default_path(home.path() + "/.ssh/known_hosts");
    {
        // QFile does not create missing directories, so this must come before known_hosts is
        // opened.
        QDir().mkpath(home.path() + "/.ssh");
        QFile pub(env("CORVANE_TEST_SSH_HOST_KEY_PUB"));
        pub.open(QIODevice::ReadOnly);
        const QList<QByteArray> fields = pub.readAll().trimmed().split(' ');
        QFile known(home.path() + "/.ssh/known_hosts");
        known.open(QIODevice::WriteOnly);
        known.write(env("CORVANE_TEST_SSH_HOST").toUtf8() + ' ' + fields[0] + ' ' + fields[1]
                    + '\n');
    }

    QTemporaryDir local;
    const QString source = local.path() + "/source.bin";
    {
        QFile file(source);
        file.open(QIODevice::WriteOnly);
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        // The fixed seed gives the same file on every run. Random bytes hardly compress, so
        // compression on a connection could not make a transfer look faster.
        QRandomGenerator random(7);
        for (qint64 written = 0; written < FILE_SIZE; written += block.size()) {
            // fillRange() counts 32-bit words, not bytes: 1,048,576 / 4 = 262,144 words fill the
            // block.
            random.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
            file.write(block);
        }
    }

    SSHWorker worker(env("CORVANE_TEST_SSH_HOST"), env("CORVANE_TEST_SSH_USER"), QString(),
                     env("CORVANE_TEST_SSH_KEY"));
    Json first_listing;
    QString failure;
    // With app as the context object, signals emitted in the session thread are queued to the main
    // thread. The lambdas therefore run there, and first_listing and failure need no lock.
    QObject::connect(&worker, &SSHWorker::file_list_ready, &app,
                     [&](const Json &listing) { first_listing = listing; });
    QObject::connect(&worker, &SSHWorker::connection_error, &app,
                     [&](const QString &error) { failure = error; });
    QObject::connect(&worker, &SSHWorker::sftp_error, &app,
                     [&](const QString &error) { failure = error; });
    // connect_and_listen() gets a thread of its own, so that this one can run the event loop and
    // time the transfers. The thread must be joined before main() returns normally, as destroying
    // a joinable std::thread ends the program.
    std::thread session([&] { worker.connect_and_listen(); });
    // The first file listing serves as the sign that the session can be used. An error ends the
    // wait early; after a plain timeout of 30 seconds the message below has no text after the
    // colon.
    if (!wait_until([&] { return !first_listing.is_null() || !failure.isEmpty(); }, 30000)
        || !failure.isEmpty()) {
        std::fprintf(stderr, "connection failed: %s\n", qPrintable(failure));
        worker.stop();
        session.join();
        return 1;
    }
    // The directory reported with the first listing is the base for both remote files, which gives
    // them absolute paths.
    const QString remote_home = QString::fromStdString(first_listing[0]["cwd"].get<std::string>());
    const QString remote_ours = remote_home + "/bench-ours.bin";
    const QString remote_peer = remote_home + "/bench-peer.bin";

    // A batch that moves no file costs just the process start, connection and login. It is
    // measured once, with nothing subtracted, and then taken off every OpenSSH transfer.
    const double setup = openssh_seconds(QStringLiteral("pwd"), 0.0);
    std::vector<double> ours_down, peer_down, ours_up, peer_up;
    const double mib = double(FILE_SIZE) / (1024.0 * 1024.0);
    for (int round = 0; round < ROUNDS; ++round) {
        QElapsedTimer timer;
        timer.start();
        // The rate is worked out as soon as the call returns, so it holds only while upload_file()
        // blocks until the transfer is over; the same goes for download_file() below. The upload
        // comes first in a round because the download fetches the file it stored.
        worker.upload_file(source, remote_ours);
        ours_up.push_back(mib / (double(timer.nsecsElapsed()) / 1e9));
        peer_up.push_back(mib / openssh_seconds("put " + source + ' ' + remote_peer, setup));

        // Restarted because the OpenSSH upload ran since the last reading and would otherwise
        // count as our download time.
        timer.restart();
        worker.download_file(remote_ours, local.path() + "/ours.bin");
        ours_down.push_back(mib / (double(timer.nsecsElapsed()) / 1e9));
        peer_down.push_back(
            mib / openssh_seconds("get " + remote_peer + ' ' + local.path() + "/peer.bin", setup));
        // Delivers error signals still queued from the session thread, so that the check of
        // failure sees them in this round.
        QCoreApplication::processEvents();
        if (!failure.isEmpty() || QFileInfo(local.path() + "/ours.bin").size() != FILE_SIZE) {
            std::fprintf(stderr, "transfer failed: %s\n", qPrintable(failure));
            return 1;
        }
        std::printf("round %d: download ours %.0f MiB/s, OpenSSH %.0f MiB/s; upload ours %.0f "
                    "MiB/s, OpenSSH %.0f MiB/s\n",
                    round + 1, ours_down.back(), peer_down.back(), ours_up.back(), peer_up.back());
        std::fflush(stdout);
    }
    {
        // Compares the last round's download with the source in 1 MiB pieces, so neither file is
        // held in memory whole. The sizes were found equal above, so reaching the end of one file
        // covers both.
        QFile a(source), b(local.path() + "/ours.bin");
        a.open(QIODevice::ReadOnly);
        b.open(QIODevice::ReadOnly);
        bool same = true;
        while (same && !a.atEnd())
            same = a.read(1 << 20) == b.read(1 << 20);
        if (!same) {
            std::fprintf(stderr, "downloaded file differs from the uploaded one\n");
            return 1;
        }
    }
    // Done while the session is still up, since the removal goes through the same worker.
    worker.delete_remote(remote_ours, false);
    worker.delete_remote(remote_peer, false);
    worker.stop();
    session.join();

    // These are rates, not times, so ours goes on top: 150 MiB/s against 200 MiB/s gives 0.75, and
    // above 1 means ours is faster.
    const double down = median(ours_down) / median(peer_down);
    const double up = median(ours_up) / median(peer_up);
    std::printf("median 256 MiB: download ours %.0f MiB/s vs OpenSSH sftp %.0f MiB/s; upload ours "
                "%.0f MiB/s vs OpenSSH sftp %.0f MiB/s\n",
                median(ours_down), median(peer_down), median(ours_up), median(peer_up));
    // The goals are printed for the reader and do not affect the exit status.
    std::printf("ratio vs OpenSSH sftp: download %.2f (goal >= 0.70), upload %.2f (goal >= 0.50)\n",
                down, up);
    return 0;
}
