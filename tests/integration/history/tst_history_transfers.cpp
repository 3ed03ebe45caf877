// SFTP transfers in the history, against the harness's sshd: an upload, a download and a
// failed upload each leave one entry under the tab's saved connection with direction, both
// paths, size, speed and result (the sizes checked against what the server holds); no byte
// of a file's contents reaches the history; the SSH tab's search lists them.
#include "core/history/history_store.h"
#include "core/ssh/host_key_check.h"
#include "core/ssh/ssh_config.h"
#include "plugins/ssh_plugin.h"
#include "support/ssh_fixture.h"
#include "support/test_env.h"
#include "ui/history/history_search.h"
#include "ui/ssh/file_choosers.h"
#include "ui/ssh/remote_file_explorer.h"
#include "ui/ssh/ssh_terminal.h"
#include "ui/ssh/terminal_emulator.h"
#include "ui/ssh/transfer_list.h"
#include "ui/ui_fixture.h"
#include "ui/workspace/workspace_tabs.h"

#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using namespace corvane;

namespace {

// Upper limit for each wait, 20 seconds. The polling waits end as soon as their condition holds,
// so the whole time passes only when something goes wrong.
constexpr int WAIT_MS = 20000;

// Compares column 0 of the top-level rows exactly and gives nullptr when no row matches. The null
// result lets it serve as a wait condition while a folder's listing is still on its way.
QTreeWidgetItem *item_named(const RemoteFileExplorer *explorer, const QString &name)
{
    for (int i = 0; i < explorer->topLevelItemCount(); ++i)
        if (explorer->topLevelItem(i)->text(0) == name)
            return explorer->topLevelItem(i);
    return nullptr;
}

// True once the list holds exactly the given number of rows and none is waiting or moving. A
// failed transfer counts as finished, which the wait for the failing upload relies on. Rows of
// earlier transfers stay in the list, so the test passes 1, 2 and 3 in turn.
bool all_finished(const TransferList *list, int rows)
{
    // Also covers the moment before a new transfer has its row: with one old row and 2 expected,
    // the old row's finished state must not end the wait.
    if (list->topLevelItemCount() != rows)
        return false;
    for (int i = 0; i < rows; ++i) {
        const auto state = list->state_of(list->id_of(list->topLevelItem(i)));
        if (state == TransferList::State::Waiting || state == TransferList::State::Moving)
            return false;
    }
    return true;
}

// Joins the raw bytes of the files directly in the folder, without going into subfolders, so one
// search covers the database and the files beside it.
QByteArray all_bytes_of(const QString &folder)
{
    QByteArray bytes;
    for (const QFileInfo &file : QDir(folder).entryInfoList(QDir::Files)) {
        QFile f(file.filePath());
        if (f.open(QIODevice::ReadOnly))
            bytes += f.readAll();
    }
    return bytes;
}

} // namespace

// Qt Test runs initTestCase once, then init and cleanup around each test function. The server's
// details therefore last for the whole run, while the home folder, the local folder, the store and
// the remote scratch folder are made anew for each test.
class TstHistoryTransfers : public QObject
{
    Q_OBJECT

    QString host_, user_, password_, key_, host_key_pub_, remote_home_, scratch_;
    std::unique_ptr<QTemporaryDir> home_;
    std::unique_ptr<QTemporaryDir> local_;
    std::unique_ptr<test::AppFixture> app_;

    // Runs a command on the server with the key, apart from the view's own session, so what it
    // reports is independent of the code under test. Relative paths start at the login folder,
    // which is why commands can use scratch_ alone.
    QString remote(const QString &command)
    {
        return test::run_remote(key_, user_, host_, command, WAIT_MS);
    }

    std::vector<HistoryEntry> sftp_entries()
    {
        // Flushed first so that the search sees entries recorded just before.
        get_history_store()->flush();
        return get_history_store()->search("", "sftp", "", 1000, true);
    }

private slots:
    void initTestCase()
    {
        CORVANE_REQUIRE_SERVICE(host, "CORVANE_TEST_SSH_HOST");
        CORVANE_REQUIRE_SERVICE(user, "CORVANE_TEST_SSH_USER");
        CORVANE_REQUIRE_SERVICE(password, "CORVANE_TEST_SSH_PASSWORD");
        CORVANE_REQUIRE_SERVICE(key, "CORVANE_TEST_SSH_KEY");
        CORVANE_REQUIRE_SERVICE(host_key_pub, "CORVANE_TEST_SSH_HOST_KEY_PUB");
        host_ = host;
        user_ = user;
        password_ = password;
        key_ = key;
        host_key_pub_ = host_key_pub;
        // The output of pwd ends with a newline, which would break both the comparison with the
        // explorer's path and the paths built from it.
        remote_home_ = remote("pwd").trimmed();
        QVERIFY(remote_home_.startsWith(u'/'));
    }

    void init()
    {
        home_ = std::make_unique<QTemporaryDir>();
        local_ = std::make_unique<QTemporaryDir>();
        qputenv("HOME", home_->path().toUtf8());
        KnownHostsStore::set_default_path(home_->path() + "/.ssh/known_hosts");
        QDir().mkpath(home_->path() + "/.ssh");
        // The server's host key is entered before any view connects, so the host is already known
        // at login.
        QVERIFY(test::write_file(home_->path() + "/.ssh/known_hosts",
                                 test::known_hosts_line(host_, host_key_pub_)));
        app_ = std::make_unique<test::AppFixture>();
        SshConfig::set_default_path(home_->path() + "/.ssh/config");
        open_history_store(app_->dir.path(), Json());
        QVERIFY(get_history_store());
        // Id128 gives 32 hex digits without braces or hyphens, so the name can stand unquoted in
        // the shell commands, and runs do not share a folder.
        scratch_ = QStringLiteral("corvane-%1").arg(QUuid::createUuid().toString(QUuid::Id128));
        remote(QStringLiteral("mkdir %1").arg(scratch_));
    }

    void cleanup()
    {
        // The choosers set by the test capture its local variables by reference, so they must not
        // outlive it.
        FileChoosers::use_qt_dialogs();
        // The store's files lie in the fixture's folder, so the store is let go before the
        // fixture.
        set_history_store(nullptr);
        app_.reset();
        remote(QStringLiteral("rm -rf %1").arg(scratch_));
    }

    void transfers_are_recorded()
    {
        // The marker words make the contents easy to find later in the store's files. The sizes
        // follow from them: 17 + 70000 = 70017 bytes up, 19 + 5000 = 5019 bytes down.
        const QByteArray up_body = "UPLOADED-CONTENT-" + QByteArray(70000, 'u');
        const QByteArray down_body = "DOWNLOADED-CONTENT-" + QByteArray(5000, 'd');
        const QString up_local = local_->filePath("report.csv");
        QVERIFY(test::write_file(up_local, up_body));
        const QString dir = remote_home_ + '/' + scratch_;
        // Builds the same bytes as down_body on the server: the 19-byte marker, then 5000 zero
        // bytes which tr turns into the letter d.
        remote(QStringLiteral("printf DOWNLOADED-CONTENT- > %1/seed.bin && head -c 5000 /dev/zero "
                              "| tr '\\0' d >> %1/seed.bin")
                   .arg(scratch_));

        Json p = Json::object();
        p["host"] = host_.toStdString();
        p["user"] = user_.toStdString();
        p["password"] = password_.toStdString();
        p["key_file"] = "";
        SshPlugin plugin;
        std::unique_ptr<SSHTerminalWidget> view(
            qobject_cast<SSHTerminalWidget *>(plugin.create_view(p)));
        QVERIFY(view);
        // The record's name is what the entries must carry as their connection; the host in the
        // parameters is a different text.
        set_view_record(view.get(), Json{{"id", "00112233445566778899aabbccddeeff"},
                                         {"name", "Bastion box"},
                                         {"type", "ssh"}});
        view->resize(1000, 600);
        view->show();
        // The explorer showing the login folder means the session is up and can take actions.
        QVERIFY(
            QTest::qWaitFor([&] { return view->explorer->current_path == remote_home_; }, WAIT_MS));

        // An upload into the scratch folder.
        FileChoosers::open_files
            = [&](QWidget *, const QString &) { return QStringList{up_local}; };
        // The chooser above answers in place of a dialog, so it has to be set before the action
        // starts.
        view->_handle_explorer_action("upload", dir);
        QVERIFY(QTest::qWaitFor([&] { return all_finished(view->transfer_list, 1); }, WAIT_MS));
        // A download of a file there.
        view->_handle_explorer_action("navigate", dir);
        // Navigation finishes later, and the download below needs the row's stored data.
        QVERIFY(QTest::qWaitFor([&] { return item_named(view->explorer, "seed.bin"); }, WAIT_MS));
        const QString down_local = local_->filePath("fetched.bin");
        FileChoosers::save_file
            = [&](QWidget *, const QString &, const QString &) { return down_local; };
        view->_handle_explorer_action(
            "download", item_named(view->explorer, "seed.bin")->data(0, Qt::UserRole));
        QVERIFY(QTest::qWaitFor([&] { return all_finished(view->transfer_list, 2); }, WAIT_MS));
        // An upload into a folder that does not exist.
        view->_handle_explorer_action("upload", dir + "/missing");
        // The upload chooser is still in place, so report.csv is picked again, this time for the
        // missing folder.
        QVERIFY(QTest::qWaitFor([&] { return all_finished(view->transfer_list, 3); }, WAIT_MS));
        // Kept now because the view, and the list with it, is destroyed before the last checks.
        const QString failure = view->transfer_list->topLevelItem(2)->text(TransferList::RESULT);

        const std::vector<HistoryEntry> entries = sftp_entries();
        QCOMPARE(entries.size(), std::size_t(3));
        // Newest first: the failure, the download, the upload.
        const HistoryEntry &failed = entries[0], &down = entries[1], &up = entries[2];
        for (const HistoryEntry *e : {&failed, &down, &up}) {
            QCOMPARE(e->tool, QStringLiteral("sftp"));
            QCOMPARE(e->connection, QStringLiteral("Bastion box"));
            QVERIFY(e->at_ms > 0);
        }
        // The server's own figure of the uploaded file's size.
        const qint64 uploaded_size
            = remote(QStringLiteral("stat -c %s %1/report.csv").arg(scratch_))
                  .trimmed()
                  .toLongLong();
        // In the command above, arg() replaces only numbered places such as %1, so the %s reaches
        // stat unchanged.
        QCOMPARE(uploaded_size, qint64(up_body.size()));
        QCOMPARE(up.detail.value("direction", ""), std::string("upload"));
        QCOMPARE(QString::fromStdString(up.detail.value("local_path", "")), up_local);
        QCOMPARE(QString::fromStdString(up.detail.value("remote_path", "")), dir + "/report.csv");
        // A missing size reads as -1, which no file can have, so the comparison fails instead of
        // throwing.
        QCOMPARE(up.detail.value("size", qint64(-1)), uploaded_size);
        QCOMPARE(up.detail.value("result", ""), std::string("done"));
        QVERIFY(up.ok);
        // Only its presence is checked, since the speed differs from run to run.
        QVERIFY(up.detail.contains("speed_bytes_per_s"));
        QCOMPARE(up.text, QStringLiteral("upload %1 -> %2/report.csv").arg(up_local, dir));

        QCOMPARE(down.detail.value("direction", ""), std::string("download"));
        QCOMPARE(QString::fromStdString(down.detail.value("remote_path", "")), dir + "/seed.bin");
        QCOMPARE(QString::fromStdString(down.detail.value("local_path", "")), down_local);
        QCOMPARE(down.detail.value("size", qint64(-1)), QFileInfo(down_local).size());
        // Ties the local file to the 5019 bytes seeded on the server; the line before ties the
        // entry to the local file.
        QCOMPARE(QFileInfo(down_local).size(), qint64(down_body.size()));
        QCOMPARE(down.detail.value("result", ""), std::string("done"));
        QVERIFY(down.ok);

        QCOMPARE(failed.detail.value("direction", ""), std::string("upload"));
        QCOMPARE(QString::fromStdString(failed.detail.value("remote_path", "")),
                 dir + "/missing/report.csv");
        QCOMPARE(failed.detail.value("result", ""), std::string("failed"));
        QVERIFY(!failed.ok);
        // The error as the list showed it.
        QCOMPARE(QString::fromStdString(failed.detail.value("error", "")), failure);
        // Without this, the comparison above would also pass if both texts were empty.
        QVERIFY(failure.startsWith("Upload failed: "));
        QCOMPARE(failed.outcome, failure);

        // Paths and sizes only: no file's contents, nor the password, in the history files.
        view.reset();
        get_history_store()->flush();
        const QByteArray stored = all_bytes_of(app_->dir.path());
        // Shows that the history's files were really read, without which the absence checks below
        // would prove nothing.
        QVERIFY(stored.contains("report.csv"));
        QVERIFY(!stored.contains("UPLOADED-CONTENT"));
        QVERIFY(!stored.contains("DOWNLOADED-CONTENT"));
        QVERIFY(!stored.contains(password_.toUtf8()));

        // The SSH tab's search (its tool is the transfers) lists them and no other tool's.
        HistoryEntry other;
        // An entry of another tool whose text also holds the typed word: it would be a third
        // result if the dialog did not filter by tool.
        other.tool = "http";
        other.at_ms = 1;
        other.text = "GET https://report.test/report.csv";
        get_history_store()->record(other);
        get_history_store()->flush();
        HistorySearchDialog dialog(get_history_store(), "sftp");
        dialog.show();
        // Taken before typing, so the wait below cannot be met by the list shown at opening.
        int shown = dialog.searches_shown();
        QTest::keyClicks(dialog.query_input, "report");
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Each typed letter may start its own search, so the full word is required too.
                // Two of the three transfers match: both uploads name report.csv, while the
                // download names seed.bin and fetched.bin.
                return dialog.searches_shown() > shown
                       && dialog.query_input->text() == QLatin1String("report")
                       && dialog.results->count() == 2;
            },
            WAIT_MS));
        // Newest first, each with its connection and how it ended on its second line.
        const QString newest = dialog.results->item(0)->text().section(u'\n', 1);
        const QString older = dialog.results->item(1)->text().section(u'\n', 1);
        // The failure's own text follows the result word, so the line ends in "failed: Upload
        // failed: " and the reason.
        QVERIFY2(newest.startsWith("SFTP · Bastion box · ")
                     && newest.endsWith("failed: " + failure),
                 qPrintable(newest));
        QVERIFY2(older.startsWith("SFTP · Bastion box · ") && older.contains(" · Uploaded "),
                 qPrintable(older));
    }
};

QTEST_MAIN(TstHistoryTransfers)
#include "tst_history_transfers.moc"
