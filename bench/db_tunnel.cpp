// Database tunnel speed against OpenSSH's `ssh -N -L` to the same sshd, in the same run: psql
// copies a generated result of about 200 MB to /dev/null through each tunnel (interleaved,
// median of several runs), then the connect-to-first-row time of a small query through each.
// Needs scripts/with-test-services.sh (sshd with the test user's key, PostgreSQL).
// Last line: "ratio vs OpenSSH -L: throughput X, latency Y" (throughput: ours / OpenSSH's, higher
// is better; latency: ours / OpenSSH's, lower is better).
#include "core/error.h"
#include "core/ssh/host_key_check.h"
#include "core/ssh/ssh_config.h"
#include "core/ssh/tunnel/ssh_tunnel.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <libpq-fe.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace corvane;

namespace {

constexpr int ROWS = 200000; // 1001 bytes each with the line end: 200.2 MB
// Both round counts are odd, so each median is a value that was really measured: index 2 of 5
// sorted copies, index 10 of 21 sorted latencies.
constexpr int THROUGHPUT_ROUNDS = 5;
constexpr int LATENCY_ROUNDS = 21;

QString env(const char *name)
{
    return qEnvironmentVariable(name);
}

// Takes the vector by value so that sorting leaves the caller's list in measured order. An even
// count would yield the upper of the two middle values. There must be at least one value, as an
// empty list has no element to index.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A plain TCP connect to loopback that is closed at once. Success shows only that something
// listens on the port, not that the far end of a forward answers.
bool connectable(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Port 0, left by the zeroed address, makes the kernel pick an unused port, and getsockname()
// reads the choice back. The socket has to be closed before returning, since ssh must bind the
// same port itself.
int free_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Searches PATH first and falls back to a fixed server install directory when psql is not on it.
QString psql_program()
{
    const QString found = QStandardPaths::findExecutable(QStringLiteral("psql"));
    return found.isEmpty() ? QStringLiteral("/usr/lib/postgresql/15/bin/psql") : found;
}

// Seconds for psql to copy the generated result through 127.0.0.1:port to /dev/null.
double copy_seconds(int port)
{
    QProcess psql;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The password goes through the environment because psql would otherwise prompt for it and the
    // run would wait.
    environment.insert(QStringLiteral("PGPASSWORD"), env("CORVANE_TEST_PG_PASSWORD"));
    psql.setProcessEnvironment(environment);
    // psql writes straight to the null device, so the 200 MB never pass through a pipe into this
    // process and its reading speed stays out of the figure.
    psql.setStandardOutputFile(QStringLiteral("/dev/null"));
    // The server generates the rows, so no table has to be filled first. In COPY's text format a
    // row is 1000 characters plus a newline, which is where the 1001 bytes used for the throughput
    // come from.
    const QString copy = QStringLiteral("COPY (SELECT repeat('x', 1000) FROM generate_series(1, "
                                        "%1)) TO STDOUT")
                             .arg(ROWS);
    // Starting the clock before the process means its start-up, login and connection set-up are
    // counted, equally for both tunnels.
    QElapsedTimer timer;
    timer.start();
    psql.start(psql_program(),
               {"-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p", QString::number(port),
                "-U", env("CORVANE_TEST_PG_USER"), "-d", env("CORVANE_TEST_PG_DB"), "-c", copy});
    psql.waitForFinished(-1);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    // A failed copy ends the whole benchmark, so a short, broken transfer can't enter the median
    // as a fast one.
    if (psql.exitStatus() != QProcess::NormalExit || psql.exitCode() != 0) {
        std::fprintf(stderr, "psql failed on port %d: %s\n", port,
                     psql.readAllStandardError().constData());
        std::exit(1);
    }
    return seconds;
}

// Milliseconds from connecting through 127.0.0.1:port to the first row of a small query.
double first_row_ms(int port)
{
    // These byte arrays own the text that the values array below points into, so they must stay
    // alive until the connect call has returned.
    const QByteArray p = QByteArray::number(port), user = env("CORVANE_TEST_PG_USER").toUtf8(),
                     password = env("CORVANE_TEST_PG_PASSWORD").toUtf8(),
                     db = env("CORVANE_TEST_PG_DB").toUtf8();
    const char *keys[] = {"host", "port", "user", "password", "dbname", nullptr};
    const char *values[] = {"127.0.0.1",          p.constData(),  user.constData(),
                            password.constData(), db.constData(), nullptr};
    QElapsedTimer timer;
    timer.start();
    // On a refused connection libpq still returns an object holding the error. The query on it
    // then fails too, so the one status check below covers both steps.
    PGconn *conn = PQconnectdbParams(keys, values, 0);
    PGresult *result = PQexec(conn, "SELECT 42");
    const bool ok
        = PQresultStatus(result) == PGRES_TUPLES_OK && QByteArray(PQgetvalue(result, 0, 0)) == "42";
    // Read before the result and connection are released, so closing the session is not part of
    // the latency.
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (!ok) {
        std::fprintf(stderr, "query failed on port %d: %s\n", port, PQerrorMessage(conn));
        std::exit(1);
    }
    PQclear(result);
    PQfinish(conn);
    return ms;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Everything is checked up front, so an incomplete environment ends with code 2 before any
    // tunnel starts. Later failures of a tunnel or a copy end with 1.
    for (const char *name :
         {"CORVANE_TEST_SSH_HOST", "CORVANE_TEST_SSH_USER", "CORVANE_TEST_SSH_KEY",
          "CORVANE_TEST_SSH_HOST_KEY_PUB", "CORVANE_TEST_PG_PORT", "CORVANE_TEST_PG_USER",
          "CORVANE_TEST_PG_PASSWORD", "CORVANE_TEST_PG_DB"}) {
        if (env(name).isEmpty()) {
            std::fprintf(stderr, "%s is not set: run inside scripts/with-test-services.sh\n", name);
            return 2;
        }
    }
    const QString host = env("CORVANE_TEST_SSH_HOST");
    const QString user = env("CORVANE_TEST_SSH_USER");
    const QString key = env("CORVANE_TEST_SSH_KEY");
    const int pg_port = env("CORVANE_TEST_PG_PORT").toInt();

    // Our tunnel trusts the harness's host key through a known_hosts file of its own.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    corvane::KnownHostsStore::set_default_path(home.path() + "/.ssh/known_hosts");
    // The tunnel reads ~/.ssh/config: this one's own, never the account's.
    corvane::SshConfig::set_default_path(home.path() + "/.ssh/config");
    // Opening a file for writing doesn't create its directory, so this must come before
    // known_hosts is opened.
    QDir().mkpath(home.path() + "/.ssh");
    {
        QFile pub(env("CORVANE_TEST_SSH_HOST_KEY_PUB"));
        QFile known(home.path() + "/.ssh/known_hosts");
        if (!pub.open(QIODevice::ReadOnly) || !known.open(QIODevice::WriteOnly))
            return 2;
        // A public key file reads "type key comment", while known_hosts wants "host type key". So
        // "ssh-ed25519 AAAA me@box" becomes "<host> ssh-ed25519 AAAA", without the comment. The
        // file is closed at the end of this block, which puts the line on disk before the tunnel
        // starts.
        const QList<QByteArray> fields = pub.readAll().trimmed().split(' ');
        known.write(host.toUtf8() + ' ' + fields.value(0) + ' ' + fields.value(1) + '\n');
    }

    TunnelSettings settings;
    settings.ssh_host = host.toStdString();
    settings.ssh_user = user.toStdString();
    settings.key_file = key.toStdString();
    // The same target address and port as in the -L argument below, so both tunnels lead to the
    // same PostgreSQL server.
    settings.target_host = "127.0.0.1";
    settings.target_port = pg_port;
    SshTunnel ours(settings);
    try {
        ours.start();
    } catch (const Error &error) {
        std::fprintf(stderr, "our tunnel did not start: %s\n", error.what());
        return 1;
    }

    const int peer_port = free_port();
    QProcess peer;
    // OpenSSH takes the home directory from the account database, not from HOME, so the config and
    // known_hosts files are named explicitly. accept-new and BatchMode keep it from waiting on a
    // prompt nobody would answer, IdentitiesOnly limits it to the given key, and
    // ExitOnForwardFailure makes it quit rather than stay connected without the forward.
    peer.start(QStringLiteral("ssh"),
               {"-N",
                "-F",
                "/dev/null",
                "-o",
                "UserKnownHostsFile=" + home.path() + "/peer_known_hosts",
                "-o",
                "StrictHostKeyChecking=accept-new",
                "-o",
                "BatchMode=yes",
                "-o",
                "IdentitiesOnly=yes",
                "-o",
                "ExitOnForwardFailure=yes",
                "-o",
                "LogLevel=ERROR",
                "-i",
                key,
                "-L",
                QStringLiteral("127.0.0.1:%1:127.0.0.1:%2").arg(peer_port).arg(pg_port),
                user + u'@' + host});
    // Polls for up to 200 x 50 ms, about 10 s, because ssh opens its listening port only after
    // logging in. The check after the loop tells success from running out of tries.
    for (int i = 0; i < 200 && !connectable(peer_port); ++i)
        QThread::msleep(50);
    if (!connectable(peer_port)) {
        std::fprintf(stderr, "ssh -L did not come up: %s\n",
                     peer.readAllStandardError().constData());
        return 1;
    }

    const int our_port = ours.local_port();
    copy_seconds(our_port); // warm-up: server caches, both paths
    copy_seconds(peer_port);
    std::vector<double> our_copy, peer_copy;
    for (int round = 0; round < THROUGHPUT_ROUNDS; ++round) {
        // Alternate who goes first so neither always meets a warmer machine.
        if (round % 2 == 0) {
            our_copy.push_back(copy_seconds(our_port));
            peer_copy.push_back(copy_seconds(peer_port));
        } else {
            peer_copy.push_back(copy_seconds(peer_port));
            our_copy.push_back(copy_seconds(our_port));
        }
    }
    std::vector<double> our_latency, peer_latency;
    // One unrecorded query through each tunnel, so first-use costs don't land in round 0.
    first_row_ms(our_port);
    first_row_ms(peer_port);
    for (int round = 0; round < LATENCY_ROUNDS; ++round) {
        if (round % 2 == 0) {
            our_latency.push_back(first_row_ms(our_port));
            peer_latency.push_back(first_row_ms(peer_port));
        } else {
            peer_latency.push_back(first_row_ms(peer_port));
            our_latency.push_back(first_row_ms(our_port));
        }
    }
    // Has to be read before stop(), as it tells whether the tunnel survived the load.
    const bool alive = ours.is_active();
    ours.stop();
    // With -N ssh runs no remote command and would not end by itself, so it is asked to quit and
    // given up to 5 s.
    peer.terminate();
    peer.waitForFinished(5000);

    const double megabytes = double(ROWS) * 1001.0 / 1e6;
    const double ours_s = median(our_copy), peer_s = median(peer_copy);
    const double ours_ms = median(our_latency), peer_ms = median(peer_latency);
    std::printf("psql COPY of %.1f MB to /dev/null, median of %d:\n", megabytes, THROUGHPUT_ROUNDS);
    std::printf("  our tunnel     %.3f s (%.1f MB/s)\n", ours_s, megabytes / ours_s);
    std::printf("  OpenSSH -L     %.3f s (%.1f MB/s)\n", peer_s, megabytes / peer_s);
    std::printf("connect to first row of SELECT 42, median of %d:\n", LATENCY_ROUNDS);
    std::printf("  our tunnel     %.2f ms\n", ours_ms);
    std::printf("  OpenSSH -L     %.2f ms\n", peer_ms);
    if (!alive)
        std::printf("our tunnel died during the run\n");
    // Both sides move the same bytes, so the size cancels out and the throughput ratio is the
    // inverse ratio of the times: 2.0 s for the peer against 1.6 s for ours gives 1.25. Latency is
    // divided the other way round, so 3 ms against 2 ms gives 1.50.
    std::printf("ratio vs OpenSSH -L: throughput %.2f, latency %.2f\n", peer_s / ours_s,
                ours_ms / peer_ms);
    // The figures are printed even when the tunnel died, but the exit code then marks the run as
    // failed.
    return alive ? 0 : 1;
}
