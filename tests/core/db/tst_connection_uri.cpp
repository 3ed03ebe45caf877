// Connection addresses into record fields: libpq and libmongoc read their own forms, MySQL's is
// read as a URL; what a record cannot hold is named, never dropped in silence.
#include "core/db/connection_uri.h"
#include "core/error.h"

#include <QTest>

using namespace corvane;

namespace {

// type|host|port|dbname|user|password|sslmode|sslcert|sslkey|sslrootcert|not carried over
QString fields(const ConnectionUri &uri)
{
    QStringList parts;
    for (const std::string *text :
         {&uri.type, &uri.host, &uri.port, &uri.dbname, &uri.user, &uri.password})
        parts << QString::fromStdString(*text);
    for (const std::optional<std::string> *text :
         {&uri.sslmode, &uri.sslcert, &uri.sslkey, &uri.sslrootcert})
        parts << (*text ? QString::fromStdString(**text) : QStringLiteral("-"));
    QStringList dropped;
    for (const std::string &name : uri.not_carried_over)
        dropped << QString::fromStdString(name);
    parts << dropped.join(u',');
    return parts.join(u'|');
}

} // namespace

class TstConnectionUri : public QObject
{
    Q_OBJECT

private slots:
    void reads_each_form_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("expected");
        QTest::newRow("postgresql, every field, encoded password")
            << "postgresql://alice:p%40ss%2Fw@db.example.com:6543/shop?sslmode=verify-full&"
               "sslrootcert=/ca.pem&application_name=x"
            << "PostgreSQL|db.example.com|6543|shop|alice|p@ss/w|verify-full|-|-|/ca.pem|"
               "application_name=x";
        QTest::newRow("postgres scheme, host only") << "postgres://localhost/"
                                                    << "PostgreSQL|localhost|||||-|-|-|-|";
        QTest::newRow("postgresql, IPv6 host") << "postgresql://[::1]:5433/db"
                                               << "PostgreSQL|::1|5433|db|||-|-|-|-|";
        QTest::newRow("mysql, TLS mode in MySQL's words, unknown option named")
            << "mysql://root:s%3Acret@127.0.0.1:3307/app?ssl-mode=REQUIRED&charset=utf8"
            << "MySQL|127.0.0.1|3307|app|root|s:cret|require|-|-|-|charset=utf8";
        QTest::newRow("mariadb scheme, certificates")
            << "mariadb://u@h/?ssl-mode=VERIFY_IDENTITY&ssl-ca=/ca&ssl-cert=/c&ssl-key=/k"
            << "MySQL|h|||u||verify-full|/c|/k|/ca|";
        QTest::newRow("mongodb, auth source wins, second host and options named")
            << "mongodb://u:p%21@m1:27018,m2/admin?authSource=users&replicaSet=rs"
            << "MongoDB|m1|27018|users|u|p!|-|-|-|-|host m2:27017,replicaset";
        QTest::newRow("mongodb, database as the auth database")
            << "mongodb://h/inventory"
            << "MongoDB|h|27017|inventory|||-|-|-|-|";
    }

    void reads_each_form()
    {
        QFETCH(QString, address);
        QFETCH(QString, expected);
        QVERIFY(looks_like_connection_uri(address.toStdString()));
        QCOMPARE(fields(parse_connection_uri(address.toStdString())), expected);
    }

    void refuses_what_it_cannot_read_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("message_part");
        QTest::newRow("SRV form") << "mongodb+srv://cluster.example.com/"
                                  << "DNS record";
        QTest::newRow("unknown libpq option") << "postgresql://h/db?nosuchoption=1"
                                              << "Not a PostgreSQL address";
        QTest::newRow("mysql without a host") << "mysql://u:p@/db"
                                              << "Not a MySQL address";
        QTest::newRow("mongodb without a host") << "mongodb://"
                                                << "Not a MongoDB address";
        QTest::newRow("other scheme") << "ftp://h/"
                                      << "must start with";
    }

    void refuses_what_it_cannot_read()
    {
        QFETCH(QString, address);
        QFETCH(QString, message_part);
        try {
            parse_connection_uri(address.toStdString());
            QFAIL("no error");
        } catch (const Error &error) {
            QVERIFY2(QString::fromStdString(error.what()).contains(message_part), error.what());
        }
    }

    void host_names_are_no_addresses()
    {
        for (const char *text : {"localhost", "db.example.com", "10.0.0.1", "", "postgresql:/x"})
            QVERIFY2(!looks_like_connection_uri(text), text);
    }
};

QTEST_GUILESS_MAIN(TstConnectionUri)
#include "tst_connection_uri.moc"
