// Time until a duplicated tab's shell shows its prompt: a new shell on the already logged-in
// connection (SSHWorker::on_same_connection), against a new connection of ours to the same
// host, and against OpenSSH's connection reuse (`ssh -S socket host true` through a
// ControlMaster started once), interleaved in the same run. Needs the test sshd
// (scripts/with-test-services.sh). Prints each round and, last, the medians.
#include "core/ssh/host_key_check.h"
#include "core/ssh/ssh_worker.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace corvane;

namespace {

// Odd, so the median is a measured round: the eighth of the 15 sorted times.
constexpr int ROUNDS = 15;
// Limits each wait by itself, for a prompt or for an ssh client, not the whole run.
constexpr int WAIT_MS = 30000;

QString env(const char *name)
{
    return qEnvironmentVariable(name);
}

// Polls instead of sleeping, handling events for about 1 ms at a time, so a prompt is noticed as
// soon as its signal is queued; the price is a busy core while waiting. The queued slots of Shell
// run inside this loop, so without it no output would ever be seen.
bool wait_until(const std::function<bool()> &done, int timeout_ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

// Sorts its own copy and takes the middle one, index 15 / 2 = 7 for a full run. The list must not
// be empty.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A worker on its session thread whose output the UI thread collects, as a tab does.
struct Shell
{
    // Shared with the session thread, whose lambda holds a copy, so the worker lives at least as
    // long as connect_and_listen runs.
    std::shared_ptr<SSHWorker> worker;
    // Both texts are written only by slots queued to the application's thread and read on that
    // same thread, so they need no lock.
    QString output;
    QString error;
    std::thread thread;

    explicit Shell(std::shared_ptr<SSHWorker> made)
        : worker(std::move(made))
    {
        // Connected before the thread starts, so that no early output or error is missed. With
        // qApp as the context and a queued connection, the slot runs on the main thread although
        // the worker emits from its own.
        QObject::connect(
            worker.get(), &SSHWorker::data_received, qApp,
            [this](const QString &text) { output += text; }, Qt::QueuedConnection);
        QObject::connect(
            worker.get(), &SSHWorker::connection_error, qApp,
            [this](const QString &text) { error = text; }, Qt::QueuedConnection);
        thread = std::thread([w = worker] { w->connect_and_listen(); });
    }
    // The order matters. After stop and join the session thread can emit nothing more;
    // processEvents then delivers what is already queued while `output` and `error` still exist.
    // Those slots hold a bare `this`, and one left over would write into a destroyed Shell.
    // Destroy it on the main thread, before the application object.
    ~Shell()
    {
        worker->stop();
        thread.join();
        QCoreApplication::processEvents();
    }
    // bash's prompt ends in "$ ".
    bool prompt_shown() const { return output.contains(QLatin1String("$ ")); }
};

// Logs in with the key file; the password is empty. Nothing runs on the session thread until a
// Shell takes the worker.
std::shared_ptr<SSHWorker> new_connection()
{
    return std::make_shared<SSHWorker>(env("CORVANE_TEST_SSH_HOST"), env("CORVANE_TEST_SSH_USER"),
                                       QString(), env("CORVANE_TEST_SSH_KEY"));
}

// Milliseconds until the shell shows its prompt; negative on a failure.
double prompt_ms(std::shared_ptr<SSHWorker> worker)
{
    // The worker was made by the caller before this point, so making it is not counted, while
    // starting its thread is.
    QElapsedTimer timer;
    timer.start();
    Shell shell(std::move(worker));
    // An error ends the wait at once instead of after 30 s, and it counts as a failure even if a
    // prompt was seen too. On a timeout the printed error text is empty.
    if (!wait_until([&] { return shell.prompt_shown() || !shell.error.isEmpty(); }, WAIT_MS)
        || !shell.error.isEmpty()) {
        std::fprintf(stderr, "no prompt: %s\n", qPrintable(shell.error));
        return -1;
    }
    // The time is read before `shell` is destroyed, so stopping the worker and joining its thread
    // are not part of it.
    return double(timer.nsecsElapsed()) / 1e6;
}

// Shared by the master, the reusing clients and the final exit command, since all of them must
// name the same socket to find each other. The user's own ssh configuration is left out.
QStringList openssh_options(const QString &control_path)
{
    return {"-F", "/dev/null",
            "-o", "UserKnownHostsFile=/dev/null",
            "-o", "StrictHostKeyChecking=no",
            "-o", "BatchMode=yes",
            "-o", "IdentitiesOnly=yes",
            "-o", "LogLevel=ERROR",
            "-i", env("CORVANE_TEST_SSH_KEY"),
            "-S", control_path};
}

QString target()
{
    return env("CORVANE_TEST_SSH_USER") + u'@' + env("CORVANE_TEST_SSH_HOST");
}

// Milliseconds of `ssh -S socket host true` over the running master; negative on a failure.
double openssh_reuse_ms(const QString &control_path)
{
    // The clock covers the whole client process, from its start to its exit; the remote `true`
    // itself takes next to nothing.
    QProcess ssh;
    QElapsedTimer timer;
    timer.start();
    ssh.start(QStringLiteral("ssh"), openssh_options(control_path) << target() << "true");
    ssh.waitForFinished(WAIT_MS);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    // An exit code means something only after a normal exit, so a crash is looked for first.
    if (ssh.exitStatus() != QProcess::NormalExit || ssh.exitCode() != 0) {
        std::fprintf(stderr, "ssh -S failed: %s\n", ssh.readAllStandardError().constData());
        return -1;
    }
    return ms;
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
    // Set before the first worker is made, so that the run uses a known_hosts of its own and
    // leaves the user's alone.
    qputenv("HOME", home.path().toUtf8());
    KnownHostsStore::set_default_path(home.path() + "/.ssh/known_hosts");
    {
        QDir().mkpath(home.path() + "/.ssh");
        QFile pub(env("CORVANE_TEST_SSH_HOST_KEY_PUB"));
        pub.open(QIODevice::ReadOnly);
        // The first two fields of the public key, its type and the key itself, go behind the host
        // name to form a known_hosts line; a comment after them is dropped. The file is closed at
        // the end of the block, before the first connection.
        const QList<QByteArray> fields = pub.readAll().trimmed().split(' ');
        QFile known(home.path() + "/.ssh/known_hosts");
        known.open(QIODevice::WriteOnly);
        known.write(env("CORVANE_TEST_SSH_HOST").toUtf8() + ' ' + fields[0] + ' ' + fields[1]
                    + '\n');
    }

    // The tab that is duplicated: logged in once, its shell up.
    Shell origin(new_connection());
    // `origin` has to stay up through all rounds, because each duplicate opens its shell on this
    // worker's connection.
    if (!wait_until([&] { return origin.prompt_shown() || !origin.error.isEmpty(); }, WAIT_MS)
        || !origin.error.isEmpty()) {
        std::fprintf(stderr, "connection failed: %s\n", qPrintable(origin.error));
        return 1;
    }

    // OpenSSH's master connection, started once, as the peer of the shared connection.
    const QString control_path = home.path() + "/control.sock";
    {
        QProcess master;
        // With -f the client goes to the background only after it has logged in, so the end of the
        // started process means that the master is ready for the rounds. -N keeps it from running
        // a remote command.
        master.start(QStringLiteral("ssh"), openssh_options(control_path) << "-o"
                                                                          << "ControlMaster=yes"
                                                                          << "-N"
                                                                          << "-f" << target());
        if (!master.waitForFinished(WAIT_MS) || master.exitCode() != 0) {
            std::fprintf(stderr, "ssh ControlMaster failed: %s\n",
                         master.readAllStandardError().constData());
            return 1;
        }
    }
    // The master in the background is no longer the process that QProcess started, so it is told
    // to exit through its socket. Each return from here on must call this first, while the
    // temporary home that holds the socket still exists.
    const auto stop_master = [&] {
        QProcess::execute(QStringLiteral("ssh"), openssh_options(control_path)
                                                     << "-O"
                                                     << "exit" << target());
    };

    std::vector<double> ours, fresh, openssh;
    for (int round = 0; round < ROUNDS; ++round) {
        // The three kinds take turns in each round, so a change in load touches them alike.
        // prompt_ms closes its shell before it returns, so a duplicate is gone before the next
        // measurement starts.
        const double a = prompt_ms(SSHWorker::on_same_connection(*origin.worker));
        const double b = prompt_ms(new_connection());
        const double c = openssh_reuse_ms(control_path);
        // One failure ends the run, so the three lists keep the same length and no median rests on
        // fewer rounds than another.
        if (a < 0 || b < 0 || c < 0) {
            stop_master();
            return 1;
        }
        ours.push_back(a);
        fresh.push_back(b);
        openssh.push_back(c);
        std::printf("round %d: duplicate %.1f ms, new connection %.1f ms, OpenSSH ControlMaster "
                    "%.1f ms\n",
                    round + 1, a, b, c);
        std::fflush(stdout);
    }
    stop_master();
    // These are times, so lower is better: 45 ms against 60 ms gives 0.75. The goals are printed,
    // not enforced; the run ends with 0 either way.
    std::printf("ratio ours / OpenSSH ControlMaster: %.2f (goal <= 1.00, and ours <= 150 ms)\n",
                median(ours) / median(openssh));
    std::printf("duplicate: ours %.0f ms, new connection %.0f ms, OpenSSH ControlMaster %.0f ms\n",
                median(ours), median(fresh), median(openssh));
    return 0;
}
