// SFTP throughput of the SSH tab against OpenSSH's sftp client, same server, same run: each
// transfer goes through the tab's transfer list, shown on a display of the benchmark's own
// (Xvfb, or the offscreen platform without it), as the user starts one. Needs the test sshd
// (scripts/with-test-services.sh). Downloads and uploads a 256 MiB file several times,
// interleaved with the peer; prints median MiB/s and, last, the ratios.
#include "core/ssh/host_key_check.h"
#include "core/ssh/ssh_config.h"
#include "core/ssh/ssh_worker.h"
#include "own_xvfb.h"
#include "ui/ssh/remote_file_explorer.h"
#include "ui/ssh/ssh_terminal.h"
#include "ui/ssh/transfer_list.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

using namespace corvane;

namespace {

// 256 * 1,048,576 = 268,435,456 bytes. It must stay a whole number of the 1 MiB blocks that main()
// writes, or the source would come out larger than this and the size check on the download would
// fail.
constexpr qint64 FILE_SIZE = qint64(256) * 1024 * 1024;
// Odd, so that median() picks a middle value with as many rounds below as above: with 3, the
// second of the sorted ones.
constexpr int ROUNDS = 3;

QString env(const char *name)
{
    return qEnvironmentVariable(name);
}

// Runs the event loop until `done`; it sleeps while nothing arrives, as the application does.
bool wait_until(const std::function<bool()> &done, int timeout_ms)
{
    QElapsedTimer timer;
    timer.start();
    // The sleep below ends only when an event comes. These ticks are such events, so `done` and
    // the time limit are looked at about every 50 ms even on a silent connection; without them a
    // hung transfer would sleep past its limit.
    QTimer tick;
    tick.start(50);
    // `done` is asked before the clock, so a condition that already holds gives true without
    // running any event, whatever the limit.
    while (!done()) {
        if (timer.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// One transfer through the tab's list, from its start to its result; the seconds it took, or
// a negative number when it failed.
double through_the_list(SSHTerminalWidget &view, SftpTransfer::Direction direction,
                        const QString &local, const QString &remote)
{
    TransferList *list = view.transfer_list;
    QElapsedTimer timer;
    // The clock starts before the transfer is added, so the list's own handling and any time spent
    // in Waiting count as part of the transfer.
    timer.start();
    const auto transfer = list->add(direction, local, remote);
    list->start({transfer});
    const quint64 id = transfer->id;
    const bool ended = wait_until(
        [&] {
            // Leaving Waiting and Moving only means that the transfer is over, well or badly;
            // whether it worked is decided after the wait, by comparing with Done.
            const TransferList::State state = list->state_of(id);
            return state != TransferList::State::Waiting && state != TransferList::State::Moving;
        },
        600000);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    // A transfer still running after ten minutes and one that ended in a state other than Done
    // both give -1. Callers test for a negative value before they divide by the seconds.
    if (!ended || list->state_of(id) != TransferList::State::Done) {
        std::fprintf(stderr, "transfer failed: %s\n",
                     qPrintable(list->item_for(id)->text(TransferList::RESULT)));
        return -1;
    }
    return seconds;
}

// Takes a copy, so sorting leaves the caller's rounds in order. The list must not be empty. {90,
// 120, 100} sorts to {90, 100, 120}, and index 3 / 2 = 1 gives 100.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Seconds that OpenSSH's sftp needs for one batch command, connection set-up excluded.
double openssh_seconds(const QString &batch_command, double setup_seconds)
{
    QTemporaryDir dir;
    const QString batch = dir.path() + "/batch";
    QFile file(batch);
    file.open(QIODevice::WriteOnly);
    file.write(batch_command.toUtf8() + '\n');
    // Closed before the client starts, so that the command has left QFile's buffer and sftp reads
    // the whole batch.
    file.close();
    QProcess sftp;
    QElapsedTimer timer;
    timer.start();
    // The user's own ssh configuration and known hosts stay out of the measurement, and BatchMode
    // keeps the client from asking for anything, which matters because the wait below has no time
    // limit.
    sftp.start(QStringLiteral("sftp"),
               {"-q", "-F", "/dev/null", "-o", "UserKnownHostsFile=/dev/null", "-o",
                "StrictHostKeyChecking=no", "-o", "BatchMode=yes", "-o", "IdentitiesOnly=yes", "-o",
                "LogLevel=ERROR", "-i", env("CORVANE_TEST_SSH_KEY"), "-b", batch,
                env("CORVANE_TEST_SSH_USER") + u'@' + env("CORVANE_TEST_SSH_HOST")});
    sftp.waitForFinished(-1);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (sftp.exitCode() != 0)
        std::fprintf(stderr, "sftp failed: %s\n", sftp.readAllStandardError().constData());
    // With a set-up of 0.3 s, a run of 2.3 s counts as 2.0 s, or 128 MiB/s for the 256 MiB file.
    // The floor of 1 ms keeps the divisor positive when a run is no longer than the set-up.
    return std::max(seconds - setup_seconds, 1e-3);
}

} // namespace

int main(int argc, char *argv[])
{
    // The list is drawn as on the user's screen: a display of our own unless one is given.
    OwnXvfb xvfb;
    // Settled before QApplication is made, since that is when Qt chooses its platform. Xvfb is
    // tried only when neither variable is set; offscreen is the fallback when it does not start.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")
        && !xvfb.start())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Made after xvfb and so destroyed before it: the display is still there while the application
    // closes.
    QApplication app(argc, argv);
    for (const char *name : {"CORVANE_TEST_SSH_HOST", "CORVANE_TEST_SSH_USER",
                             "CORVANE_TEST_SSH_KEY", "CORVANE_TEST_SSH_HOST_KEY_PUB"}) {
        if (env(name).isEmpty()) {
            std::fprintf(stderr, "%s is not set: run through scripts/with-test-services.sh\n",
                         name);
            return 2;
        }
    }

    // Home, known hosts and ssh configuration all point into a temporary folder before the tab is
    // made, so the run neither reads nor changes the user's own.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    KnownHostsStore::set_default_path(home.path() + "/.ssh/known_hosts");
    SshConfig::set_default_path(home.path() + "/.ssh/config");
    {
        QDir().mkpath(home.path() + "/.ssh");
        QFile pub(env("CORVANE_TEST_SSH_HOST_KEY_PUB"));
        pub.open(QIODevice::ReadOnly);
        // A public key file reads "type key comment" and a known_hosts line "host type key", so
        // the first two fields are taken over behind the host name. The block's end closes the
        // file, which puts the line on disk before the tab connects.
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
        // The fixed seed gives the same bytes in every run, and random bytes hardly compress, so
        // compression on the way cannot flatter a result.
        QRandomGenerator random(7);
        for (qint64 written = 0; written < FILE_SIZE; written += block.size()) {
            // fillRange counts 32-bit words, not bytes: 1,048,576 / 4 = 262,144 fill the block,
            // which is why it may start uninitialized.
            random.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
            file.write(block);
        }
    }

    SSHTerminalWidget view;
    view.resize(1200, 800);
    view.show();
    Json params = Json::object();
    params["host"] = env("CORVANE_TEST_SSH_HOST").toStdString();
    params["user"] = env("CORVANE_TEST_SSH_USER").toStdString();
    params["password"] = "";
    params["key_file"] = env("CORVANE_TEST_SSH_KEY").toStdString();
    view.connect_with_params(params);
    // An absolute path in the explorer is taken as the sign that the connection is ready; the same
    // path is then the folder for both remote files.
    if (!wait_until([&] { return view.explorer->current_path.startsWith(u'/'); }, 30000)) {
        std::fprintf(stderr, "connection failed\n");
        return 1;
    }
    const QString remote_home = view.explorer->current_path;
    // Each side has a remote file of its own, so each downloads what it uploaded itself.
    const QString remote_ours = remote_home + "/bench-ours.bin";
    const QString remote_peer = remote_home + "/bench-peer.bin";

    // `pwd` moves no file, so its whole time, with nothing taken off, stands for connecting and
    // leaving. It is measured once and subtracted from each later sftp run.
    const double setup = openssh_seconds(QStringLiteral("pwd"), 0.0);
    std::vector<double> ours_down, peer_down, ours_up, peer_up;
    const double mib = double(FILE_SIZE) / (1024.0 * 1024.0);
    for (int round = 0; round < ROUNDS; ++round) {
        // The upload comes first because the download reads the file it leaves. Ours and the peer
        // take turns within a round, so a machine or server that slows down during the run affects
        // both.
        const double up_seconds
            = through_the_list(view, SftpTransfer::Direction::Upload, source, remote_ours);
        if (up_seconds < 0)
            return 1;
        ours_up.push_back(mib / up_seconds);
        peer_up.push_back(mib / openssh_seconds("put " + source + ' ' + remote_peer, setup));

        const double down_seconds = through_the_list(view, SftpTransfer::Direction::Download,
                                                     local.path() + "/ours.bin", remote_ours);
        if (down_seconds < 0)
            return 1;
        ours_down.push_back(mib / down_seconds);
        peer_down.push_back(
            mib / openssh_seconds("get " + remote_peer + ' ' + local.path() + "/peer.bin", setup));
        if (QFileInfo(local.path() + "/ours.bin").size() != FILE_SIZE) {
            std::fprintf(stderr, "the download is not whole\n");
            return 1;
        }
        std::printf("round %d: download ours %.0f MiB/s, OpenSSH %.0f MiB/s; upload ours %.0f "
                    "MiB/s, OpenSSH %.0f MiB/s\n",
                    round + 1, ours_down.back(), peer_down.back(), ours_up.back(), peer_up.back());
        std::fflush(stdout);
    }
    {
        QFile a(source), b(local.path() + "/ours.bin");
        a.open(QIODevice::ReadOnly);
        b.open(QIODevice::ReadOnly);
        bool same = true;
        // Reading stops at the end of the source, so extra bytes in the download would not show
        // here; the size check in each round covers them. Reading 1 MiB at a time keeps both files
        // out of memory.
        while (same && !a.atEnd())
            same = a.read(1 << 20) == b.read(1 << 20);
        if (!same) {
            std::fprintf(stderr, "downloaded file differs from the uploaded one\n");
            return 1;
        }
    }
    // The remote files stay through all rounds, since the downloads need them, and go only once
    // the contents have been compared.
    view.worker->delete_remote(remote_ours, false);
    view.worker->delete_remote(remote_peer, false);

    // A ratio of medians of throughput, so higher is better: 240 against 200 MiB/s gives 1.20. The
    // goal is only printed; the exit code is 0 whatever the ratio.
    const double down = median(ours_down) / median(peer_down);
    const double up = median(ours_up) / median(peer_up);
    std::printf("median 256 MiB: download ours %.0f MiB/s vs OpenSSH sftp %.0f MiB/s; upload ours "
                "%.0f MiB/s vs OpenSSH sftp %.0f MiB/s\n",
                median(ours_down), median(peer_down), median(ours_up), median(peer_up));
    std::printf("ratio vs OpenSSH sftp, through the transfer list on screen: download %.2f, "
                "upload %.2f (goal >= 1.00)\n",
                down, up);
    return 0;
}
