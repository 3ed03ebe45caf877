// connection_members(): what each engine's client is given, for the first connection and for a
// switch of database, directly or through the tunnel; parse_db_engine() reads "type" once.
#include "core/db/work/connection_members.h"
#include "core/error.h"

#include <QTest>

using namespace corvane;

namespace {

const char *const RECORD = R"({"type": "ENGINE", "host": "db.example", "port": "5433",
    "dbname": "maint", "user": "u", "password": "p", "sslmode": "verify-full",
    "use_ssh": USE_SSH, "ssh_host": "bastion", "ssh_port": 22, "ssh_user": "s",
    "ssh_pass": "sp", "ssh_key": "", "sslrootcert": "/ca.crt"})";

Json record(const QString &engine, bool use_ssh)
{
    QString text = QString::fromLatin1(RECORD);
    text.replace("ENGINE", engine).replace("USE_SSH", use_ssh ? "true" : "false");
    return Json::parse(text.toStdString());
}

} // namespace

class TstConnectionMembers : public QObject
{
    Q_OBJECT

private slots:
    void engine_is_read_once_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<int>("engine");
        QTest::newRow("absent type") << R"({"host": "h"})" << int(DbEngine::PostgreSQL);
        QTest::newRow("PostgreSQL") << R"({"type": "PostgreSQL"})" << int(DbEngine::PostgreSQL);
        QTest::newRow("MySQL") << R"({"type": "MySQL"})" << int(DbEngine::MySQL);
        QTest::newRow("MongoDB") << R"({"type": "MongoDB"})" << int(DbEngine::MongoDB);
        QTest::newRow("case matters") << R"({"type": "mysql"})" << int(DbEngine::Unknown);
        QTest::newRow("other name") << R"({"type": "Oracle"})" << int(DbEngine::Unknown);
        QTest::newRow("not text is absent") << R"({"type": 3})" << int(DbEngine::PostgreSQL);
        QTest::newRow("not an object") << R"([1])" << int(DbEngine::PostgreSQL);
    }
    void engine_is_read_once()
    {
        QFETCH(QString, record);
        QFETCH(int, engine);
        QCOMPARE(int(engine_of(Json::parse(record.toStdString()))), engine);
    }

    void members_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<bool>("use_ssh");
        QTest::addColumn<QString>("db_name"); // "-": the record's own
        QTest::addColumn<QString>("expected");

        QTest::newRow("PostgreSQL direct")
            << "PostgreSQL" << false << "-"
            << R"({"host":"db.example","port":"5433","dbname":"maint","user":"u","password":"p","sslmode":"verify-full","sslrootcert":"/ca.crt"})";
        QTest::newRow("PostgreSQL switch")
            << "PostgreSQL" << false << "other"
            << R"({"host":"db.example","port":"5433","dbname":"other","user":"u","password":"p","sslmode":"verify-full","sslrootcert":"/ca.crt"})";
        // The certificate is checked against the configured name, the bytes go to the tunnel.
        QTest::newRow("PostgreSQL tunnel keeps the host name")
            << "PostgreSQL" << true << "other"
            << R"({"host":"db.example","port":4711,"dbname":"other","user":"u","password":"p","sslmode":"verify-full","sslrootcert":"/ca.crt","hostaddr":"127.0.0.1"})";
        QTest::newRow("MySQL direct")
            << "MySQL" << false << "-"
            << R"({"host":"db.example","port":"5433","user":"u","password":"p","sslmode":"verify-full","sslrootcert":"/ca.crt","database":"maint"})";
        QTest::newRow("MySQL tunnel switch")
            << "MySQL" << true << "other"
            << R"({"host":"127.0.0.1","port":4711,"user":"u","password":"p","sslmode":"verify-full","sslrootcert":"/ca.crt","database":"other"})";
        QTest::newRow("MongoDB tunnel")
            << "MongoDB" << true << "-"
            << R"({"host":"127.0.0.1","port":4711,"dbname":"maint","user":"u","password":"p","sslmode":"verify-full","sslrootcert":"/ca.crt"})";
    }
    void members()
    {
        QFETCH(QString, engine);
        QFETCH(bool, use_ssh);
        QFETCH(QString, db_name);
        QFETCH(QString, expected);
        const std::optional<std::string> db
            = db_name == "-" ? std::nullopt : std::optional(db_name.toStdString());
        const Json members
            = connection_members(record(engine, use_ssh), parse_db_engine(engine.toStdString()), db,
                                 use_ssh ? std::optional(4711) : std::nullopt);
        QCOMPARE(QString::fromStdString(members.dump()), expected);
    }

    // Without the tunnel's port the record's credentials would go to the configured host.
    void tunnel_record_without_tunnel_never_connects()
    {
        for (const char *engine : {"PostgreSQL", "MySQL", "MongoDB"}) {
            try {
                connection_members(record(engine, true), parse_db_engine(engine), "x",
                                   std::nullopt);
                QFAIL(engine);
            } catch (const Error &error) {
                QCOMPARE(QString::fromUtf8(error.what()),
                         QStringLiteral("SSH tunnel to bastion is down: it is not running; "
                                        "connect to the server again"));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TstConnectionMembers)
#include "tst_connection_members.moc"
