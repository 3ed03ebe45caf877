// The Secret Service backend against a real gnome-keyring on a private D-Bus session.
#include "support/config_random.h"
#include "support/test_env.h"

#include "core/error.h"

#include <QCoreApplication>
#include <QProcess>
#include <QUuid>

using corvane::SecretKey;
using corvane::SecretServiceStore;

namespace {

std::string fresh_id()
{
    return QUuid::createUuid().toString(QUuid::Id128).toStdString();
}

// Child mode: one call against whatever bus the environment names; prints the outcome.
int probe()
{
    // Both outcomes exit with 0; the parent tells them apart by the line printed on stdout.
    SecretServiceStore store;
    try {
        store.put({"probe", "password"}, "x");
        printf("stored\n");
    } catch (const corvane::Error &e) {
        printf("error: %s\n", e.what());
    }
    return 0;
}

} // namespace

class TstSecretService : public QObject
{
    Q_OBJECT

private slots:
    void init() { CORVANE_REQUIRE_SERVICE(keyring, "CORVANE_TEST_KEYRING"); }

    void entries_round_trip()
    {
        SecretServiceStore store;
        const std::string id = fresh_id();
        const SecretKey pw{id, "password"}, tunnel{id, "ssh_pass"};

        // An absent entry is an empty optional, which is distinct from the stored empty string
        // checked further down.
        QCOMPARE(store.fetch(pw), std::optional<std::string>());
        store.put(pw, "first");
        QCOMPARE(store.fetch(pw), std::optional<std::string>("first"));
        // The second put under the same key replaces the value. The emoji lies outside the 16-bit
        // range and takes four bytes in UTF-8.
        store.put(pw, "second \u00e9\U0001F600");
        QCOMPARE(store.fetch(pw), std::optional<std::string>("second \u00e9\U0001F600"));
        store.put(tunnel, "");
        QCOMPARE(store.fetch(tunnel), std::optional<std::string>(""));

        // at() throws for a missing key, so the lookup also proves presence. The size is not
        // compared, since the keyring may hold other entries.
        const auto all = store.fetch_all();
        QCOMPARE(all.at(pw), std::string("second \u00e9\U0001F600"));
        QCOMPARE(all.at(tunnel), std::string());

        store.remove(pw);
        QCOMPARE(store.fetch(pw), std::optional<std::string>());
        // Removing one field must leave the other field of the same id in place.
        QCOMPARE(store.fetch(tunnel), std::optional<std::string>(""));
        store.remove(pw); // removing a missing entry is not an error
        store.remove(tunnel);
        QVERIFY(!store.fetch_all().count(tunnel));
    }

    void unreachable_store_is_an_error_data()
    {
        QTest::addColumn<QString>("bus");
        // The null string stands for an unset variable; the other row names a socket path that
        // does not exist.
        QTest::newRow("no bus") << QString();
        QTest::newRow("dead bus") << QStringLiteral("unix:path=/nonexistent/corvane-bus");
    }

    void unreachable_store_is_an_error()
    {
        QFETCH(QString, bus);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Without a display, D-Bus cannot fall back to finding or starting a session bus through
        // X11.
        env.remove(QStringLiteral("DISPLAY"));
        if (bus.isEmpty())
            env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        else
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus);
        QProcess child;
        child.setProcessEnvironment(env);
        // Runs this same binary again with the changed environment, so the bus address of the test
        // process itself stays as it was.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--probe")});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray out = child.readAllStandardOutput();
        // The prefix is compared and the rest left open, because the detail after it can differ
        // between the two rows.
        QVERIFY2(out.startsWith("error: The secret store is not available: "), out.constData());
    }

    void config_store_over_the_keyring()
    {
        corvane::test::ConfigFixture fx;
        SecretServiceStore store;
        // The walk works on the real keyring, and afterwards the fixture must have collected no
        // notices.
        QVERIFY(corvane::test::run_random_walk(fx, &store, 7, 40));
        QVERIFY(fx.notices.empty());
    }
};

int main(int argc, char *argv[])
{
    // Checked before QtTest sees the arguments, since qExec would reject --probe as an unknown
    // option. This is why the file has its own main.
    if (argc == 2 && QByteArray(argv[1]) == "--probe")
        return probe();
    QCoreApplication app(argc, argv);
    TstSecretService test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_secret_service.moc"
