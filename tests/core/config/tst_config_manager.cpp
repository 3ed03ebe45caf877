// The configuration store: location, every operation's effect and whether it rewrites the file,
// group ordering, secrets kept out of the file, and damaged or unwritable files.
#include "support/config_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest>

#include <sys/stat.h>

using corvane::ConfigManager;
using corvane::Json;
using corvane::test::ConfigFixture;
using corvane::test::layout;

namespace {

// Turns a table row's operation name into the matching ConfigManager call. The meaning of a and b
// depends on the operation: set takes a key and JSON text, add_resource and update_resource take a
// whole record as JSON in a, and the others take plain ids or group names. QFAIL returns from this
// helper alone, so operations() still runs its own comparison afterwards.
void apply(ConfigManager &m, const QString &op, const QString &a, const QString &b)
{
    const std::string sa = a.toStdString(), sb = b.toStdString();
    // The value is parsed as JSON, so a text value needs its own quotes in the table: "\"y\""
    // stores the string y, while "2" stores a number.
    if (op == QLatin1String("set"))
        m.set(sa, Json::parse(sb));
    else if (op == QLatin1String("add_resource"))
        m.add_resource(Json::parse(sa));
    else if (op == QLatin1String("update_resource"))
        m.update_resource(Json::parse(sa));
    else if (op == QLatin1String("delete_resource"))
        m.delete_resource(sa);
    else if (op == QLatin1String("add_group"))
        m.add_group(sa);
    else if (op == QLatin1String("delete_group"))
        m.delete_group(sa);
    else if (op == QLatin1String("rename_group"))
        m.rename_group(sa, sb);
    else
        QFAIL("unknown operation");
}

// Builds a record with a fixed type and group, so that tests vary just the id, the name and the
// params that may carry secrets.
Json record(const char *id, const char *name, Json params = Json::object())
{
    return Json{{"id", id},
                {"name", name},
                {"type", "database"},
                {"group", "g"},
                {"params", std::move(params)}};
}

} // namespace

// Each test that needs a configuration makes its own ConfigFixture, so files, stored secrets and
// collected notices do not carry over between tests. location() is the one that touches
// process-wide state, and it puts that back itself.
class TstConfigManager : public QObject
{
    Q_OBJECT

private slots:
    // The "set" column tells an APPDATA that exists but is empty from one that does not exist.
    // Both must fall back to the home directory.
    void location_data()
    {
        QTest::addColumn<QByteArray>("appdata");
        QTest::addColumn<bool>("set");
        QTest::addColumn<QString>("expected");
        QTest::newRow("APPDATA set")
            << QByteArray("/data/app") << true << QStringLiteral("/data/app/Corvanet");
        QTest::newRow("APPDATA empty")
            << QByteArray() << true << QDir::homePath() + QStringLiteral("/Corvanet");
        QTest::newRow("APPDATA unset")
            << QByteArray() << false << QDir::homePath() + QStringLiteral("/Corvanet");
    }

    void location()
    {
        QFETCH(QByteArray, appdata);
        QFETCH(bool, set);
        QFETCH(QString, expected);
        // qgetenv gives an empty array both for an empty and for an unset variable, so the
        // separate flag is needed to restore the right one of the two.
        const QByteArray saved = qgetenv("APPDATA");
        const bool had = qEnvironmentVariableIsSet("APPDATA");
        if (set)
            qputenv("APPDATA", appdata);
        else
            qunsetenv("APPDATA");
        const QString folder = ConfigManager::default_folder();
        // The environment is restored before the comparison because a failing QCOMPARE returns at
        // once and would leave the changed APPDATA to the tests that follow.
        if (had)
            qputenv("APPDATA", saved);
        else
            qunsetenv("APPDATA");
        QCOMPARE(folder, expected);
    }

    // The constructor makes the whole folder chain but no file, and reads are answered with empty
    // arrays or the caller's fallback. The first set() is what brings config.json into being.
    void first_start_creates_folder_and_writes_on_first_change()
    {
        ConfigFixture fx;
        const QString nested = fx.dir.filePath(QStringLiteral("a/b/Corvanet"));
        ConfigManager m(std::make_unique<corvane::test::ForwardingSecretStore>(fx.secrets), nested);
        QVERIFY(QFileInfo(nested).isDir());
        QVERIFY(!QFileInfo::exists(m.file_path()));
        QCOMPARE(m.get_resources(), Json::array());
        QCOMPARE(m.get_groups(), Json::array());
        QCOMPARE(m.get("theme", "fallback"), Json("fallback"));

        m.set("theme", "Dark Slate");
        QFile f(m.file_path());
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Compared byte for byte: four spaces of indent and no line break after the closing brace.
        QCOMPARE(f.readAll(), QByteArray("{\n    \"theme\": \"Dark Slate\"\n}"));
        struct stat st
        {
        };
        QCOMPARE(::stat(QFile::encodeName(m.file_path()).constData(), &st), 0);
        // The mask drops the file type bits from st_mode. What remains must be read and write for
        // the owner and nothing for group or others.
        QCOMPARE(st.st_mode & 0777, 0600u);
    }

    // expected: the file after the operation, or empty when the file must not be rewritten.
    void operations_data()
    {
        // Both "initial" and "expected" are written as compact JSON. operations() passes the
        // expected text through layout() before comparing, so the rows need not spell out the
        // indentation.
        QTest::addColumn<QByteArray>("initial");
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<QByteArray>("expected");

        // Passing "" as the last argument gives an empty QByteArray, the mark for "the file must
        // not be rewritten".
        const auto row = [](const char *name, const char *initial, const char *op, const char *a,
                            const char *b, const char *expected) {
            QTest::newRow(name) << QByteArray(initial) << QString::fromUtf8(op)
                                << QString::fromUtf8(a) << QString::fromUtf8(b)
                                << QByteArray(expected);
        };
        row("set appends a new key", "{\"theme\":\"x\",\"z\":1}", "set", "a", "2",
            "{\"theme\":\"x\",\"z\":1,\"a\":2}");
        row("set replaces in place", "{\"a\":1,\"theme\":\"x\",\"b\":2}", "set", "theme", "\"y\"",
            "{\"a\":1,\"theme\":\"y\",\"b\":2}");
        // The rewrite can be seen although the data is equal: the initial file is compact, and a
        // rewritten one has the indented layout.
        row("set same value still rewrites", "{\"theme\":\"x\"}", "set", "theme", "\"x\"",
            "{\"theme\":\"x\"}");
        row("add_resource creates the array last", "{\"theme\":\"x\"}", "add_resource",
            "{\"id\":\"1\",\"name\":\"n\"}", "",
            "{\"theme\":\"x\",\"resources\":[{\"id\":\"1\",\"name\":\"n\"}]}");
        row("add_resource appends", "{\"resources\":[{\"id\":\"1\"}]}", "add_resource",
            "{\"name\":\"b\",\"id\":\"2\"}", "",
            "{\"resources\":[{\"id\":\"1\"},{\"name\":\"b\",\"id\":\"2\"}]}");
        // With a resources array present, deleting an unknown id still writes the file. Without
        // the array, as in the next row, the file stays untouched.
        row("delete_resource unknown id rewrites", "{\"resources\":[{\"id\":\"1\"}]}",
            "delete_resource", "nope", "", "{\"resources\":[{\"id\":\"1\"}]}");
        row("delete_resource without resources", "{\"theme\":\"x\"}", "delete_resource", "1", "",
            "");
        // Ids 1, 2, 1, 3 become 2, 3: both records with id 1 go, and the order of the rest is
        // kept.
        row("delete_resource removes every match",
            "{\"resources\":[{\"id\":\"1\",\"n\":\"a\"},{\"id\":\"2\"},{\"id\":\"1\",\"n\":\"c\"},"
            "{\"id\":\"3\"}]}",
            "delete_resource", "1", "", "{\"resources\":[{\"id\":\"2\"},{\"id\":\"3\"}]}");
        // Unlike a delete, an update that finds no record neither adds one nor writes the file.
        row("update_resource unknown id", "{\"resources\":[{\"id\":\"1\"}]}", "update_resource",
            "{\"id\":\"9\",\"name\":\"z\"}", "", "");
        // Two records share id 1. The first is replaced as a whole at its position, and the second
        // keeps its old name.
        row("update_resource first match in place",
            "{\"resources\":[{\"id\":\"0\"},{\"id\":\"1\",\"name\":\"a\"},"
            "{\"id\":\"1\",\"name\":\"b\"}]}",
            "update_resource", "{\"id\":\"1\",\"name\":\"z\",\"type\":\"ssh\"}", "",
            "{\"resources\":[{\"id\":\"0\"},{\"id\":\"1\",\"name\":\"z\",\"type\":\"ssh\"},"
            "{\"id\":\"1\",\"name\":\"b\"}]}");
        row("add_group existing name", "{\"groups\":[\"a\"]}", "add_group", "a", "", "");
        row("add_group creates the array", "{\"theme\":\"x\"}", "add_group", "a", "",
            "{\"theme\":\"x\",\"groups\":[\"a\"]}");
        // Group b exists only as a field of a record, so there is no list entry to remove. The
        // record keeps its group and nothing is written.
        row("delete_group of a record-only group",
            "{\"groups\":[\"a\"],\"resources\":[{\"id\":\"1\",\"group\":\"b\"}]}", "delete_group",
            "b", "", "");
        // From b, a, b the leading b is removed and the last one stays, so a duplicate entry
        // survives a single delete.
        row("delete_group removes the first occurrence", "{\"groups\":[\"b\",\"a\",\"b\"]}",
            "delete_group", "b", "", "{\"groups\":[\"a\",\"b\"]}");
        // Renaming a to b does not merge the entries: the stored list becomes b, b. get_groups()
        // is where duplicates collapse, as its "duplicates once" row checks.
        row("rename_group onto an existing group",
            "{\"groups\":[\"a\",\"b\"],\"resources\":[{\"id\":\"1\",\"group\":\"a\"},"
            "{\"id\":\"2\",\"group\":\"c\"}]}",
            "rename_group", "a", "b",
            "{\"groups\":[\"b\",\"b\"],\"resources\":[{\"id\":\"1\",\"group\":\"b\"},"
            "{\"id\":\"2\",\"group\":\"c\"}]}");
        // The records are renamed, but a missing groups array is not created for the new name.
        row("rename_group without groups array", "{\"resources\":[{\"id\":\"1\",\"group\":\"a\"}]}",
            "rename_group", "a", "z", "{\"resources\":[{\"id\":\"1\",\"group\":\"z\"}]}");
        // Here the groups array exists and lacks both names, so c is appended after x while the
        // record moves from a to c.
        row("rename_group of a record-only group becomes explicit",
            "{\"groups\":[\"x\"],\"resources\":[{\"id\":\"1\",\"group\":\"a\"}]}", "rename_group",
            "a", "c", "{\"groups\":[\"x\",\"c\"],\"resources\":[{\"id\":\"1\",\"group\":\"c\"}]}");
        // Since c is already listed it is not appended again, and no record is in group a. The
        // content is the same, yet the file is written.
        row("rename_group changing nothing still rewrites", "{\"groups\":[\"x\",\"c\"]}",
            "rename_group", "a", "c", "{\"groups\":[\"x\",\"c\"]}");
        // The doubled backslash puts a JSON escape, not the letter itself, into the file. The
        // rewritten text must hold the letter as an escape too.
        row("unknown key survives in place",
            "{\"custom\":{\"k\":[1,2],\"s\":\"\\u00e9\"},\"groups\":[]}", "add_group", "g", "",
            "{\"custom\":{\"k\":[1,2],\"s\":\"\\u00e9\"},\"groups\":[\"g\"]}");
        // A number, a string, a record without an id and one with a numeric group must all pass
        // through an unrelated change with their values and positions intact.
        row("odd records are written back unchanged",
            "{\"resources\":[5,\"s\",{\"name\":\"no id\",\"group\":7},{\"id\":\"2\"}]}",
            "add_group", "g", "",
            "{\"resources\":[5,\"s\",{\"name\":\"no id\",\"group\":7},{\"id\":\"2\"}],"
            "\"groups\":[\"g\"]}");
    }

    // Runs one row: seed the file, open a manager on it, apply the operation, then compare the raw
    // bytes on disk.
    void operations()
    {
        QFETCH(QByteArray, initial);
        QFETCH(QString, op);
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(QByteArray, expected);

        ConfigFixture fx;
        fx.write(initial);
        auto m = fx.open();
        apply(*m, op, a, b);
        // In the no-rewrite case the file must still equal the compact initial text. Even a
        // rewrite of the same data would fail here, because its layout differs.
        if (expected.isEmpty())
            QCOMPARE(fx.read(), initial);
        else
            QCOMPARE(fx.read(), layout(expected.constData()));
        // None of these operations, including those that find nothing to change, may raise a
        // notice.
        QVERIFY(fx.notices.empty());
    }

    void get_groups_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QByteArray>("expected");
        // Group b is both listed and used by a record but is reported once. An empty group and a
        // missing one add no name.
        QTest::newRow("records and explicit groups")
            << QByteArray("{\"groups\":[\"a\",\"b\"],\"resources\":[{\"id\":\"1\",\"group\":\"b\"},"
                          "{\"id\":\"2\",\"group\":\"\"},{\"id\":\"3\"}]}")
            << QByteArray("[\"a\",\"b\"]");
        // The order follows code points: Z (U+005A), a (U+0061), z (U+007A), é (U+00E9). Upper
        // case therefore comes before lower case, and a locale-aware sort would break this row.
        QTest::newRow("code point order")
            << QByteArray("{\"groups\":[\"alpha\",\"\\u00e9\",\"z\"],"
                          "\"resources\":[{\"id\":\"1\",\"group\":\"Zeta\"}]}")
            << QByteArray("[\"Zeta\",\"alpha\",\"z\",\"\\u00e9\"]");
        QTest::newRow("duplicates once")
            << QByteArray("{\"groups\":[\"b\",\"b\"]}") << QByteArray("[\"b\"]");
        // The first entry's group is a number and the second entry is no object at all. Both must
        // be skipped without an error.
        QTest::newRow("non-text group ignored")
            << QByteArray("{\"resources\":[{\"id\":\"1\",\"group\":5},7]}") << QByteArray("[]");
    }

    void get_groups()
    {
        QFETCH(QByteArray, config);
        QFETCH(QByteArray, expected);
        ConfigFixture fx;
        fx.write(config);
        auto m = fx.open();
        QCOMPARE(m->get_groups(), Json::parse(expected.constData()));
        // Asking for the groups must not write the merged and sorted list back to the file.
        QCOMPARE(fx.read(), config);
    }

    // Follows secrets found in the file through their move: load keeps them in memory, the first
    // rewrite puts them in the store and drops them from the file, and a restart joins them to the
    // record again.
    void clear_secrets_move_to_the_store()
    {
        ConfigFixture fx;
        fx.write("{\"resources\":[{\"id\":\"r1\",\"name\":\"Caf\\u00e9\",\"params\":"
                 "{\"host\":\"h\",\"password\":\"pw\",\"ssh_pass\":\"\"}}]}");
        {
            auto m = fx.open();
            QCOMPARE(m->get_resources()[0]["params"]["password"], Json("pw"));
            QVERIFY(fx.secrets.entries().empty()); // nothing is written during load
            // The change has nothing to do with the record. Any rewrite has to take the secrets
            // out, since it writes the record as well.
            m->add_group("x");
            const QByteArray text = fx.read();
            QVERIFY(!text.contains("password"));
            QVERIFY(!text.contains("ssh_pass"));
            QVERIFY(text.contains("Caf\\u00e9"));
            QCOMPARE(m->get_resources()[0]["params"]["password"], Json("pw"));
        }
        // The empty ssh_pass gets an entry of its own, so that after a restart the field comes
        // back as an empty string and not as a missing one.
        const std::map<corvane::SecretKey, std::string> expected{{{"r1", "password"}, "pw"},
                                                                 {{"r1", "ssh_pass"}, ""}};
        QCOMPARE(fx.secrets.entries(), expected);

        // The inner block has destroyed the first manager, so these values can come only from the
        // file and the store, not from its memory.
        auto restarted = fx.open();
        QCOMPARE(restarted->get_resources()[0]["params"],
                 Json::parse("{\"host\":\"h\",\"password\":\"pw\",\"ssh_pass\":\"\"}"));
    }

    // Takes one record through add, edit and delete and checks that the store mirrors its secret
    // fields after each step.
    void secrets_follow_record_edits()
    {
        ConfigFixture fx;
        auto m = fx.open();
        Json r = record("r1", "db", {{"host", "h"}, {"password", "one"}, {"ssh_pass", "tun"}});
        m->add_resource(r);
        m->add_resource(record("r2", "plain", {{"host", "h"}}));
        // Both entries belong to r1. The record r2 has no secret fields, so nothing is stored for
        // it, not even an empty value.
        QCOMPARE(fx.secrets.entries().size(), size_t(2));
        QVERIFY(!fx.secrets.entries().count({"r2", "password"}));

        // update_resource replaces the whole record, so a secret field left out of the new version
        // must also leave the store.
        r["params"].erase("ssh_pass");
        r["params"]["password"] = "two";
        m->update_resource(r);
        const std::map<corvane::SecretKey, std::string> after_edit{{{"r1", "password"}, "two"}};
        QCOMPARE(fx.secrets.entries(), after_edit);

        // Rewrites that do not touch a secret do not talk to the store.
        const int calls = fx.secrets.calls();
        m->add_group("other");
        m->rename_group("other", "again");
        QCOMPARE(fx.secrets.calls(), calls);

        m->delete_resource("r1");
        QVERIFY(fx.secrets.entries().empty());
        QVERIFY(!fx.read().contains("two"));
    }

    // Store keys are pairs of record id and field name, so a record without an id has no key to
    // store under. Its password then lives in memory and must still be kept out of the file.
    void secret_without_id_never_reaches_the_file()
    {
        ConfigFixture fx;
        auto m = fx.open();
        m->add_resource(Json{{"name", "no id"}, {"params", {{"password", "leak"}}}});
        QVERIFY(!fx.read().contains("leak"));
        QCOMPARE(m->get_resources()[0]["params"]["password"], Json("leak"));
    }

    void unavailable_store_keeps_secrets_in_memory()
    {
        ConfigFixture fx;
        fx.secrets.set_available(false);
        auto m = fx.open(); // no records yet: nothing to warn about
        QVERIFY(fx.notices.empty());

        m->add_resource(record("r1", "Prod DB", {{"password", "s3cret"}}));
        m->add_resource(record("r2", "Other", {{"password", "s3cret2"}}));
        // "s3cret" is also the start of "s3cret2", so this one search covers the passwords of both
        // records.
        QVERIFY(!fx.read().contains("s3cret"));
        QCOMPARE(m->get_resources()[1]["params"]["password"], Json("s3cret2"));
        // Two secrets could not be stored but one notice is raised, and it names the record that
        // was added first.
        QCOMPARE(fx.notices.size(), size_t(1));
        QVERIFY(fx.notices[0].second.contains(QStringLiteral("Prod DB")));
        const int calls = fx.secrets.calls();
        m->add_group("g2");
        QCOMPARE(fx.secrets.calls(), calls); // not asked again during this run
    }

    // The file's record has no password field, while the store holds one that could not be read.
    // Taking the missing field for a deletion would destroy the stored password on the next
    // rewrite.
    void store_unreachable_at_load_deletes_nothing()
    {
        ConfigFixture fx;
        fx.secrets.put({"r1", "password"}, "kept");
        fx.write("{\"resources\":[{\"id\":\"r1\",\"name\":\"Prod\",\"params\":{}}]}");
        fx.secrets.set_available(false);
        auto m = fx.open();
        QCOMPARE(fx.notices.size(), size_t(1));
        QVERIFY(fx.notices[0].second.contains(QStringLiteral("Prod")));
        fx.secrets.set_available(true); // back later in the run: still left alone
        m->add_group("g");
        // at() throws if the entry is gone, so a deleted secret fails the test as surely as a
        // changed one.
        QCOMPARE(fx.secrets.entries().at({"r1", "password"}), std::string("kept"));
    }

    void damaged_file_is_set_aside_data()
    {
        // The last two rows are valid JSON whose top level is not an object. They are handled just
        // like text that does not parse.
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("syntax error") << QByteArray("{\"resources\": [");
        QTest::newRow("invalid utf-8") << QByteArray("{\"theme\": \"\xff\xfe\"}");
        QTest::newRow("top level array") << QByteArray("[{\"id\": \"1\"}]");
        QTest::newRow("top level string") << QByteArray("\"text\"");
    }

    // Opening a damaged file gives an empty configuration without a notice. The first change
    // renames the old content out of the way, writes a new file and reports the name it was kept
    // under.
    void damaged_file_is_set_aside()
    {
        QFETCH(QByteArray, content);
        ConfigFixture fx;
        fx.write(content);
        auto m = fx.open();
        QCOMPARE(m->get_resources(), Json::array());
        QCOMPARE(fx.read(), content); // untouched until the first rewrite
        QVERIFY(fx.notices.empty());

        m->set("theme", "Dark Slate");
        QCOMPARE(fx.read(), layout("{\"theme\":\"Dark Slate\"}"));
        // The name ends in a part the test cannot predict, so the file is found by pattern.
        const QStringList aside
            = QDir(fx.folder()).entryList({QStringLiteral("config.json.damaged-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QFile old(QDir(fx.folder()).filePath(aside[0]));
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), content);
        QCOMPARE(fx.notices.size(), size_t(1));
        QVERIFY(fx.notices[0].second.contains(aside[0]));

        m->set("theme", "Light"); // only the first rewrite sets a file aside
        QCOMPARE(QDir(fx.folder()).entryList({QStringLiteral("config.json.damaged-*")}).size(), 1);
    }

    void unreadable_file_is_left_alone()
    {
        ConfigFixture fx;
        // A directory at the file's path makes reading fail, which differs from a damaged file:
        // there is no content that could be set aside.
        QVERIFY(QDir().mkpath(fx.file())); // a folder where the file should be
        auto m = fx.open();
        QCOMPARE(fx.notices.size(), size_t(1));
        QVERIFY(fx.notices[0].second.contains(fx.file()));
        // The change is held in memory, the directory is not replaced by a file, and no second
        // notice follows the one from opening.
        m->set("theme", "x");
        QCOMPARE(m->get("theme"), Json("x"));
        QVERIFY(QFileInfo(fx.file()).isDir());
        QCOMPARE(fx.notices.size(), size_t(1));
    }

    void folder_that_cannot_be_created()
    {
        ConfigFixture fx;
        // A plain file stands where a parent folder is needed, so creating the folder fails
        // whatever rights the user running the test has.
        QFile blocker(fx.dir.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        ConfigManager m(std::make_unique<corvane::test::ForwardingSecretStore>(fx.secrets),
                        blocker.fileName() + QStringLiteral("/Corvanet"));
        // The handler is attached after the constructor has already failed to make the folder. The
        // notice must therefore have been held back and handed over once a handler exists.
        std::vector<QString> seen;
        m.set_notice_handler([&](const QString &, const QString &text) { seen.push_back(text); });
        QCOMPARE(seen.size(), size_t(1));
        QVERIFY(seen[0].contains(QStringLiteral("Not a directory")));
        m.add_group("g");
        QCOMPARE(m.get_groups(), Json::parse("[\"g\"]"));
    }

    void failed_rewrite_keeps_changes_for_the_next_one()
    {
        ConfigFixture fx;
        auto m = fx.open();
        m->add_group("first");
        const QString moved = fx.dir.filePath(QStringLiteral("moved"));
        // Moving the folder away and putting a plain file in its place makes writes fail without
        // depending on file permissions.
        QVERIFY(QDir().rename(fx.folder(), moved));
        QFile blocker(fx.folder());
        QVERIFY(blocker.open(QIODevice::WriteOnly)); // the folder is now a plain file
        blocker.close();

        m->add_group("second");
        m->add_group("third");
        QCOMPARE(fx.notices.size(), size_t(1)); // once per failing streak
        QVERIFY(fx.notices[0].second.contains(fx.file()));

        QVERIFY(QFile::remove(fx.folder()));
        QVERIFY(QDir().rename(moved, fx.folder()));
        // Each rewrite stores the full configuration from memory, so the first one that succeeds
        // also saves "second" and "third", whose own writes failed.
        m->add_group("fourth");
        QCOMPARE(fx.read(), layout("{\"groups\":[\"first\",\"second\",\"third\",\"fourth\"]}"));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TstConfigManager)
#include "tst_config_manager.moc"
