// "Test Connection" of the database dialog against the harness's servers: the version it shows
// against psql's and the mariadb client's, failures named by what to fix, a test through the
// SSH tunnel and one whose bastion key is refused, cancelling a test to a server that never
// answers, and that nothing is written to the user's files.
#include "core/db/connect_fault.h"
#include "core/ssh/host_key_check.h"
#include "integration/db/db_viewer_fixture.h"
#include "support/db_fixture.h"
#include "ui/db/db_connection_dialog.h"

#include <QDir>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// Every file under `root` with its size and modification time, so any write shows.
QStringList snapshot(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        files << QStringLiteral("%1 %2 %3")
                     .arg(info.filePath())
                     .arg(info.size())
                     .arg(info.lastModified().toMSecsSinceEpoch());
    }
    files.sort();
    return files;
}

// A listener on 127.0.0.1 at a port the system picks; it accepts and never says a word.
class SilentServer
{
public:
    SilentServer()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
            && ::listen(fd_, 8) == 0
            && ::getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~SilentServer()
    {
        if (accepted_ >= 0)
            ::close(accepted_);
        ::close(fd_);
    }
    int port() const { return port_; }

    // Takes the next connection when one waits.
    bool accepted()
    {
        pollfd watched{fd_, POLLIN, 0};
        if (accepted_ < 0 && ::poll(&watched, 1, 0) == 1)
            accepted_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        return accepted_ >= 0;
    }
    // The client closed the connection it made (end of stream or reset).
    bool client_gone() const
    {
        pollfd watched{accepted_, POLLIN, 0};
        if (::poll(&watched, 1, 0) != 1)
            return false;
        char byte = 0;
        return ::recv(accepted_, &byte, 1, MSG_DONTWAIT) <= 0;
    }
    // Another connection is waiting.
    bool more_waiting() const
    {
        pollfd watched{fd_, POLLIN, 0};
        return ::poll(&watched, 1, 0) == 1;
    }

private:
    int fd_ = -1;
    int port_ = 0;
    int accepted_ = -1;
};

// What the MongoDB-wire server says of its version in answer to buildInfo, asked with the
// driver directly.
QString mongo_build_version(const DbServers &s)
{
    mongoc_init();
    const std::string uri = "mongodb://" + s.mongo_host.toStdString() + ":"
                            + s.mongo_port.toStdString() + "/?serverSelectionTimeoutMS=5000";
    mongoc_client_t *client = mongoc_client_new(uri.c_str());
    if (!client)
        return QStringLiteral("<no client>");
    bson_t *command = BCON_NEW("buildInfo", BCON_INT32(1));
    bson_t reply;
    bson_error_t error;
    QString version = QStringLiteral("<failed>");
    if (mongoc_client_command_simple(client, "admin", command, nullptr, &reply, &error)) {
        bson_iter_t it;
        if (bson_iter_init_find(&it, &reply, "version") && BSON_ITER_HOLDS_UTF8(&it))
            version = QString::fromUtf8(bson_iter_utf8(&it, nullptr));
    }
    bson_destroy(&reply);
    bson_destroy(command);
    mongoc_client_destroy(client);
    return version;
}

// A port on which nothing listens.
int closed_port()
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

} // namespace

class TstDbConnectionTest : public QObject
{
    Q_OBJECT

private:
    DbServers s_;
    std::unique_ptr<QTemporaryDir> home_;
    bool answer_ = false;

    // Presses "Test Connection" and waits for the outcome line to leave "Testing...".
    static QString tested(GenericDbConnectionDialog &dialog)
    {
        dialog.test_btn->click();
        if (dialog.test_btn->text() != QStringLiteral("Cancel Test"))
            return QStringLiteral("<the button did not turn into Cancel Test>");
        if (!QTest::qWaitFor(
                [&] { return dialog.test_btn->text() == QStringLiteral("Test Connection"); },
                WAIT_MS))
            return QStringLiteral("<no outcome>");
        return dialog.test_status->text();
    }

private slots:
    void initTestCase()
    {
        CORVANE_REQUIRE_DB_SERVERS(s_);
        set_host_key_question([this](const HostKeyDetails &) { return answer_; });
    }

    void cleanupTestCase() { set_host_key_question(nullptr); }

    void init()
    {
        home_ = std::make_unique<QTemporaryDir>();
        qputenv("HOME", home_->path().toUtf8());
        KnownHostsStore::set_default_path(home_->path() + "/.ssh/known_hosts");
        QDir().mkpath(home_->path() + "/.ssh");
        answer_ = false;
    }

    void shows_the_server_version()
    {
        GenericDbConnectionDialog pg(nullptr, s_.record("PostgreSQL", s_.pg_db));
        const QStringList pg_version = psql(s_, "show server_version");
        QCOMPARE(pg_version.size(), 1);
        QString shown = tested(pg);
        QVERIFY2(shown.startsWith("Connection succeeded in "), qPrintable(shown));
        QVERIFY2(shown.endsWith("Server version: " + pg_version.first()), qPrintable(shown));

        GenericDbConnectionDialog my(nullptr, s_.record("MySQL", s_.my_db));
        const QStringList my_version = mariadb(s_, "select version()");
        QCOMPARE(my_version.size(), 1);
        shown = tested(my);
        QVERIFY2(shown.startsWith("Connection succeeded in "), qPrintable(shown));
        QVERIFY2(shown.endsWith("Server version: " + my_version.first()), qPrintable(shown));
        GenericDbConnectionDialog mongo(nullptr, s_.record("MongoDB", "zeta"));
        const QString mongo_version = mongo_build_version(s_);
        shown = tested(mongo);
        QVERIFY2(shown.startsWith("Connection succeeded in "), qPrintable(shown));
        QVERIFY2(shown.endsWith("Server version: " + mongo_version), qPrintable(shown));
        // Nothing stays connected after a test.
        QTRY_COMPARE_WITH_TIMEOUT(pg_sessions(s_), 0, WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(mysql_sessions(s_), 0, WAIT_MS);
    }

    void names_what_to_fix_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QByteArray>("patch");
        QTest::addColumn<int>("fault");
        const int wrong_password = int(ConnectFault::WrongPassword);
        const int unreachable = int(ConnectFault::Unreachable);
        const int tls = int(ConnectFault::TlsFailed);
        const int database = int(ConnectFault::UnknownDatabase);
        const QByteArray closed = QByteArray::number(closed_port());
        QTest::newRow("PostgreSQL wrong password")
            << "PostgreSQL" << QByteArray("{\"password\":\"not-the-password\"}") << wrong_password;
        QTest::newRow("MySQL wrong password")
            << "MySQL" << QByteArray("{\"password\":\"not-the-password\"}") << wrong_password;
        QTest::newRow("PostgreSQL closed port")
            << "PostgreSQL" << QByteArray("{\"port\":\"" + closed + "\"}") << unreachable;
        QTest::newRow("MySQL closed port")
            << "MySQL" << QByteArray("{\"port\":\"" + closed + "\"}") << unreachable;
        QTest::newRow("MongoDB closed port")
            << "MongoDB" << QByteArray("{\"port\":\"" + closed + "\"}") << unreachable;
        QTest::newRow("PostgreSQL unknown database")
            << "PostgreSQL" << QByteArray("{\"dbname\":\"no_such_database\"}") << database;
        QTest::newRow("MySQL unknown database")
            << "MySQL" << QByteArray("{\"dbname\":\"no_such_database\"}") << database;
        // The plain MariaDB server offers no TLS; the client requires it.
        QTest::newRow("MySQL TLS required, server without TLS")
            << "MySQL"
            << QByteArray("{\"port\":\"" + qgetenv("CORVANE_TEST_MYSQL_PLAIN_PORT")
                          + "\",\"sslmode\":\"require\"}")
            << tls;
        // The server's certificate comes from a CA the client does not trust.
        QTest::newRow("PostgreSQL certificate from another CA")
            << "PostgreSQL"
            << QByteArray("{\"sslmode\":\"verify-ca\",\"sslrootcert\":\""
                          + qgetenv("CORVANE_TEST_OTHER_CA") + "\"}")
            << tls;
    }

    void names_what_to_fix()
    {
        QFETCH(QString, engine);
        QFETCH(QByteArray, patch);
        QFETCH(int, fault);
        Json record = patched(s_.record(engine, engine == "MySQL" ? s_.my_db : s_.pg_db), patch);
        GenericDbConnectionDialog dialog(nullptr, record);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QString shown = tested(dialog);
        const QString advice = QString::fromStdString(connect_fault_advice(ConnectFault(fault)));
        QVERIFY2(shown.startsWith("Connection failed after "), qPrintable(shown));
        QVERIFY2(shown.contains(advice), qPrintable(shown));
        // The lines of the outcome make the dialog taller; the fields keep their height.
        QCoreApplication::sendPostedEvents();
        QVERIFY2(dialog.host_input->height() >= dialog.host_input->sizeHint().height(),
                 qPrintable(QStringLiteral("host field %1 high, wants %2")
                                .arg(dialog.host_input->height())
                                .arg(dialog.host_input->sizeHint().height())));
        QVERIFY(dialog.test_status->height()
                >= dialog.test_status->heightForWidth(dialog.test_status->width()));
    }

    void tests_through_the_tunnel()
    {
        // The bastion is new: its key is asked for and refused, then accepted.
        Json record = s_.tunnelled("PostgreSQL", s_.pg_db, "key");
        GenericDbConnectionDialog dialog(nullptr, record);
        QString shown = tested(dialog);
        QVERIFY2(shown.contains(
                     QString::fromStdString(connect_fault_advice(ConnectFault::TunnelHostKey))),
                 qPrintable(shown));
        answer_ = true;
        shown = tested(dialog);
        QVERIFY2(shown.endsWith("Server version: " + psql(s_, "show server_version").value(0)),
                 qPrintable(shown));
        QTRY_COMPARE_WITH_TIMEOUT(ssh_session_pids(s_).size(), 0, WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(pg_sessions(s_), 0, WAIT_MS);
    }

    void cancel_leaves_nothing_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::newRow("PostgreSQL") << "PostgreSQL";
        QTest::newRow("MySQL") << "MySQL";
    }

    // A server that takes the connection and never says a word: the client waits for its
    // greeting until cancelled.
    void cancel_leaves_nothing()
    {
        QFETCH(QString, engine);
        SilentServer silent;
        QVERIFY(silent.port() > 0);
        Json record
            = patched(s_.record(engine, s_.pg_db),
                      QByteArray("{\"port\":\"") + QByteArray::number(silent.port()) + "\"}");
        GenericDbConnectionDialog dialog(nullptr, record);
        dialog.test_btn->click();
        QCOMPARE(dialog.test_btn->text(), QStringLiteral("Cancel Test"));
        QTRY_VERIFY_WITH_TIMEOUT(silent.accepted(), WAIT_MS);
        // The dialog answers while the test waits.
        QTest::qWait(200);
        QVERIFY(dialog.test_status->text().startsWith("Testing"));
        dialog.test_btn->click();
        QCOMPARE(dialog.test_btn->text(), QStringLiteral("Test Connection"));
        QCOMPARE(dialog.test_status->text(), QStringLiteral("Test cancelled."));
        // The attempt closes its connection (a client library may first finish its wait).
        QTRY_VERIFY_WITH_TIMEOUT(silent.client_gone(), WAIT_MS);
        // Its end reports nothing, and nothing tried again.
        QTest::qWait(300);
        QCOMPARE(dialog.test_status->text(), QStringLiteral("Test cancelled."));
        QVERIFY(!silent.more_waiting());
    }

    // Run last: every test above went through the dialog; none wrote a file.
    void writes_nothing()
    {
        const QString data = qEnvironmentVariable("XDG_DATA_HOME");
        const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
        const QStringList before = snapshot(home_->path()) + snapshot(data) + snapshot(config);
        GenericDbConnectionDialog dialog(nullptr, s_.record("PostgreSQL", s_.pg_db));
        QVERIFY(tested(dialog).startsWith("Connection succeeded"));
        GenericDbConnectionDialog failing(
            nullptr, patched(s_.record("MySQL", s_.my_db), "{\"password\":\"wrong\"}"));
        QVERIFY(tested(failing).startsWith("Connection failed"));
        QCOMPARE(snapshot(home_->path()) + snapshot(data) + snapshot(config), before);
        QVERIFY(!QFile::exists(home_->path() + "/Corvanet/config.json"));
    }
};

QTEST_MAIN(TstDbConnectionTest)
#include "tst_db_connection_test.moc"
