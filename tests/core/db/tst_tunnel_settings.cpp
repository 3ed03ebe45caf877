// tunnel_settings(): which credentials each engine passes to the bastion, and how ports read.
#include "core/db/work/tunnel_settings.h"
#include "core/error.h"

#include <QTest>

using namespace corvane;

namespace {

// "-" stands for "not passed".
QString shown(const std::optional<std::string> &value)
{
    // A passed string is shown as it is, blanks included, so " \t" and "-" stay apart in the
    // checks. A credential that is itself "-" would look absent, so no row uses one.
    return value ? QString::fromStdString(*value) : QStringLiteral("-");
}

} // namespace

// Qt Test runs each slot once per row that the slot of the same name ending in _data has added. A
// row holds a connection record as JSON text. The test parses it, hands it to tunnel_settings()
// with an engine, and checks the settings that come back or the Error that is thrown.
class TstTunnelSettings : public QObject
{
    Q_OBJECT

private slots:
    void credentials_follow_the_engine_data()
    {
        // Values streamed into a row fill the columns in this order. String literals are stored as
        // QString, so the text columns have to be declared with that type.
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("key_file");
        QTest::addColumn<QString>("password");

        // One record with both credentials goes to all three engines, so a difference between the
        // first three rows can only come from the engine.
        const QString both = R"({"ssh_key": "/k/id", "ssh_pass": "pw", "host": "db", "port": 1})";
        QTest::newRow("PostgreSQL: key wins") << "PostgreSQL" << both << "/k/id"
                                              << "-";
        QTest::newRow("MySQL: both passed") << "MySQL" << both << "/k/id"
                                            << "pw";
        QTest::newRow("MongoDB: both passed") << "MongoDB" << both << "/k/id"
                                              << "pw";

        // In the raw string \t is still a backslash and a t; the JSON parser makes the tab of it.
        // The expected " \t" below is an ordinary literal, where the compiler already does so.
        const QString blank_key
            = R"({"ssh_key": " \t", "ssh_pass": "pw", "host": "db", "port": 1})";
        // For PostgreSQL a key of nothing but whitespace counts as no key, so it must not win over
        // the password as "/k/id" does above.
        QTest::newRow("PostgreSQL: blank key, password") << "PostgreSQL" << blank_key << "-"
                                                         << "pw";
        QTest::newRow("MySQL: blank key is passed") << "MySQL" << blank_key << " \t"
                                                    << "pw";

        const QString blank_pass = R"({"ssh_key": "", "ssh_pass": "  ", "host": "db", "port": 1})";
        // PostgreSQL applies the same whitespace rule to the password, while MongoDB, in the next
        // row, gets the two spaces as they are.
        QTest::newRow("PostgreSQL: blank password not passed") << "PostgreSQL" << blank_pass << "-"
                                                               << "-";
        QTest::newRow("MongoDB: blank password passed") << "MongoDB" << blank_pass << "-"
                                                        << "  ";

        const QString key_path_spaces
            = R"({"ssh_key": " /k/id ", "ssh_pass": "", "host": "db", "port": 1})";
        // Blanks matter only in deciding whether there is a key at all. Once there is one, the
        // path is passed with its outer spaces, since a file name may hold them.
        QTest::newRow("PostgreSQL: key path kept untrimmed")
            << "PostgreSQL" << key_path_spaces << " /k/id "
            << "-";

        const QString none = R"({"host": "db", "port": 1})";
        QTest::newRow("PostgreSQL: neither") << "PostgreSQL" << none << "-"
                                             << "-";
        QTest::newRow("MySQL: neither") << "MySQL" << none << "-"
                                        << "-";
        // A credential of the wrong JSON type, here a number and a null, is read as not given and
        // raises no error. Ports are stricter: a boolean there fails.
        QTest::newRow("not text is absent")
            << "MySQL"
            << R"({"ssh_key": 5, "ssh_pass": null, "host": "db", "port": 1})"
            << "-"
            << "-";
    }

    void credentials_follow_the_engine()
    {
        QFETCH(QString, engine);
        QFETCH(QString, record);
        QFETCH(QString, key_file);
        QFETCH(QString, password);

        // The engine comes from the row and not from the record, which has no member naming it
        // here.
        const TunnelSettings settings = tunnel_settings(Json::parse(record.toStdString()),
                                                        parse_db_engine(engine.toStdString()));
        QCOMPARE(shown(settings.key_file), key_file);
        QCOMPARE(shown(settings.password), password);
    }

    void hosts_users_and_ports_data()
    {
        // QFETCH needs the very type a column was declared with, so the int ports here must stay
        // int in the test below.
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("ssh_host");
        QTest::addColumn<int>("ssh_port");
        QTest::addColumn<QString>("ssh_user");
        QTest::addColumn<QString>("target_host");
        QTest::addColumn<int>("target_port");

        QTest::newRow("all given as integers")
            << R"({"ssh_host": "b", "ssh_port": 2222, "ssh_user": "u", "host": "db", "port": 5432})"
            << "b" << 2222 << "u"
            << "db" << 5432;
        // Text is accepted for either port, and blanks around the digits are skipped: " 3306 "
        // gives 3306. Other characters after the digits are not, as "5432x" shows further down.
        QTest::newRow("ports as decimal text")
            << R"({"ssh_host": "b", "ssh_port": "2200", "host": "db", "port": " 3306 "})"
            << "b" << 2200 << ""
            << "db" << 3306;
        // The SSH port falls back to 22 when absent. The database port has no such default, so
        // even this smallest record has to name it.
        QTest::newRow("absent members") << R"({"port": "27017"})"
                                        << "" << 22 << ""
                                        << "" << 27017;
        QTest::newRow("null ssh port is the default")
            << R"({"ssh_port": null, "host": "h", "port": 1})"
            << "" << 22 << ""
            << "h" << 1;
        // The record says MySQL while the test passes PostgreSQL, so the type member has no say.
        // 65535 is also the highest port accepted.
        QTest::newRow("other members ignored")
            << R"({"type": "MySQL", "use_ssh": true, "host": "h", "port": 65535, "x": 1})"
            << "" << 22 << ""
            << "h" << 65535;
    }

    void hosts_users_and_ports()
    {
        QFETCH(QString, record);
        QFETCH(QString, ssh_host);
        QFETCH(int, ssh_port);
        QFETCH(QString, ssh_user);
        QFETCH(QString, target_host);
        QFETCH(int, target_port);

        // The engine is fixed, as these rows look only at hosts, user and ports; the credentials
        // have their own test above.
        const TunnelSettings settings
            = tunnel_settings(Json::parse(record.toStdString()), DbEngine::PostgreSQL);
        QCOMPARE(QString::fromStdString(settings.ssh_host), ssh_host);
        QCOMPARE(settings.ssh_port, ssh_port);
        QCOMPARE(QString::fromStdString(settings.ssh_user), ssh_user);
        QCOMPARE(QString::fromStdString(settings.target_host), target_host);
        QCOMPARE(settings.target_port, target_port);
    }

    void a_port_that_is_no_number_fails_data()
    {
        // Only a part of the message is compared: enough to tell which port was refused, or that a
        // number was read but lies outside the range.
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("message_part");

        QTest::newRow("port text") << R"({"host": "h", "port": "abc"})"
                                   << "database port";
        QTest::newRow("port with trailing text") << R"({"host": "h", "port": "5432x"})"
                                                 << "database port";
        QTest::newRow("negative port") << R"({"host": "h", "port": "-5"})"
                                       << "database port";
        QTest::newRow("empty port text") << R"({"host": "h", "port": ""})"
                                         << "database port";
        // A fraction must be refused and not cut down to 5432.
        QTest::newRow("fractional port") << R"({"host": "h", "port": 5432.5})"
                                         << "database port";
        // A boolean must not pass as port 1, which a loose conversion to a number would make of
        // it.
        QTest::newRow("boolean port") << R"({"host": "h", "port": true})"
                                      << "database port";
        QTest::newRow("absent port") << R"({"host": "h"})"
                                     << "database port";
        QTest::newRow("port out of range") << R"({"host": "h", "port": 70000})"
                                           << "1 to 65535";
        QTest::newRow("port zero") << R"({"host": "h", "port": 0})"
                                   << "1 to 65535";
        // The digits are too many for a 64-bit integer, so this has to end in an error and not in
        // a wrapped or clamped number.
        QTest::newRow("huge port text") << R"({"host": "h", "port": "99999999999999999999999"})"
                                        << "database port";
        // The database port is valid in the two SSH rows, so the failure can only come from the
        // SSH port.
        QTest::newRow("ssh port text") << R"({"ssh_port": "twenty", "host": "h", "port": 1})"
                                       << "SSH port";
        // Zero does not mean "use the default": only an absent or null SSH port gives 22.
        QTest::newRow("ssh port out of range") << R"({"ssh_port": 0, "host": "h", "port": 1})"
                                               << "1 to 65535";
    }

    void a_port_that_is_no_number_fails()
    {
        QFETCH(QString, record);
        QFETCH(QString, message_part);

        // The port rules are the same for all engines, so each row is tried with all three.
        for (const char *engine : {"PostgreSQL", "MySQL", "MongoDB"}) {
            try {
                tunnel_settings(Json::parse(record.toStdString()), parse_db_engine(engine));
                // Reached only when tunnel_settings() returned normally. QFAIL leaves the slot, so
                // the remaining engines are not tried for that row.
                QFAIL("no failure");
            } catch (const Error &error) {
                // The whole message is printed when the expected part is missing from it.
                QVERIFY2(QString::fromUtf8(error.what()).contains(message_part), error.what());
                QCOMPARE(QString::fromStdString(error.step()),
                         QStringLiteral("SSH tunnel: settings"));
            }
        }
    }
};

// These tests need no window system, so a QCoreApplication is enough. The .moc include has to
// follow, because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TstTunnelSettings)
#include "tst_tunnel_settings.moc"
