// Moving a saved connection in the resource tree keeps its passwords: the tree's move goes
// through the configuration store over the real keyring, and a restarted store still finds
// every secret under the record's id while the file holds none.
#include "core/config/config_manager.h"
#include "core/config/secret_store.h"
#include "support/config_fixture.h"
#include "support/test_env.h"
#include "ui/resource_tree.h"
#include "ui/ui_fixture.h"

#include <QDropEvent>
#include <QMimeData>
#include <QUuid>
#include <QtTest>

using namespace corvane;
using namespace corvane::test;

namespace {

// Hands a drop to the tree as the toolkit does at the end of a drag.
class DropTree : public ResourceTree
{
public:
    using ResourceTree::dropEvent;
};

// Builds a record whose two string secrets sit beside plain params, so one record shows both what
// must leave the file and what must stay. The é makes the password non-ASCII, which also tests the
// encoding on the way to the keyring and back.
Json record_with_secrets(const std::string &id)
{
    return Json{{"id", id},
                {"name", "vault"},
                {"type", "database"},
                {"group", "alpha"},
                {"params",
                 {{"host", "db.example"},
                  {"password", "pw \u00e9 1"},
                  {"use_ssh", true},
                  {"ssh_pass", "tunnel pw"}}}};
}

} // namespace

class TstResourceTreeSecrets : public QObject
{
    Q_OBJECT

private slots:
    void init() { CORVANE_REQUIRE_SERVICE(keyring, "CORVANE_TEST_KEYRING"); }

    void move_keeps_secrets_data()
    {
        QTest::addColumn<bool>("by_drop");
        QTest::newRow("by menu") << false;
        QTest::newRow("by drop") << true;
    }

    void move_keeps_secrets()
    {
        QFETCH(bool, by_drop);
        ConfigFixture fx;
        SecretServiceStore keyring;
        // The keyring outlives the fixture, so a fresh id keeps entries of the other row or an
        // earlier run from matching.
        const std::string id = QUuid::createUuid().toString(QUuid::Id128).toStdString();
        const Json record = record_with_secrets(id);
        {
            // This scope ends the first store before the next one opens. Only "beta" is added by
            // hand; "alpha" comes from the record's group field.
            auto first = fx.open(&keyring);
            first->add_group("beta");
            first->add_resource(record);
        }

        // The tree takes no store as an argument, so the process-wide one must be set before it is
        // built and cleared only after it is gone.
        set_config_manager(fx.open(&keyring));
        {
            DropTree tree;
            tree.resize(400, 600);
            tree.show();
            QVERIFY(QTest::qWaitForWindowExposed(&tree));
            QTreeWidgetItem *item = find_item(&tree, {"Connections", "alpha", "vault"});
            QVERIFY(item);
            if (by_drop) {
                tree.setCurrentItem(item);
                // The mime data is built from the current index, so the item must be made current
                // first; the drop point is the middle of the "beta" row.
                const QPoint at
                    = tree.visualItemRect(find_item(&tree, {"Connections", "beta"})).center();
                std::unique_ptr<QMimeData> mime(tree.model()->mimeData({tree.currentIndex()}));
                QDropEvent drop(at, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
                tree.dropEvent(&drop);
                QVERIFY(drop.isAccepted());
            } else {
                // The driver has to exist before the signal goes out, because the menu choice is
                // checked as soon as emit returns.
                PopupDriver popup({"Move to Group", "beta"});
                emit tree.customContextMenuRequested(tree.visualItemRect(item).center());
                QVERIFY(popup.triggered);
            }
            QVERIFY(find_item(&tree, {"Connections", "beta", "vault"}));
        }
        set_config_manager(nullptr);

        // The file never holds a password; a restarted store finds both again.
        const QByteArray file = fx.read();
        // The first pattern is the JSON-escaped spelling, a backslash followed by u00e9, not the
        // UTF-8 bytes.
        QVERIFY(!file.contains("pw \\u00e9 1") && !file.contains("tunnel pw"));
        auto restarted = fx.open(&keyring);
        const Json resources = restarted->get_resources();
        // One record means the move did not leave a copy behind in "alpha".
        QCOMPARE(resources.size(), std::size_t(1));
        const Json &moved = resources[0];
        QCOMPARE(moved.value("group", ""), std::string("beta"));
        QCOMPARE(moved.value("id", ""), id);
        // A missing field reads as null, which differs from the recorded value, so a lost secret
        // fails here.
        for (const char *field : {"host", "password", "ssh_pass", "use_ssh"})
            QCOMPARE(moved["params"].value(field, Json()), record["params"][field]);
        QVERIFY(fx.notices.empty());

        // Deleting the record must take its password out of the keyring too.
        restarted->delete_resource(id);
        QCOMPARE(keyring.fetch({id, "password"}), std::optional<std::string>());
    }
};

QTEST_MAIN(TstResourceTreeSecrets)
#include "tst_resource_tree_secrets.moc"
