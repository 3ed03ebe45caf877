// The database explorer view through the SSH tunnel to the harness's sshd as bastion: listings
// per engine, the listener, the host-key check, the bastion dying under the view, failures of
// the tunnel, and closing the tab.
#include "core/db/sql/mysql_session.h"
#include "core/db/sql/postgres_session.h"
#include "core/db/work/db_connection.h"
#include "core/ssh/host_key_check.h"
#include "core/ssh/ssh_config.h"
#include "core/ssh/tunnel/ssh_tunnel.h"
#include "integration/db/db_viewer_fixture.h"
#include "plugins/postgres_plugin.h"
#include "ui/db/db_connection_dialog.h"
#include "ui/db/db_viewer.h"
#include "ui/main_window.h"
#include "ui/ui_fixture.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <chrono>
#include <csignal>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// Whether a TCP connection to address:port is accepted.
bool accepts(const char *address, int port)
{
    // A socket that could not be made is -1; connect fails on it and the caller gets false, the
    // same answer as for a refused connection.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // The port goes into the address in network byte order, so the caller passes it as a plain
    // number.
    to.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address, &to.sin_addr);
    // connect succeeds as soon as the kernel of the listening side completes the handshake: true
    // proves a listener at that address, not that anything behind it answers.
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0;
    ::close(fd);
    return ok;
}

} // namespace

// Drives a real DbViewerWidget against real servers and judges it from both ends: by its tree,
// boxes and tunnel, and by the sessions and log lines the servers show. init gives each test its
// own home directory and known_hosts, then waits until the sessions of the test before are gone,
// because the counts cover the whole server. The members below link the tests with the one
// host-key question handler set in initTestCase.
class TstDbViewerTunnel : public QObject
{
    Q_OBJECT

private:
    DbServers s_;
    // Replaced in init, which deletes the directory of the test before together with its
    // known_hosts.
    std::unique_ptr<QTemporaryDir> home_;
    // How often the host-key question came since init.
    int questions_ = 0;
    // What the question handler returns; init sets it to true, so a test that wants a refusal sets
    // it before opening the view.
    bool answer_ = true;
    // Written only when a question comes and not reset by init, so it means something only after
    // questions_ has gone up.
    bool busy_at_question_ = false;
    // Optional extra step that runs inside the question, before the answer is given.
    std::function<void()> on_question_;

    // Needs home_, so it can be called only once init has made the directory.
    QString known_hosts() const { return home_->path() + "/.ssh/known_hosts"; }

    // MongoDB has no count here and gives -1, which matches neither the 0 nor the 1 the tests wait
    // for: callers leave it out.
    int sessions(const QString &engine) const
    {
        return engine == "PostgreSQL" ? pg_sessions(s_)
               : engine == "MySQL"    ? mysql_sessions(s_)
                                      : -1;
    }

    // The database the view opens first. It differs from "beta", so a later switch to "beta" is a
    // real change.
    QString first_db(const QString &engine) const
    {
        return engine == "MongoDB" ? "zeta" : "corvane_test";
    }

    // Taken before a view is opened, as the offset for log_since: the log keeps the lines of
    // earlier tests, and an "Accepted" among them would pass for this test's.
    qint64 log_size() const { return QFileInfo(s_.ssh_log).size(); }
    QString log_since(qint64 offset) const
    {
        return QString::fromUtf8(read_file(s_.ssh_log).mid(offset));
    }

private slots:
    void initTestCase()
    {
        CORVANE_REQUIRE_DB_SERVERS(s_);
        for (const char *name : {"zeta", "Alpha", "beta"}) {
            // PostgreSQL has no CREATE DATABASE IF NOT EXISTS, hence the look into pg_database
            // first. The double quotes in the CREATE keep the capital of "Alpha", which PostgreSQL
            // would otherwise fold to "alpha", and the tree check would miss it.
            if (psql(s_, QStringLiteral("SELECT 1 FROM pg_database WHERE datname = '%1'").arg(name))
                    .isEmpty())
                psql(s_, QStringLiteral("CREATE DATABASE \"%1\"").arg(name));
            mariadb(s_, QStringLiteral("CREATE DATABASE IF NOT EXISTS `%1`").arg(name));
            QVERIFY(mongo_create_database(s_, name));
        }
        // One handler serves the whole class; tests steer it through the members instead of
        // setting their own.
        set_host_key_question([this](const HostKeyDetails &) {
            ++questions_;
            // A null override cursor means that the window does not show itself as busy while the
            // question is up.
            busy_at_question_ = QApplication::overrideCursor() != nullptr;
            // Runs before answer_ is read, so what it does, such as deleting the view, has
            // happened by the time the asker gets its answer.
            if (on_question_)
                on_question_();
            return answer_;
        });
    }

    // The handler holds this object's pointer and must not outlive it.
    void cleanupTestCase() { set_host_key_question(nullptr); }

    void init()
    {
        home_ = std::make_unique<QTemporaryDir>();
        // Set for the whole process, so child processes started by a test inherit the temporary
        // home as well.
        qputenv("HOME", home_->path().toUtf8());
        corvane::KnownHostsStore::set_default_path(known_hosts());
        // Never the account's own ~/.ssh/config, which the tunnel reads.
        corvane::SshConfig::set_default_path(home_->path() + QStringLiteral("/.ssh/config"));
        // The directory has to exist before known_hosts can be written into it.
        QDir().mkpath(home_->path() + "/.ssh");
        // With the bastion's real key on file a tunnel opens without a question; tests that want
        // the question remove this file first.
        QVERIFY(write_file(known_hosts(), known_hosts_line(s_.ssh_host, s_.ssh_host_key_pub)));
        questions_ = 0;
        answer_ = true;
        on_question_ = nullptr;
        // Sessions end some time after their view is gone. Without these waits a test expecting
        // exactly 1 session could count one left by the test before.
        QTRY_COMPARE_WITH_TIMEOUT(ssh_session_pids(s_).size(), 0, WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(pg_sessions(s_), 0, WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(mysql_sessions(s_), 0, WAIT_MS);
    }

    void lists_through_the_tunnel_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("auth");
        QTest::newRow("PostgreSQL, password") << "PostgreSQL"
                                              << "password";
        // Both credentials are offered. The expected log line follows from the word "key" in auth,
        // so this row demands "Accepted publickey" although a password is there too.
        QTest::newRow("PostgreSQL, key beats password") << "PostgreSQL"
                                                        << "key password";
        QTest::newRow("MySQL, key") << "MySQL"
                                    << "key";
        QTest::newRow("MongoDB, key and password") << "MongoDB"
                                                   << "key password";
    }
    void lists_through_the_tunnel()
    {
        QFETCH(QString, engine);
        QFETCH(QString, auth);
        BoxRecorder boxes;
        const qint64 log_start = log_size();
        auto view = open_view(s_.tunnelled(engine, first_db(engine), auth));
        QVERIFY(view);
        QCOMPARE(boxes.texts(), QStringList());
        QCOMPARE(questions_, 0);
        QVERIFY(view->current_tunnel && view->current_tunnel->is_active());
        // The node names the configured host, not the tunnel's end.
        QCOMPARE(view->db_tree->topLevelItem(0)->text(0),
                 QStringLiteral("%1 Server (localhost)").arg(engine));
        QStringList tree;
        for (int i = 0; i < view->db_tree->topLevelItem(0)->childCount(); ++i)
            tree << view->db_tree->topLevelItem(0)->child(i)->text(0);
        // Checks only that the three are present, since the server lists other databases as well.
        QVERIFY(tree.contains("Alpha") && tree.contains("beta") && tree.contains("zeta"));
        QCOMPARE(view->db_selector->currentText(), first_db(engine));

        const int port = view->current_tunnel->local_port();
        QVERIFY(port > 0);
        QVERIFY(accepts("127.0.0.1", port));
        QVERIFY(!accepts("127.0.0.2", port)); // the listener is on 127.0.0.1 only
        // The count is polled because the server's own list may lag behind the view.
        if (engine != "MongoDB")
            QTRY_COMPARE_WITH_TIMEOUT(sessions(engine), 1, WAIT_MS);
        const QString log = log_since(log_start);
        // "key" and "key password" both contain "key" and expect the public key; only "password"
        // alone expects the password login.
        QVERIFY2(log.contains(auth.contains("key") ? "Accepted publickey" : "Accepted password"),
                 qPrintable(log));
    }

    void switching_reuses_the_tunnel_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::newRow("PostgreSQL") << "PostgreSQL";
        QTest::newRow("MySQL") << "MySQL";
        QTest::newRow("MongoDB") << "MongoDB";
    }
    void switching_reuses_the_tunnel()
    {
        QFETCH(QString, engine);
        BoxRecorder boxes;
        auto view = open_view(s_.tunnelled(engine, first_db(engine), "key"));
        QVERIFY(view && view->current_conn && view->current_tunnel);
        // Both raw pointers serve only for comparing identity after the switch; before may point
        // to a connection that is gone by then, so it must not be dereferenced.
        const SshTunnel *tunnel = view->current_tunnel.get();
        const DbConnection *before = view->current_conn.get();
        // Changing the index starts the switch just as a user's choice would; settle then waits
        // for the work to end.
        view->db_selector->setCurrentIndex(view->db_selector->findText("beta"));
        QVERIFY(settle(*view));
        QCOMPARE(boxes.texts(), QStringList());
        QCOMPARE(view->current_tunnel.get(), tunnel);
        // A PostgreSQL or MySQL connection is bound to its database and must be replaced, while
        // MongoDB's serves them all. For "MySQL" the right side is false, so the pointers must
        // differ; for "MongoDB" they must be equal.
        QCOMPARE(view->current_conn.get() == before, engine == "MongoDB");
        QVERIFY(view->current_conn->serves_open("beta"));
        // Exactly one again: the new session is there and the old one has ended, not merely been
        // forgotten.
        if (engine != "MongoDB")
            QTRY_COMPARE_WITH_TIMEOUT(sessions(engine), 1, WAIT_MS);
        QCOMPARE(ssh_session_pids(s_).isEmpty(), false);
    }

    // The server's certificate names "localhost", as the record does: through the tunnel the
    // check must still be made against that name, not the tunnel's 127.0.0.1.
    void verify_full_through_the_tunnel()
    {
        CORVANE_REQUIRE_SERVICE(ca, "CORVANE_TEST_PG_CA");
        BoxRecorder boxes;
        Json params = s_.tunnelled("PostgreSQL", "corvane_test", "key");
        // With verify-full libpq checks both the certificate chain and the host name, so a
        // connection made under the tunnel's address would be refused.
        params["sslmode"] = "verify-full";
        params["sslrootcert"] = ca.toStdString();
        auto view = open_view(params);
        QVERIFY(view && view->current_conn && view->current_tunnel);
        QCOMPARE(boxes.texts(), QStringList());
        // The switch makes a second connection over the same tunnel, which has to pass the name
        // check too.
        view->db_selector->setCurrentIndex(view->db_selector->findText("beta"));
        QVERIFY(settle(*view));
        QCOMPARE(boxes.texts(), QStringList());
        QVERIFY(view->current_conn->serves_open("beta"));
        // Asks libpq itself whether the session is encrypted, so a silent fall back to plain text
        // would show.
        QVERIFY(PQsslInUse(view->current_conn->postgres()->handle()));
    }

    void host_key_check_data()
    {
        QTest::addColumn<QString>("known"); // "none", "changed"
        QTest::addColumn<bool>("answer");
        // How many questions must come: 1 for an unknown host, 0 when the stored key contradicts
        // the one offered.
        QTest::addColumn<int>("questions");
        QTest::addColumn<bool>("connects");
        QTest::newRow("new host accepted") << "none" << true << 1 << true;
        QTest::newRow("new host refused") << "none" << false << 1 << false;
        QTest::newRow("changed key refused without asking") << "changed" << true << 0 << false;
    }
    void host_key_check()
    {
        QFETCH(QString, known);
        QFETCH(bool, answer);
        QFETCH(int, questions);
        QFETCH(bool, connects);
        // Removes the matching line written by init; left like this, the host is unknown.
        QFile::remove(known_hosts());
        if (known == "changed") {
            // Needed only until its public key has been copied into known_hosts; the key files go
            // at the end of this block.
            QTemporaryDir keys;
            QProcess keygen;
            keygen.start("ssh-keygen",
                         {"-q", "-t", "ed25519", "-N", "", "-f", keys.filePath("other")});
            QVERIFY(keygen.waitForFinished(WAIT_MS));
            // The right host with another key: that makes it a changed key and not an unknown
            // host.
            QVERIFY(write_file(known_hosts(),
                               known_hosts_line(s_.ssh_host, keys.filePath("other.pub"))));
        }
        answer_ = answer;
        BoxRecorder boxes;
        const qint64 log_start = log_size();
        auto view = open_view(s_.tunnelled("PostgreSQL", "corvane_test", "password"));
        QVERIFY(view);
        QCOMPARE(questions_, questions);
        // The question comes while the view connects on its worker; the window is not
        // blocked (no busy cursor) meanwhile.
        if (questions)
            QVERIFY(!busy_at_question_);
        QVERIFY(!QApplication::overrideCursor());
        const QString log = log_since(log_start);
        if (connects) {
            QCOMPARE(boxes.texts(), QStringList());
            QVERIFY(view->current_tunnel && view->current_tunnel->is_active());
            // The file was removed above, so any content shows that the accepted key was stored.
            QVERIFY(read_file(known_hosts()).size() > 0);
            return;
        }
        QCOMPARE(boxes.boxes.size(), size_t(1));
        const QString text = boxes.boxes.front().text;
        QVERIFY2(text.startsWith("Failed to connect to server (PostgreSQL):\n"), qPrintable(text));
        QVERIFY2(text.contains("\nSSH tunnel: host key\n"), qPrintable(text));
        // The box may name the failed step but must not show either password.
        QVERIFY(!text.contains(s_.ssh_password) && !text.contains(s_.pg_password));
        QVERIFY(!view->current_tunnel && !view->current_conn);
        QCOMPARE(view->db_tree->topLevelItemCount(), 0);
        // No credential reached the bastion.
        QVERIFY2(!log.contains("Accepted") && !log.contains("Failed password")
                     && !log.contains("Failed publickey"),
                 qPrintable(log));
        QCOMPARE(pg_sessions(s_), 0);
    }

    void bastion_dying_never_lets_the_view_connect_around_it_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::newRow("PostgreSQL") << "PostgreSQL";
        QTest::newRow("MySQL") << "MySQL";
        QTest::newRow("MongoDB") << "MongoDB";
    }
    void bastion_dying_never_lets_the_view_connect_around_it()
    {
        QFETCH(QString, engine);
        BoxRecorder boxes;
        // The record's own host and port reach the real server directly: a fallback to them
        // would connect.
        Json params = s_.tunnelled(engine, first_db(engine), "key");
        params["host"] = (engine == "PostgreSQL" ? s_.pg_host
                          : engine == "MySQL"    ? s_.my_host
                                                 : s_.mongo_host)
                             .toStdString();
        auto view = open_view(params);
        QVERIFY(view && view->current_conn && view->current_tunnel);
        QCOMPARE(boxes.texts(), QStringList());

        // Read before the kill and checked, so that the test cannot go on with nothing killed.
        const QStringList pids = ssh_session_pids(s_);
        QVERIFY(!pids.isEmpty());
        QProcess::execute("kill", pids);
        // The tunnel notices the death of its peer only a little later. Switching before that
        // would test a tunnel that still looks alive, which is the case of the next test.
        QTRY_VERIFY_WITH_TIMEOUT(!view->current_tunnel->is_active(), WAIT_MS);
        // The old session must be gone before the switch, or it could be mistaken for a new one.
        if (engine != "MongoDB")
            QTRY_COMPARE_WITH_TIMEOUT(sessions(engine), 0, WAIT_MS);

        // The bastion's session died: the switch opens a new tunnel (its host key checked
        // again) and connects through it.
        const SshTunnel *old_tunnel = view->current_tunnel.get();
        view->db_selector->setCurrentIndex(view->db_selector->findText("beta"));
        QVERIFY(settle(*view));
        QCOMPARE(boxes.texts(), QStringList());
        QVERIFY(view->current_tunnel && view->current_tunnel.get() != old_tunnel);
        QVERIFY(view->current_tunnel->is_active());
        QVERIFY(view->current_conn->serves_open("beta"));
        QVERIFY(!ssh_session_pids(s_).isEmpty());

        // A bastion that cannot be reached any more: the switch fails naming the tunnel, and
        // nothing goes around it.
        view->server_params["ssh_port"] = 1;
        // The changed port matters only to the next tunnel, so the running one has to die before
        // the view needs another.
        QProcess::execute("kill", ssh_session_pids(s_));
        QTRY_VERIFY_WITH_TIMEOUT(!view->current_tunnel->is_active(), WAIT_MS);
        if (engine != "MongoDB")
            QTRY_COMPARE_WITH_TIMEOUT(sessions(engine), 0, WAIT_MS);
        view->_ensure_connection(first_db(engine));
        QVERIFY(settle(*view));
        // The recorder has run since the start of the test and was still empty after the first
        // switch, so this one box belongs to the last attempt.
        QCOMPARE(boxes.boxes.size(), size_t(1));
        const QString text = boxes.boxes.front().text;
        QVERIFY2(text.startsWith(
                     QStringLiteral("Failed to connect to database '%1':\n").arg(first_db(engine))),
                 qPrintable(text));
        QVERIFY2(boxes.boxes.front().detail.contains("SSH tunnel"),
                 qPrintable(boxes.boxes.front().detail));
        // Compared at once, without polling: a session that got around the tunnel must not be
        // there even briefly after the failure.
        if (engine != "MongoDB")
            QCOMPARE(sessions(engine), 0);
    }

    void bastion_dying_during_the_check_never_lets_the_view_around_it()
    {
        BoxRecorder boxes;
        Json params = s_.tunnelled("MySQL", first_db("MySQL"), "key");
        params["host"] = s_.my_host.toStdString();
        auto view = open_view(params);
        QVERIFY(view && view->current_conn && view->current_tunnel);
        QTRY_COMPARE_WITH_TIMEOUT(sessions("MySQL"), 1, WAIT_MS);

        const QStringList pids = ssh_session_pids(s_);
        QVERIFY(!pids.isEmpty());
        // Stopped processes keep their sockets open, so the tunnel still looks active while
        // nothing sent through it gets an answer.
        QProcess::execute("kill", QStringList{"-STOP"} + pids);
        std::vector<pid_t> stopped;
        for (const QString &pid : pids)
            stopped.push_back(pid.toInt());
        // Timeline: the switch starts right away and waits on the frozen bastion; after 1500 ms
        // the kill breaks the tunnel in the middle of that wait. SIGKILL is used because it ends a
        // stopped process, whereas SIGTERM would stay pending until it was continued.
        std::thread killer([stopped] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            for (const pid_t pid : stopped)
                ::kill(pid, SIGKILL);
        });
        view->db_selector->setCurrentIndex(view->db_selector->findText("beta"));
        QVERIFY(settle(*view));
        killer.join();
        QCOMPARE(boxes.boxes.size(), size_t(1));
        QVERIFY2(boxes.boxes.front().text.startsWith("Failed to connect to database 'beta':"),
                 qPrintable(boxes.boxes.front().text));
        // The view's own session went with the bastion; no new one came from around it.
        QTRY_COMPARE_WITH_TIMEOUT(sessions("MySQL"), 0, WAIT_MS);
    }

    void tunnel_failures_data()
    {
        // JSON laid over a working tunnelled record: keys it names are replaced, the others stay.
        QTest::addColumn<QString>("changes");
        QTest::addColumn<QString>("step");
        QTest::newRow("wrong SSH password") << R"({"ssh_pass":"wrong-ssh-Secret","ssh_key":""})"
                                            << "SSH tunnel: authentication";
        QTest::newRow("bastion unreachable") << R"({"ssh_port":1})"
                                             << "SSH tunnel: connect";
        QTest::newRow("target port not a number") << R"({"port":"pg"})"
                                                  << "";
        // Here the bastion is reached and the login works; only the forwarded connection fails, so
        // the step named is the database client's and not the tunnel's.
        QTest::newRow("target refuses") << R"({"port":"1"})"
                                        << "PostgreSQL client: connect";
    }
    void tunnel_failures()
    {
        QFETCH(QString, changes);
        QFETCH(QString, step);
        BoxRecorder boxes;
        Json params = s_.tunnelled("PostgreSQL", "corvane_test", "password");
        params.update(Json::parse(changes.toStdString()));
        auto view = open_view(params);
        QVERIFY(view);
        QCOMPARE(boxes.boxes.size(), size_t(1));
        const QString text = boxes.boxes.front().text;
        QVERIFY2(text.startsWith("Failed to connect to server (PostgreSQL):\n"), qPrintable(text));
        // For the row with an empty step this asks only for a line break, which the heading
        // already has; the other rows must name their step at the start of a line.
        QVERIFY2(text.contains("\n" + step), qPrintable(text));
        // The wrong password of the first row is checked in every row, which costs nothing, and
        // the detail text is searched as well as the visible one.
        for (const QString &secret : {s_.ssh_password, s_.pg_password, QString("wrong-ssh-Secret")})
            QVERIFY2(!text.contains(secret) && !boxes.boxes.front().detail.contains(secret),
                     qPrintable(text));
        QCOMPARE(view->db_tree->topLevelItemCount(), 0);
        QVERIFY(!QApplication::overrideCursor());
    }

    void connect_to_server_stops_the_old_tunnel_first()
    {
        BoxRecorder boxes;
        auto view = open_view(s_.tunnelled("MySQL", "corvane_test", "key"));
        QVERIFY(view && view->current_tunnel);
        // Kept to show later that a failed connection leaves the old listing on screen.
        const QString old_tree = dump_tree(view->db_tree);
        // A direct record without a tunnel: any tunnel left afterwards could only be the old one.
        Json other = s_.record("PostgreSQL", "corvane_test");
        other["password"] = "wrong-pg-Secret";
        ModalScript modals;
        // Queued before the button is clicked, because the dialog is modal and the click does not
        // return until it has been dealt with.
        modals.then([other](QWidget *w) {
            auto *d = qobject_cast<GenericDbConnectionDialog *>(w);
            // An unexpected window is closed, so that it fails the checks below instead of
            // blocking the test.
            if (!d) {
                w->close();
                return;
            }
            d->host_input->setText(QString::fromStdString(other["host"]));
            d->port_input->setText(QString::fromStdString(other["port"]));
            d->pass_input->setText(QString::fromStdString(other["password"]));
            d->user_input->setText(QString::fromStdString(other["user"]));
            d->connect_btn->click();
        });
        view->conn_btn->click();
        QVERIFY(settle(*view));
        QVERIFY(modals.done());
        QCOMPARE(boxes.boxes.size(), size_t(1));
        // The new connection failed, yet the old one is not brought back: it was given up before
        // the attempt.
        QVERIFY(!view->current_tunnel && !view->current_conn);
        QCOMPARE(dump_tree(view->db_tree), old_tree);
        // The server side confirms it: dropping the pointers has also ended the SSH and MySQL
        // sessions.
        QTRY_COMPARE_WITH_TIMEOUT(ssh_session_pids(s_).size(), 0, WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(mysql_sessions(s_), 0, WAIT_MS);
    }

    void view_closed_during_the_host_key_question_shows_nothing()
    {
        QFile::remove(known_hosts());
        BoxRecorder boxes;
        // A plain pointer, since the view is deleted within the question; an owning one would
        // delete it a second time.
        auto *view = new DbViewerWidget;
        QPointer<DbViewerWidget> watch(view);
        view->server_params = s_.tunnelled("PostgreSQL", "corvane_test", "password");
        answer_ = false;
        on_question_ = [view] {
            view->deleteLater();
            // deleteLater alone would wait for the event loop. Delivering the deferred delete here
            // destroys the view while its worker is still waiting for the answer.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        };
        view->connect_server();
        // The question comes from the view's worker while connect_server has long returned.
        QTRY_VERIFY_WITH_TIMEOUT(watch.isNull(), WAIT_MS);
        QCOMPARE(questions_, 1);
        // The refusal would normally raise an error box; with its view gone, none may appear.
        QCOMPARE(boxes.texts(), QStringList());
        QVERIFY(!QApplication::overrideCursor());
    }

    void closing_the_tab_ends_every_session_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::newRow("PostgreSQL") << "PostgreSQL";
        QTest::newRow("MySQL") << "MySQL";
        QTest::newRow("MongoDB") << "MongoDB";
    }
    void closing_the_tab_ends_every_session()
    {
        QFETCH(QString, engine);
        AppFixture app;
        MainWindow window;
        PostgresPlugin plugin;
        const int index = window.tabs->addTab(
            plugin.create_view(s_.tunnelled(engine, first_db(engine), "key")), "db");
        // Turns null when the widget is destroyed, which may be later than the return of
        // close_tab.
        QPointer<QWidget> watch(window.tabs->widget(index));
        QVERIFY(settle(*qobject_cast<DbViewerWidget *>(window.tabs->widget(index))));
        // Proves that sessions exist before the tab closes, so the zero counts below mean
        // something.
        QVERIFY(!ssh_session_pids(s_).isEmpty());
        if (engine != "MongoDB")
            QTRY_COMPARE_WITH_TIMEOUT(sessions(engine), 1, WAIT_MS);
        window.close_tab(index);
        QTRY_VERIFY_WITH_TIMEOUT(watch.isNull(), WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(ssh_session_pids(s_).size(), 0, WAIT_MS);
        if (engine != "MongoDB")
            QTRY_COMPARE_WITH_TIMEOUT(sessions(engine), 0, WAIT_MS);
    }
};

// Creates the application object that the widgets need and runs the private slots as tests.
QTEST_MAIN(TstDbViewerTunnel)
#include "tst_db_viewer_tunnel.moc"
