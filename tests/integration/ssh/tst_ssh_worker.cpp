// SSHWorker against the harness's real sshd: host-key check, credentials, shell, SFTP.
#include "core/ssh/host_key_check.h"
#include "core/ssh/login_question.h"
#include "core/ssh/ssh_worker.h"
#include "support/ssh_fixture.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUuid>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

using namespace corvane;

namespace {

// Runs an SSHWorker through real logins, shells and SFTP transfers and checks what it reports. A
// Session owns the worker, runs its blocking connect_and_listen() on a thread and attaches a
// Recorder, which turns signals into an ordered list of events. Tests wait on that list, then
// compare it with independent evidence such as sshd's log, OpenSSH's own tools or files read back
// from the server. init() gives every test a new local home, a known_hosts file and a remote
// scratch folder. Recorded state moves on only while the test thread processes events, so waits go
// through QTest's polling helpers, mostly bounded by WAIT_MS.
constexpr int WAIT_MS = 20000;

// Lives on the test thread, so every worker signal reaches it queued, as in the application.
class Recorder : public QObject
{
    Q_OBJECT

public:
    // Tests compare both the order and the exact length of this list, so an additional recorded
    // signal makes a strict test fail. A failed login, for instance, has to leave exactly two
    // entries, the error and then "disconnected".
    QStringList events; // "kind" or "kind:text", in arrival order
    // All shell output joined together, because one line of output may be split over several
    // data_received signals. It also holds the terminal's echo of what was typed.
    QString output;
    // Element 0 of a listing is an object holding only "cwd"; the directory entries start at index
    // 1.
    std::vector<Json> listings;
    QStringList sftp_errors;
    int disconnects = 0;

    // The automatic connection type picks delivery at emission time: a signal emitted on the
    // session thread is queued to the test thread. The lambdas therefore touch the fields from one
    // thread and need no lock. Call this before the session thread starts, or early signals are
    // lost.
    void attach(SSHWorker *worker)
    {
        connect(worker, &SSHWorker::data_received, this, [this](const QString &text) {
            // The text goes to output and the event stays a bare "data", so tests can count or
            // order data events without their content getting into prefix matches.
            output += text;
            events << QStringLiteral("data");
        });
        connect(worker, &SSHWorker::connection_error, this, [this](const QString &text) {
            events << QStringLiteral("connection_error:") + text;
        });
        connect(worker, &SSHWorker::disconnected, this, [this] {
            ++disconnects;
            events << QStringLiteral("disconnected");
        });
        connect(worker, &SSHWorker::file_list_ready, this, [this](const Json &listing) {
            listings.push_back(listing);
            events << QStringLiteral("listing");
        });
        connect(worker, &SSHWorker::sftp_error, this, [this](const QString &text) {
            sftp_errors << text;
            events << QStringLiteral("sftp_error:") + text;
        });
        connect(worker, &SSHWorker::upload_complete, this, [this](const QString &text) {
            events << QStringLiteral("upload_complete:") + text;
        });
        connect(worker, &SSHWorker::download_complete, this, [this](const QString &text) {
            events << QStringLiteral("download_complete:") + text;
        });
    }

    // Gives the text of the first recorded error, or an empty string when there was none. An error
    // signal with an empty text would look the same as no error here.
    QString connection_error() const
    {
        for (const QString &event : events)
            if (event.startsWith(QLatin1String("connection_error:")))
                return event.mid(17);
        return {};
    }
    // Matches by prefix, so "sftp_error:" counts every SFTP error whatever its text, while a
    // longer prefix narrows the count to particular messages.
    int count(const QString &prefix) const
    {
        int n = 0;
        for (const QString &event : events)
            n += event.startsWith(prefix) ? 1 : 0;
        return n;
    }
    // Position of the first match, or -1. Comparing two positions shows which signal arrived
    // first, but a -1 would compare as earliest, so make sure that both events exist.
    int index_of(const QString &prefix) const
    {
        for (int i = 0; i < events.size(); ++i)
            if (events[i].startsWith(prefix))
                return i;
        return -1;
    }
};

// A worker with its session thread; the worker outlives the thread.
struct Session
{
    // Declared first and so destroyed last: the recorder and both kinds of thread refer to this
    // object. The shared pointer is also what on_same_connection() hands over for a further shell.
    std::shared_ptr<SSHWorker> worker;
    Recorder recorder;
    std::thread thread;
    // Stays 0 until the session thread has begun to run. Tests read it after the first listing has
    // arrived, by which time it is set.
    std::atomic<pid_t> thread_id{0}; // the session thread's, as the kernel knows it
    // Threads for calls that block during a transfer, kept apart from the session thread so the
    // test thread stays free to type or to end the session.
    std::vector<std::thread> operations;

    // Only builds the worker and connects the recorder. The gap before start() is where tests set
    // port, jump_hosts, forward_agent or server_alive_interval.
    Session(const QString &host, const QString &user, const QString &password,
            const QString &key_file)
        : worker(std::make_shared<SSHWorker>(host, user, password, key_file))
    {
        recorder.attach(worker.get());
    }
    explicit Session(std::shared_ptr<SSHWorker> made)
        : worker(std::move(made))
    {
        recorder.attach(worker.get());
    }
    // The order matters: stop() asks the session loop to end, its thread is joined, and then the
    // operation threads, which hold raw pointers to the worker. Destroying a std::thread that is
    // still joinable would terminate the process, also when a check has made the test return
    // early.
    ~Session()
    {
        worker->stop();
        // A Session whose start() was not called has no thread to join.
        if (thread.joinable())
            thread.join();
        for (std::thread &operation : operations)
            operation.join();
    }
    // Call at most once per Session, since assigning over a running std::thread terminates the
    // process. The raw pointer and this stay valid because the destructor joins the thread before
    // any member goes away.
    void start()
    {
        thread = std::thread([this, w = worker.get()] {
            // Stored before the blocking call, as nothing after connect_and_listen() runs until
            // the session is over.
            thread_id.store(::gettid());
            w->connect_and_listen();
        });
    }
    // Takes any callable and runs it at once on a new thread. Capture by value what it needs,
    // because the thread is joined in ~Session(), after the locals declared later than the Session
    // are gone.
    template <typename F> void operation(F body) { operations.emplace_back(std::move(body)); }
    // Processes events until a matching one is recorded or WAIT_MS has passed. An event that
    // already arrived satisfies it immediately, so it can't wait for a second listing; tests
    // compare listings.size() for that.
    bool wait_for(const QString &prefix)
    {
        return QTest::qWaitFor([&] { return recorder.count(prefix) > 0; }, WAIT_MS);
    }
};

// A listening socket on port 22 of a loopback address that no sshd serves, so the test plays
// the server; -1 when it cannot listen there.
int listen_on_port_22(quint32 ipv4, int backlog, sockaddr_in &address)
{
    // The ipv4 argument is in host byte order: 0x7f000003 has the bytes 127, 0, 0 and 3, and
    // htonl() puts them in network order. On success the caller owns the returned descriptor, and
    // address holds what was bound so that the caller can connect to it.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0)
        return -1;
    // Lets bind() succeed while connections of an earlier run on the same address are still in
    // TIME_WAIT.
    const int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_port = htons(22);
    address.sin_addr.s_addr = htonl(ipv4);
    // Binding a port below 1024 usually needs a privilege on Linux, so failure here is an expected
    // outcome; the socket is closed and the caller gets -1.
    if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(listener, backlog) != 0) {
        ::close(listener);
        return -1;
    }
    return listener;
}

// How often a thread of this process has gone to sleep of its own accord (waits, polls).
qint64 voluntary_switches(pid_t thread)
{
    // The kernel keeps a status file for every thread under the process's task folder. When the
    // thread has ended the file is gone and the result is -1, which callers must rule out before
    // comparing two readings.
    QFile status(QStringLiteral("/proc/self/task/%1/status").arg(thread));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The match has to be at the start of the line, because "nonvoluntary_ctxt_switches:" in
        // the same file contains this text too. A line with the name, a tab and 150 gives 150.
        if (line.startsWith("voluntary_ctxt_switches:"))
            return line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return -1;
}

// Forwards one connection from a local port to the test sshd and counts what the client
// sends; once frozen it keeps both sockets open and moves nothing, as a server that stopped
// answering (or a dead link behind a NAT) does.
class FreezableProxy
{
public:
    // Binds to port 0 so the kernel picks a free port, then reads it back with getsockname(). If
    // any step fails, port stays 0 and no thread is started; the test checks port > 0 before using
    // the proxy.
    explicit FreezableProxy(const QString &server)
        : server_(server)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::listen(listener_, 1) != 0
            || ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            return;
        // Written before the thread starts and not changed afterwards, so it needs no atomic.
        port = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    // The waits in run() are short, 50 ms for a poll and 20 ms while frozen, so the thread notices
    // stop_ soon and the join doesn't hang. The listening socket is closed after that, when
    // nothing polls it any more.
    ~FreezableProxy()
    {
        stop_.store(true);
        if (thread_.joinable())
            thread_.join();
        ::close(listener_);
    }
    int port = 0;
    // Set by the test thread and read at the top of the forwarding loop, so a pass that has
    // already begun may still deliver its bytes.
    std::atomic<bool> frozen{false};
    // Counts bytes read from the client side before they are passed on. The traffic is encrypted
    // SSH, so it measures that something was sent, not what.
    std::atomic<qint64> from_client{0};

private:
    void run()
    {
        // Polls with a timeout instead of blocking in accept(), otherwise a test that fails before
        // connecting would leave the destructor waiting in join().
        pollfd accepting{listener_, POLLIN, 0};
        while (!stop_.load() && ::poll(&accepting, 1, 50) <= 0) {
        }
        if (stop_.load())
            return;
        // A single connection is accepted for the life of the proxy; one that came later would
        // stay in the backlog unserved.
        const int client = ::accept(listener_, nullptr, nullptr);
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The server has to be given as dotted IPv4 text, since inet_pton() doesn't resolve names.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(22);
        ::inet_pton(AF_INET, server_.toLatin1().constData(), &address.sin_addr);
        if (::connect(server, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(client);
            ::close(server);
            return;
        }
        char buffer[16384];
        while (!stop_.load()) {
            // While frozen nothing is read, so the peers' data piles up in the kernel's buffers
            // and neither side sees an end of file. That is what makes the link look dead rather
            // than closed.
            if (frozen.load()) {
                QThread::msleep(20);
                continue;
            }
            // Index 0 is the client and index 1 the server; the loop below relies on this order
            // for the direction and the byte count.
            pollfd both[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(both, 2, 50) <= 0)
                continue;
            for (int i = 0; i < 2; ++i) {
                // POLLHUP is included so that a hang-up without pending data also leads to a read,
                // which then returns 0 and ends the proxy.
                if ((both[i].revents & (POLLIN | POLLHUP)) == 0)
                    continue;
                const ssize_t got = ::read(both[i].fd, buffer, sizeof buffer);
                // End of file or an error on either side ends both directions: stop_ finishes the
                // outer loop and both sockets are closed below, so the other peer sees the end
                // too.
                if (got <= 0) {
                    stop_.store(true);
                    break;
                }
                // Only the client's bytes are counted. MSG_NOSIGNAL below keeps a write to a
                // closed peer from raising SIGPIPE, which would by default kill the whole test
                // program.
                if (i == 0)
                    from_client.fetch_add(got);
                ::send(i == 0 ? server : client, buffer, std::size_t(got), MSG_NOSIGNAL);
            }
        }
        ::close(client);
        ::close(server);
    }

    QString server_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

using corvane::test::read_file;
using corvane::test::write_file;

} // namespace

// The private members are fixtures and the private slots are what Qt Test runs: initTestCase()
// once, then init(), the test and cleanup() for each data row. A slot whose name ends in _data
// fills the table for the test of the same name. Sessions are locals of the tests, so their
// threads are joined before cleanup() takes away the state they use.
class TstSshWorker : public QObject
{
    Q_OBJECT

private:
    // Filled once from the environment by initTestCase() and left unchanged afterwards.
    QString host_, user_, password_, key_, key_encrypted_, host_key_pub_, log_, nosftp_host_;
    // Replaced in init(), which deletes the previous test's folder along with its known_hosts.
    std::unique_ptr<QTemporaryDir> home_;
    QStringList questions_; // hosts we were asked about
    // What the default question handler replies. False means that an unexpected question refuses
    // the host, so a test can't pass by accepting a key it didn't mean to accept.
    bool answer_ = false;
    // Absolute, as pwd prints it; expected working directories and absolute remote paths are built
    // from it.
    QString remote_home_;

    // Computed on every call because home_ changes for each test.
    QString known_hosts() const { return home_->path() + QStringLiteral("/.ssh/known_hosts"); }

    // Records the shared test key for the host, so it suits the servers that present this key; the
    // inner host has its own and is written separately. A failed check returns from this helper
    // alone, and the calling test goes on with the failure noted.
    void trust_test_host(const QString &host)
    {
        QDir().mkpath(home_->path() + QStringLiteral("/.ssh"));
        QFile file(known_hosts());
        // Appending keeps the entries of hosts added earlier, so several can be known in one test.
        QVERIFY(file.open(QIODevice::Append));
        file.write(corvane::test::known_hosts_line(host, host_key_pub_));
    }

    // Works over key authentication and independently of any SSHWorker, so its result can serve as
    // evidence about what the worker did.
    QString remote(const QString &command)
    {
        return corvane::test::run_remote(key_, user_, host_, command, WAIT_MS);
    }

    // Take this offset right before starting the session under test, so that earlier logins stay
    // out of the text that is searched.
    qint64 log_size() const { return QFileInfo(log_).size(); }

    // Reads from a byte offset to the present end of the log. It returns an empty text when the
    // log can't be opened, and a check that something is absent would then pass, which is why
    // tests also look for lines that must be present.
    QString log_since(qint64 offset) const
    {
        QFile file(log_);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        file.seek(offset);
        return QString::fromUtf8(file.readAll());
    }
    // sshd writes its lines for a connection shortly after it ends.
    QString log_of_finished_connection(qint64 offset) const
    {
        // Rereads the log up to 100 times with 50 ms between, so about five seconds, until one of
        // three sshd phrases for an ended connection appears. After that it returns what there is,
        // and the caller's own check reports the failure.
        QString text;
        for (int i = 0; i < 100; ++i) {
            text = log_since(offset);
            if (text.contains(QLatin1String("Connection closed"))
                || text.contains(QLatin1String("Disconnected from"))
                || text.contains(QLatin1String("Received disconnect")))
                break;
            QTest::qWait(50);
        }
        return text;
    }

    // Returns as soon as the session thread is started, not once the login is done; callers wait
    // for "listing" or the prompt themselves. It logs in with the password and without a key file.
    // The Session is handed out by pointer because its atomic and its QObject can't be moved.
    std::unique_ptr<Session> connected_session(const QString &host = {})
    {
        auto session
            = std::make_unique<Session>(host.isEmpty() ? host_ : host, user_, password_, QString());
        session->start();
        return session;
    }

    // A fresh remote folder for one test, removed by cleanup().
    QString scratch_;

private slots:
    // Each macro introduces a local with the name given first, and the value is then copied to the
    // field that outlives this function.
    void initTestCase()
    {
        CORVANE_REQUIRE_SERVICE(host, "CORVANE_TEST_SSH_HOST");
        CORVANE_REQUIRE_SERVICE(user, "CORVANE_TEST_SSH_USER");
        CORVANE_REQUIRE_SERVICE(password, "CORVANE_TEST_SSH_PASSWORD");
        CORVANE_REQUIRE_SERVICE(key, "CORVANE_TEST_SSH_KEY");
        CORVANE_REQUIRE_SERVICE(key_encrypted, "CORVANE_TEST_SSH_KEY_ENCRYPTED");
        CORVANE_REQUIRE_SERVICE(host_key_pub, "CORVANE_TEST_SSH_HOST_KEY_PUB");
        CORVANE_REQUIRE_SERVICE(log, "CORVANE_TEST_SSH_LOG");
        CORVANE_REQUIRE_SERVICE(nosftp_host, "CORVANE_TEST_SSH_NOSFTP_HOST");
        host_ = host;
        user_ = user;
        password_ = password;
        key_ = key;
        key_encrypted_ = key_encrypted;
        host_key_pub_ = host_key_pub;
        log_ = log;
        nosftp_host_ = nosftp_host;
        // Has to come after the fields above are set, because remote() logs in with key_, user_
        // and host_.
        remote_home_ = remote(QStringLiteral("pwd")).trimmed();
        QVERIFY(remote_home_.startsWith(u'/'));
    }

    void init()
    {
        // The new folder must exist before the next lines, as known_hosts() derives its path from
        // it. HOME and the store's default path are both redirected, so the account's own files
        // are neither read nor written.
        home_ = std::make_unique<QTemporaryDir>();
        qputenv("HOME", home_->path().toUtf8());
        KnownHostsStore::set_default_path(known_hosts());
        questions_.clear();
        answer_ = false;
        // The handler notes the host and gives the prepared answer, which lets a test check both
        // whether it was asked and what followed.
        set_host_key_question([this](const HostKeyDetails &details) {
            questions_ << details.host;
            return answer_;
        });
        // Both hosts start out known, so most tests run without a question. Those about unknown or
        // changed keys remove or overwrite the file first.
        trust_test_host(host_);
        trust_test_host(nosftp_host_);
        // Id128 gives 32 hexadecimal digits without braces or dashes, so the name can go into
        // shell commands unquoted. It is relative and therefore lies in the remote home.
        scratch_ = QStringLiteral("corvane-%1").arg(QUuid::createUuid().toString(QUuid::Id128));
        remote(QStringLiteral("mkdir %1").arg(scratch_));
    }

    // Runs after failed tests too, so the remote folder doesn't stay behind. Clearing the question
    // drops the handler that captured this object.
    void cleanup()
    {
        remote(QStringLiteral("rm -rf %1").arg(scratch_));
        set_host_key_question({});
    }

    void logs_in_with_each_credential_rule_data()
    {
        QTest::addColumn<QString>("key_file");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("accepted");
        // Method names as sshd writes them. The test looks for "publickey for" with the user name,
        // which matches accepted as well as failed attempts, so an attempt that led nowhere is
        // caught too.
        QTest::addColumn<QStringList>("never_tried");

        const QString key = qEnvironmentVariable("CORVANE_TEST_SSH_KEY");
        const QString password = qEnvironmentVariable("CORVANE_TEST_SSH_PASSWORD");
        QTest::newRow("password") << QString() << password << "Accepted password"
                                  << QStringList{"publickey"};
        QTest::newRow("key") << key << QString() << "Accepted publickey" << QStringList{"password"};
        QTest::newRow("key wins over password")
            << key << password << "Accepted publickey" << QStringList{"password"};
        // Three spaces count as an empty field. Were they taken for a path, the login would fail
        // on a key file that can't be found.
        QTest::newRow("blank key field means password")
            << QStringLiteral("   ") << password << "Accepted password" << QStringList{"publickey"};
    }

    void logs_in_with_each_credential_rule()
    {
        QFETCH(QString, key_file);
        QFETCH(QString, password);
        QFETCH(QString, accepted);
        QFETCH(QStringList, never_tried);

        // Taken before the session starts, so the connection's first log lines are included.
        const qint64 offset = log_size();
        Session session(host_, user_, password, key_file);
        session.start();
        QVERIFY(session.wait_for(QStringLiteral("listing")));
        // Keys typed before the shell is open go nowhere: wait for its prompt.
        QTRY_VERIFY_WITH_TIMEOUT(session.recorder.output.contains("$"), WAIT_MS);
        // The terminal echoes the typed text, which contains "logged-$((40+2))" but not
        // "logged-42". Only a shell that ran the line can produce 42, so the check can't be met by
        // the echo. The carriage return stands for the Enter key.
        session.worker->send_data(QStringLiteral("echo logged-$((40+2))\r"));
        QTRY_VERIFY_WITH_TIMEOUT(session.recorder.output.contains("logged-42"), WAIT_MS);
        // Ending the shell first lets sshd write its closing lines, which
        // log_of_finished_connection() waits for.
        session.worker->send_data(QStringLiteral("exit\r"));
        QVERIFY(session.wait_for(QStringLiteral("disconnected")));
        const QString log = log_of_finished_connection(offset);
        QVERIFY2(log.contains(accepted + " for " + user_), qPrintable(log));
        for (const QString &method : never_tried)
            QVERIFY2(!log.contains(method + " for " + user_), qPrintable(log));
        // An ordinary exit must not be reported as an error, and a host already in known_hosts
        // must not lead to a question.
        QVERIFY(session.recorder.connection_error().isEmpty());
        QVERIFY(questions_.isEmpty());
    }

    // With SSH_AUTH_SOCK set, the agent's keys are offered before the password (OpenSSH's
    // order); the agent is the test's own, never the account's.
    void logs_in_through_an_agent_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("no other credential") << QString();
        QTest::newRow("before a wrong password") << QStringLiteral("not-the-password");
    }

    void logs_in_through_an_agent()
    {
        QFETCH(QString, password);
        QProcess agent;
        // With -s the agent prints shell assignments and goes on in the background, so the started
        // process finishes while the agent itself runs until it is killed by its printed pid.
        agent.start(QStringLiteral("ssh-agent"), {"-s"});
        QVERIFY2(agent.waitForFinished(WAIT_MS) && agent.exitCode() == 0,
                 "ssh-agent (OpenSSH) is needed");
        const QString script = QString::fromUtf8(agent.readAllStandardOutput());
        // Reads one value out of the agent's output. For SSH_AUTH_SOCK=path; it captures
        // everything up to the semicolon; the export statement that follows has no equals sign and
        // doesn't match. An absent name gives an empty string, which is checked below.
        const auto value = [&script](const QString &name) {
            const QRegularExpressionMatch match
                = QRegularExpression(name + QStringLiteral("=([^;]+);")).match(script);
            return match.captured(1);
        };
        const QString socket = value(QStringLiteral("SSH_AUTH_SOCK"));
        const QString pid = value(QStringLiteral("SSH_AGENT_PID"));
        QVERIFY2(!socket.isEmpty() && !pid.isEmpty(), qPrintable(script));
        // Runs on every way out, including a failed check. The Session is declared later and so is
        // destroyed earlier, which means the agent outlives the connection that uses it.
        const auto stop_agent = qScopeGuard([&pid] {
            qunsetenv("SSH_AUTH_SOCK");
            QProcess::execute(QStringLiteral("kill"), {pid});
        });
        QProcess add;
        // ssh-add gets the socket through an environment of its own. The test process sets the
        // variable only after the key is loaded, and the worker is created after that.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("SSH_AUTH_SOCK"), socket);
        add.setProcessEnvironment(environment);
        add.start(QStringLiteral("ssh-add"), {qEnvironmentVariable("CORVANE_TEST_SSH_KEY")});
        QVERIFY(add.waitForFinished(WAIT_MS));
        QCOMPARE(add.exitCode(), 0);
        qputenv("SSH_AUTH_SOCK", socket.toUtf8());

        const qint64 offset = log_size();
        Session session(host_, user_, password, QString());
        session.start();
        QVERIFY(session.wait_for(QStringLiteral("listing")));
        QTRY_VERIFY_WITH_TIMEOUT(session.recorder.output.contains("$"), WAIT_MS);
        session.worker->send_data(QStringLiteral("exit\r"));
        QVERIFY(session.wait_for(QStringLiteral("disconnected")));
        const QString log = log_of_finished_connection(offset);
        QVERIFY2(log.contains("Accepted publickey for " + user_), qPrintable(log));
        // Matches accepted and failed attempts alike. In the row with a wrong password this shows
        // that the password wasn't even offered.
        QVERIFY2(!log.contains("password for " + user_), qPrintable(log));
        QVERIFY(session.recorder.connection_error().isEmpty());
    }

    // A second shell opened on a logged-in connection: one login on the server, a terminal of
    // its own, and the connection lasts until its last shell ends, however the first one ends.
    void second_shell_runs_on_the_same_connection_data()
    {
        // Both ways of ending the first shell must leave the second one running, since a closed
        // tab abandons its worker instead of typing exit.
        QTest::addColumn<bool>("first_abandoned");
        QTest::newRow("first shell exits") << false;
        QTest::newRow("first worker abandoned, as by a closed tab") << true;
    }

    void second_shell_runs_on_the_same_connection()
    {
        QFETCH(bool, first_abandoned);
        const qint64 offset = log_size();
        Session first(host_, user_, password_, QString());
        first.start();
        // Waits for the prompt, so that the connection is logged in before it is asked whether it
        // can be shared.
        QTRY_VERIFY_WITH_TIMEOUT(first.recorder.output.contains("$"), WAIT_MS);
        QVERIFY(first.worker->connection_shareable());

        // The new worker gets its own recorder and thread; only the connection is taken from the
        // first one.
        Session second(SSHWorker::on_same_connection(*first.worker));
        second.start();
        QVERIFY(second.wait_for(QStringLiteral("listing")));
        QTRY_VERIFY_WITH_TIMEOUT(second.recorder.output.contains("$"), WAIT_MS);
        // The second session makes its own first listing, and it starts in the remote home.
        QCOMPARE(second.recorder.listings.front()[0]["cwd"].get<std::string>(),
                 remote_home_.toStdString());

        // The server's view: the same client connection, a terminal each.
        const QRegularExpression seen(QStringLiteral("seen:([0-9. ]+):(/dev/pts/[0-9]+)"));
        // The pattern wants digits after "seen:", so the echoed command, where a dollar sign
        // follows, doesn't match. The first capture is client address, client port, server address
        // and server port; the second is the terminal device.
        QRegularExpressionMatch in_first, in_second;
        for (Session *session : {&first, &second})
            session->worker->send_data(QStringLiteral("echo \"seen:$SSH_CONNECTION:$(tty)\"\r"));
        QTRY_VERIFY_WITH_TIMEOUT((in_first = seen.match(first.recorder.output)).hasMatch(),
                                 WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT((in_second = seen.match(second.recorder.output)).hasMatch(),
                                 WAIT_MS);
        // An equal client port means the same TCP connection, since a second connection from this
        // machine to the same server port would have a port of its own. Different pts devices show
        // that the terminals are separate.
        QCOMPARE(in_second.captured(1), in_first.captured(1));
        QVERIFY(in_second.captured(2) != in_first.captured(2));

        if (first_abandoned)
            first.worker->abandon();
        else
            first.worker->send_data(QStringLiteral("exit\r"));
        // The first worker reports its end although the connection is still in use by the second.
        QVERIFY(first.wait_for(QStringLiteral("disconnected")));
        QVERIFY(first.recorder.connection_error().isEmpty());
        second.worker->send_data(QStringLiteral("echo still-$((40+2))\r"));
        QTRY_VERIFY_WITH_TIMEOUT(second.recorder.output.contains("still-42"), WAIT_MS);
        QVERIFY(second.worker->connection_shareable());
        // Read while the second shell is still open, so a closing line at this point would mean
        // that the first shell took the connection down with it.
        const QString while_open = log_since(offset);
        QCOMPARE(while_open.count(QStringLiteral("Accepted password for ") + user_), 1);
        QVERIFY2(!while_open.contains("Disconnected from")
                     && !while_open.contains("Connection closed"),
                 qPrintable(while_open));

        second.worker->send_data(QStringLiteral("exit\r"));
        QVERIFY(second.wait_for(QStringLiteral("disconnected")));
        QVERIFY(second.recorder.connection_error().isEmpty());
        const QString log = log_of_finished_connection(offset);
        QVERIFY2(log.contains("Disconnected from") || log.contains("Connection closed")
                     || log.contains("Received disconnect"),
                 qPrintable(log));
        // With both shells ended the connection can no longer be joined, which the attempt below
        // relies on.
        QVERIFY(!second.worker->connection_shareable());

        // Once its last shell has ended there is nothing left to join: no new login either.
        Session late(SSHWorker::on_same_connection(*second.worker));
        late.start();
        QVERIFY(late.wait_for(QStringLiteral("disconnected")));
        QVERIFY2(late.recorder.connection_error().contains("has ended"),
                 qPrintable(late.recorder.events.join(u'|')));
        // Counts accepted logins of any kind since the beginning, so a silent reconnect by the
        // late worker would make it two.
        QCOMPARE(log_since(offset).count(QStringLiteral("Accepted")), 1);
        QVERIFY(questions_.isEmpty());
    }

    // A keyboard-interactive server: its prompts reach the question as sent, the answer
    // decides, and a cancelled question sends nothing. A stored password does not answer the
    // server's question by itself.
    void keyboard_interactive_login_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("answer"); // "code", "wrong" or "cancel"
        QTest::addColumn<QString>("error_part");
        // How many answers the server is expected to have checked. A cancelled question must leave
        // this at 0, because nothing may be sent.
        QTest::addColumn<int>("codes_checked");
        QTest::newRow("code") << QString() << "code" << QString() << 1;
        QTest::newRow("code with a password stored")
            << QStringLiteral("stored") << "code" << QString() << 1;
        QTest::newRow("wrong code") << QString() << "wrong"
                                    << "Keyboard-interactive authentication failed" << 1;
        QTest::newRow("cancelled") << QString() << "cancel"
                                   << "cancelled" << 0;
    }

    void keyboard_interactive_login()
    {
        QFETCH(QString, password);
        QFETCH(QString, answer);
        QFETCH(QString, error_part);
        QFETCH(int, codes_checked);
        CORVANE_REQUIRE_SERVICE(kbd_host, "CORVANE_TEST_SSH_KBD_HOST");
        CORVANE_REQUIRE_SERVICE(code_file, "CORVANE_TEST_SSH_KBD_CODE");
        CORVANE_REQUIRE_SERVICE(asks_file, "CORVANE_TEST_SSH_KBD_ASKS");
        trust_test_host(kbd_host);
        // The file is expected to grow by one line for each answer that the server checks, so the
        // test works with the difference and earlier runs don't matter.
        const qsizetype asks_before = read_file(asks_file).count('\n');
        std::vector<LoginQuestion> asked;
        // Stands in for the user's dialog. A copy of each question is kept for the checks below,
        // and returning nullopt is how a dialog reports a cancellation.
        set_login_question([&](const LoginQuestion &question) -> LoginAnswers {
            asked.push_back(question);
            if (answer == QLatin1String("cancel"))
                return std::nullopt;
            // Read when the question arrives, so it is the code valid at that moment. The wrong
            // answer appends a 0 to it, which makes it one character longer and so certain to
            // differ.
            const QString code = QString::fromLatin1(read_file(code_file).trimmed());
            return QStringList{answer == QLatin1String("code") ? code : code + u'0'};
        });
        // Declared before the Session and so run after it: the handler, which refers to locals
        // here, is removed once the session thread has been joined.
        const auto unset = qScopeGuard([] { set_login_question({}); });

        Session session(kbd_host, user_, password, QString());
        session.start();
        if (error_part.isEmpty()) {
            QTRY_VERIFY2_WITH_TIMEOUT(session.recorder.output.contains("$"),
                                      qPrintable(session.recorder.events.join(u'|')), WAIT_MS);
            QVERIFY(session.recorder.connection_error().isEmpty());
        } else {
            QVERIFY(session.wait_for(QStringLiteral("disconnected")));
            QVERIFY2(session.recorder.connection_error().contains(error_part),
                     qPrintable(session.recorder.connection_error()));
        }
        // One question in every row, also after a wrong code: the worker doesn't ask again by
        // itself.
        QCOMPARE(asked.size(), size_t(1));
        QCOMPARE(asked[0].host, kbd_host);
        QCOMPARE(asked[0].user, user_);
        QCOMPARE(asked[0].prompts.size(), size_t(1));
        QCOMPARE(asked[0].prompts[0].text.trimmed(), QStringLiteral("Password:"));
        // The server asked for hidden input, and the dialog must learn that so as not to display
        // the code.
        QVERIFY(!asked[0].prompts[0].echo);
        QCOMPARE(read_file(asks_file).count('\n') - asks_before, qsizetype(codes_checked));
    }

    // A jump host that asks its own keyboard-interactive questions: they reach the user as a
    // server's do, naming the hop, and a cancelled one ends the set-up before the server is
    // reached. The server behind it takes the key.
    void jump_host_keyboard_interactive_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("answered") << false;
        QTest::newRow("cancelled") << true;
    }
    void jump_host_keyboard_interactive()
    {
        QFETCH(bool, cancel);
        CORVANE_REQUIRE_SERVICE(kbd_host, "CORVANE_TEST_SSH_KBD_HOST");
        CORVANE_REQUIRE_SERVICE(code_file, "CORVANE_TEST_SSH_KBD_CODE");
        CORVANE_REQUIRE_SERVICE(asks_file, "CORVANE_TEST_SSH_KBD_ASKS");
        trust_test_host(kbd_host);
        const qsizetype asks_before = read_file(asks_file).count('\n');
        // The log of the server behind the jump host, marked here so that the cancelled row can
        // show that nobody logged in there.
        const qint64 log_offset = QFileInfo(log_).size();
        std::vector<LoginQuestion> asked;
        set_login_question([&](const LoginQuestion &question) -> LoginAnswers {
            asked.push_back(question);
            if (cancel)
                return std::nullopt;
            return QStringList{QString::fromLatin1(read_file(code_file).trimmed())};
        });
        const auto unset = qScopeGuard([] { set_login_question({}); });

        // The password is empty and a key is given, so a question that shows up comes from the hop
        // and not from the server.
        Session session(host_, user_, QString(), key_);
        // Must be set before start(). The hop is given by host and port with its last field left
        // empty; the question is expected to carry the session's own user name.
        session.worker->jump_hosts = {{kbd_host, 22, QString()}};
        session.start();
        if (cancel) {
            QVERIFY(session.wait_for(QStringLiteral("disconnected")));
            QVERIFY2(session.recorder.connection_error().contains(
                         "Keyboard-interactive authentication on the jump host " + kbd_host
                         + " cancelled"),
                     qPrintable(session.recorder.connection_error()));
            // A cancelled hop must end the set-up, so no key login may appear on the server behind
            // it.
            QVERIFY(!QString::fromUtf8(read_file(log_).mid(log_offset))
                         .contains("Accepted publickey for " + user_));
        } else {
            QTRY_VERIFY2_WITH_TIMEOUT(session.recorder.output.contains("$"),
                                      qPrintable(session.recorder.events.join(u'|')), WAIT_MS);
            // The output via-42 can't come from the echo, which shows the arithmetic unevaluated,
            // so it proves a working shell at the far end of the jump.
            session.worker->send_data(QStringLiteral("echo via-$((6*7))\r"));
            QTRY_VERIFY2_WITH_TIMEOUT(session.recorder.output.contains("via-42"),
                                      qPrintable(session.recorder.events.join(u'|')), WAIT_MS);
            QVERIFY(session.recorder.connection_error().isEmpty());
        }
        QCOMPARE(asked.size(), size_t(1));
        // The question names the jump host, not the destination, so the user knows which machine
        // wants the answer.
        QCOMPARE(asked[0].host, kbd_host);
        QCOMPARE(asked[0].user, user_);
        QCOMPARE(asked[0].prompts.size(), size_t(1));
        QCOMPARE(asked[0].prompts[0].text.trimmed(), QStringLiteral("Password:"));
        QVERIFY(!asked[0].prompts[0].echo);
        QCOMPARE(read_file(asks_file).count('\n') - asks_before, qsizetype(cancel ? 0 : 1));
    }

    // The inner host is reachable only through the bastion (a network of its own behind it):
    // one, two or three hops carry the session, each hop's key is checked like a direct
    // connection's, and the server address the inner shell sees is the one OpenSSH's
    // `ssh -J` reaches with the same hops.
    void reaches_the_inner_host_through_jump_hosts_data()
    {
        QTest::addColumn<QStringList>(
            "hops"); // "bastion", "inside", "inside2": the bastion's names
        QTest::addColumn<QStringList>("unknown"); // hosts left out of known_hosts
        QTest::addColumn<QString>("error_part");  // empty: the shell comes up
        // Logins expected on the bastion from one chain. Since "inside" and "inside2" are the same
        // machine, three hops make three logins there.
        QTest::addColumn<int>("bastion_logins");
        QTest::newRow("direct: unreachable") << QStringList{} << QStringList{} << "refused" << 0;
        QTest::newRow("one hop") << QStringList{"bastion"} << QStringList{} << QString() << 1;
        QTest::newRow("two hops") << QStringList{"bastion", "inside"} << QStringList{} << QString()
                                  << 2;
        QTest::newRow("three hops")
            << QStringList{"bastion", "inside", "inside2"} << QStringList{} << QString() << 3;
        QTest::newRow("unknown bastion is asked about, No refuses")
            << QStringList{"bastion"} << QStringList{"bastion"} << "not accepted" << 0;
        // The bastion's key is known, so hop one logs in and counts 1; the refusal at the second
        // hop comes before a login there.
        QTest::newRow("unknown second hop is asked about, No refuses")
            << QStringList{"bastion", "inside"} << QStringList{"inside"} << "not accepted" << 1;
        QTest::newRow("unknown inner host is asked about, No refuses")
            << QStringList{"bastion"} << QStringList{"inner"} << "not accepted" << 1;
    }

    void reaches_the_inner_host_through_jump_hosts()
    {
        QFETCH(QStringList, hops);
        QFETCH(QStringList, unknown);
        QFETCH(QString, error_part);
        QFETCH(int, bastion_logins);
        CORVANE_REQUIRE_SERVICE(bastion, "CORVANE_TEST_SSH_BASTION_HOST");
        CORVANE_REQUIRE_SERVICE(inside, "CORVANE_TEST_SSH_BASTION_INSIDE");
        CORVANE_REQUIRE_SERVICE(inside2, "CORVANE_TEST_SSH_BASTION_INSIDE_2");
        CORVANE_REQUIRE_SERVICE(inner, "CORVANE_TEST_SSH_INNER_HOST");
        CORVANE_REQUIRE_SERVICE(inner_key_pub, "CORVANE_TEST_SSH_INNER_HOST_KEY_PUB");
        CORVANE_REQUIRE_SERVICE(bastion_log, "CORVANE_TEST_SSH_BASTION_LOG");
        CORVANE_REQUIRE_SERVICE(inner_log, "CORVANE_TEST_SSH_INNER_LOG");
        const QMap<QString, QString> names{
            {"bastion", bastion}, {"inside", inside}, {"inside2", inside2}, {"inner", inner}};
        // Drops the hosts that init() made known. From here on the file lists just what the row
        // allows, so the row decides which hop leads to a question.
        QFile::remove(known_hosts());
        for (const char *name : {"bastion", "inside", "inside2"})
            if (!unknown.contains(name))
                trust_test_host(names[name]);
        // The inner host presents a different key, so its line is built from inner_key_pub rather
        // than through trust_test_host().
        if (!unknown.contains(QStringLiteral("inner"))) {
            QFile file(known_hosts());
            QVERIFY(file.open(QIODevice::Append));
            file.write(corvane::test::known_hosts_line(inner, inner_key_pub));
        }
        // The same hops in two forms: a list for the worker and a comma-separated argument for ssh
        // -J, both in order from the nearest hop to the farthest.
        std::vector<JumpHop> jump_hosts;
        QStringList jump_list;
        for (const QString &hop : hops) {
            jump_hosts.push_back({names[hop], 22, QString()});
            jump_list << names[hop];
        }
        // Both marks are taken before the session starts, so only logins made by this row are
        // counted.
        const qint64 bastion_offset = QFileInfo(bastion_log).size();
        const qint64 inner_offset = QFileInfo(inner_log).size();

        Session session(inner, user_, QString(), key_);
        session.worker->jump_hosts = jump_hosts;
        session.start();
        if (!error_part.isEmpty()) {
            QVERIFY(session.wait_for(QStringLiteral("disconnected")));
            QVERIFY2(session.recorder.connection_error().contains(error_part),
                     qPrintable(session.recorder.events.join(u'|')));
            // Exactly one question per unknown host, and none for the known hops on the way. The
            // default answer is No, which gives the "not accepted" error; the direct row expects
            // no question at all.
            QStringList expected_questions;
            for (const QString &name : unknown)
                expected_questions << names[name];
            QCOMPARE(questions_, expected_questions);
        } else {
            QVERIFY(session.wait_for(QStringLiteral("listing")));
            QTRY_VERIFY2_WITH_TIMEOUT(session.recorder.output.contains("$"),
                                      qPrintable(session.recorder.events.join(u'|')), WAIT_MS);
            session.worker->send_data(QStringLiteral("echo \"at:$SSH_CONNECTION\"\r"));
            // SSH_CONNECTION holds client address, client port, server address and server port.
            // Only the last two are captured, because the client port differs from one connection
            // to the next.
            const QRegularExpression at(QStringLiteral("at:[0-9.]+ [0-9]+ ([0-9.]+) ([0-9]+)"));
            QRegularExpressionMatch ours;
            QTRY_VERIFY_WITH_TIMEOUT((ours = at.match(session.recorder.output)).hasMatch(),
                                     WAIT_MS);
            QCOMPARE(ours.captured(1), inner);
            QCOMPARE(ours.captured(2), QStringLiteral("22"));

            // OpenSSH's own jump through the same hops reaches the same server address. Its
            // jump connections read the same -F file, so the options reach every hop.
            QTemporaryDir config_dir;
            // BatchMode makes ssh fail instead of prompting, IdentitiesOnly limits it to the given
            // key, and the host key settings keep it independent of the known_hosts under test.
            const QString config = config_dir.filePath(QStringLiteral("config"));
            QVERIFY(write_file(config, QStringLiteral("Host *\n  IdentityFile %1\n"
                                                      "  IdentitiesOnly yes\n  BatchMode yes\n"
                                                      "  UserKnownHostsFile /dev/null\n"
                                                      "  StrictHostKeyChecking no\n"
                                                      "  LogLevel ERROR\n  User %2\n")
                                           .arg(key_, user_)
                                           .toUtf8()));
            QProcess ssh;
            // The arguments are passed without a local shell, so $SSH_CONNECTION arrives as
            // written and is expanded on the inner host.
            ssh.start(QStringLiteral("ssh"),
                      {"-F", config, "-J", jump_list.join(u','), inner, "echo $SSH_CONNECTION"});
            QVERIFY(ssh.waitForFinished(WAIT_MS));
            QVERIFY2(ssh.exitCode() == 0, ssh.readAllStandardError().constData());
            const QStringList theirs
                = QString::fromUtf8(ssh.readAllStandardOutput()).trimmed().split(u' ');
            // Split at spaces, index 2 is the server address and index 3 its port. value() gives
            // an empty string for a short answer, so the comparison fails instead of reading out
            // of range.
            QCOMPARE(theirs.value(2), ours.captured(1));
            QCOMPARE(theirs.value(3), ours.captured(2));
            QVERIFY(questions_.isEmpty());
            const QString inner_text = QString::fromUtf8(read_file(inner_log).mid(inner_offset));
            QVERIFY2(inner_text.contains("Accepted publickey for " + user_),
                     qPrintable(inner_text));
        }
        // Logins on the bastion: ours (and OpenSSH's, as many again, when it ran).
        QTRY_VERIFY_WITH_TIMEOUT(QString::fromUtf8(read_file(bastion_log).mid(bastion_offset))
                                         .count("Accepted publickey for " + user_)
                                     >= bastion_logins * (error_part.isEmpty() ? 2 : 1),
                                 WAIT_MS);
        // The wait above ends once enough logins are in the log; this exact comparison then
        // catches surplus ones. A successful run with three hops expects 3 * 2 = 6, a refusal at
        // the second hop 1 * 1 = 1.
        const int logins = int(QString::fromUtf8(read_file(bastion_log).mid(bastion_offset))
                                   .count("Accepted publickey for " + user_));
        QCOMPARE(logins, bastion_logins * (error_part.isEmpty() ? 2 : 1));
    }

    // Agent forwarding only when asked for: the remote shell then lists the local agent's key
    // (OpenSSH's ssh-add on the server is the oracle), and without it finds no agent at all.
    void agent_is_forwarded_only_when_asked_data()
    {
        QTest::addColumn<bool>("forward");
        QTest::newRow("asked for") << true;
        QTest::newRow("default: not forwarded") << false;
    }

    void agent_is_forwarded_only_when_asked()
    {
        QFETCH(bool, forward);
        QProcess agent;
        agent.start(QStringLiteral("ssh-agent"), {"-s"});
        QVERIFY2(agent.waitForFinished(WAIT_MS) && agent.exitCode() == 0,
                 "ssh-agent (OpenSSH) is needed");
        const QString script = QString::fromUtf8(agent.readAllStandardOutput());
        const auto value = [&script](const QString &name) {
            return QRegularExpression(name + QStringLiteral("=([^;]+);")).match(script).captured(1);
        };
        const QString socket = value(QStringLiteral("SSH_AUTH_SOCK"));
        const QString pid = value(QStringLiteral("SSH_AGENT_PID"));
        QVERIFY2(!socket.isEmpty() && !pid.isEmpty(), qPrintable(script));
        const auto stop_agent = qScopeGuard([&pid] {
            qunsetenv("SSH_AUTH_SOCK");
            QProcess::execute(QStringLiteral("kill"), {pid});
        });
        QProcess add;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("SSH_AUTH_SOCK"), socket);
        add.setProcessEnvironment(environment);
        add.start(QStringLiteral("ssh-add"), {key_});
        QVERIFY(add.waitForFinished(WAIT_MS));
        QCOMPARE(add.exitCode(), 0);
        QProcess fingerprint;
        // Prints the key length, the fingerprint, the comment and the type, separated by spaces,
        // so section 1 is the fingerprint beginning with SHA256. It identifies the key in the
        // remote listing.
        fingerprint.start(QStringLiteral("ssh-keygen"), {"-lf", key_ + ".pub"});
        QVERIFY(fingerprint.waitForFinished(WAIT_MS));
        const QString key_fingerprint
            = QString::fromUtf8(fingerprint.readAllStandardOutput()).section(u' ', 1, 1);
        QVERIFY(key_fingerprint.startsWith(QLatin1String("SHA256:")));
        // Set in this process as well, since the local agent has to be reachable for the worker to
        // forward it. The guard above unsets it again.
        qputenv("SSH_AUTH_SOCK", socket.toUtf8());

        // Both rows log in with the same password setting, and only forward_agent differs, so a
        // different result on the server is due to that flag.
        Session session(host_, user_, password_, QString());
        session.worker->forward_agent = forward;
        session.start();
        QTRY_VERIFY_WITH_TIMEOUT(session.recorder.output.contains("$"), WAIT_MS);
        session.worker->send_data(
            QStringLiteral("ssh-add -l; echo \"agent-status:$?:${SSH_AUTH_SOCK:-none}\"\r"));
        // In the echoed command "agent-status:" is followed by a dollar sign, so the pattern
        // matches nothing but the evaluated line. $? is the exit status of ssh-add, and the :-none
        // default makes an unset variable visible.
        const QRegularExpression status(QStringLiteral("agent-status:([0-9]+):(\\S+)"));
        QRegularExpressionMatch seen;
        QTRY_VERIFY_WITH_TIMEOUT((seen = status.match(session.recorder.output)).hasMatch(),
                                 WAIT_MS);
        if (forward) {
            // ssh-add -l ends with 0 when it reached an agent and listed at least one key.
            QCOMPARE(seen.captured(1), QStringLiteral("0"));
            QVERIFY(seen.captured(2) != QLatin1String("none"));
            QVERIFY2(session.recorder.output.contains(key_fingerprint),
                     qPrintable(session.recorder.output));
        } else {
            // ssh-add: 2 means no agent could be reached.
            QCOMPARE(seen.captured(1), QStringLiteral("2"));
            // The variable must not be set at all. A forwarded but empty agent would show a socket
            // path here.
            QCOMPARE(seen.captured(2), QStringLiteral("none"));
            // A second check from the key's side: its fingerprint must not appear in the shell's
            // output by any route.
            QVERIFY(!session.recorder.output.contains(key_fingerprint));
        }
        session.worker->send_data(QStringLiteral("exit\r"));
        QVERIFY(session.wait_for(QStringLiteral("disconnected")));
        QVERIFY(session.recorder.connection_error().isEmpty());
    }

    // ServerAliveInterval: an idle session asks the server for an answer each interval (the
    // bytes it sends while idle show it), an answering server keeps it up, and a server that
    // stops answering ends it with a clear error instead of leaving a dead terminal.
    void keep_alive_data()
    {
        // In seconds, as in OpenSSH's option of that name; 0 turns the requests off.
        QTest::addColumn<int>("interval");
        QTest::addColumn<bool>("freeze");
        QTest::newRow("no interval: silent while idle") << 0 << false;
        QTest::newRow("answering server stays up") << 1 << false;
        QTest::newRow("server stops answering") << 1 << true;
    }

    void keep_alive()
    {
        QFETCH(int, interval);
        QFETCH(bool, freeze);
        // Declared before the Session, so it is destroyed after it and goes on forwarding, unless
        // frozen, while the worker shuts down.
        FreezableProxy proxy(host_);
        QVERIFY(proxy.port > 0);
        // For a port other than 22, known_hosts uses the form [host]:port. The proxy's port is
        // known only now, so the entry that init() wrote for the plain host doesn't cover it.
        QFile known(known_hosts());
        QVERIFY(known.open(QIODevice::Append));
        known.write(corvane::test::known_hosts_line(
            QStringLiteral("[%1]:%2").arg(host_).arg(proxy.port), host_key_pub_));
        // Closing flushes the line to disk before the session looks for it.
        known.close();

        Session session(host_, user_, password_, QString());
        session.worker->port = proxy.port;
        session.worker->server_alive_interval = interval;
        session.start();
        QVERIFY(session.wait_for(QStringLiteral("listing")));
        // The session is fully up before the link is frozen or measured, so neither result comes
        // from the login traffic.
        QTRY_VERIFY_WITH_TIMEOUT(session.recorder.output.contains("$"), WAIT_MS);
        if (freeze) {
            proxy.frozen.store(true);
            // The error must come from the worker noticing silence: the sockets stay open, so the
            // network layer reports nothing.
            QTRY_VERIFY_WITH_TIMEOUT(!session.recorder.connection_error().isEmpty(), WAIT_MS);
            QVERIFY2(session.recorder.connection_error().contains("not responding"),
                     qPrintable(session.recorder.connection_error()));
            QVERIFY(session.wait_for(QStringLiteral("disconnected")));
            return;
        }
        const qint64 before_idle = proxy.from_client.load();
        // Long enough for about three intervals of one second, so at least one request falls
        // inside even with some delay.
        QTest::qWait(3500);
        const qint64 sent_while_idle = proxy.from_client.load() - before_idle;
        if (interval > 0)
            QVERIFY(sent_while_idle > 0);
        else
            QCOMPARE(sent_while_idle, qint64(0));
        // The connection still works after the idle time, in both directions through the proxy.
        session.worker->send_data(QStringLiteral("echo alive-$((40+2))\r"));
        QTRY_VERIFY_WITH_TIMEOUT(session.recorder.output.contains("alive-42"), WAIT_MS);
        QVERIFY(session.recorder.connection_error().isEmpty());
    }

    void failed_logins_report_then_disconnect_data()
    {
        QTest::addColumn<QString>("key_file");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("error_part");
        // Text that must not appear in the server's log. It separates a refused credential from
        // one that wasn't sent: the first row may show a failed password attempt, the other rows
        // may not.
        QTest::addColumn<QStringList>("not_in_log");

        const QString encrypted = qEnvironmentVariable("CORVANE_TEST_SSH_KEY_ENCRYPTED");
        const QString password = qEnvironmentVariable("CORVANE_TEST_SSH_PASSWORD");
        QTest::newRow("wrong password") << QString() << QStringLiteral("not-the-password")
                                        << "Access denied" << QStringList{"Accepted"};
        QTest::newRow("missing key file, password not used")
            << QStringLiteral("/nonexistent/id_ed25519") << password << "not found"
            << QStringList{"password for", "publickey for", "Accepted"};
        // An added space makes a different path, and that path doesn't exist. Trimming is for
        // deciding whether the field is blank, not for the path itself.
        QTest::newRow("key path used untrimmed")
            << qEnvironmentVariable("CORVANE_TEST_SSH_KEY") + QStringLiteral(" ") << password
            << "not found" << QStringList{"password for", "publickey for", "Accepted"};
        // A key that can't be opened ends the attempt. Falling back to the password would send a
        // credential the user didn't choose.
        QTest::newRow("key needing a passphrase, password not used")
            << encrypted << password << "passphrase"
            << QStringList{"password for", "publickey for", "Accepted"};
        QTest::newRow("no credential at all")
            << QString() << QString() << "Access denied"
            << QStringList{"password for", "publickey for", "Accepted"};
    }

    void failed_logins_report_then_disconnect()
    {
        QFETCH(QString, key_file);
        QFETCH(QString, password);
        QFETCH(QString, error_part);
        QFETCH(QStringList, not_in_log);

        const qint64 offset = log_size();
        Session session(host_, user_, password, key_file);
        session.start();
        QVERIFY(session.wait_for(QStringLiteral("disconnected")));
        const QStringList &events = session.recorder.events;
        // Exactly the error followed by the end: no output, no listing and no second error.
        QCOMPARE(events.size(), 2);
        QVERIFY2(events[0].startsWith("connection_error:") && events[0].contains(error_part),
                 qPrintable(events.join(u'|')));
        QCOMPARE(events[1], QStringLiteral("disconnected"));
        const QString log = log_of_finished_connection(offset);
        for (const QString &text : not_in_log)
            QVERIFY2(!log.contains(text), qPrintable(log));
    }

    void new_host_refused_writes_nothing()
    {
        // Removes what init() wrote, so the host is unknown and the file's absence afterwards
        // means that nothing was written.
        QFile::remove(known_hosts());
        answer_ = false;
        auto session = connected_session();
        QVERIFY(session->wait_for(QStringLiteral("disconnected")));
        QCOMPARE(questions_, QStringList{host_});
        QVERIFY(session->recorder.connection_error().contains("not accepted"));
        QCOMPARE(session->recorder.events.size(), 2);
        // Even an empty file would fail this, so a refusal must not create the file in advance.
        QVERIFY(!QFile::exists(known_hosts()));
    }

    void question_names_key_type_and_fingerprint()
    {
        QFile::remove(known_hosts());
        // Filled by the handler and read only after "disconnected" has been recorded. Being
        // declared before the session, it also outlives the session's thread.
        HostKeyDetails asked;
        set_host_key_question([&](const HostKeyDetails &details) {
            asked = details;
            return false;
        });
        auto session = connected_session();
        QVERIFY(session->wait_for(QStringLiteral("disconnected")));
        QProcess keygen;
        // OpenSSH computes the expected fingerprint from the server's public key file, so the two
        // values have independent sources.
        keygen.start(QStringLiteral("ssh-keygen"), {"-lf", host_key_pub_});
        QVERIFY(keygen.waitForFinished());
        const QString expected
            = QString::fromUtf8(keygen.readAllStandardOutput()).section(u' ', 1, 1);
        QCOMPARE(asked.host, host_);
        QCOMPARE(asked.port, 22);
        QCOMPARE(asked.key_type, QStringLiteral("ssh-ed25519"));
        QCOMPARE(asked.fingerprint, expected);
    }

    void accepted_host_is_remembered_in_openssh_format()
    {
        // With the file gone and the answer set to Yes, the first connection has to ask and then
        // write the entry; the block around each session ends it before the next step.
        QFile::remove(known_hosts());
        answer_ = true;
        {
            auto session = connected_session();
            QVERIFY(session->wait_for(QStringLiteral("listing")));
        }
        QCOMPARE(questions_.size(), 1);
        {
            auto session = connected_session();
            QVERIFY(session->wait_for(QStringLiteral("listing")));
        }
        // A count still at 1 means the second connection found the entry written by the first.
        QCOMPARE(questions_.size(), 1); // not asked again

        // OpenSSH finds the entry we wrote and connects with it in strict mode.
        QProcess find;
        // With -F ssh-keygen searches the file for the host and ends with 0 only when it finds an
        // entry.
        find.start(QStringLiteral("ssh-keygen"), {"-F", host_, "-f", known_hosts()});
        QVERIFY(find.waitForFinished());
        QCOMPARE(find.exitCode(), 0);
        QProcess ssh;
        // Both configuration and global host keys are shut out with /dev/null, so strict checking
        // can succeed only through the entry in the test's file. BatchMode turns any prompt into a
        // failure.
        ssh.start(QStringLiteral("ssh"),
                  {"-F", "/dev/null", "-o", "UserKnownHostsFile=" + known_hosts(), "-o",
                   "GlobalKnownHostsFile=/dev/null", "-o", "StrictHostKeyChecking=yes", "-o",
                   "BatchMode=yes", "-o", "IdentitiesOnly=yes", "-i", key_, user_ + u'@' + host_,
                   "echo strict-ok"});
        QVERIFY(ssh.waitForFinished(WAIT_MS));
        QVERIFY2(ssh.exitCode() == 0, ssh.readAllStandardError().constData());
        QCOMPARE(ssh.readAllStandardOutput().trimmed(), QByteArray("strict-ok"));
    }

    void hashed_entry_from_ssh_keyscan_is_known()
    {
        QProcess scan;
        // With -H the host name is written as a salted hash, so the entry can be found by hashing
        // the name again with the stored salt, not by comparing text.
        scan.start(QStringLiteral("ssh-keyscan"), {"-H", "-t", "ed25519", host_});
        QVERIFY(scan.waitForFinished(WAIT_MS));
        const QByteArray entries = scan.readAllStandardOutput();
        // Makes sure that the scan returned hashed lines; an empty or plain result would leave the
        // case untested.
        QVERIFY(entries.startsWith("|1|"));
        // Replaces the file, including the plain entry from init(), which would otherwise make the
        // host known without the hashed line.
        QVERIFY(write_file(known_hosts(), entries));
        auto session = connected_session();
        QVERIFY(session->wait_for(QStringLiteral("listing")));
        QVERIFY(questions_.isEmpty());
    }

    void changed_host_key_is_refused_before_any_credential()
    {
        // Another key recorded for the host: a man in the middle would look like this.
        QTemporaryDir keys;
        QProcess keygen;
        // An empty -N gives a key without a passphrase, so ssh-keygen doesn't prompt.
        keygen.start(QStringLiteral("ssh-keygen"),
                     {"-q", "-t", "ed25519", "-N", "", "-f", keys.path() + "/other"});
        QVERIFY(keygen.waitForFinished());
        // A .pub file holds type, key and comment separated by spaces. The first two with the host
        // in front form a known_hosts line of the same key type as the server's but with another
        // key.
        const QList<QByteArray> other = read_file(keys.path() + "/other.pub").split(' ');
        const QByteArray recorded = host_.toUtf8() + ' ' + other[0] + ' ' + other[1] + '\n';
        QVERIFY(write_file(known_hosts(), recorded));

        const qint64 offset = log_size();
        auto session = connected_session();
        QVERIFY(session->wait_for(QStringLiteral("disconnected")));
        QVERIFY(session->recorder.connection_error().contains("differs"));
        QCOMPARE(session->recorder.events.size(), 2);
        QVERIFY(questions_.isEmpty());
        // The recorded key stays as it was: a changed key is refused without a question and
        // without being replaced.
        QCOMPARE(read_file(known_hosts()), recorded);
        const QString log = log_of_finished_connection(offset);
        // Shows that the log did capture this connection, so the absences checked next mean
        // something.
        QVERIFY2(log.contains("Connection from"), qPrintable(log));
        // sshd's lines for accepted and failed logins both contain " for " and the user name, so
        // its absence shows that no credential got as far as the server's check.
        QVERIFY2(!log.contains(" for " + user_) && !log.contains("Accepted"), qPrintable(log));
    }

    void exit_ends_the_session_with_disconnected_only()
    {
        auto session = connected_session();
        QVERIFY(session->wait_for(QStringLiteral("listing")));
        QTRY_VERIFY_WITH_TIMEOUT(session->recorder.output.contains("$"), WAIT_MS);
        session->worker->send_data(QStringLiteral("exit\r"));
        QVERIFY(session->wait_for(QStringLiteral("disconnected")));
        // Leaves time for a second "disconnected" or a late error to arrive before the counts are
        // taken.
        QTest::qWait(200);
        QCOMPARE(session->recorder.disconnects, 1);
        QVERIFY(session->recorder.connection_error().isEmpty());
        QVERIFY(session->recorder.sftp_errors.isEmpty());

        // After the end: keystrokes vanish, SFTP operations fail with a text.
        session->worker->send_data(QStringLiteral("echo gone\r"));
        session->worker->list_remote_dir(QStringLiteral("."));
        // The earlier events hold no SFTP error, as checked above, so the one found here belongs
        // to this request.
        QVERIFY(session->wait_for(QStringLiteral("sftp_error:")));
        QVERIFY(!session->recorder.sftp_errors.first().isEmpty());
    }

    void shell_runs_on_an_xterm_pty_of_80_by_24_with_keep_alive()
    {
        auto session = connected_session();
        QTRY_VERIFY_WITH_TIMEOUT(session->recorder.output.contains("$"), WAIT_MS);
        session->worker->send_data(QStringLiteral("echo \"[$TERM] [$(stty size)]\"\r"));
        // stty prints rows before columns, hence 24 80 for a terminal of 80 by 24. The echoed
        // command shows the unexpanded variables and can't match.
        QTRY_VERIFY_WITH_TIMEOUT(session->recorder.output.contains("[xterm] [24 80]"), WAIT_MS);

        // The only connection to port 22 left open is ours; its socket keeps the link alive.
        QProcess ss;
        // Filters to established TCP connections towards port 22. The -o option adds the timer
        // column, where "keepalive" appears only if the socket option is on.
        ss.start(QStringLiteral("ss"), {"-tnoH", "state", "established", "dport", "=", ":22"});
        QVERIFY(ss.waitForFinished(WAIT_MS));
        const QString sockets = QString::fromUtf8(ss.readAllStandardOutput());
        QVERIFY2(sockets.contains("keepalive"), qPrintable(sockets));
    }

    // SFTP downloads keep many small read requests in flight: each must leave at once, not
    // wait for the previous segment's acknowledgement (Nagle), or downloads crawl.
    void connection_sends_small_requests_at_once()
    {
        auto session = connected_session();
        QTRY_VERIFY_WITH_TIMEOUT(session->recorder.output.contains("$"), WAIT_MS);
        int sockets_to_22 = 0;
        bool all_without_delay = true;
        // Looks at the test's own descriptors, because the socket belongs to the SSH library and
        // isn't reachable through the worker. QDir::System is needed to list the links to sockets,
        // which don't point at existing files.
        for (const QFileInfo &entry : QDir("/proc/self/fd").entryInfoList(QDir::System)) {
            const int fd = entry.fileName().toInt();
            sockaddr_in peer{};
            socklen_t size = sizeof peer;
            // getpeername() fails for files, pipes and unconnected sockets, which drops them; what
            // remains is narrowed to IPv4 peers at port 22.
            if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &size) != 0
                || peer.sin_family != AF_INET || ntohs(peer.sin_port) != 22)
                continue;
            int no_delay = 0;
            socklen_t option_size = sizeof no_delay;
            QCOMPARE(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, &option_size), 0);
            ++sockets_to_22;
            all_without_delay = all_without_delay && no_delay != 0;
        }
        // Without this, a scan that found no connection would pass, since all_without_delay starts
        // as true.
        QVERIFY(sockets_to_22 > 0);
        QVERIFY(all_without_delay);
    }

    // A connected session with nothing to say sleeps until the server or the user does
    // something: its thread does not wake up at all, and still answers a key at once.
    void idle_session_thread_sleeps()
    {
        auto session = connected_session();
        QVERIFY(session->wait_for(QStringLiteral("listing")));
        QTRY_VERIFY_WITH_TIMEOUT(session->recorder.output.contains("$"), WAIT_MS);
        // The prompt is in; let the last of its packets be read.
        QTest::qWait(300);
        // The counter grows each time the thread blocks of its own accord, so a loop that polls
        // with a timeout would raise it at every round.
        const qint64 before = voluntary_switches(session->thread_id.load());
        // Two failed readings would both be -1 and compare equal, so the first must be a real
        // count.
        QVERIFY(before >= 0);
        QTest::qWait(1000);
        // Equality is exact: one wake-up within the second is enough to fail.
        QCOMPARE(voluntary_switches(session->thread_id.load()), before);
        // Shows that the thread was sleeping rather than stuck, as it still takes a key and
        // returns the output.
        session->worker->send_data(QStringLiteral("echo awake-$((2+3))\r"));
        QTRY_VERIFY_WITH_TIMEOUT(session->recorder.output.contains("awake-5"), WAIT_MS);
    }

    void stop_while_connecting_finishes_set_up_without_output()
    {
        auto session = connected_session();
        // Called right after the thread was started, while the login can hardly have finished. The
        // expected result is a completed set-up with its one listing, followed by the end instead
        // of the shell loop.
        session->worker->stop();
        QVERIFY(session->wait_for(QStringLiteral("disconnected")));
        QTest::qWait(100);
        // No shell output may arrive once stop() was requested, not even the prompt.
        QCOMPARE(session->recorder.count("data"), 0);
        QVERIFY(session->recorder.connection_error().isEmpty());
        QCOMPARE(session->recorder.count("listing"), 1); // the set-up ran to its end
        QCOMPARE(session->recorder.disconnects, 1);
    }

    void stop_while_running_ends_the_loop()
    {
        auto session = connected_session();
        QTRY_VERIFY_WITH_TIMEOUT(session->recorder.output.contains("$"), WAIT_MS);
        session->worker->stop();
        QVERIFY(session->wait_for(QStringLiteral("disconnected")));
        // Stopping on request is a normal end, so only "disconnected" is reported.
        QVERIFY(session->recorder.connection_error().isEmpty());
    }

    void unreachable_host_reports_connection_error()
    {
        // Nothing listens on this loopback address's port 22.
        Session session(QStringLiteral("127.0.0.9"), user_, password_, QString());
        session.start();
        QVERIFY(session.wait_for(QStringLiteral("disconnected")));
        // The refusal gives the same pair as a failed login: the error, then the end.
        QCOMPARE(session.recorder.events.size(), 2);
        QVERIFY(!session.recorder.connection_error().isEmpty());
    }

    void silent_address_gives_up_after_the_connect_time_limit()
    {
        // A listener whose backlog is full drops further handshakes, like a host that does
        // not answer.
        sockaddr_in address{};
        const int listener = listen_on_port_22(0x7f000003, 0, address); // 127.0.0.3
        QVERIFY2(listener >= 0, "cannot listen on 127.0.0.3:22");
        std::vector<int> fillers;
        // Three connection attempts are more than a queue of length 0 holds, so the worker's own
        // attempt finds it full. The sockets are non-blocking because those that aren't admitted
        // would otherwise block here in connect().
        for (int i = 0; i < 3; ++i) {
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof address);
            fillers.push_back(filler);
        }
        // Gives the kernel time to settle the filler handshakes before the worker tries.
        QTest::qWait(200);

        QElapsedTimer timer;
        timer.start();
        Session session(QStringLiteral("127.0.0.3"), user_, password_, QString());
        session.start();
        // Uses 60 seconds instead of WAIT_MS, so that a slow end shows up as a measured time.
        QTRY_VERIFY_WITH_TIMEOUT(session.recorder.disconnects == 1, 60000);
        const qint64 waited = timer.elapsed();
        // Closed before the checks, since a failing check returns and would leave the sockets open
        // for the rest of the run.
        for (int filler : fillers)
            ::close(filler);
        ::close(listener);
        QCOMPARE(session.recorder.events.size(), 2);
        QVERIFY(!session.recorder.connection_error().isEmpty());
        QVERIFY2(waited >= 9000, qPrintable(QString::number(waited))); // did not give up early
    }

    void file_entry_reads_only_reported_fields_data()
    {
        QTest::addColumn<quint32>("flags");
        QTest::addColumn<quint32>("permissions");
        QTest::addColumn<QString>("record");
        // The flags say which fields the server really sent; in each row only flagged fields may
        // reach the record.
        const quint32 all
            = SSH_FILEXFER_ATTR_SIZE | SSH_FILEXFER_ATTR_PERMISSIONS | SSH_FILEXFER_ATTR_ACMODTIME;
        QTest::newRow("everything reported")
            << all << quint32(S_IFREG | 0644)
            << R"({"name":"f","is_dir":false,"size":1234,"mtime":1700000000})";
        QTest::newRow("a folder") << all << quint32(S_IFDIR | 0755)
                                  << R"({"name":"f","is_dir":true,"size":1234,"mtime":1700000000})";
        QTest::newRow("size not reported")
            << quint32(SSH_FILEXFER_ATTR_PERMISSIONS | SSH_FILEXFER_ATTR_ACMODTIME)
            << quint32(S_IFREG | 0644)
            << R"({"name":"f","is_dir":false,"size":null,"mtime":1700000000})";
        // The mode given here says folder, but without the permissions flag it must be ignored:
        // is_dir is false and the unreported size and time become null, not 0.
        QTest::newRow("nothing reported")
            << quint32(0) << quint32(S_IFDIR | 0755)
            << R"({"name":"f","is_dir":false,"size":null,"mtime":null})";
    }
    void file_entry_reads_only_reported_fields()
    {
        QFETCH(quint32, flags);
        QFETCH(quint32, permissions);
        QFETCH(QString, record);
        // What libssh hands over for one entry: fields the server left out stay zero.
        char name[] = "f";
        // Zero-initialised, so the fields not set below hold the zeros that have to be told apart
        // from real values by the flags.
        sftp_attributes_struct attributes{};
        attributes.name = name;
        attributes.flags = flags;
        attributes.permissions = permissions;
        attributes.size = (flags & SSH_FILEXFER_ATTR_SIZE) ? 1234 : 0;
        attributes.mtime = (flags & SSH_FILEXFER_ATTR_ACMODTIME) ? 1700000000 : 0;
        // Compares the dumped text instead of parsed values, so the order of the keys and null
        // versus 0 are checked too.
        QCOMPARE(QString::fromStdString(SSHWorker::file_entry(attributes).dump()), record);
    }

    void exit_status_ends_the_session_while_a_job_holds_the_terminal()
    {
        auto session = connected_session();
        QTRY_VERIFY_WITH_TIMEOUT(session->recorder.output.contains("$"), WAIT_MS);
        // The background job keeps the terminal open: the stream would end only with it.
        session->worker->send_data(
            QStringLiteral("sleep 3600 & echo $! > %1/job; exit\r").arg(scratch_));
        // Kept in a variable, so the background job is killed before the check can return. It
        // would otherwise stay on the server for up to an hour.
        const bool ended = session->wait_for(QStringLiteral("disconnected"));
        remote(QStringLiteral("kill $(cat %1/job)").arg(scratch_));
        QVERIFY(ended);
        QVERIFY(session->recorder.connection_error().isEmpty());
        QCOMPARE(session->recorder.disconnects, 1);
    }

    void incomplete_character_at_the_end_is_shown_as_replacement()
    {
        auto session = connected_session();
        QTRY_VERIFY_WITH_TIMEOUT(session->recorder.output.contains("$"), WAIT_MS);
        // The shell is replaced by a program whose last output is half a character (E2 82 of
        // the euro sign); the session ends with it.
        session->worker->send_data(QStringLiteral("exec printf 'euro\\342\\202'\r"));
        QVERIFY(session->wait_for(QStringLiteral("disconnected")));
        const QString &output = session->recorder.output;
        QVERIFY2(output.contains(QStringLiteral("euro") + QChar(0xfffd)), qPrintable(output));
        QVERIFY(output.endsWith(QChar(0xfffd)));
        // The cut character is one maximal subpart: one replacement, not one per byte.
        QVERIFY2(!output.endsWith(QString(2, QChar(0xfffd))), qPrintable(output));
        // The leftover bytes are turned into text before the end is announced, so a listener that
        // stops at "disconnected" doesn't lose them.
        QVERIFY(session->recorder.index_of("data") < session->recorder.index_of("disconnected"));
    }

    void connection_failures_name_what_failed_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("error_part");
        // HOST is replaced by the test server's address in both columns. The colon and number stay
        // part of the name, so the failure must be a name lookup and not a connection to port
        // 2222.
        QTest::newRow("port typed into the host") << "HOST:2222"
                                                  << "Cannot resolve host name \"HOST:2222\"";
        QTest::newRow("unknown name") << "no-such-host.invalid"
                                      << "Cannot resolve host name \"no-such-host.invalid\"";
        QTest::newRow("nothing listens") << "127.0.0.9"
                                         << "Connection to 127.0.0.9 port 22 refused";
    }
    void connection_failures_name_what_failed()
    {
        QFETCH(QString, host);
        QFETCH(QString, error_part);
        // The fetched strings are local copies, so replacing inside them leaves the data table as
        // it is.
        host.replace("HOST", host_);
        error_part.replace("HOST", host_);
        Session session(host, user_, password_, QString());
        session.start();
        QVERIFY(session.wait_for(QStringLiteral("disconnected")));
        QCOMPARE(session.recorder.events.size(), 2);
        const QString error = session.recorder.connection_error();
        QVERIFY2(error.contains(error_part), qPrintable(error));
        // The library's generic text would tell the user nothing about the cause.
        QVERIFY2(!error.contains("Unknown SSH error"), qPrintable(error));
    }

    void keys_and_later_steps_do_not_wait_for_the_set_up()
    {
        // A server that takes the TCP connection and then says nothing: the set-up waits for
        // its greeting, beyond the 10 seconds that only the TCP connection has.
        sockaddr_in address{};
        const int listener = listen_on_port_22(0x7f000005, 1, address); // 127.0.0.5
        QVERIFY2(listener >= 0, "cannot listen on 127.0.0.5:22");
        Session session(QStringLiteral("127.0.0.5"), user_, password_, QString());
        std::atomic<bool> ended{false};
        // A direct connection runs the lambda on the emitting thread. Through the recorder the end
        // would become visible only once this thread processes events, and the two readings of
        // ended below would come too late.
        connect(
            session.worker.get(), &SSHWorker::disconnected, &session.recorder,
            [&] { ended = true; }, Qt::DirectConnection);
        session.start();
        pollfd waiting{listener, POLLIN, 0};
        // Waits for the worker's connection with a limit, so a worker that doesn't connect fails
        // the test instead of blocking it in accept().
        QVERIFY(::poll(&waiting, 1, WAIT_MS) == 1);
        const int connection = ::accept(listener, nullptr, nullptr);
        QVERIFY(connection >= 0);
        // The client's greeting shows the session thread inside the handshake.
        QByteArray greeting;
        char c = 0;
        // Reads one byte at a time so that it stops right after the newline. The loop also ends
        // when the client closes, and the prefix check then fails.
        while (!greeting.endsWith('\n') && ::read(connection, &c, 1) == 1)
            greeting += c;
        QVERIFY2(greeting.startsWith("SSH-2.0-"), greeting.constData());

        // Called on the test thread during the handshake. If send_data() waited for the set-up, it
        // would return only after the session had ended, and the next line would record that.
        session.worker->send_data(QStringLiteral("typed while connecting\r"));
        const bool returned_during_set_up = !ended.load();
        // Eleven seconds are just past the ten-second limit for the TCP connection, so a worker
        // that applied that limit to the handshake as well would have ended by now.
        QTest::qWait(11000);
        const bool waited_past_ten_seconds = !ended.load();
        ::close(connection);
        ::close(listener);
        // Closing the connection above is what ends the handshake. The recorded flags are checked
        // only afterwards, with the session already over.
        QVERIFY(session.wait_for(QStringLiteral("disconnected")));
        QVERIFY(returned_during_set_up);
        QVERIFY(waited_past_ten_seconds);
        const QString error = session.recorder.connection_error();
        QVERIFY2(error.startsWith("SSH handshake failed"), qPrintable(error));
        QCOMPARE(session.recorder.count("data"), 0); // the key went nowhere
    }

    void multi_block_transfers_keep_random_content_data()
    {
        QTest::addColumn<qint64>("size");
        // Several upload blocks and download requests, with a ragged end.
        QTest::newRow("a few blocks")
            << qint64(SSHWorker::UPLOAD_BLOCK * 5 + SSHWorker::TRANSFER_BLOCK * 3 + 4321);
        // Many rounds of requests in flight, as a large file has.
        QTest::newRow("tens of megabytes")
            << qint64(20) * 1024 * 1024 + SSHWorker::TRANSFER_BLOCK * 3 + 4321;
    }

    void multi_block_transfers_keep_random_content()
    {
        QFETCH(qint64, size);
        QByteArray content(size, Qt::Uninitialized);
        // One word more than size / 4, because the size needn't be a multiple of 4: 10 bytes need
        // 10 / 4 + 1 = 3 words, which gives 12 bytes to copy from. Random content makes swapped,
        // repeated or lost blocks change the hash.
        std::vector<quint32> words(size_t(content.size() / 4 + 1));
        QRandomGenerator::global()->fillRange(words.data(), qsizetype(words.size()));
        std::memcpy(content.data(), words.data(), size_t(content.size()));
        QTemporaryDir local;
        QVERIFY(write_file(local.path() + "/random.bin", content));
        auto session = connected_session();
        QVERIFY(session->wait_for(QStringLiteral("listing")));
        SSHWorker *worker = session->worker.get();
        const QString remote_path = remote_home_ + u'/' + scratch_ + "/random.bin";
        // Called straight from the test thread. This test needs nothing else to happen meanwhile,
        // unlike those that pass the call to operation().
        worker->upload_file(local.path() + "/random.bin", remote_path);
        QVERIFY(session->wait_for(QStringLiteral("upload_complete:")));
        // The server's own view of the bytes.
        const QString sum = remote(QStringLiteral("sha256sum %1/random.bin").arg(scratch_));
        // sha256sum prints the hash, then the file name, so the first field is compared with the
        // hash of the local content. This checks the upload alone, before the download could hide
        // a matching error.
        QCOMPARE(sum.section(u' ', 0, 0).toLatin1(),
                 QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());

        worker->download_file(remote_path, local.path() + "/back.bin");
        QVERIFY(session->wait_for(QStringLiteral("download_complete:")));
        const QByteArray back = read_file(local.path() + "/back.bin");
        QCOMPARE(back.size(), content.size());
        // Compared as a plain bool, so a failure doesn't print megabytes of content; the size was
        // compared separately for a readable message.
        QVERIFY(back == content);
        QVERIFY(session->recorder.sftp_errors.isEmpty());
    }

    void first_listing_is_the_home_directory_in_order()
    {
        // Names are chosen to show the sort order: both cases, an underscore, a hidden file, and a
        // link to a folder. The file "five" gets exactly five bytes.
        remote(QStringLiteral("cd %1 && mkdir zdir Adir && touch b B a _x .hidden && ln -s zdir "
                              "link && printf 12345 > five")
                   .arg(scratch_));
        auto session = connected_session();
        QVERIFY(session->wait_for(QStringLiteral("listing")));
        const Json &first = session->recorder.listings.front();
        QCOMPARE(QString::fromStdString(first[0]["cwd"].get<std::string>()), remote_home_);

        session->worker->list_remote_dir(scratch_);
        QTRY_COMPARE_WITH_TIMEOUT(session->recorder.listings.size(), size_t(2), WAIT_MS);
        const Json &listing = session->recorder.listings.back();
        // The first element has "cwd" and nothing else, so a reader can tell it from an entry.
        QCOMPARE(listing[0].size(), size_t(1));
        QCOMPARE(QString::fromStdString(listing[0]["cwd"].get<std::string>()),
                 remote_home_ + u'/' + scratch_);
        QStringList names;
        // Starts at 1 to skip the "cwd" object. Folders get a slash in this test's text, so the
        // comparison below covers is_dir as well. The expected order has folders first, then the
        // rest by character code: the dot, B, the underscore, then small letters.
        for (std::size_t i = 1; i < listing.size(); ++i)
            names << QString::fromStdString(listing[i]["name"].get<std::string>())
                         + (listing[i]["is_dir"].get<bool>() ? "/" : "");
        // A symbolic link is judged by the mode the listing reports for the link itself.
        QCOMPARE(names,
                 (QStringList{"Adir/", "zdir/", ".hidden", "B", "_x", "a", "b", "five", "link"}));
        // Index 8 because of the "cwd" object at 0: the expected list has "five" at position 7,
        // counted from 0.
        const Json &five = listing[8];
        QCOMPARE(five["size"].get<qint64>(), 5);
        QVERIFY(five["mtime"].get<qint64>() > 1600000000);
        // The dumped object starts with a brace and a quote, so "name" at position 2 means that it
        // is the first key.
        QCOMPARE(QString::fromStdString(five.dump()).indexOf("name"), 2); // key order kept
    }

    void navigation_data()
    {
        QTest::addColumn<QStringList>("paths");
        // The folder after the last step. Placeholders are used because the scratch name changes
        // for each test and the home is known only at run time.
        QTest::addColumn<QString>("expected_cwd"); // "~" is the remote home
        QTest::newRow("into a folder") << QStringList{"SCRATCH"} << "~/SCRATCH";
        QTest::newRow("up with ..") << QStringList{"SCRATCH", ".."} << "~";
        QTest::newRow("relative twice") << QStringList{"SCRATCH", "sub"} << "~/SCRATCH/sub";
        QTest::newRow("absolute root") << QStringList{"/"} << "/";
        QTest::newRow(".. at root stays") << QStringList{"/", ".."} << "/";
        // A path that can't be opened gives another listing of the current folder, not an error;
        // the test also checks that no SFTP error was recorded.
        QTest::newRow("missing path keeps folder")
            << QStringList{"SCRATCH", "no-such-dir"} << "~/SCRATCH";
        QTest::newRow("a file is no folder") << QStringList{"SCRATCH", "plain"} << "~/SCRATCH";
        QTest::newRow("dot lists again") << QStringList{"SCRATCH", "."} << "~/SCRATCH";
    }

    void navigation()
    {
        QFETCH(QStringList, paths);
        QFETCH(QString, expected_cwd);
        remote(QStringLiteral("mkdir %1/sub && touch %1/plain").arg(scratch_));
        auto session = connected_session();
        QVERIFY(session->wait_for(QStringLiteral("listing")));
        for (const QString &path : paths) {
            // Each step must bring exactly one more listing before the next begins, since relative
            // paths depend on the folder reached so far.
            const size_t before = session->recorder.listings.size();
            session->worker->list_remote_dir(QString(path).replace("SCRATCH", scratch_));
            QTRY_COMPARE_WITH_TIMEOUT(session->recorder.listings.size(), before + 1, WAIT_MS);
        }
        QVERIFY(session->recorder.sftp_errors.isEmpty());
        const Json &listing = session->recorder.listings.back();
        const QString cwd = QString::fromStdString(listing[0]["cwd"].get<std::string>());
        QCOMPARE(cwd,
                 QString(expected_cwd).replace("SCRATCH", scratch_).replace("~", remote_home_));
        for (std::size_t i = 1; i < listing.size(); ++i) {
            const std::string name = listing[i]["name"].get<std::string>();
            // The dot entries that a server reports for a folder must be filtered out by the
            // worker.
            QVERIFY(name != "." && name != "..");
        }
    }

    void file_operations_report_success_and_refresh()
    {
        QTemporaryDir local;
        const QString source = local.path() + "/upload me.txt";
        QVERIFY(write_file(source, "hello over sftp\n"));
        const QString dir = remote_home_ + u'/' + scratch_;
        auto session = connected_session();
        QVERIFY(session->wait_for(QStringLiteral("listing")));
        SSHWorker *worker = session->worker.get();
        Recorder &recorder = session->recorder;
        // Makes the scratch folder the working directory. The refreshed listings after each
        // operation show this folder, and the relative upload at the end lands in it.
        worker->list_remote_dir(dir);
        QTRY_COMPARE_WITH_TIMEOUT(recorder.listings.size(), size_t(2), WAIT_MS);

        // Reads the latest listing on every call, so it can be used after each operation below.
        auto names_in_last_listing = [&] {
            QStringList names;
            const Json &listing = recorder.listings.back();
            for (std::size_t i = 1; i < listing.size(); ++i)
                names << QString::fromStdString(listing[i]["name"].get<std::string>());
            return names;
        };

        worker->upload_file(source, dir + "/copy.txt");
        // Listings serve as a step counter: 1 for the home, 2 for the scratch folder, and one more
        // for each upload, rename or delete. Waiting for the exact number ties each check to its
        // own operation.
        QTRY_COMPARE_WITH_TIMEOUT(recorder.listings.size(), size_t(3), WAIT_MS);
        // The last two events show the order: the success message first, then the refreshed
        // listing. The message has the local file's name without its folder.
        QCOMPARE(recorder.events.mid(recorder.events.size() - 2),
                 (QStringList{"upload_complete:Uploaded upload me.txt", "listing"}));
        QCOMPARE(names_in_last_listing(), QStringList{"copy.txt"});
        // Read back over a separate route, so the content is confirmed by the server and not by
        // the worker.
        QCOMPARE(remote(QStringLiteral("cat %1/copy.txt").arg(scratch_)), "hello over sftp\n");

        const QString target = local.path() + "/downloaded.txt";
        worker->download_file(dir + "/copy.txt", target);
        QVERIFY(session->wait_for(QStringLiteral("download_complete:")));
        QCOMPARE(recorder.events.last(), QStringLiteral("download_complete:Downloaded copy.txt"));
        QCOMPARE(read_file(target), QByteArray("hello over sftp\n"));
        QCOMPARE(recorder.listings.size(), size_t(3)); // no listing after a download

        worker->rename_remote(dir + "/copy.txt", dir + "/renamed.txt");
        QTRY_COMPARE_WITH_TIMEOUT(recorder.listings.size(), size_t(4), WAIT_MS);
        QCOMPARE(names_in_last_listing(), QStringList{"renamed.txt"});

        // The flag tells whether the path is a folder: false for this file, true for the empty
        // folder further down.
        worker->delete_remote(dir + "/renamed.txt", false);
        QTRY_COMPARE_WITH_TIMEOUT(recorder.listings.size(), size_t(5), WAIT_MS);
        QCOMPARE(names_in_last_listing(), QStringList{});

        // Created behind the worker's back, so it causes no listing and the count is still 5 when
        // the delete starts.
        remote(QStringLiteral("mkdir %1/empty").arg(scratch_));
        worker->delete_remote(dir + "/empty", true);
        QTRY_COMPARE_WITH_TIMEOUT(recorder.listings.size(), size_t(6), WAIT_MS);
        QCOMPARE(names_in_last_listing(), QStringList{});

        // Relative paths are taken in the working directory.
        worker->upload_file(source, QStringLiteral("relative.txt"));
        QTRY_COMPARE_WITH_TIMEOUT(recorder.listings.size(), size_t(7), WAIT_MS);
        QCOMPARE(names_in_last_listing(), QStringList{"relative.txt"});
        QVERIFY(recorder.sftp_errors.isEmpty());
    }

    void file_operations_report_failures_data()
    {
        // A word for the if chain in the test, which calls the matching worker method.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("upload to missing folder") << "upload"
                                                  << "Upload failed: ";
        QTest::newRow("upload of missing local file") << "upload-missing-local"
                                                      << "Upload failed: ";
        QTest::newRow("download of missing file") << "download"
                                                  << "Download failed: ";
        // The source can't be read as a file while the target already exists, so this also checks
        // that the target isn't replaced by an empty or partial file.
        QTest::newRow("download of a folder over a file") << "download-folder"
                                                          << "Download failed: ";
        QTest::newRow("download into missing folder") << "download-bad-target"
                                                      << "Download failed: ";
        QTest::newRow("delete of non-empty folder") << "delete-dir"
                                                    << "Delete failed: ";
        QTest::newRow("delete of missing file") << "delete"
                                                << "Delete failed: ";
        QTest::newRow("rename of missing file") << "rename"
                                                << "Rename failed: ";
    }

    void file_operations_report_failures()
    {
        QFETCH(QString, operation);
        QFETCH(QString, prefix);
        QTemporaryDir local;
        // Serves as upload source and as download target; its content is compared at the end of
        // every row.
        const QString existing = local.path() + "/existing.txt";
        QVERIFY(write_file(existing, "keep me"));
        remote(QStringLiteral("mkdir %1/full && touch %1/full/f").arg(scratch_));
        const QString dir = remote_home_ + u'/' + scratch_;

        auto session = connected_session();
        QVERIFY(session->wait_for(QStringLiteral("listing")));
        SSHWorker *worker = session->worker.get();
        if (operation == "upload")
            worker->upload_file(existing, dir + "/no-such-dir/x");
        else if (operation == "upload-missing-local")
            worker->upload_file(local.path() + "/absent", dir + "/x");
        else if (operation == "download")
            worker->download_file(dir + "/absent", existing);
        else if (operation == "download-folder")
            worker->download_file(dir + "/full", existing);
        else if (operation == "download-bad-target")
            worker->download_file(dir + "/full/f", local.path() + "/no-such-dir/f");
        else if (operation == "delete-dir")
            worker->delete_remote(dir + "/full", true);
        else if (operation == "delete")
            worker->delete_remote(dir + "/absent", false);
        else if (operation == "rename")
            worker->rename_remote(dir + "/absent", dir + "/other");
        QVERIFY(session->wait_for(QStringLiteral("sftp_error:")));
        const QString error = session->recorder.sftp_errors.first();
        // The longer size means that a reason follows the prefix.
        QVERIFY2(error.startsWith(prefix) && error.size() > prefix.size(), qPrintable(error));
        // Leaves time for a wrongly sent refresh to arrive; the single listing expected is the one
        // from the login.
        QTest::qWait(100);
        QCOMPARE(session->recorder.listings.size(), size_t(1)); // no listing after a failure
        QCOMPARE(read_file(existing), QByteArray("keep me"));
        // Hidden files are listed too, so a leftover temporary with a dot in front would be
        // noticed.
        QCOMPARE(QDir(local.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"existing.txt"}); // no temporary left behind
    }

    void failed_download_leaves_the_target_untouched()
    {
        // The connection ends in the middle of the download: the old file must survive.
        QTemporaryDir local;
        const QString target = local.path() + "/big.bin";
        QVERIFY(write_file(target, "previous content"));
        // 256 million bytes take long enough that the exit typed below falls in the middle of the
        // transfer.
        remote(QStringLiteral("head -c 256000000 /dev/zero > %1/big.bin").arg(scratch_));
        auto session = connected_session();
        QVERIFY(session->wait_for(QStringLiteral("listing")));
        SSHWorker *worker = session->worker.get();
        const QString remote_path = remote_home_ + u'/' + scratch_ + "/big.bin";
        // On a thread of its own, because the test thread must stay free to see the progress and
        // to type exit while the call is under way.
        session->operation(
            [worker, remote_path, target] { worker->download_file(remote_path, target); });
        // End the session once the download is known to be under way.
        bool moving = false;
        connect(worker, &SSHWorker::transfer_progress, &session->recorder, [&] { moving = true; });
        QTRY_VERIFY_WITH_TIMEOUT(moving, WAIT_MS);
        worker->send_data(QStringLiteral("exit\r"));
        QVERIFY(session->wait_for(QStringLiteral("disconnected")));
        // Waits for either outcome, so a download that was too fast gets the specific message
        // below instead of a plain timeout.
        QTRY_VERIFY_WITH_TIMEOUT(session->recorder.count("sftp_error:")
                                         + session->recorder.count("download_complete:")
                                     > 0,
                                 WAIT_MS);
        QVERIFY2(session->recorder.count("download_complete:") == 0,
                 "the download finished before the session ended");
        QVERIFY(session->recorder.sftp_errors.first().startsWith("Download failed: "));
        // The old content is still whole, so the data received so far can't have been written over
        // the file itself.
        QCOMPARE(read_file(target), QByteArray("previous content"));
        QCOMPARE(QDir(local.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"big.bin"});
    }

    // The connection ends in the middle of an upload over an existing file: the server keeps
    // the old file under its name, whole, and no part of the new one.
    void failed_upload_leaves_the_target_untouched()
    {
        QTemporaryDir local;
        const QString big = local.path() + "/big.bin";
        {
            QFile file(big);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // resize() sets the length without writing data, so a 256 MiB source is made at once
            // and reads back as zeros.
            QVERIFY(file.resize(qint64(256) * 1024 * 1024));
        }
        // An existing remote file with known content, so the test can tell whether the broken
        // upload touched it.
        remote(QStringLiteral("printf 'previous content' > %1/big.bin").arg(scratch_));
        auto session = connected_session();
        QVERIFY(session->wait_for(QStringLiteral("listing")));
        SSHWorker *worker = session->worker.get();
        const QString remote_path = remote_home_ + u'/' + scratch_ + "/big.bin";
        bool moving = false;
        // Connected before the upload starts, so the first progress report can't be missed.
        connect(worker, &SSHWorker::transfer_progress, &session->recorder, [&] { moving = true; });
        session->operation([worker, big, remote_path] { worker->upload_file(big, remote_path); });
        QTRY_VERIFY_WITH_TIMEOUT(moving, WAIT_MS);
        worker->send_data(QStringLiteral("exit\r"));
        QVERIFY(session->wait_for(QStringLiteral("disconnected")));
        // Either result ends the wait; which one it was is checked next, as a completed upload
        // would prove nothing here.
        QTRY_VERIFY_WITH_TIMEOUT(session->recorder.count("sftp_error:")
                                         + session->recorder.count("upload_complete:")
                                     > 0,
                                 WAIT_MS);
        QVERIFY2(session->recorder.count("upload_complete:") == 0,
                 "the upload finished before the session ended");
        QVERIFY(session->recorder.sftp_errors.first().startsWith("Upload failed: "));
        // Read through a login of its own, since the tested session is gone by now.
        QCOMPARE(remote(QStringLiteral("cat %1/big.bin").arg(scratch_)),
                 QStringLiteral("previous content"));
    }

    void shell_keeps_echoing_during_an_upload()
    {
        QTemporaryDir local;
        const QString big = local.path() + "/big.bin";
        {
            QFile file(big);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(qint64(96) * 1024 * 1024));
        }
        auto session = connected_session();
        QVERIFY(session->wait_for(QStringLiteral("listing")));
        QTRY_VERIFY_WITH_TIMEOUT(session->recorder.output.contains("$"), WAIT_MS);
        SSHWorker *worker = session->worker.get();
        const QString remote_path = remote_home_ + u'/' + scratch_ + "/big.bin";
        // Collected on the test thread through the recorder, so it can be read here without a
        // lock.
        QList<qint64> progress;
        connect(worker, &SSHWorker::transfer_progress, &session->recorder,
                [&](const QString &name, qint64 done, qint64 total) {
                    QCOMPARE(name, QStringLiteral("big.bin"));
                    QCOMPARE(total, qint64(96) * 1024 * 1024);
                    progress << done;
                });
        session->operation([worker, big, remote_path] { worker->upload_file(big, remote_path); });
        // The upload must have begun before anything is typed, or the echo would prove nothing.
        QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty(), WAIT_MS);
        worker->send_data(QStringLiteral("echo typed-$((1+1))\r"));
        QTRY_VERIFY_WITH_TIMEOUT(session->recorder.output.contains("typed-2"), WAIT_MS);
        // Noted at the moment the answer arrived. The check follows only after the upload is
        // complete, so a failure doesn't cut the transfer short.
        const bool echoed_before_the_end = session->recorder.count("upload_complete:") == 0;
        QVERIFY(session->wait_for(QStringLiteral("upload_complete:")));
        QVERIFY2(echoed_before_the_end, "the shell waited for the upload");
        // The reported amounts may repeat but must not go back.
        QVERIFY(std::is_sorted(progress.begin(), progress.end()));
        // 96 * 1024 * 1024 = 100663296 bytes, which fits an int; the server's file size must match
        // it exactly.
        QCOMPARE(remote(QStringLiteral("stat -c %s %1/big.bin").arg(scratch_)).trimmed(),
                 QString::number(96 * 1024 * 1024));
    }

    // The server's process for this session (it serves SFTP itself) is stopped in the middle of
    // an upload, so the upload waits inside a block's round trip for as long as the test wants;
    // a key press must return meanwhile and reach the shell once the server goes on.
    void key_press_returns_while_an_upload_is_stalled()
    {
        // Used both for the source's length and for the remote size compared at the end.
        constexpr qint64 TOTAL = qint64(96) * 1024 * 1024;
        QTemporaryDir local;
        const QString big = local.path() + "/big.bin";
        {
            QFile file(big);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(TOTAL));
        }
        auto session = connected_session();
        QVERIFY(session->wait_for(QStringLiteral("listing")));
        QTRY_VERIFY_WITH_TIMEOUT(session->recorder.output.contains("$"), WAIT_MS);
        SSHWorker *worker = session->worker.get();
        bool progressed = false;
        connect(worker, &SSHWorker::transfer_progress, &session->recorder,
                [&] { progressed = true; });
        const QString remote_path = remote_home_ + u'/' + scratch_ + "/big.bin";
        session->operation([worker, big, remote_path] { worker->upload_file(big, remote_path); });
        QTRY_VERIFY_WITH_TIMEOUT(progressed, WAIT_MS);

        QProcess pgrep;
        // Picks the newest process named exactly sshd that runs as the login user, which is the
        // one serving this session as it connected last. This needs the server to run on the same
        // machine.
        pgrep.start(QStringLiteral("pgrep"), {"-n", "-u", user_, "-x", "sshd"});
        QVERIFY(pgrep.waitForFinished(WAIT_MS));
        const pid_t server = pid_t(pgrep.readAllStandardOutput().trimmed().toInt());
        QVERIFY(server > 0);
        // A stopped process neither reads nor answers, while its socket stays open, so the upload
        // waits without an error. The test needs the right to signal that process.
        QCOMPARE(kill(server, SIGSTOP), 0);
        // Should the key press wait for the upload, the server goes on after a minute, so the
        // test ends in the check below instead of hanging.
        std::atomic<bool> resumed{false};
        // Guards resume_now; the condition variable lets the resumer continue as soon as the key
        // press has returned instead of sleeping out its minute.
        std::mutex mutex;
        std::condition_variable wake;
        bool resume_now = false;
        std::thread resumer([&] {
            std::unique_lock lock(mutex);
            // The predicate covers wake-ups without a cause and a notification sent before the
            // wait began, since resume_now is tested first.
            wake.wait_for(lock, std::chrono::minutes(1), [&] { return resume_now; });
            // Set before the server goes on. A key press that was held up by the upload can return
            // only after that and so finds the flag set.
            resumed = true;
            kill(server, SIGCONT);
        });
        worker->send_data(QStringLiteral("echo typed-$((1+1))\r"));
        const bool returned_while_stalled = !resumed.load();
        {
            // The lock is released at the end of this block, so the woken thread doesn't have to
            // wait for it again.
            std::lock_guard lock(mutex);
            resume_now = true;
        }
        wake.notify_one();
        // Joined before the check, because a failing check returns, and destroying a joinable
        // std::thread would terminate the program. It also ensures that the server is running
        // again in both cases.
        resumer.join();
        QVERIFY2(returned_while_stalled, "the key press waited for the stalled upload");

        // The typed line wasn't lost during the stall: the shell ran it, and the upload still
        // finishes with its full size.
        QTRY_VERIFY_WITH_TIMEOUT(session->recorder.output.contains("typed-2"), WAIT_MS);
        QVERIFY(session->wait_for(QStringLiteral("upload_complete:")));
        QCOMPARE(remote(QStringLiteral("stat -c %s %1/big.bin").arg(scratch_)).trimmed(),
                 QString::number(TOTAL));
    }

    // The local locale reaches the shell where the server's AcceptEnv takes it; a server that
    // refuses it still gives a working shell, in its own locale.
    void locale_is_offered_to_the_server_data()
    {
        QTest::addColumn<bool>("accepting");
        QTest::addColumn<QString>("shown");
        // Three different values, so a mix-up between the variables would show. The refusing
        // server must leave all three empty.
        QTest::newRow("AcceptEnv LANG LC_*") << true << "[C.UTF-8] [C] [POSIX]";
        QTest::newRow("no AcceptEnv") << false << "[] [] []";
    }
    void locale_is_offered_to_the_server()
    {
        QFETCH(bool, accepting);
        QFETCH(QString, shown);
        const QByteArray saved[] = {qgetenv("LANG"), qgetenv("LC_MESSAGES"), qgetenv("LC_TIME")};
        // Kept beside the values because qgetenv() returns an empty array both for an unset
        // variable and for one set to nothing.
        const bool had[]
            = {qEnvironmentVariableIsSet("LANG"), qEnvironmentVariableIsSet("LC_MESSAGES"),
               qEnvironmentVariableIsSet("LC_TIME")};
        qputenv("LANG", "C.UTF-8");
        qputenv("LC_MESSAGES", "C");
        qputenv("LC_TIME", "POSIX");
        auto session = connected_session(accepting ? QString() : nosftp_host_);
        const char *names[] = {"LANG", "LC_MESSAGES", "LC_TIME"};
        // Restored before the first check, since a failing check returns and would leave the
        // changed locale to the tests after it. Variables that weren't set are removed, not set to
        // empty.
        for (int i = 0; i < 3; ++i) {
            if (had[i])
                qputenv(names[i], saved[i]);
            else
                qunsetenv(names[i]);
        }
        QTRY_VERIFY_WITH_TIMEOUT(session->recorder.output.contains("$"), WAIT_MS);
        // The brackets make empty values visible, and the echoed command contains the variable
        // names, so it can't match the expected text.
        session->worker->send_data(QStringLiteral("echo \"[$LANG] [$LC_MESSAGES] [$LC_TIME]\"\r"));
        QTRY_VERIFY_WITH_TIMEOUT(session->recorder.output.contains(shown), WAIT_MS);
        QVERIFY(session->recorder.connection_error().isEmpty());
    }

    void server_without_sftp_keeps_the_shell()
    {
        auto session = connected_session(nosftp_host_);
        QVERIFY(session->wait_for(QStringLiteral("sftp_error:")));
        QVERIFY(session->recorder.sftp_errors.first().startsWith("SFTP failed: "));
        // "SFTP failed: " is 13 characters long, so anything longer has a reason after it.
        QVERIFY(session->recorder.sftp_errors.first().size() > 13);
        // The failed SFTP start must not end the session; the shell still comes up and runs
        // commands.
        QTRY_VERIFY_WITH_TIMEOUT(session->recorder.output.contains("$"), WAIT_MS);
        session->worker->send_data(QStringLiteral("echo shell-$((2*3))\r"));
        QTRY_VERIFY_WITH_TIMEOUT(session->recorder.output.contains("shell-6"), WAIT_MS);

        // File operations do nothing and report nothing.
        QTemporaryDir local;
        QVERIFY(write_file(local.path() + "/f", "x"));
        session->worker->list_remote_dir(QStringLiteral("/"));
        session->worker->upload_file(local.path() + "/f", QStringLiteral("f"));
        session->worker->download_file(QStringLiteral("f"), local.path() + "/g");
        session->worker->delete_remote(QStringLiteral("f"), false);
        session->worker->rename_remote(QStringLiteral("f"), QStringLiteral("g"));
        // Time for an unwanted signal from the five calls above to arrive. The count below stays
        // at 1, which is the error from the set-up.
        QTest::qWait(200);
        QCOMPARE(session->recorder.count("sftp_error:"), 1);
        QCOMPARE(session->recorder.count("listing"), 0);
        QVERIFY(!QFile::exists(local.path() + "/g"));
        QVERIFY(session->recorder.connection_error().isEmpty());
    }
};

// Supplies main() with a QCoreApplication, so the event loop exists for queued signals and no
// display is needed. The .moc include must follow because classes with Q_OBJECT are defined in
// this source file itself.
QTEST_GUILESS_MAIN(TstSshWorker)
#include "tst_ssh_worker.moc"
