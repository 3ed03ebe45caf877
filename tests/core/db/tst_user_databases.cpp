// Which MongoDB database a record without one works in: the server's only user database.
#include "core/db/mongo/user_databases.h"

#include <QtTest>

#include <optional>
#include <string>
#include <vector>

// Qt Test keeps row values by meta type, so both types are declared here, at global scope and
// ahead of their use in addColumn and QFETCH.
Q_DECLARE_METATYPE(std::vector<std::string>)
Q_DECLARE_METATYPE(std::optional<std::string>)

class TstUserDatabases : public QObject
{
    Q_OBJECT

private slots:
    void sole_user_database_data()
    {
        QTest::addColumn<std::vector<std::string>>("names");
        QTest::addColumn<std::optional<std::string>>("sole");
        using Names = std::vector<std::string>;
        QTest::newRow("beside the system databases")
            << Names{"admin", "config", "local", "shop"} << std::optional<std::string>("shop");
        QTest::newRow("alone") << Names{"shop"} << std::optional<std::string>("shop");
        // With admin set aside, shop and stock are left. Neither can be preferred, so the answer
        // is an empty optional and not the first name.
        QTest::newRow("two user databases")
            << Names{"admin", "shop", "stock"} << std::optional<std::string>();
        QTest::newRow("system databases only")
            << Names{"admin", "config", "local"} << std::optional<std::string>();
        // An empty list is valid input and gives no database, just as a list of system names does.
        QTest::newRow("none") << Names{} << std::optional<std::string>();
        // Only the exact names are the server's own.
        QTest::newRow("a name like a system one")
            << Names{"Admin", "local"} << std::optional<std::string>("Admin");
    }
    void sole_user_database()
    {
        QFETCH(std::vector<std::string>, names);
        QFETCH(std::optional<std::string>, sole);
        // Two optionals are equal when both are empty or both hold equal names.
        QCOMPARE(corvane::sole_user_database(names), sole);
    }
};

QTEST_GUILESS_MAIN(TstUserDatabases)
#include "tst_user_databases.moc"
