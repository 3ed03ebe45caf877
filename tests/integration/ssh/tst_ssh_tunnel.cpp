// SshTunnel against the harness's sshd as bastion, forwarding to the real PostgreSQL, MariaDB
// and MongoDB-wire servers: host-key check, credentials, forwarding, death and stop.
#include "core/error.h"
#include "core/ssh/host_key_check.h"
#include "core/ssh/ssh_config.h"
#include "core/ssh/tunnel/ssh_tunnel.h"
#include "support/ssh_fixture.h"
#include "support/test_env.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <libpq-fe.h>
#include <mongoc/mongoc.h>
#include <mysql.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <thread>
#include <vector>

using namespace corvane;
using corvane::test::read_file;
using corvane::test::write_file;

namespace {

// Milliseconds. Bounds the helper processes, the wait for a killed session to be noticed and,
// divided by 1000, the socket read in the jump host test. The test that takes loopback down needs
// longer and has its own limit.
constexpr int WAIT_MS = 20000;

using PgConn = std::unique_ptr<PGconn, decltype(&PQfinish)>;
using PgResult = std::unique_ptr<PGresult, decltype(&PQclear)>;

// Carries TCP connections from an address of ours to a loopback port, so that a database that
// listens on loopback only can be reached from the jump hosts' network (which reaches this
// machine only at the address the bastion's network sees it under).
class TcpRelay
{
public:
    // Does the whole setup in one chain and starts the thread only when each step worked. If a
    // step fails, port_ stays 0 and no thread runs, so a caller must check port() before using the
    // relay.
    TcpRelay(const QString &address, int target_port)
        : target_port_(target_port)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed structure leaves the port at 0, which asks the kernel for a free one.
        // getsockname() then writes the chosen port back into the same structure, from where port_
        // takes it.
        sockaddr_in bound{};
        bound.sin_family = AF_INET;
        ::inet_pton(AF_INET, address.toLatin1().constData(), &bound.sin_addr);
        socklen_t size = sizeof bound;
        if (::bind(listener_, reinterpret_cast<sockaddr *>(&bound), sizeof bound) != 0
            || ::listen(listener_, 8) != 0
            || ::getsockname(listener_, reinterpret_cast<sockaddr *>(&bound), &size) != 0
            || ::pipe2(stop_, O_CLOEXEC) != 0)
            return;
        port_ = ntohs(bound.sin_port);
        // Started last, because accept_loop() polls both listener_ and stop_[0] and neither may
        // change once the thread runs.
        thread_ = std::thread([this] { accept_loop(); });
    }
    // The order matters: signal the end, join the accepting thread, join the connection threads,
    // and only then close the descriptors they poll. Closing one earlier could let another part of
    // the process get the same number while a thread still waits on it.
    ~TcpRelay()
    {
        // Closing the write end raises a hang-up on stop_[0] that stays visible to every thread
        // polling it, so one close reaches any number of connections. The value is still -1 when
        // setup failed before the pipe was made.
        if (stop_[1] >= 0)
            ::close(stop_[1]); // every loop sees the end of the pipe
        if (thread_.joinable())
            thread_.join();
        // The accepting thread has ended by now, so pairs_ can no longer grow and needs no lock
        // while it is walked.
        for (std::thread &pair : pairs_)
            pair.join();
        ::close(listener_);
        if (stop_[0] >= 0)
            ::close(stop_[0]);
    }
    // The port the kernel chose, or 0 when the relay could not be set up.
    int port() const { return port_; }

private:
    // Runs on thread_ until the stop pipe reports something or poll() fails. Each accepted client
    // gets a thread of its own, so a slow database connection does not hold up the next one.
    void accept_loop()
    {
        while (true) {
            pollfd waiting[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            // Tests revents for anything at all rather than POLLIN, because a closed write end
            // shows up as POLLHUP, which poll() reports unasked.
            if (::poll(waiting, 2, -1) < 0 || waiting[1].revents != 0)
                return;
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            // A client may have gone away between poll() and accept4(). That costs this one
            // connection and the loop waits for the next.
            if (client < 0)
                continue;
            pairs_.emplace_back([this, client] { carry(client); });
        }
    }
    // Serves one client on its own thread: opens the matching connection to the loopback port and
    // copies bytes both ways until either side ends or the relay stops. If the target refuses, the
    // client is simply closed, which it sees as an end of stream.
    void carry(int client)
    {
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(quint16(target_port_));
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(server, reinterpret_cast<sockaddr *>(&target), sizeof target) == 0) {
            char buffer[16384];
            bool open = true;
            while (open) {
                // The array is rebuilt for each round so that revents starts clean. Index 0 is the
                // client and index 1 the server, so 1 - side is always the opposite end; the stop
                // pipe at index 2 wakes a connection that is idle.
                pollfd waiting[3]
                    = {{client, POLLIN, 0}, {server, POLLIN, 0}, {stop_[0], POLLIN, 0}};
                if (::poll(waiting, 3, -1) < 0 || waiting[2].revents != 0)
                    break;
                for (int side = 0; side < 2 && open; ++side) {
                    // Hang-ups and errors count as well as data: the read() that follows then
                    // returns 0 or -1 and ends the loop.
                    if (waiting[side].revents == 0)
                        continue;
                    const ssize_t got = ::read(waiting[side].fd, buffer, sizeof buffer);
                    // An end of stream, a read error or an incomplete send clears the flag and
                    // ends both directions together; there is no half-closed state. MSG_NOSIGNAL
                    // turns a write to a vanished peer into an error return, where SIGPIPE would
                    // end the whole test process.
                    open = got > 0
                           && ::send(waiting[1 - side].fd, buffer, std::size_t(got), MSG_NOSIGNAL)
                                  == got;
                }
            }
        }
        ::close(server);
        ::close(client);
    }

    int target_port_;
    // These start values let the destructor tell how far the constructor got: -1 marks a pipe end
    // that was not opened, and a port_ of 0 a relay that is not listening.
    int listener_ = -1;
    int port_ = 0;
    int stop_[2] = {-1, -1};
    std::thread thread_;
    std::vector<std::thread> pairs_; // only the accepting thread adds to it
};

// The address of ours that `peer` (an IPv4 address) reaches us at.
QString own_address_towards(const QString &peer)
{
    // Connecting a datagram socket sends nothing. It makes the kernel pick a route and with it a
    // source address, which getsockname() then reports. The port has no influence on the result,
    // but connect() wants one.
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(22);
    ::inet_pton(AF_INET, peer.toLatin1().constData(), &address.sin_addr);
    // getsockname() overwrites the peer's address in the same structure with our own, which is why
    // the text is made from it only after both calls succeeded.
    socklen_t size = sizeof address;
    QString ours;
    if (::connect(probe, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && ::getsockname(probe, reinterpret_cast<sockaddr *>(&address), &size) == 0) {
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
        ours = QString::fromLatin1(text);
    }
    ::close(probe);
    // Empty when there is no route to the peer or its text is not an IPv4 address the kernel
    // accepts; the caller checks for that.
    return ours;
}

// Resident memory of this process in KiB.
qint64 resident_kib()
{
    // The kernel's line looks like "VmRSS:   51234 kB". Dropping the six characters of the label
    // and trimming leaves "51234 kB", and the first word is the number, here 51234.
    for (const QByteArray &line : read_file(QStringLiteral("/proc/self/status")).split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    // No such line was found. Callers compare differences, so both readings have to come from the
    // same process.
    return -1;
}

// Linux keeps one directory per live thread under /proc/self/task, so the count includes the main
// thread and those of libraries. It is meaningful as a difference between two moments.
int threads_of_this_process()
{
    return int(QDir(QStringLiteral("/proc/self/task"))
                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .size());
}

// A plain TCP connection to address:port; -1 with errno set when it is refused.
int connect_to(const char *address, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, address, &target.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&target), sizeof target) != 0) {
        // close() may overwrite errno, and a caller compares it with ECONNREFUSED, so the value
        // from connect() is kept across the clean-up.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// Reads until the peer ends the connection; true when it did (EOF or reset).
bool closed_by_peer(int fd)
{
    // The bytes themselves are thrown away; only how the stream ends matters here.
    char buffer[256];
    for (;;) {
        // A blocking read, so the call waits for the peer to act. A reset counts as closed because
        // a peer that closes with unread data pending sends one in place of an orderly end. An
        // interrupted call is tried again.
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got == 0 || (got < 0 && errno == ECONNRESET))
            return true;
        if (got < 0 && errno != EINTR)
            return false;
    }
}

// In a forked child running as `uid` (unchanged when negative): connects to 127.0.0.1:port and
// reads. The child's exit status: 0 when bytes arrived, 1 when the connection was closed
// without a byte, 2 when it could not connect, 3 when it could not become `uid`.
int child_connect_status(uid_t uid, gid_t gid, bool switch_account, int port)
{
    // A fork is needed because an account switch applies to the whole process and could not be
    // undone for the tests that follow. switch_account alone decides whether it happens; when it
    // is false, uid and gid are not looked at.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls: the parent has threads.
        if (switch_account
            && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            ::_exit(3);
        // From here the child acts under its final identity, so the kernel records that uid as the
        // owner of this socket. Groups and gid were changed before the uid because giving up root
        // first would take away the right to change them.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(uint16_t(port));
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&target), sizeof target) != 0)
            ::_exit(2);
        char byte = 0;
        // Starting below zero is only a default; the loop always makes at least one recv() and
        // repeats it when a signal interrupts. An error such as a reset ends as status 1, just
        // like an orderly close without a byte. _exit() leaves without running the exit handlers
        // inherited from the parent.
        ssize_t got = -1;
        do
            got = ::recv(fd, &byte, 1, 0);
        while (got < 0 && errno == EINTR);
        ::_exit(got > 0 ? 0 : 1);
    }
    int status = 0;
    // -1 stands for a fork that failed or a child that ended without an exit status, for example
    // by a signal, and so matches none of the statuses 0 to 3 a test may expect.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace

// Drives SshTunnel from outside: each test starts one, connects real clients to its local port and
// then looks at the answers, the tunnel's own state or sshd's log. Qt Test calls initTestCase()
// once for the service addresses, and init() and cleanup() around every test and data row, so
// known_hosts, the SSH configuration and the host-key answer start afresh each time.
class TstSshTunnel : public QObject
{
    Q_OBJECT

private:
    // Filled once in initTestCase() from the environment and only read afterwards. The key fields
    // hold paths to private key files, while host_key_pub_ is what known_hosts_line() turns into
    // an entry.
    QString host_, user_, password_, key_, key_encrypted_, host_key_pub_, log_;
    QString pg_port_, pg_user_, pg_password_, pg_db_;
    QString mysql_port_, mysql_user_, mysql_password_, mysql_db_;
    int mongo_port_ = 0;
    // Stands in for the account's home directory. init() replaces it, and destroying the old
    // QTemporaryDir removes its files, so nothing written by one test reaches the next.
    std::unique_ptr<QTemporaryDir> home_;
    // Every host-key question asked during the current test, in order. An empty list proves that
    // known_hosts settled the matter without asking.
    QList<HostKeyDetails> questions_;
    // What the host-key callback replies. It is read at the moment of the question, so a test may
    // set it any time before start().
    bool answer_ = false;

    QString known_hosts() const { return home_->path() + QStringLiteral("/.ssh/known_hosts"); }

    TunnelSettings settings_to(const QString &target_host, int target_port) const
    {
        TunnelSettings settings;
        settings.ssh_host = host_.toStdString();
        settings.ssh_user = user_.toStdString();
        settings.password = password_.toStdString();
        settings.target_host = target_host.toStdString();
        settings.target_port = target_port;
        return settings;
    }

    // Opens a libpq connection to the given local port. The returned handle may be a failed
    // connection, which still carries the error text, so the caller has to check PQstatus().
    PgConn pg_through(int port) const
    {
        // Named arrays and not temporaries: values[] points into them, and they must live until
        // PQconnectdbParams() returns.
        const QByteArray p = QByteArray::number(port), user = pg_user_.toUtf8(),
                         pw = pg_password_.toUtf8(), db = pg_db_.toUtf8();
        // The two arrays run in parallel and a null key ends the list. The numeric address keeps
        // libpq from trying another address that a host name might stand for.
        const char *keys[] = {"host", "port", "user", "password", "dbname", nullptr};
        const char *values[] = {"127.0.0.1",    p.constData(),  user.constData(),
                                pw.constData(), db.constData(), nullptr};
        return PgConn(PQconnectdbParams(keys, values, 0), &PQfinish);
    }

    static PgResult exec(PGconn *conn, const char *sql)
    {
        return PgResult(PQexec(conn, sql), &PQclear);
    }

    // One query through the tunnel's port with the engine's own client; its first value.
    QString first_value_through(const QString &engine, int port)
    {
        // Failures come back as text beginning with "error: ". A caller that compares the result
        // with the expected value then prints the client's message as the actual value.
        if (engine == QLatin1String("PostgreSQL")) {
            PgConn conn = pg_through(port);
            if (PQstatus(conn.get()) != CONNECTION_OK)
                return QStringLiteral("error: ") + PQerrorMessage(conn.get());
            PgResult result = exec(conn.get(), "SELECT current_database()");
            return QString::fromUtf8(PQgetvalue(result.get(), 0, 0));
        }
        if (engine == QLatin1String("MySQL")) {
            std::unique_ptr<MYSQL, decltype(&mysql_close)> conn(mysql_init(nullptr), &mysql_close);
            // The address is given in numbers because this client library takes the name
            // "localhost" to mean the Unix socket and would ignore the port, going past the
            // tunnel.
            if (!mysql_real_connect(conn.get(), "127.0.0.1", mysql_user_.toUtf8().constData(),
                                    mysql_password_.toUtf8().constData(),
                                    mysql_db_.toUtf8().constData(), unsigned(port), nullptr, 0))
                return QStringLiteral("error: ") + mysql_error(conn.get());
            if (mysql_query(conn.get(), "SELECT DATABASE()") != 0)
                return QStringLiteral("error: ") + mysql_error(conn.get());
            std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> result(
                mysql_store_result(conn.get()), &mysql_free_result);
            MYSQL_ROW row = mysql_fetch_row(result.get());
            return QString::fromUtf8(row[0]);
        }
        // directConnection keeps the driver on this one address. Without it, the driver could
        // learn a replica set's member addresses from the server and connect to those, bypassing
        // the tunnel. The selection time-out turns a dead port into an error after five seconds.
        const QByteArray uri = QStringLiteral("mongodb://127.0.0.1:%1/?directConnection=true&"
                                              "serverSelectionTimeoutMS=5000")
                                   .arg(port)
                                   .toUtf8();
        std::unique_ptr<mongoc_client_t, decltype(&mongoc_client_destroy)> client(
            mongoc_client_new(uri.constData()), &mongoc_client_destroy);
        bson_t *command = BCON_NEW("ping", BCON_INT32(1));
        // The driver initialises the reply whether or not the command succeeds, so it is destroyed
        // on both paths.
        bson_t reply;
        bson_error_t error;
        const bool ok
            = mongoc_client_command_simple(client.get(), "admin", command, nullptr, &reply, &error);
        bson_destroy(command);
        QString value = QStringLiteral("error: ") + error.message;
        bson_iter_t iter;
        // The "ok" field may arrive as an integer or a double; reading it as a double accepts
        // both. A 1.0 is formatted as "1", giving the "ok 1" that the data rows expect.
        if (ok && bson_iter_init_find(&iter, &reply, "ok"))
            value = QStringLiteral("ok %1").arg(bson_iter_as_double(&iter));
        bson_destroy(&reply);
        return value;
    }

    // Taken before a connection is made and handed to log_of_finished_connection() afterwards, so
    // that lines of earlier tests in the same file are skipped.
    qint64 log_size() const { return QFileInfo(log_).size(); }
    // sshd writes its lines for a connection shortly after it ends.
    QString log_of_finished_connection(qint64 offset) const
    {
        QString text;
        // Reads again every 50 ms, at most 100 times, so for about five seconds. If no closing
        // line shows up, the text so far is returned and the caller's own check fails with that
        // text. The session must already be ended when this is called, or the wait runs its full
        // length.
        for (int i = 0; i < 100; ++i) {
            QFile file(log_);
            if (file.open(QIODevice::ReadOnly) && file.seek(offset))
                text = QString::fromUtf8(file.readAll());
            if (text.contains(QLatin1String("Connection closed"))
                || text.contains(QLatin1String("Disconnected from"))
                || text.contains(QLatin1String("Received disconnect")))
                break;
            QTest::qWait(50);
        }
        return text;
    }

    // The pids of the sshd processes that serve the test user's sessions.
    QList<pid_t> user_sessions() const
    {
        QList<pid_t> pids;
        // sshd rewrites its process title for a session. For a user "alice", both "sshd: alice
        // [priv]" and "sshd: alice@notty" begin with the wanted text, while the listening sshd
        // does not carry the user's name there and is left out.
        const QByteArray wanted = "sshd: " + user_.toUtf8();
        for (const QString &entry :
             QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool numeric = false;
            // /proc also holds names such as "self" and "net"; the flag is false for those and
            // they are skipped.
            const pid_t pid = pid_t(entry.toInt(&numeric));
            if (numeric && read_file("/proc/" + entry + "/cmdline").startsWith(wanted))
                pids << pid;
        }
        return pids;
    }

    // Starts the tunnel and checks that it throws an Error with this step, that its text contains
    // the part, and that the tunnel is inactive. The check macros return from this helper alone,
    // so after a mismatch the calling test goes on, already marked as failed. caught is filled
    // only when every check has passed.
    static void expect_failure(SshTunnel &tunnel, const QString &step, const QString &part,
                               Error *caught = nullptr)
    {
        try {
            tunnel.start();
        } catch (const Error &error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains(part), error.what());
            QCOMPARE(QString::fromStdString(error.step()), step);
            QVERIFY(!tunnel.is_active());
            if (caught != nullptr)
                *caught = error;
            return;
        }
        QFAIL("the tunnel started");
    }

private slots:
    void initTestCase()
    {
        // Each use of the macro declares a local with the given name, which is then copied into
        // the field. The account names, passwords and databases further down are read directly and
        // are empty strings when unset.
        CORVANE_REQUIRE_SERVICE(host, "CORVANE_TEST_SSH_HOST");
        CORVANE_REQUIRE_SERVICE(user, "CORVANE_TEST_SSH_USER");
        CORVANE_REQUIRE_SERVICE(password, "CORVANE_TEST_SSH_PASSWORD");
        CORVANE_REQUIRE_SERVICE(key, "CORVANE_TEST_SSH_KEY");
        CORVANE_REQUIRE_SERVICE(key_encrypted, "CORVANE_TEST_SSH_KEY_ENCRYPTED");
        CORVANE_REQUIRE_SERVICE(host_key_pub, "CORVANE_TEST_SSH_HOST_KEY_PUB");
        CORVANE_REQUIRE_SERVICE(log, "CORVANE_TEST_SSH_LOG");
        CORVANE_REQUIRE_SERVICE(pg_port, "CORVANE_TEST_PG_PORT");
        CORVANE_REQUIRE_SERVICE(mysql_port, "CORVANE_TEST_MYSQL_PORT");
        CORVANE_REQUIRE_SERVICE(mongo_uri, "CORVANE_TEST_MONGO_URI");
        host_ = host;
        user_ = user;
        password_ = password;
        key_ = key;
        key_encrypted_ = key_encrypted;
        host_key_pub_ = host_key_pub;
        log_ = log;
        pg_port_ = pg_port;
        pg_user_ = qEnvironmentVariable("CORVANE_TEST_PG_USER");
        pg_password_ = qEnvironmentVariable("CORVANE_TEST_PG_PASSWORD");
        pg_db_ = qEnvironmentVariable("CORVANE_TEST_PG_DB");
        mysql_port_ = mysql_port;
        mysql_user_ = qEnvironmentVariable("CORVANE_TEST_MYSQL_USER");
        mysql_password_ = qEnvironmentVariable("CORVANE_TEST_MYSQL_PASSWORD");
        mysql_db_ = qEnvironmentVariable("CORVANE_TEST_MYSQL_DB");
        mongo_port_ = QUrl(mongo_uri).port(27017);
        // Must run before any other driver call and once per process, which is why it is here and
        // not in init(). Its counterpart is mongoc_cleanup() in cleanupTestCase(), after which the
        // driver cannot be used again.
        mongoc_init();
    }

    void cleanupTestCase() { mongoc_cleanup(); }

    void init()
    {
        // The directory has to exist first, since HOME, the known_hosts path and the configuration
        // path all point into it.
        home_ = std::make_unique<QTemporaryDir>();
        qputenv("HOME", home_->path().toUtf8());
        corvane::KnownHostsStore::set_default_path(known_hosts());
        // Never the account's own ~/.ssh/config: the tunnel reads the one its test writes.
        corvane::SshConfig::set_default_path(home_->path() + QStringLiteral("/.ssh/config"));
        questions_.clear();
        answer_ = false;
        // The callback records the question before it answers, so even a refused one can be
        // examined. It captures this object, and cleanup() takes it away again after the test.
        set_host_key_question([this](const HostKeyDetails &details) {
            questions_ << details;
            return answer_;
        });
        QDir().mkpath(home_->path() + QStringLiteral("/.ssh"));
        // The bastion's true key is on file by default, so most tests see no question. Those about
        // new or changed hosts remove or replace this file before they start a tunnel.
        QVERIFY(write_file(known_hosts(), corvane::test::known_hosts_line(host_, host_key_pub_)));
    }

    void cleanup() { set_host_key_question({}); }

    // Two spellings of the bastion's loopback times three engines make six rows. The "MySQL" label
    // picks the client library and the port; the server behind it is MariaDB.
    void forwards_to_each_database_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("target_host");
        QTest::addColumn<QString>("expected");

        const QString pg = qEnvironmentVariable("CORVANE_TEST_PG_DB");
        const QString my = qEnvironmentVariable("CORVANE_TEST_MYSQL_DB");
        for (const char *target : {"localhost", "127.0.0.1"}) {
            QTest::addRow("PostgreSQL via %s", target) << "PostgreSQL" << target << pg;
            QTest::addRow("MariaDB via %s", target) << "MySQL" << target << my;
            QTest::addRow("Mongo-wire via %s", target) << "MongoDB" << target << "ok 1";
        }
    }

    void forwards_to_each_database()
    {
        QFETCH(QString, engine);
        QFETCH(QString, target_host);
        QFETCH(QString, expected);

        const int port = engine == QLatin1String("PostgreSQL") ? pg_port_.toInt()
                         : engine == QLatin1String("MySQL")    ? mysql_port_.toInt()
                                                               : mongo_port_;
        SshTunnel tunnel(settings_to(target_host, port));
        tunnel.start();
        QVERIFY(tunnel.is_active());
        QVERIFY(tunnel.local_port() > 0);
        // The databases are on this machine too, so a different port number shows that the client
        // talks to the tunnel and not to the server directly.
        QVERIFY(tunnel.local_port() != port);
        QCOMPARE(first_value_through(engine, tunnel.local_port()), expected);
        // The first client has disconnected by now. A second full connection shows that the
        // listener goes on accepting after a forwarded connection ends.
        QCOMPARE(first_value_through(engine, tunnel.local_port()), expected); // again
        QVERIFY(tunnel.is_active());
        QVERIFY(tunnel.down_reason().empty());
        QVERIFY(tunnel.last_forward_failure().empty());
        QVERIFY(questions_.isEmpty());
    }

    void session_socket_keeps_alive()
    {
        SshTunnel tunnel(settings_to(QStringLiteral("127.0.0.1"), pg_port_.toInt()));
        tunnel.start();
        // The only connection to port 22 open now is the tunnel's.
        QProcess ss;
        // -o prints the socket's timers, and a socket with SO_KEEPALIVE set shows
        // "timer:(keepalive,...)". -H drops the header, and the filter keeps established
        // connections whose remote port is 22, so the search looks at the SSH session and not at
        // the database side.
        ss.start(QStringLiteral("ss"), {"-tnoH", "state", "established", "dport", "=", ":22"});
        QVERIFY(ss.waitForFinished(WAIT_MS));
        const QString sockets = QString::fromUtf8(ss.readAllStandardOutput());
        QVERIFY2(sockets.contains("keepalive"), qPrintable(sockets));
    }

    void concurrent_connections_each_get_their_own_answer()
    {
        SshTunnel tunnel(settings_to(QStringLiteral("127.0.0.1"), pg_port_.toInt()));
        tunnel.start();
        // The connections are kept open together, which forces the tunnel to carry six channels at
        // once over its one session.
        std::vector<PgConn> connections;
        for (int i = 0; i < 6; ++i) {
            connections.push_back(pg_through(tunnel.local_port()));
            QVERIFY2(PQstatus(connections.back().get()) == CONNECTION_OK,
                     PQerrorMessage(connections.back().get()));
        }
        // All queries are in flight at once; later ones finish first.
        for (std::size_t i = 0; i < connections.size(); ++i) {
            // Connection i asks for its own number and a sleep of 0.05 * (6 - i) seconds: 0.3 s
            // for number 0 down to 0.05 s for number 5. The answers therefore come back in reverse
            // order, and one delivered to the wrong connection would show a wrong number.
            const QByteArray sql = "SELECT " + QByteArray::number(qulonglong(i)) + ", pg_sleep("
                                   + QByteArray::number(0.05 * double(6 - i)) + ")";
            // Sends without waiting for the answer, unlike PQexec(), which would run the queries
            // one after another.
            QVERIFY(PQsendQuery(connections[i].get(), sql.constData()) == 1);
        }
        for (std::size_t i = 0; i < connections.size(); ++i) {
            PgResult result(PQgetResult(connections[i].get()), &PQclear);
            QCOMPARE(PQresultStatus(result.get()), PGRES_TUPLES_OK);
            QCOMPARE(QByteArray(PQgetvalue(result.get(), 0, 0)), QByteArray::number(qulonglong(i)));
            // libpq reports the end of a query with a null result; reading up to it leaves the
            // connection idle.
            while (PGresult *rest = PQgetResult(connections[i].get()))
                PQclear(rest);
        }
    }

    void large_transfers_arrive_byte_exact()
    {
        SshTunnel tunnel(settings_to(QStringLiteral("localhost"), pg_port_.toInt()));
        tunnel.start();
        PgConn conn = pg_through(tunnel.local_port());
        QVERIFY2(PQstatus(conn.get()) == CONNECTION_OK, PQerrorMessage(conn.get()));

        // Down: 32 MB generated by the server, with the server's own digest of it.
        PgResult down
            = exec(conn.get(), "WITH t AS (SELECT string_agg(md5(i::text), '' ORDER BY i) AS s "
                               "FROM generate_series(1, 1000000) i) SELECT s, md5(s) FROM t");
        QCOMPARE(PQresultStatus(down.get()), PGRES_TUPLES_OK);
        const QByteArray text(PQgetvalue(down.get(), 0, 0), PQgetlength(down.get(), 0, 0));
        // One million digests of 32 hexadecimal characters each give 32,000,000 bytes. The size is
        // checked before the digest, so a cut-off transfer is told apart from altered bytes.
        QCOMPARE(text.size(), 32000000);
        QCOMPARE(QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex(),
                 QByteArray(PQgetvalue(down.get(), 0, 1)));

        // Up: 24 MB of random bytes as a binary parameter, digested by the server.
        QByteArray blob(24 * 1024 * 1024, Qt::Uninitialized);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(blob.data()),
                                              blob.size() / 4);
        const char *values[] = {blob.constData()};
        const int lengths[] = {int(blob.size())};
        // 1 marks the parameter as binary, so libpq takes its size from lengths[]. As text it
        // would end at the first zero byte, of which random data has plenty. The parameter's type
        // comes from the cast in the query.
        const int formats[] = {1};
        PgResult up(PQexecParams(conn.get(), "SELECT md5($1::bytea), length($1::bytea)", 1, nullptr,
                                 values, lengths, formats, 0),
                    &PQclear);
        QCOMPARE(PQresultStatus(up.get()), PGRES_TUPLES_OK);
        QCOMPARE(QByteArray(PQgetvalue(up.get(), 0, 0)),
                 QCryptographicHash::hash(blob, QCryptographicHash::Md5).toHex());
        QCOMPARE(QByteArray(PQgetvalue(up.get(), 0, 1)), QByteArray::number(blob.size()));
    }

    void a_slow_client_holds_the_server_back()
    {
        CORVANE_REQUIRE_SERVICE(http, "CORVANE_TEST_HTTP_URL");
        constexpr qint64 BODY = 100000000;
        SshTunnel tunnel(settings_to(QStringLiteral("127.0.0.1"), QUrl(http).port()));
        tunnel.start();
        const int fd = connect_to("127.0.0.1", tunnel.local_port());
        QVERIFY(fd >= 0);
        const QByteArray request
            = "GET /bytes/" + QByteArray::number(BODY) + " HTTP/1.0\r\nHost: localhost\r\n\r\n";
        QCOMPARE(::send(fd, request.constData(), size_t(request.size()), 0),
                 ssize_t(request.size()));
        // Allocated and zeroed before memory is first measured, so these pages are already
        // resident and do not count as growth of the tunnel.
        std::vector<char> buffer(1 << 20);
        // A small first read proves that the response has begun to flow. After it the client is
        // silent on purpose.
        qint64 received = ::recv(fd, buffer.data(), 1024, 0);
        QVERIFY(received > 0);

        // The client stops reading while the server has 100 MB to send: once the flow has come
        // to rest, what the tunnel holds must stay small (its windows and one chunk each way).
        const qint64 before = resident_kib();
        qint64 last = before;
        // Waits for four calm rounds in a row, about one second. A round is calm when memory grew
        // by less than 256 KiB: growth of 5000 sets the count back to 0, growth of 100 raises it
        // by one. Shrinking counts as calm too.
        for (int quiet_rounds = 0; quiet_rounds < 4;) {
            QTest::qWait(250);
            const qint64 now = resident_kib();
            quiet_rounds = now - last < 256 ? quiet_rounds + 1 : 0;
            last = now;
        }
        const qint64 grown_kib = last - before;
        // The limit is 65,536 KiB, while the body is about 97,656 KiB. A tunnel that kept reading
        // from the server and stored it all would exceed the limit.
        QVERIFY2(grown_kib < 64 * 1024, qPrintable(QString::number(grown_kib)));

        // Nothing was lost meanwhile.
        for (;;) {
            // The request is HTTP/1.0, so the server marks the end of the response by closing, and
            // the loop reads until then.
            const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (got <= 0)
                break;
            received += got;
        }
        ::close(fd);
        // The count includes the response header, hence more than BODY, and the upper bound allows
        // less than 1024 bytes for it.
        QVERIFY2(received > BODY && received < BODY + 1024, qPrintable(QString::number(received)));
        QVERIFY(tunnel.is_active());
    }

    void listens_on_127_0_0_1_only()
    {
        SshTunnel tunnel(settings_to(QStringLiteral("127.0.0.1"), pg_port_.toInt()));
        tunnel.start();
        QCOMPARE(connect_to("127.0.0.2", tunnel.local_port()), -1);
        QCOMPARE(errno, ECONNREFUSED);
        const int fd = connect_to("127.0.0.1", tunnel.local_port());
        QVERIFY(fd >= 0);
        ::close(fd);
    }

    // A bastion reachable only through a jump host: the tunnel's session runs through the
    // hop, and what comes out of the local port is the inner server's own greeting.
    void reaches_its_bastion_through_a_jump_host_data()
    {
        QTest::addColumn<bool>("through_jump_host");
        QTest::newRow("through the jump host") << true;
        QTest::newRow("directly: unreachable") << false;
    }
    void reaches_its_bastion_through_a_jump_host()
    {
        QFETCH(bool, through_jump_host);
        CORVANE_REQUIRE_SERVICE(jump, "CORVANE_TEST_SSH_BASTION_HOST");
        CORVANE_REQUIRE_SERVICE(inside, "CORVANE_TEST_SSH_BASTION_INSIDE");
        CORVANE_REQUIRE_SERVICE(inner, "CORVANE_TEST_SSH_INNER_HOST");
        QFile known(known_hosts());
        // Appends, so that the line init() wrote stays. Both hops present the same host key but
        // under different names, and each name needs an entry or a question would be asked.
        QVERIFY(known.open(QIODevice::Append));
        known.write(corvane::test::known_hosts_line(jump, host_key_pub_));
        known.write(corvane::test::known_hosts_line(inside, host_key_pub_));
        known.close();
        TunnelSettings settings = settings_to(inner, 22);
        settings.ssh_host = inside.toStdString();
        settings.key_file = key_.toStdString();
        if (through_jump_host)
            settings.proxy_jump = jump.toStdString();
        SshTunnel tunnel(settings);
        if (!through_jump_host) {
            // Without the jump host the inside address must not be reachable from here. This row
            // shows that the success of the other one is due to the hop.
            expect_failure(tunnel, "SSH tunnel: connect", "unreachable");
            return;
        }
        tunnel.start();
        QVERIFY(tunnel.is_active());
        const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The check macros return from the function when they fail, so the guard is what closes
        // the socket on those paths.
        const auto close_socket = qScopeGuard([socket] { ::close(socket); });
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(tunnel.local_port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::connect(socket, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        // 20000 / 1000 gives 20 seconds. When they pass, read() returns -1 and the loop ends, so a
        // silent tunnel leads to a failed comparison and not to a hang.
        const timeval limit{WAIT_MS / 1000, 0};
        ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        QByteArray greeting;
        char buffer[256];
        // An SSH server speaks first, so nothing has to be sent. The line may arrive in pieces,
        // and got starts at 1 merely to enter the loop.
        for (ssize_t got = 1; got > 0 && !greeting.contains('\n');) {
            got = ::read(socket, buffer, sizeof buffer);
            if (got > 0)
                greeting.append(buffer, got);
        }
        QVERIFY2(greeting.startsWith("SSH-2.0-OpenSSH"), greeting.constData());
        QVERIFY(questions_.isEmpty());
        tunnel.stop();
        QVERIFY(!tunnel.is_active());
    }

    // The SSH host's name goes through ~/.ssh/config as a terminal's does: there it names the
    // inner host, its user, key and a jump host (itself an alias there), and the database
    // answers through the bastion and the inner host. What the record names wins over the
    // file; without the file the name leads nowhere.
    void reaches_the_database_as_ssh_config_says_data()
    {
        QTest::addColumn<QString>("config"); // %1 inner, %2 bastion, %3 user, %4 key
        QTest::addColumn<bool>("record_fields");
        QTest::addColumn<QString>("error_part"); // empty: the query answers
        QTest::newRow("the file names it all")
            << "Host dbgate\n  HostName %1\n  User %3\n  IdentityFile %4\n  ProxyJump hop\n"
               "Host hop\n  HostName %2\n"
            << false << QString();
        // The file gives a wrong user and a jump host under .invalid, a domain reserved never to
        // resolve. This row can succeed only if the record's values replace both, while HostName
        // still comes from the file.
        QTest::newRow("the record's user, key and jump host win")
            << "Host dbgate\n  HostName %1\n  User nobody\n  ProxyJump nowhere.invalid\n"
            << true << QString();
        QTest::newRow("no file: the name leads nowhere") << QString() << false << "dbgate";
    }
    void reaches_the_database_as_ssh_config_says()
    {
        QFETCH(QString, config);
        QFETCH(bool, record_fields);
        QFETCH(QString, error_part);
        CORVANE_REQUIRE_SERVICE(bastion, "CORVANE_TEST_SSH_BASTION_HOST");
        CORVANE_REQUIRE_SERVICE(inner, "CORVANE_TEST_SSH_INNER_HOST");
        CORVANE_REQUIRE_SERVICE(inner_key_pub, "CORVANE_TEST_SSH_INNER_HOST_KEY_PUB");
        QFile known(known_hosts());
        QVERIFY(known.open(QIODevice::Append));
        // Entries are made under the addresses behind the aliases, not under "dbgate" or "hop",
        // and the inner host has a host key of its own.
        known.write(corvane::test::known_hosts_line(bastion, host_key_pub_));
        known.write(corvane::test::known_hosts_line(inner, inner_key_pub));
        known.close();
        if (!config.isEmpty())
            QVERIFY(write_file(home_->path() + QStringLiteral("/.ssh/config"),
                               QString(config)
                                   .replace("%1", inner)
                                   .replace("%2", bastion)
                                   .replace("%3", user_)
                                   .replace("%4", key_)
                                   .toUtf8()));
        // The inner host reaches this machine only where the bastion's network meets it.
        const QString meeting = own_address_towards(bastion);
        QVERIFY(!meeting.isEmpty());
        // Declared before the tunnel and so destroyed after it: the tunnel closes its connections
        // while the relay is still there to serve them.
        TcpRelay relay(meeting, pg_port_.toInt());
        QVERIFY(relay.port() > 0);

        // Built from scratch and not with settings_to(), so there is no password. Login rests on
        // the key, named either by the file or by the record.
        TunnelSettings settings;
        settings.ssh_host = "dbgate";
        settings.target_host = meeting.toStdString();
        settings.target_port = relay.port();
        if (record_fields) {
            settings.ssh_user = user_.toStdString();
            settings.key_file = key_.toStdString();
            settings.proxy_jump = bastion.toStdString();
        }
        SshTunnel tunnel(settings);
        if (!error_part.isEmpty()) {
            expect_failure(tunnel, "SSH tunnel: connect", error_part);
            return;
        }
        tunnel.start();
        QVERIFY(tunnel.is_active());
        QCOMPARE(first_value_through(QStringLiteral("PostgreSQL"), tunnel.local_port()), pg_db_);
        // The record itself is left as it was.
        QCOMPARE(QString::fromStdString(tunnel.settings().ssh_host), QStringLiteral("dbgate"));
        QVERIFY(questions_.isEmpty());
        tunnel.stop();
    }

    void only_this_account_reaches_the_target_data()
    {
        // The child of the first row keeps the test's own identity and should read a byte, status
        // 0. That of the second becomes the SSH test user and should be closed without one, status
        // 1.
        QTest::addColumn<bool>("other_account");
        QTest::addColumn<int>("expected_status");
        QTest::newRow("same account") << false << 0;
        QTest::newRow("another account") << true << 1;
    }

    // The harness's sshd sends its banner at once: bytes arrive when the connection is
    // forwarded, and the listener closes a connection from another account without one.
    void only_this_account_reaches_the_target()
    {
        QFETCH(bool, other_account);
        QFETCH(int, expected_status);
        // Root is needed because the child has to give up one account for another. The test user
        // must be a different one, or the second row would compare an account with itself.
        QVERIFY2(::geteuid() == 0, "acting as a second local account needs root");
        const passwd *account = ::getpwnam(user_.toUtf8().constData());
        QVERIFY(account != nullptr);
        QVERIFY(account->pw_uid != ::geteuid());

        // Port 22 is the target because sshd sends its banner unasked; the child can then tell a
        // forwarded connection from a closed one by reading alone.
        SshTunnel tunnel(settings_to(QStringLiteral("127.0.0.1"), 22));
        tunnel.start();
        QCOMPARE(child_connect_status(account->pw_uid, account->pw_gid, other_account,
                                      tunnel.local_port()),
                 expected_status);
        QVERIFY(tunnel.is_active());
        // Refusing a client is recorded as a failure of that one connection. It names the uid, and
        // the tunnel stays active.
        const QString failure = QString::fromStdString(tunnel.last_forward_failure());
        if (other_account)
            QVERIFY2(failure.contains("another local account (uid "
                                      + QString::number(account->pw_uid) + ")"),
                     qPrintable(failure));
        else
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // The account's own connections still go through afterwards.
        QCOMPARE(child_connect_status(0, 0, false, tunnel.local_port()), 0);
    }

    void new_host_is_asked_and_remembered_when_accepted()
    {
        // Without the file the bastion is an unknown host, so the check has to ask, and answer_
        // makes it accept.
        QFile::remove(known_hosts());
        answer_ = true;
        SshTunnel tunnel(settings_to(QStringLiteral("127.0.0.1"), pg_port_.toInt()));
        tunnel.start();
        QCOMPARE(questions_.size(), 1);
        QCOMPARE(questions_[0].host, host_);
        QCOMPARE(questions_[0].port, 22);
        QCOMPARE(questions_[0].key_type, QStringLiteral("ssh-ed25519"));
        QCOMPARE(first_value_through(QStringLiteral("PostgreSQL"), tunnel.local_port()), pg_db_);

        QProcess find;
        // ssh-keygen -F exits with 0 when it finds the host. This proves that the stored entry is
        // one OpenSSH itself can read.
        find.start(QStringLiteral("ssh-keygen"), {"-F", host_, "-f", known_hosts()});
        QVERIFY(find.waitForFinished(WAIT_MS));
        QCOMPARE(find.exitCode(), 0);

        SshTunnel again(settings_to(QStringLiteral("127.0.0.1"), pg_port_.toInt()));
        // A second tunnel reads the file that the first one wrote. The count staying at 1 shows
        // that the answer was stored and not just kept by the first object.
        again.start();
        QCOMPARE(questions_.size(), 1); // not asked twice
    }

    void new_host_refused_writes_nothing()
    {
        QFile::remove(known_hosts());
        answer_ = false;
        SshTunnel tunnel(settings_to(QStringLiteral("127.0.0.1"), pg_port_.toInt()));
        expect_failure(tunnel, QStringLiteral("SSH tunnel: host key"),
                       QStringLiteral("not accepted"));
        QCOMPARE(questions_.size(), 1);
        // The file was removed above and has to be still absent, so not even an empty one may be
        // created for a refused host.
        QVERIFY(!QFile::exists(known_hosts()));
    }

    void changed_host_key_is_refused_before_any_credential()
    {
        QTemporaryDir keys;
        QProcess keygen;
        keygen.start(QStringLiteral("ssh-keygen"),
                     {"-q", "-t", "ed25519", "-N", "", "-f", keys.path() + "/other"});
        QVERIFY(keygen.waitForFinished(WAIT_MS));
        // A public key file reads "type base64 comment". The first two words behind the host name
        // make a valid known_hosts line with a key that the bastion does not hold.
        const QList<QByteArray> other = read_file(keys.path() + "/other.pub").split(' ');
        const QByteArray recorded = host_.toUtf8() + ' ' + other[0] + ' ' + other[1] + '\n';
        QVERIFY(write_file(known_hosts(), recorded));

        const qint64 offset = log_size();
        TunnelSettings settings = settings_to(QStringLiteral("127.0.0.1"), pg_port_.toInt());
        settings.key_file = key_.toStdString(); // both offered, were it to get that far
        SshTunnel tunnel(settings);
        expect_failure(tunnel, QStringLiteral("SSH tunnel: host key"), QStringLiteral("differs"));
        QVERIFY(questions_.isEmpty());
        // The recorded key must survive byte for byte; a mismatch is neither replaced nor added
        // to.
        QCOMPARE(read_file(known_hosts()), recorded);
        const QString log = log_of_finished_connection(offset);
        // Shows that the log excerpt covers this connection. Without that, the absence of login
        // lines below would prove nothing.
        QVERIFY2(log.contains("Connection from"), qPrintable(log));
        QVERIFY2(!log.contains("Accepted") && !log.contains("Failed password")
                     && !log.contains("publickey for"),
                 qPrintable(log));
    }

    void credentials_offered_as_passed_data()
    {
        // An empty password column means that none is passed. The texts to look for are parts of
        // sshd's log lines; "password for" matches both "Accepted password for" and "Failed
        // password for", so it rules out any attempt with a password.
        QTest::addColumn<bool>("use_key");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QStringList>("in_log");
        QTest::addColumn<QStringList>("not_in_log");

        const QString password = qEnvironmentVariable("CORVANE_TEST_SSH_PASSWORD");
        QTest::newRow("key only") << true << QString() << QStringList{"Accepted publickey"}
                                  << QStringList{"password for"};
        QTest::newRow("password only") << false << password << QStringList{"Accepted password"}
                                       << QStringList{"publickey for"};
        QTest::newRow("both: the key goes first")
            << true << password << QStringList{"Accepted publickey"} << QStringList{"password for"};
        QTest::newRow("both: a wrong password is not needed")
            << true << QStringLiteral("wrong") << QStringList{"Accepted publickey"}
            << QStringList{"password for"};
    }

    void credentials_offered_as_passed()
    {
        QFETCH(bool, use_key);
        QFETCH(QString, password);
        QFETCH(QStringList, in_log);
        QFETCH(QStringList, not_in_log);

        const qint64 offset = log_size();
        {
            TunnelSettings settings = settings_to(QStringLiteral("127.0.0.1"), pg_port_.toInt());
            // settings_to() always sets the password, so it is cleared first and put back only for
            // rows that offer one.
            settings.password.reset();
            if (use_key)
                settings.key_file = key_.toStdString();
            if (!password.isEmpty())
                settings.password = password.toStdString();
            // Lives in the inner block so that its destructor ends the session before the log is
            // read; sshd writes the closing line only then.
            SshTunnel tunnel(settings);
            tunnel.start();
            QVERIFY(tunnel.is_active());
        }
        const QString log = log_of_finished_connection(offset);
        for (const QString &text : in_log)
            QVERIFY2(log.contains(text + " for " + user_), qPrintable(log));
        for (const QString &text : not_in_log)
            QVERIFY2(!log.contains(text), qPrintable(log));
    }

    void a_rejected_key_falls_back_to_the_password()
    {
        // A key the server does not know, plus the right password (MySQL/MongoDB pass both).
        QTemporaryDir keys;
        QProcess keygen;
        keygen.start(QStringLiteral("ssh-keygen"),
                     {"-q", "-t", "ed25519", "-N", "", "-f", keys.path() + "/stranger"});
        QVERIFY(keygen.waitForFinished(WAIT_MS));
        const qint64 offset = log_size();
        {
            TunnelSettings settings = settings_to(QStringLiteral("127.0.0.1"), pg_port_.toInt());
            // The password from settings_to() stays in place beside the unknown key, so login can
            // succeed in just one way, and the log line names it.
            settings.key_file = (keys.path() + "/stranger").toStdString();
            SshTunnel tunnel(settings);
            tunnel.start();
            QCOMPARE(first_value_through(QStringLiteral("PostgreSQL"), tunnel.local_port()),
                     pg_db_);
        }
        const QString log = log_of_finished_connection(offset);
        QVERIFY2(log.contains("Accepted password for " + user_), qPrintable(log));
    }

    void failures_say_what_failed_data()
    {
        QTest::addColumn<QString>("ssh_host");
        QTest::addColumn<int>("ssh_port");
        QTest::addColumn<QString>("key_file");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("part");

        const QString host = qEnvironmentVariable("CORVANE_TEST_SSH_HOST");
        const QString user = qEnvironmentVariable("CORVANE_TEST_SSH_USER");
        const QString auth = QStringLiteral("SSH tunnel: authentication");
        const QString failed = "SSH authentication to " + host + " as " + user + " failed";
        // The made-up password is an unusual string, so that searching the error text for it later
        // cannot match by chance.
        QTest::newRow("wrong password")
            << host << 22 << QString() << QStringLiteral("not-the-password-x7") << auth << failed;
        QTest::newRow("no credential") << host << 22 << QString() << QString() << auth << failed;
        // The key is the sole credential in this row, so the message has to carry the reason it
        // could not be used after the general part. The row for the missing file works the same
        // way.
        QTest::newRow("key with a passphrase")
            << host << 22 << qEnvironmentVariable("CORVANE_TEST_SSH_KEY_ENCRYPTED") << QString()
            << auth
            << failed + ": The private key "
                   + qEnvironmentVariable("CORVANE_TEST_SSH_KEY_ENCRYPTED")
                   + " is protected by a passphrase";
        QTest::newRow("missing key file")
            << host << 22 << QStringLiteral("/nonexistent/id_ed25519") << QString() << auth
            << failed + ": Private key file not found: /nonexistent/id_ed25519";
        QTest::newRow("bastion port closed")
            << host << 1 << QString() << QStringLiteral("not-the-password-x7")
            << "SSH tunnel: connect"
            << "The SSH bastion " + host + ":1 is unreachable";
        QTest::newRow("bastion address without a server")
            << QStringLiteral("127.0.0.9") << 22 << QString() << QStringLiteral("pw")
            << "SSH tunnel: connect"
            << "The SSH bastion 127.0.0.9:22 is unreachable";
    }

    void failures_say_what_failed()
    {
        QFETCH(QString, ssh_host);
        QFETCH(int, ssh_port);
        QFETCH(QString, key_file);
        QFETCH(QString, password);
        QFETCH(QString, step);
        QFETCH(QString, part);

        TunnelSettings settings = settings_to(QStringLiteral("127.0.0.1"), pg_port_.toInt());
        settings.ssh_host = ssh_host.toStdString();
        settings.ssh_port = ssh_port;
        settings.key_file.reset();
        settings.password.reset();
        if (!key_file.isEmpty())
            settings.key_file = key_file.toStdString();
        if (!password.isEmpty())
            settings.password = password.toStdString();
        SshTunnel tunnel(settings);
        // An empty message to begin with; expect_failure() overwrites it once the thrown error has
        // passed its checks.
        Error caught("");
        expect_failure(tunnel, step, part, &caught);
        // The password must not leak into a message that may be shown or logged. An empty one is
        // left out, as every text contains the empty string.
        if (!password.isEmpty())
            QVERIFY(!QString::fromUtf8(caught.what()).contains(password));
        QCOMPARE(tunnel.local_port(), 0);
        tunnel.stop(); // after a failed start
    }

    void a_closed_target_port_closes_that_connection_only()
    {
        // Nothing listens on port 1 of the bastion's loopback.
        SshTunnel tunnel(settings_to(QStringLiteral("127.0.0.1"), 1));
        // Succeeds although the target is closed: the target is contacted per connection, not at
        // start.
        tunnel.start();
        // The second round shows that a failed forward leaves the listener and the session usable
        // for the next client.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const int fd = connect_to("127.0.0.1", tunnel.local_port());
            QVERIFY(fd >= 0);
            QVERIFY(closed_by_peer(fd));
            ::close(fd);
            QVERIFY(tunnel.is_active());
        }
        const QString failure = QString::fromStdString(tunnel.last_forward_failure());
        QVERIFY2(failure.contains("could not connect to 127.0.0.1:1"), qPrintable(failure));
        // The two texts are kept apart: a failed forward belongs to one connection, while
        // down_reason() is set when the session itself is lost.
        QVERIFY(tunnel.down_reason().empty());
    }

    void killed_bastion_session_turns_the_tunnel_inactive()
    {
        SshTunnel tunnel(settings_to(QStringLiteral("127.0.0.1"), pg_port_.toInt()));
        tunnel.start();
        PgConn conn = pg_through(tunnel.local_port());
        QVERIFY2(PQstatus(conn.get()) == CONNECTION_OK, PQerrorMessage(conn.get()));

        // Taken while the tunnel is up, after the database connection has proved that it carries
        // traffic. An empty list would make the kill loop do nothing and the test wait in vain.
        const QList<pid_t> sessions = user_sessions();
        QVERIFY(!sessions.isEmpty());
        for (pid_t pid : sessions)
            ::kill(pid, SIGKILL);

        // The tunnel notices on a thread of its own, so the state changes some time after the kill
        // and has to be polled.
        QTRY_VERIFY_WITH_TIMEOUT(!tunnel.is_active(), WAIT_MS);
        const QString reason = QString::fromStdString(tunnel.down_reason());
        QVERIFY2(reason.startsWith("SSH tunnel to " + host_ + " is down: "), qPrintable(reason));
        // Something must follow the fixed beginning, so the reason names a cause and not merely
        // the fact.
        QVERIFY(reason.size() > QString("SSH tunnel to " + host_ + " is down: ").size());
        // The forwarded connection went down with it, and nothing listens any more.
        PgResult result = exec(conn.get(), "SELECT 1");
        QVERIFY(PQresultStatus(result.get()) != PGRES_TUPLES_OK);
        QCOMPARE(connect_to("127.0.0.1", tunnel.local_port()), -1);
        // Stopping a tunnel that has already died has to work, and so does doing it again.
        tunnel.stop();
        tunnel.stop();
        QVERIFY(!tunnel.is_active());
    }

    void a_bastion_that_stops_answering_is_noticed()
    {
        SshTunnel tunnel(settings_to(QStringLiteral("127.0.0.1"), pg_port_.toInt()));
        tunnel.start();
        // Loopback down in the test's own network namespace: the bastion neither answers nor
        // closes, as when its host dies. Without keep-alive and TCP time-outs tuned, TCP would
        // retransmit for about a quarter of an hour before anything noticed.
        QCOMPARE(QProcess::execute(QStringLiteral("ip"), {"link", "set", "lo", "down"}), 0);
        // Brings loopback back on every way out, including the early return of a failed check. It
        // is created only after the interface went down, and being declared after the tunnel it is
        // destroyed first.
        struct LoopbackBack
        {
            ~LoopbackBack()
            {
                QProcess::execute(QStringLiteral("ip"), {"link", "set", "lo", "up"});
            }
        } loopback_back;
        // Two minutes, because nothing arrives to announce the loss; it is found only when
        // time-outs run out.
        QTRY_VERIFY_WITH_TIMEOUT(!tunnel.is_active(), 120000);
        const QString reason = QString::fromStdString(tunnel.down_reason());
        QVERIFY2(reason.startsWith("SSH tunnel to " + host_ + " is down: "), qPrintable(reason));
        // Runs while loopback is still down, so stopping must not depend on an answer from the
        // bastion.
        tunnel.stop();
    }

    void stop_closes_open_connections_and_leaves_no_thread()
    {
        const int threads_before = threads_of_this_process();
        SshTunnel tunnel(settings_to(QStringLiteral("127.0.0.1"), pg_port_.toInt()));
        tunnel.start();
        // One thread serves the whole tunnel. The count is taken again after several connections
        // and the stop, so a thread per connection that outlived stop() would show.
        QCOMPARE(threads_of_this_process(), threads_before + 1);
        std::vector<PgConn> connections;
        for (int i = 0; i < 3; ++i) {
            connections.push_back(pg_through(tunnel.local_port()));
            QVERIFY(PQstatus(connections.back().get()) == CONNECTION_OK);
        }
        // A client that has connected but sent nothing, so stop() is tried on a connection at an
        // early stage beside three that are in full use.
        const int raw = connect_to("127.0.0.1", tunnel.local_port()); // mid-way, never spoken
        QVERIFY(raw >= 0);

        tunnel.stop();
        QVERIFY(!tunnel.is_active());
        // Compared at once and without polling: the tunnel's thread must have ended by the time
        // stop() returns.
        QCOMPARE(threads_of_this_process(), threads_before);
        QVERIFY(tunnel.down_reason().empty()); // stopped, not died
        // Returns only when the tunnel's end of the connection is closed, so a socket left open
        // would show up here.
        QVERIFY(closed_by_peer(raw));
        ::close(raw);
        for (const PgConn &conn : connections) {
            PgResult result = exec(conn.get(), "SELECT 1");
            QVERIFY(PQresultStatus(result.get()) != PGRES_TUPLES_OK);
        }
        QCOMPARE(connect_to("127.0.0.1", tunnel.local_port()), -1);
        tunnel.stop(); // twice is fine
    }

    void stop_without_start_and_restart_after_stop()
    {
        {
            // In a block of its own so that the destructor also runs on a tunnel that was not
            // started.
            SshTunnel never(settings_to(QStringLiteral("127.0.0.1"), pg_port_.toInt()));
            never.stop();
            never.stop();
            QVERIFY(!never.is_active());
            QCOMPARE(never.local_port(), 0);
        } // destroyed without start

        SshTunnel tunnel(settings_to(QStringLiteral("127.0.0.1"), pg_port_.toInt()));
        tunnel.start();
        tunnel.stop();
        // The same object is used again. The query below shows that the second start built a new
        // session and listener, not just that the state flag changed.
        tunnel.start();
        QVERIFY(tunnel.is_active());
        QCOMPARE(first_value_through(QStringLiteral("PostgreSQL"), tunnel.local_port()), pg_db_);
    }
};

// Provides main() with a QCoreApplication and no GUI, so the test runs without a display, while
// QTest::qWait() and the polling checks still have an event loop.
QTEST_GUILESS_MAIN(TstSshTunnel)
#include "tst_ssh_tunnel.moc"
