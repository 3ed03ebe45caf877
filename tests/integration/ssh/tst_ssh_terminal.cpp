// The SSH tab end to end against the harness's sshd: a saved connection opened through the
// plug-in, navigation, the file actions with their real dialogs, failures, reconnecting and
// closing the tab.
#include "core/ssh/host_key_check.h"
#include "core/ssh/ssh_config.h"
#include "core/ssh/ssh_worker.h"
#include "plugins/ssh_plugin.h"
#include "support/crafted_pastes.h"
#include "support/ssh_fixture.h"
#include "support/test_env.h"
#include "ui/main_window.h"
#include "ui/ssh/file_choosers.h"
#include "ui/ssh/host_key_prompt.h"
#include "ui/ssh/login_question_dialog.h"
#include "ui/ssh/remote_file_explorer.h"
#include "ui/ssh/ssh_terminal.h"
#include "ui/ssh/terminal_emulator.h"
#include "ui/ssh/transfer_bar.h"
#include "ui/ssh/transfer_list.h"
#include "ui/ui_fixture.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QDrag>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <QUuid>

using namespace corvane;
using corvane::test::ModalScript;

namespace {

// Upper bound in milliseconds for remote commands, child processes and polling waits. The waits
// end as soon as their condition holds, so a larger value slows down failing runs, not passing
// ones. Steps that move a great deal of data multiply it: 4 * WAIT_MS is 80 seconds.
constexpr int WAIT_MS = 20000;

using corvane::test::read_file;
using corvane::test::write_file;

// Names of the top-level rows in the order shown, with ".." among them when the panel has that
// row. Expected lists in the tests therefore begin with "..", and comparing whole lists checks the
// sorting as well as the content.
QStringList names_in(const RemoteFileExplorer *explorer)
{
    QStringList names;
    for (int i = 0; i < explorer->topLevelItemCount(); ++i)
        names << explorer->topLevelItem(i)->text(0);
    return names;
}

// First row whose name matches exactly, or null, which lets the waits use the result as their
// condition. The tree owns the item and a new listing may replace it, so look it up again after
// navigation instead of keeping the pointer.
QTreeWidgetItem *item_named(const RemoteFileExplorer *explorer, const QString &name)
{
    for (int i = 0; i < explorer->topLevelItemCount(); ++i)
        if (explorer->topLevelItem(i)->text(0) == name)
            return explorer->topLevelItem(i);
    return nullptr;
}

// Notes, on the UI thread, what a worker reported after the test attached it.
class Events : public QObject
{
public:
    QStringList seen; // "listing", "upload:<text>", "download:<text>", "sftp:<text>"

    // Signals emitted before this call are not recorded, so a test attaches right before the
    // action it wants to observe. `this` is the context object of the connections: they end with
    // the Events object, even when the worker lives on. Attaching twice to one worker would record
    // its signals twice.
    void attach(SSHWorker *worker)
    {
        connect(worker, &SSHWorker::file_list_ready, this, [this] { seen << "listing"; });
        connect(worker, &SSHWorker::upload_complete, this,
                [this](const QString &text) { seen << "upload:" + text; });
        connect(worker, &SSHWorker::download_complete, this,
                [this](const QString &text) { seen << "download:" + text; });
        connect(worker, &SSHWorker::sftp_error, this,
                [this](const QString &text) { seen << "sftp:" + text; });
        // Adds a further kind of entry, "transfer:" with the outcome number and the error text run
        // together. A success without an error text reads "transfer:0". The transfer's id is left
        // out, so expected lists do not depend on how ids are given out.
        connect(worker, &SSHWorker::transfer_finished, this,
                [this](quint64, int outcome, const QString &error) {
                    seen << QStringLiteral("transfer:%1%2").arg(outcome).arg(error);
                });
    }
};

// The rows of a transfer list as "name|result".
QStringList rows_of(const TransferList *list)
{
    QStringList rows;
    // Rows come in the list's own order, so a comparison with the expected strings also checks the
    // order of the transfers. A finished upload reads "one.txt|Uploaded"; a failed one carries its
    // reason after the bar.
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        rows << list->topLevelItem(i)->text(TransferList::NAME) + u'|'
                    + list->topLevelItem(i)->text(TransferList::RESULT);
    return rows;
}

// True once no row is waiting or moving. Failed and cancelled rows count as finished too, so
// callers check the outcome separately.
bool all_finished(const TransferList *list)
{
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const auto state = list->state_of(list->id_of(list->topLevelItem(i)));
        if (state == TransferList::State::Waiting || state == TransferList::State::Moving)
            return false;
    }
    // An empty list is not finished: without this test, a wait begun before the first row appears
    // would succeed at once and the checks after it would find no row.
    return list->topLevelItemCount() > 0;
}

// Every file under `root` with its bytes, by path relative to it; folders as "name/".
QMap<QString, QByteArray> local_tree(const QString &root)
{
    // The map sorts by path, so two trees compare equal whatever order the file system lists them
    // in. A folder has a trailing slash and no bytes, which keeps an empty folder in the
    // comparison and distinct from an empty file of the same name.
    QMap<QString, QByteArray> tree;
    // QDir::Hidden is needed for names that start with a dot. Without it a file such as ".hidden"
    // would be absent from both sides of a comparison, and its loss in a transfer would go
    // unnoticed.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        // Relative paths make trees under different roots comparable, such as the folder that was
        // uploaded and its copy downloaded elsewhere.
        const QString relative = QDir(root).relativeFilePath(it.filePath());
        if (it.fileInfo().isDir())
            tree.insert(relative + u'/', {});
        else
            tree.insert(relative, read_file(it.filePath()));
    }
    return tree;
}

} // namespace

// Qt Test runs the private slots as tests: initTestCase() once, then init() and cleanup() around
// each test and each data row. A typical test prepares files on the server with remote(), gets a
// live view from connected_view(), enters its own folder with open_scratch(), acts through the
// widgets, and then compares the panel with what the server says over a separate connection.
class TstSshTerminal : public QObject
{
    Q_OBJECT

private:
    // Read from the environment once in initTestCase() and constant afterwards. The password is
    // what params() gives to the views; the key serves the side channel of remote() and the tests
    // that log in with an identity file.
    QString host_, user_, password_, key_, host_key_pub_;
    // Absolute path without a trailing slash or newline in normal use: tests build panel paths as
    // remote_home_ + '/' + scratch_ and compare them literally with the explorer's current_path.
    QString remote_home_;
    QString scratch_; // a fresh folder in the remote home for each test
    // The local home for one test, holding .ssh and the cache. init() replaces it, and a
    // QTemporaryDir removes its folder when destroyed, so known hosts accepted in one test do not
    // reach the next.
    std::unique_ptr<QTemporaryDir> home_;
    // The local side of the transfers: sources of uploads and targets of downloads. Several tests
    // list the whole folder to show that no part file remains, so put nothing else in it without
    // adjusting those lists.
    std::unique_ptr<QTemporaryDir> local_;

    // Has the shape of a saved connection's "params". A new object is built on each call, so a
    // test can add a port or a jump host to its copy without affecting others.
    Json params() const
    {
        Json p = Json::object();
        p["host"] = host_.toStdString();
        p["user"] = user_.toStdString();
        p["password"] = password_.toStdString();
        p["key_file"] = "";
        return p;
    }

    // Stores the server's known key, so that connecting asks no question. Tests that want the
    // "Unknown Host Key" box remove this file first; tests with other hosts overwrite it or append
    // to it. home_ must already be set.
    void trust_test_host()
    {
        QDir().mkpath(home_->path() + "/.ssh");
        QVERIFY(write_file(home_->path() + "/.ssh/known_hosts",
                           corvane::test::known_hosts_line(host_, host_key_pub_)));
    }

    // Runs a command on the server outside the view under test, so its answer is independent
    // evidence. Commands start in the remote home, which is why a bare scratch_ works as a path.
    // The output keeps its final newline, hence the many trimmed() calls.
    QString remote(const QString &command)
    {
        return corvane::test::run_remote(key_, user_, host_, command, WAIT_MS);
    }

    // The test user's sshd processes as ps lists them, for failure messages.
    QString server_processes()
    {
        // Runs ps on the local machine, so it depends on the server's processes being visible from
        // here. It is meant for the message of a failed wait and is not parsed.
        QProcess ps;
        // The "=" after a column name gives it an empty header; with all the headers empty, ps
        // prints no header line and the output is processes alone.
        ps.start("ps", {"-u", user_, "-o", "pid=,ppid=,stat=,args="});
        ps.waitForFinished(WAIT_MS);
        return QString::fromUtf8(ps.readAllStandardOutput());
    }

    // The test user's sshd processes: one per open session.
    int server_sessions()
    {
        // Counts lines of local pgrep output. Tests rely on zero and on more than zero, not on an
        // exact higher number, and wait for zero because a session's processes end a little after
        // the client has gone.
        QProcess pgrep;
        pgrep.start("pgrep", {"-u", user_, "sshd"});
        pgrep.waitForFinished(WAIT_MS);
        // With no match pgrep prints nothing, and splitting an empty string without SkipEmptyParts
        // would give one empty part, a count of 1 for no session. The option also drops the empty
        // part after the last newline.
        return QString::fromUtf8(pgrep.readAllStandardOutput())
            .split('\n', Qt::SkipEmptyParts)
            .size();
    }

    // A view made by the plug-in from the test connection, with its first listing and the
    // shell's first output in place.
    std::unique_ptr<SSHTerminalWidget> connected_view()
    {
        SshPlugin plugin;
        // The cast gives null if the plug-in returns another kind of widget, and callers then fail
        // at their QVERIFY(view). The unique_ptr owns the view, which lives on after the plug-in
        // object ends with this function.
        std::unique_ptr<SSHTerminalWidget> view(
            qobject_cast<SSHTerminalWidget *>(plugin.create_view(params())));
        if (!view)
            return view;
        view->resize(1000, 600);
        view->show();
        // The listing and the shell's prompt arrive in no fixed order, so both are waited for.
        // Returning on the listing alone would let a test type before the shell is open. The '$'
        // stands for the prompt, since the "Connecting to" line does not contain one.
        const bool ready = QTest::qWaitFor(
            [&] {
                return view->explorer->current_path == remote_home_
                       && view->explorer->topLevelItemCount() > 0
                       && view->terminal->toPlainText().contains(u'$');
            },
            WAIT_MS);
        if (!ready)
            qWarning("not connected: %s", qPrintable(view->terminal->toPlainText()));
        // The move must be written out, because an operand of ?: is not moved implicitly and a
        // unique_ptr cannot be copied. When the wait failed, the view is destroyed here and the
        // caller gets null, with the terminal's text already in the warning.
        return ready ? std::move(view) : nullptr;
    }

    // Shows the scratch folder by double-clicking it.
    bool open_scratch(SSHTerminalWidget &view)
    {
        // Returns a bool instead of using QVERIFY, which needs a function returning void. True
        // means that the panel has arrived in the folder, so a caller can look up its entries
        // right away.
        QTreeWidgetItem *item = item_named(view.explorer, scratch_);
        if (!item) {
            // Made after the first listing: ask for the home folder again.
            view._handle_explorer_action("navigate", remote_home_);
            // The lambda returns the item pointer, and a non-null pointer ends the wait. The path
            // cannot serve as the condition here: the panel already shows the home folder, so
            // current_path does not change when the new listing arrives.
            if (!QTest::qWaitFor([&] { return item_named(view.explorer, scratch_); }, WAIT_MS))
                return false;
            item = item_named(view.explorer, scratch_);
        }
        // visualItemRect() is in the viewport's coordinates, which is why the mouse events below
        // go to viewport() and not to the tree widget. Sent to the tree, the same point would be
        // off by the frame and the header.
        const QPoint at = view.explorer->visualItemRect(item).center();
        // An item view takes a double-click on the item that was pressed last, so an ordinary
        // click goes first, as it does with a real mouse.
        QTest::mouseClick(view.explorer->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(view.explorer->viewport(), Qt::LeftButton, {}, at);
        return QTest::qWaitFor(
            [&] { return view.explorer->current_path == remote_home_ + '/' + scratch_; }, WAIT_MS);
    }

private slots:
    // The macro puts the value of an environment variable into a local of the given name, and the
    // locals are then copied to the members. Tests that need a further server, a log or a port use
    // the macro themselves.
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
        // Besides giving the home folder, this first remote command shows that the side channel
        // works. If it failed, the text would not begin with a slash and the run would stop here
        // instead of in many later tests.
        remote_home_ = remote("pwd").trimmed();
        QVERIFY(remote_home_.startsWith(u'/'));
        // Connects the real question box for unknown host keys. It stays installed for the whole
        // run, and a test that expects the box scripts the answer with ModalScript.
        HostKeyPrompt::install();
    }

    // The order matters: the temporary home comes first, then the settings that point into it,
    // then the known_hosts file written below it. The remote folder is made last and is removed
    // again in cleanup().
    void init()
    {
        home_ = std::make_unique<QTemporaryDir>();
        local_ = std::make_unique<QTemporaryDir>();
        // HOME, the cache folder and the two default paths all point into the temporary home. A
        // test thus neither reads nor changes the known hosts and SSH configuration of the person
        // who runs it.
        qputenv("HOME", home_->path().toUtf8());
        qputenv("XDG_CACHE_HOME", (home_->path() + "/.cache").toUtf8());
        KnownHostsStore::set_default_path(home_->path() + "/.ssh/known_hosts");
        SshConfig::set_default_path(home_->path() + "/.ssh/config");
        trust_test_host();
        // Id128 gives 32 hexadecimal digits without braces or dashes, so the name can stand
        // unquoted in the shell commands. Being unique, it also keeps apart test runs that share
        // the server.
        scratch_ = QStringLiteral("corvane-%1").arg(QUuid::createUuid().toString(QUuid::Id128));
        remote(QStringLiteral("mkdir %1").arg(scratch_));
    }

    // Runs after a failed test as well. The chooser and drag hooks are static and hold lambdas
    // that capture a test's locals by reference, so they must be put back before another test
    // could call them with those locals gone.
    void cleanup()
    {
        FileChoosers::use_qt_dialogs();
        RemoteFileExplorer::use_qt_drag();
        remote(QStringLiteral("rm -rf %1").arg(scratch_));
    }

    // A crafted clipboard pasted into bash in the transcript never runs what it carries; what
    // ran is checked on the server itself.
    void crafted_paste_runs_nothing_data() { corvane::test::add_crafted_paste_rows(); }
    void crafted_paste_runs_nothing()
    {
        QFETCH(QString, clipboard);
        auto view = connected_view();
        QVERIFY(view);
        // Pasted commands would create this file, so its existence tells whether one ran. The path
        // is absolute because the shell in the view and the later check over remote() need not
        // share a working folder.
        const QString marker = remote_home_ + '/' + scratch_ + "/pasted";
        // The rows contain '@' where the marker's path belongs, since the path is not known until
        // the test runs. The replacement works on a copy of the fetched text.
        QGuiApplication::clipboard()->setText(QString(clipboard).replace(u'@', marker));
        // Shift+Insert takes the paste through the terminal's own key handling, as a user would,
        // instead of calling a paste method directly.
        QTest::keyClick(view->terminal, Qt::Key_Insert, Qt::ShiftModifier);
        // The pasted text must be visible before going on. Otherwise a paste that never arrived
        // would leave no marker file either, and the final check would pass without having tested
        // anything.
        QTRY_VERIFY_WITH_TIMEOUT(view->terminal->toPlainText().contains("touch " + marker),
                                 WAIT_MS);
        // Whatever the paste could have started has ended once bash runs the next command.
        QTest::keyClick(view->terminal, Qt::Key_C, Qt::ControlModifier);
        // The shell turns done-$((6*7)) into done-42. The echo of the typed command still shows
        // the arithmetic, so finding "done-42" means that the command ran and not merely that its
        // keys were echoed. The other tests use the same trick.
        QTest::keyClicks(view->terminal, "echo done-$((6*7))");
        QTest::keyClick(view->terminal, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(view->terminal->toPlainText().contains("\ndone-42"), WAIT_MS);
        // The command prints a word in either case. A remote call that failed altogether would
        // give neither word, and the comparison would fail instead of passing on empty output.
        QCOMPARE(
            remote(QStringLiteral("test -e %1 && echo ran || echo safe").arg(marker)).trimmed(),
            QStringLiteral("safe"));
    }

    // Follows a connection from the stored record through the main window to a working shell and
    // file panel, including the question about the unknown host, the keyboard focus and the
    // handling of the password.
    void saved_connection_opens_connected()
    {
        // A host seen for the first time: the real question box is answered Yes.
        QFile::remove(home_->path() + "/.ssh/known_hosts");
        test::AppFixture app;
        Json record = Json::object();
        record["id"] = QUuid::createUuid().toString(QUuid::Id128).toStdString();
        record["name"] = "test server";
        record["type"] = "ssh";
        record["group"] = "General";
        record["params"] = params();
        get_config_manager().add_resource(record);
        // The password lives in the secret store and comes back with the record.
        QVERIFY(!app.bytes().contains(password_.toUtf8()));
        // The tab is opened from the record as the configuration returns it, not from the object
        // built above, so the path under test is the one a restart of the program would take.
        const Json stored = get_config_manager().get_resources().at(0);

        MainWindow window;
        window.show();
        window.activateWindow();
        // A widget reports hasFocus() only while its window is active, so the focus check further
        // down would time out without this wait.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        ModalScript modals;
        // The answer is scripted before the connection starts, because the box opens later, while
        // one of the waits below runs the event loop. With no script in place, a modal box would
        // hold that wait.
        modals.then(test::press(QMessageBox::Yes));
        window.handle_open_resource(stored);
        QCOMPARE(window.tabs->count(), 1);
        QCOMPARE(window.tabs->tabText(0), QStringLiteral("test server"));
        auto *view = qobject_cast<SSHTerminalWidget *>(window.tabs->widget(0));
        QVERIFY(view);
        QVERIFY(view->worker);
        QVERIFY(!view->connect_btn->isEnabled());
        // Checked without a wait: the line is written while the tab is being opened, before the
        // network answers, so it must be the first text in the terminal.
        QVERIFY(view->terminal->toPlainText().startsWith(
            QStringLiteral("Connecting to %1@%2...\n").arg(user_, host_)));

        // Keys go to the terminal straight away, although the view was made before its tab.
        QTRY_VERIFY_WITH_TIMEOUT(view->terminal->hasFocus(), WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(view->explorer->current_path, remote_home_, WAIT_MS);
        QVERIFY(names_in(view->explorer).contains(scratch_));
        QCOMPARE(names_in(view->explorer).first(), QStringLiteral(".."));
        // Exactly one box may have appeared. A second one, such as a question for a password the
        // record already holds, would change this count.
        QCOMPARE(modals.seen.size(), size_t(1));
        QCOMPARE(modals.seen[0].title, QStringLiteral("Unknown Host Key"));

        // Typed keys reach the shell and its output comes back into the terminal. Keys typed
        // before the shell is open are dropped, so wait for its prompt (the listing can come
        // first).
        QTRY_VERIFY_WITH_TIMEOUT(view->terminal->toPlainText().contains(u'$'), WAIT_MS);
        QTest::keyClicks(view->terminal, "echo corvane-$((6*7))");
        QTest::keyClick(view->terminal, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(view->terminal->toPlainText().contains("corvane-42"), WAIT_MS);
        QVERIFY(!view->terminal->toPlainText().contains(password_));
    }

    // A server on another port: its key is asked about and kept under "[host]:port", the
    // shell and the file panel work as on port 22.
    void connects_on_another_port()
    {
        // Read inside the test and not in initTestCase(), so the other tests do not depend on the
        // second port.
        CORVANE_REQUIRE_SERVICE(alt_port, "CORVANE_TEST_SSH_ALT_PORT");
        ModalScript modals;
        modals.then(test::press(QMessageBox::Yes));
        Json record = params();
        record["port"] = alt_port.toInt();
        SshPlugin plugin;
        std::unique_ptr<SSHTerminalWidget> view(
            qobject_cast<SSHTerminalWidget *>(plugin.create_view(record)));
        QVERIFY(view);
        view->show();
        QCOMPARE(view->port_input->value(), alt_port.toInt());
        QTRY_COMPARE_WITH_TIMEOUT(view->explorer->current_path, remote_home_, WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(view->terminal->toPlainText().contains(u'$'), WAIT_MS);
        QCOMPARE(modals.seen.size(), size_t(1));
        // The question has to name the port, since the same host answers on more than one and the
        // user must see which server's key is meant.
        QVERIFY2(modals.seen[0].text.contains("port " + alt_port), qPrintable(modals.seen[0].text));
        // OpenSSH's own lookup finds the key under the bracketed host-and-port name.
        QProcess lookup;
        lookup.start("ssh-keygen", {"-F", QStringLiteral("[%1]:%2").arg(host_, alt_port), "-f",
                                    home_->path() + "/.ssh/known_hosts"});
        QVERIFY(lookup.waitForFinished(WAIT_MS));
        // ssh-keygen -F exits with 0 when the file has an entry for the name and with 1 when it
        // does not. The key type is checked on the next line, so that a match without the expected
        // key would not pass.
        QCOMPARE(lookup.exitCode(), 0);
        QVERIFY(lookup.readAllStandardOutput().contains("ssh-ed25519"));
        // SSH_CONNECTION holds client address, client port, server address and server port. "##* "
        // removes the longest prefix ending in a space, which leaves the last word: from "client
        // 50000 server 2222" remains "2222". The server itself thus reports the port that was
        // reached.
        QTest::keyClicks(view->terminal, "echo port-${SSH_CONNECTION##* }");
        QTest::keyClick(view->terminal, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(view->terminal->toPlainText().contains("port-" + alt_port),
                                 WAIT_MS);
    }

    // A name from ~/.ssh/config: HostName, Port, User and IdentityFile come from it where the
    // fields are empty (or the port is 22); a port the user set wins over the file's.
    void connects_through_ssh_config_data()
    {
        // The flag decides both what the file says and what is typed. In the first row the file
        // names the working port and the field is untouched; in the second the file names a closed
        // port and the working one is typed.
        QTest::addColumn<bool>("port_typed");
        QTest::newRow("everything from the file") << false;
        QTest::newRow("the typed port wins") << true;
    }

    void connects_through_ssh_config()
    {
        QFETCH(bool, port_typed);
        CORVANE_REQUIRE_SERVICE(alt_port, "CORVANE_TEST_SSH_ALT_PORT");
        // Port 1 is closed: only the typed port can work when the file names it.
        const QString file_port = port_typed ? QStringLiteral("1") : alt_port;
        // The four values go in with one arg() call, which replaces the placeholders in a single
        // pass. A percent sign inside a value, such as a path, is therefore not taken for another
        // placeholder.
        QVERIFY(test::write_file(home_->path() + "/.ssh/config",
                                 QStringLiteral("Host corvane-alias\n  HostName %1\n  Port %2\n"
                                                "  User %3\n  IdentityFile %4\n")
                                     .arg(host_, file_port, user_, key_)
                                     .toUtf8()));
        ModalScript modals;
        modals.then(test::press(QMessageBox::Yes));
        // Built directly and not through the plug-in, so that the user and key fields stay
        // untouched and the configuration file has to supply them.
        SSHTerminalWidget view;
        view.show();
        view.host_input->setText(QStringLiteral("corvane-alias"));
        if (port_typed)
            view.port_input->setValue(alt_port.toInt());
        view.connect_ssh();
        // The line shows the real host and user, not the alias, although it is written before
        // connecting. The configuration file has thus been applied by the time connect_ssh()
        // returns.
        QVERIFY(view.terminal->toPlainText().startsWith(
            QStringLiteral("Connecting to %1@%2...\n").arg(user_, host_)));
        QTRY_VERIFY_WITH_TIMEOUT(view.terminal->toPlainText().contains(u'$'), WAIT_MS);
        // Reads the server's port from the last word of SSH_CONNECTION. In the row with the typed
        // port this shows that the connection did not use the port written in the file.
        QTest::keyClicks(view.terminal, "echo port-${SSH_CONNECTION##* }");
        QTest::keyClick(view.terminal, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(view.terminal->toPlainText().contains("port-" + alt_port),
                                 WAIT_MS);
        // The fields keep what the user typed; the file is read, never written.
        QCOMPARE(view.host_input->text(), QStringLiteral("corvane-alias"));
        QVERIFY(view.user_input->text().isEmpty());
    }

    // UserKnownHostsFile of ~/.ssh/config is where the host key is checked (and kept).
    void known_hosts_file_from_ssh_config()
    {
        // With the usual file gone, a view that ignored UserKnownHostsFile would find no key and
        // ask a question, which the check on `modals` would reveal.
        QFile::remove(home_->path() + "/.ssh/known_hosts");
        const QString other = home_->path() + "/other_known_hosts";
        QVERIFY(test::write_file(other, test::known_hosts_line(host_, host_key_pub_)));
        QVERIFY(test::write_file(
            home_->path() + "/.ssh/config",
            QStringLiteral("Host %1\n  UserKnownHostsFile %2\n").arg(host_, other).toUtf8()));
        ModalScript modals; // notes any question; there must be none
        SSHTerminalWidget view;
        view.show();
        view.host_input->setText(host_);
        view.user_input->setText(user_);
        view.key_path->setText(key_);
        view.connect_ssh();
        QTRY_VERIFY_WITH_TIMEOUT(view.terminal->toPlainText().contains(u'$'), WAIT_MS);
        QVERIFY(modals.seen.empty());
        // The usual file must not come back either: nothing may be written to it when the
        // configuration names another one.
        QVERIFY(!QFile::exists(home_->path() + "/.ssh/known_hosts"));
    }

    // Jump hosts from the saved connection, or from ProxyJump of ~/.ssh/config (whose hop
    // names go through the file as well); the record's own list wins over the file's.
    void connects_through_jump_hosts_data()
    {
        // The three rows cover a jump host from the record, one from the file through an alias,
        // and both at once. In all of them the key sits under "Host *", so it applies to the hop
        // as well as to the inner host.
        QTest::addColumn<QString>("record_jump"); // "bastion": the bastion's address
        QTest::addColumn<QString>("config");      // %1 inner, %2 bastion, %3 user, %4 key
        QTest::newRow("record") << "bastion"
                                << "Host *\n  IdentityFile %4\n";
        // "hop" is a name known to the file alone; HostName and User of its block say where it
        // leads. Connecting to the literal name would fail, so success means that hop names are
        // looked up too.
        QTest::newRow("config, hop named by an alias")
            << ""
            << "Host %1\n  ProxyJump hop\nHost hop\n  HostName %2\n  User %3\n"
               "Host *\n  IdentityFile %4\n";
        // Names under .invalid are reserved and do not resolve. If the file's ProxyJump were used
        // instead of the record's list, the connection could not come up and the row would time
        // out.
        QTest::newRow("record wins over config")
            << "bastion"
            << "Host %1\n  ProxyJump nowhere.invalid\nHost *\n  IdentityFile %4\n";
    }
    void connects_through_jump_hosts()
    {
        QFETCH(QString, record_jump);
        QFETCH(QString, config);
        CORVANE_REQUIRE_SERVICE(bastion, "CORVANE_TEST_SSH_BASTION_HOST");
        CORVANE_REQUIRE_SERVICE(inner, "CORVANE_TEST_SSH_INNER_HOST");
        CORVANE_REQUIRE_SERVICE(inner_key_pub, "CORVANE_TEST_SSH_INNER_HOST_KEY_PUB");
        // Replaces the file written in init(), since two hosts are checked on this route, each
        // with its own entry. With both keys known, an unexpected question shows up in `modals`.
        QVERIFY(write_file(home_->path() + "/.ssh/known_hosts",
                           test::known_hosts_line(bastion, host_key_pub_)
                               + test::known_hosts_line(inner, inner_key_pub)));
        // Each row names only some of the four: replaced one by one, not by arg().
        const QString text = QString(config)
                                 .replace("%1", inner)
                                 .replace("%2", bastion)
                                 .replace("%3", user_)
                                 .replace("%4", key_);
        QVERIFY(test::write_file(home_->path() + "/.ssh/config", text.toUtf8()));
        ModalScript modals; // notes any question; there must be none
        Json p = params();
        // The record's target becomes the inner host, while the bastion appears as a jump host
        // alone. The column record_jump serves as a flag: the address comes from the environment.
        p["host"] = inner.toStdString();
        p["password"] = "";
        if (!record_jump.isEmpty())
            p["proxy_jump"] = bastion.toStdString();
        SshPlugin plugin;
        std::unique_ptr<SSHTerminalWidget> view(
            qobject_cast<SSHTerminalWidget *>(plugin.create_view(p)));
        QVERIFY(view);
        view->show();
        // The word "through" belongs to the message for a connection with jump hosts, so the route
        // was settled before connecting. The names after it are not compared here.
        QVERIFY2(view->terminal->toPlainText().startsWith(
                     QStringLiteral("Connecting to %1@%2 through ").arg(user_, inner)),
                 qPrintable(view->terminal->toPlainText()));
        QTRY_VERIFY2_WITH_TIMEOUT(view->terminal->toPlainText().contains(u'$'),
                                  qPrintable(view->terminal->toPlainText()), WAIT_MS);
        // "#* * " removes the shortest prefix with two spaces, the client's address and port,
        // which leaves the server's address and port. From "client 40000 inner 22" remains "inner
        // 22". A shell opened on the bastion by mistake would report another address.
        QTest::keyClicks(view->terminal, "echo at-${SSH_CONNECTION#* * }");
        QTest::keyClick(view->terminal, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(view->terminal->toPlainText().contains("at-" + inner + " 22"),
                                 WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(view->explorer->current_path, remote_home_, WAIT_MS);
        QVERIFY(modals.seen.empty());
        // Gives the later wait for zero its meaning: had no session been visible from here, that
        // wait would succeed without showing that closing the tab ended one.
        QVERIFY(server_sessions() > 0);
        // Closing the tab ends the session on the inner host and the bastion's too.
        view.reset();
        QTRY_VERIFY2_WITH_TIMEOUT(server_sessions() == 0, qPrintable(server_processes()), WAIT_MS);
    }

    void navigates_by_double_click_and_dotdot()
    {
        // The folders exist before the view opens the scratch folder, so its first listing there
        // already contains them and no refresh is needed.
        remote(QStringLiteral("mkdir %1/inner && touch %1/inner/deep.txt").arg(scratch_));
        auto view = connected_view();
        QVERIFY(view);
        QVERIFY(open_scratch(*view));
        QCOMPARE(names_in(view->explorer), (QStringList{"..", "inner"}));

        QTreeWidgetItem *inner = item_named(view->explorer, "inner");
        // The position is worked out again for every double-click. Rows sit elsewhere after each
        // listing, and a point kept from the previous folder could hit another entry.
        QPoint at = view->explorer->visualItemRect(inner).center();
        QTest::mouseClick(view->explorer->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(view->explorer->viewport(), Qt::LeftButton, {}, at);
        QTRY_COMPARE_WITH_TIMEOUT(names_in(view->explorer), (QStringList{"..", "deep.txt"}),
                                  WAIT_MS);
        QCOMPARE(view->explorer->current_path, remote_home_ + '/' + scratch_ + "/inner");

        // ".." twice: back to the scratch folder, then home.
        for (const QString &expected : {remote_home_ + '/' + scratch_, remote_home_}) {
            // Each round looks up ".." in the listing now shown. The wait at the end of the round
            // is what makes this right: without it the second round could click the row of the
            // folder being left.
            at = view->explorer->visualItemRect(item_named(view->explorer, "..")).center();
            QTest::mouseClick(view->explorer->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(view->explorer->viewport(), Qt::LeftButton, {}, at);
            QTRY_COMPARE_WITH_TIMEOUT(view->explorer->current_path, expected, WAIT_MS);
        }
        QVERIFY(names_in(view->explorer).contains(scratch_));
    }

    // Several files go one after the other, each into the transfer list and each followed by
    // a listing; no box interrupts.
    void uploads_several_files_one_after_the_other()
    {
        auto view = connected_view();
        QVERIFY(view);
        QVERIFY(open_scratch(*view));
        QStringList locals;
        for (const char *name : {"one.txt", "two.txt", "three.bin"}) {
            locals << local_->filePath(name);
            // Each file begins with its own name, so mixed-up contents would show. "one.txt" has 7
            // + 3000 = 3007 bytes, and 3007 / 1024 is about 2.94, which the panel rounds to the
            // "2.9 KB" expected below.
            QVERIFY(write_file(locals.last(), QByteArray(name) + QByteArray(3000, 'x')));
        }
        QStringList titles;
        // Stands in for the file dialog and notes the title it was asked with. The lambda refers
        // to locals of this test, which is allowed because cleanup() puts the real dialogs back.
        FileChoosers::open_files = [&](QWidget *, const QString &title) {
            titles << title;
            return locals;
        };
        Events events;
        events.attach(view->worker.get());
        ModalScript modals;
        modals.then(test::press(QMessageBox::Ok)); // would catch a box; none may come

        // Through the real menu over empty space.
        test::PopupDriver popup({"Upload Here..."});
        // A point 5 pixels above the lower edge of the viewport lies below the few rows, so the
        // menu is the one for the folder and not for an entry. The check right after the emit
        // relies on the menu having run by then.
        emit view->explorer->customContextMenuRequested(
            QPoint(10, view->explorer->viewport()->height() - 5));
        QVERIFY(popup.triggered);
        QCOMPARE(titles, QStringList{"Select Files to Upload"});
        QVERIFY(view->transfer_list->isVisible());
        // Three files give two events each, the end of the transfer and the listing after it,
        // hence six. Waiting for the count first makes the comparison below fail on a wrong order
        // and not on one read too early.
        QTRY_VERIFY_WITH_TIMEOUT(events.seen.size() == 6, WAIT_MS);
        QCOMPARE(events.seen, (QStringList{"transfer:0", "listing", "transfer:0", "listing",
                                           "transfer:0", "listing"}));
        QTRY_COMPARE_WITH_TIMEOUT(
            rows_of(view->transfer_list),
            (QStringList{"one.txt|Uploaded", "two.txt|Uploaded", "three.bin|Uploaded"}), WAIT_MS);
        // The panel sorts by name, so "three.bin" stands before "two.txt" here, while the transfer
        // list above keeps the order in which the files were given.
        QTRY_COMPARE_WITH_TIMEOUT(names_in(view->explorer),
                                  (QStringList{"..", "one.txt", "three.bin", "two.txt"}), WAIT_MS);
        QCOMPARE(item_named(view->explorer, "one.txt")->text(1), QStringLiteral("2.9 KB"));
        QCOMPARE(remote(QStringLiteral("cat %1/two.txt").arg(scratch_)).toUtf8(),
                 QByteArray("two.txt") + QByteArray(3000, 'x'));
        // A box that must not come cannot be waited for, so it gets a short time to appear. The
        // listing on the server further down includes names with a leading dot, which would reveal
        // a leftover temporary file.
        QTest::qWait(200);
        QVERIFY2(modals.seen.empty(), qPrintable(modals.seen_lines().join(", ")));
        // Nothing but the three files is left in the folder.
        QCOMPARE(remote(QStringLiteral("ls -A %1").arg(scratch_)).split('\n', Qt::SkipEmptyParts),
                 (QStringList{"one.txt", "three.bin", "two.txt"}));
    }

    void downloads_a_file()
    {
        remote(QStringLiteral("printf 'remote body' > %1/get.txt").arg(scratch_));
        auto view = connected_view();
        QVERIFY(view);
        QVERIFY(open_scratch(*view));
        const QString target = local_->filePath("saved.txt");
        QStringList asked;
        // The proposed name is noted along with the title: the dialog must start with the remote
        // file's name, while the file is saved under the different name returned here.
        FileChoosers::save_file = [&](QWidget *, const QString &title, const QString &proposed) {
            asked << title << proposed;
            return target;
        };
        ModalScript modals;
        modals.then(test::press(QMessageBox::Ok)); // would catch a box; none may come
        test::PopupDriver popup({"Download"});
        emit view->explorer->customContextMenuRequested(
            view->explorer->visualItemRect(item_named(view->explorer, "get.txt")).center());
        QVERIFY(popup.triggered);
        QCOMPARE(asked, (QStringList{"Save File", "get.txt"}));
        QTRY_COMPARE_WITH_TIMEOUT(rows_of(view->transfer_list), QStringList{"get.txt|Downloaded"},
                                  WAIT_MS);
        QCOMPARE(read_file(target), QByteArray("remote body"));
        QTest::qWait(200);
        QVERIFY(modals.seen.empty());

        // Cancelling the save dialog sends nothing.
        FileChoosers::save_file
            = [](QWidget *, const QString &, const QString &) { return QString(); };
        // Attached after the first download has finished, so its signals are not in the list.
        // Whatever appears from here on would come from the cancelled download.
        Events events;
        events.attach(view->worker.get());
        view->_handle_explorer_action("download",
                                      item_named(view->explorer, "get.txt")->data(0, Qt::UserRole));
        // Nothing is expected, so there is no condition to wait for. The pause gives a transfer
        // started in spite of the cancel the time to report something.
        QTest::qWait(300);
        QVERIFY(events.seen.isEmpty());
        // The one row is that of the earlier, completed download: the cancelled dialog added none.
        QCOMPARE(view->transfer_list->topLevelItemCount(), 1);
    }

    void renames_and_moves_data()
    {
        // "ok:" followed by a text types that text into the name box and accepts it; "cancel"
        // dismisses the box. The part after the colon may be empty, which is a case of its own.
        QTest::addColumn<QString>("answer");    // ModalScript word
        QTest::addColumn<QString>("remote_ls"); // `ls -R` of the scratch folder afterwards
        QTest::addColumn<bool>("changes");
        QTest::newRow("plain rename") << "ok:b.txt"
                                      << ".: b.txt sub ./sub:" << true;
        // The new name is a path relative to the folder shown, so the server moves the file into
        // sub. The listing has c.txt after "./sub:" and no longer has a file beside the folder.
        QTest::newRow("a name with / moves it") << "ok:sub/c.txt"
                                                << ".: sub ./sub: c.txt" << true;
        QTest::newRow("empty name sends nothing") << "ok:"
                                                  << ".: a.txt sub ./sub:" << false;
        QTest::newRow("cancel sends nothing") << "cancel"
                                              << ".: a.txt sub ./sub:" << false;
    }
    void renames_and_moves()
    {
        QFETCH(QString, answer);
        QFETCH(QString, remote_ls);
        QFETCH(bool, changes);
        remote(QStringLiteral("mkdir %1/sub && touch %1/a.txt").arg(scratch_));
        auto view = connected_view();
        QVERIFY(view);
        QVERIFY(open_scratch(*view));
        ModalScript modals;
        modals.then(test::answer_from_word(answer));
        test::PopupDriver popup({"Rename"});
        emit view->explorer->customContextMenuRequested(
            view->explorer->visualItemRect(item_named(view->explorer, "a.txt")).center());
        QVERIFY(popup.triggered);
        // A line holds title, label and the text already in the field, separated by bars. The old
        // name must be filled in, so that a small change does not mean typing it all again.
        QCOMPARE(modals.seen_lines(), QStringList{"Rename|New Name:|a.txt"});
        // Folds the output of `ls -R` into one line by turning each run of white space into a
        // single blank. The lines ".:", "b.txt", "sub", an empty one and "./sub:" become ".: b.txt
        // sub ./sub:", the form used in the data rows.
        auto listing = [&] {
            return remote(QStringLiteral("cd %1 && ls -R").arg(scratch_))
                .split(QRegularExpression("\\s+"), Qt::SkipEmptyParts)
                .join(' ');
        };
        if (changes) {
            QTRY_VERIFY_WITH_TIMEOUT(!names_in(view->explorer).contains("a.txt"), WAIT_MS);
        } else {
            // With no change expected, a fixed pause gives an unwanted rename time to reach the
            // panel before the names are checked. The listing from the server is compared in both
            // cases.
            QTest::qWait(300);
            QVERIFY(names_in(view->explorer).contains("a.txt"));
        }
        QCOMPARE(listing(), remote_ls);
    }

    void deletes_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("answer");
        // "error" and "gone" together describe three outcomes: deleted, refused by the server, and
        // not asked of the server at all. The test has a branch for each.
        QTest::addColumn<QString>("error"); // expected "SFTP Error" text prefix, empty for none
        QTest::addColumn<bool>("gone");
        QTest::newRow("file") << "f.txt"
                              << "yes"
                              << "" << true;
        QTest::newRow("empty folder") << "empty"
                                      << "yes"
                                      << "" << true;
        // Deleting a folder from the panel is not recursive. The server refuses while something is
        // inside, and the user gets that refusal in a box.
        QTest::newRow("folder with content is refused by the server") << "full"
                                                                      << "yes"
                                                                      << "Delete failed: " << false;
        QTest::newRow("No keeps it") << "f.txt"
                                     << "no"
                                     << "" << false;
    }
    void deletes()
    {
        QFETCH(QString, entry);
        QFETCH(QString, answer);
        QFETCH(QString, error);
        QFETCH(bool, gone);
        remote(QStringLiteral("cd %1 && touch f.txt && mkdir empty full && touch full/x")
                   .arg(scratch_));
        auto view = connected_view();
        QVERIFY(view);
        QVERIFY(open_scratch(*view));
        Events events;
        events.attach(view->worker.get());
        ModalScript modals;
        // Answers are used in the order in which the boxes open: first the question, then the
        // error box where one is expected. Scripting the second answer for the other rows would
        // keep modals.done() from becoming true.
        modals.then(test::answer_from_word(answer));
        if (!error.isEmpty())
            modals.then(test::press(QMessageBox::Ok));
        test::PopupDriver popup({"Delete"});
        emit view->explorer->customContextMenuRequested(
            view->explorer->visualItemRect(item_named(view->explorer, entry)).center());
        QVERIFY(popup.triggered);
        // done() means that the scripted boxes have been answered. For a refused deletion this
        // includes the error box, which opens after the server's reply and not during the menu
        // action.
        QTRY_VERIFY_WITH_TIMEOUT(modals.done(), WAIT_MS);
        QCOMPARE(modals.seen_lines().first(),
                 QStringLiteral("Delete|Are you sure you want to delete %1?|").arg(entry));
        if (gone) {
            // The name disappears when the listing after the deletion arrives, so at this point
            // exactly one "listing" has been recorded and no error.
            QTRY_VERIFY_WITH_TIMEOUT(!names_in(view->explorer).contains(entry), WAIT_MS);
            QCOMPARE(events.seen, QStringList{"listing"});
        } else if (!error.isEmpty()) {
            QCOMPARE(modals.seen[1].title, QStringLiteral("SFTP Error"));
            QVERIFY2(modals.seen[1].text.startsWith(error), qPrintable(modals.seen[1].text));
            // The single entry is the error itself. The panel therefore keeps its rows after a
            // failure instead of being filled again.
            QCOMPARE(events.seen.size(), 1); // no listing follows a failure
        } else {
            QTest::qWait(300);
            QVERIFY(events.seen.isEmpty());
        }
        // The command prints a word when the entry exists and nothing when it does not, so empty
        // output corresponds to `gone`. The server is asked because the panel's view of the folder
        // could be out of date.
        QCOMPARE(remote(QStringLiteral("test -e %1/%2 && echo there").arg(scratch_, entry))
                     .trimmed()
                     .isEmpty(),
                 gone);
    }

    void failures_show_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<bool>("in_list"); // a transfer: its row tells, no box
        QTest::newRow("upload into a missing folder") << "upload"
                                                      << "Upload failed: " << true;
        QTest::newRow("download of a vanished file") << "download"
                                                     << "Download failed: " << true;
        QTest::newRow("rename into a missing folder") << "rename"
                                                      << "Rename failed: " << false;
        QTest::newRow("delete of a vanished file") << "delete"
                                                   << "Delete failed: " << false;
    }
    void failures_show()
    {
        QFETCH(QString, action);
        QFETCH(QString, prefix);
        QFETCH(bool, in_list);
        remote(QStringLiteral("touch %1/gone.txt && mkdir %1/gone").arg(scratch_));
        auto view = connected_view();
        QVERIFY(view);
        QVERIFY(open_scratch(*view));
        // The entry's record is taken while the file still exists. The next line removes file and
        // folder behind the panel's back, so the actions work on an entry that is still shown but
        // no longer there.
        const QVariant file = item_named(view->explorer, "gone.txt")->data(0, Qt::UserRole);
        remote(QStringLiteral("rm -r %1/gone.txt %1/gone").arg(scratch_));
        QVERIFY(write_file(local_->filePath("up.txt"), "x"));
        // The download's target already exists with known content. A download that opened or
        // emptied the target before the server had answered would be noticed in the checks below.
        QVERIFY(write_file(local_->filePath("down.txt"), "kept"));
        FileChoosers::open_files
            = [&](QWidget *, const QString &) { return QStringList{local_->filePath("up.txt")}; };
        FileChoosers::save_file = [&](QWidget *, const QString &, const QString &) {
            return local_->filePath("down.txt");
        };
        ModalScript modals;
        // Rename and delete ask something before they act, so their own answer comes first in the
        // script. The folder "nowhere" does not exist, which makes the rename fail on the server.
        if (action == "rename")
            modals.then(test::type_text("nowhere/x.txt"));
        if (action == "delete")
            modals.then(test::press(QMessageBox::Yes));
        // Scripted for transfers too, although they must not open a box. An unexpected one would
        // then be closed and recorded instead of holding up the test.
        modals.then(test::press(QMessageBox::Ok));
        const QStringList before = names_in(view->explorer);

        const QString dir = remote_home_ + '/' + scratch_;
        // An upload takes the path of a target folder, here the removed one, while the other
        // actions take the record of an entry.
        if (action == "upload")
            view->_handle_explorer_action(action, dir + "/gone");
        else
            view->_handle_explorer_action(action, file);
        if (in_list) {
            QTRY_VERIFY_WITH_TIMEOUT(all_finished(view->transfer_list), WAIT_MS);
            const QString result = view->transfer_list->topLevelItem(0)->text(TransferList::RESULT);
            // The text must be longer than the prefix, so that the reason for the failure follows
            // it and the user does not see a bare "failed".
            QVERIFY2(result.startsWith(prefix) && result.size() > prefix.size(),
                     qPrintable(result));
            QCOMPARE(
                view->transfer_list
                    ->button_for(view->transfer_list->id_of(view->transfer_list->topLevelItem(0)))
                    ->text(),
                QStringLiteral("Retry"));
            QTest::qWait(200);
            QVERIFY(modals.seen.size() == 0);
            // The file it would have replaced is untouched and nothing is left beside it.
            QCOMPARE(read_file(local_->filePath("down.txt")), QByteArray("kept"));
            // Hidden files are included, so a partly written file beside the target would appear
            // here whatever its name. The two names are the test's own files.
            QCOMPARE(QDir(local_->path()).entryList(QDir::Files | QDir::Hidden),
                     (QStringList{"down.txt", "up.txt"}));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(modals.done(), WAIT_MS);
            // For rename and delete the first box was the question, so the error is the last one
            // seen.
            const ModalScript::Seen &box = modals.seen.back();
            QCOMPARE(box.title, QStringLiteral("SFTP Error"));
            QCOMPARE(box.kind, QStringLiteral("QMessageBox"));
            QVERIFY2(box.text.startsWith(prefix) && box.text.size() > prefix.size(),
                     qPrintable(box.text));
        }
        // The list stays as it was.
        QCOMPARE(names_in(view->explorer), before);
    }

    // A large upload in the list: its row shows the share and the speed while it moves, the
    // terminal goes on meanwhile; Cancel stops it and leaves nothing under the target name,
    // and the file it would have replaced keeps its content; Retry then completes it.
    void transfer_list_follows_cancel_and_retry()
    {
        // 128 MiB, that is 134217728 bytes: enough for the upload to be still running while its
        // row is examined, the shell answers and Cancel is pressed. A much smaller file could be
        // finished before the click.
        constexpr qint64 TOTAL = qint64(128) * 1024 * 1024;
        const QString big = local_->filePath("big.bin");
        {
            // The inner block closes the file before the upload reads it. resize() sets the length
            // without the test having to write the data.
            QFile file(big);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(TOTAL));
        }
        remote(QStringLiteral("printf previous > %1/big.bin").arg(scratch_));
        auto view = connected_view();
        QVERIFY(view);
        QVERIFY(open_scratch(*view));
        // Uses the action for paths already known, the one that needs no file dialog. Folder and
        // paths travel as JSON; the three values go in with one arg() call.
        view->_handle_explorer_action(
            "upload_paths",
            QVariant::fromValue(Json::parse(QStringLiteral(R"({"dir":"%1/%2","paths":["%3"]})")
                                                .arg(remote_home_, scratch_, big)
                                                .toStdString())));
        TransferList *list = view->transfer_list;
        QCOMPARE(list->topLevelItemCount(), 1);
        // The id stays valid as a handle for the row, its bar and its button until Retry replaces
        // the transfer with a new one.
        const quint64 id = list->id_of(list->topLevelItem(0));
        // A value above zero means that data has really moved. Cancelling before that would test a
        // waiting transfer and not one in progress.
        QTRY_VERIFY_WITH_TIMEOUT(list->bar_for(id)->value() > 0, WAIT_MS);
        QVERIFY2(list->bar_for(id)->text().endsWith(u'%'), qPrintable(list->bar_for(id)->text()));
        QCOMPARE(list->item_for(id)->text(TransferList::RESULT), QStringLiteral("Uploading"));
        QTRY_VERIFY_WITH_TIMEOUT(list->item_for(id)->text(TransferList::SPEED).endsWith("/s"),
                                 WAIT_MS);
        // The upload is still running here. An answer from the shell shows that the transfer does
        // not block the terminal on the same connection.
        view->send_data("echo still-$((40+2))\n");
        QTRY_VERIFY_WITH_TIMEOUT(view->terminal->toPlainText().contains("still-42"), WAIT_MS);

        QCOMPARE(list->button_for(id)->text(), QStringLiteral("Cancel"));
        list->button_for(id)->click();
        // Cancelling is a request to the worker, so the state changes a little later. The server's
        // files are checked after that, when the worker has stopped writing.
        QTRY_COMPARE_WITH_TIMEOUT(list->state_of(id), TransferList::State::Cancelled, WAIT_MS);
        QCOMPARE(remote(QStringLiteral("cat %1/big.bin").arg(scratch_)),
                 QStringLiteral("previous"));
        // With the old file's content intact, the remaining danger is a leftover beside it. `ls
        // -A` includes hidden names, so a partial file would make the output longer than one name.
        QCOMPARE(remote(QStringLiteral("ls -A %1").arg(scratch_)).trimmed(),
                 QStringLiteral("big.bin"));

        list->button_for(id)->click(); // now "Retry"
        // Retry takes the place of the cancelled row instead of adding a second one, but under a
        // new id. The old id must not be used from here on.
        QCOMPARE(list->topLevelItemCount(), 1);
        const quint64 again = list->id_of(list->topLevelItem(0));
        QVERIFY(again != id);
        // The whole file has to arrive this time, so the wait is 4 * WAIT_MS, and the rows are
        // printed if it fails.
        QTRY_VERIFY2_WITH_TIMEOUT(list->state_of(again) == TransferList::State::Done,
                                  qPrintable(rows_of(list).join(", ")), 4 * WAIT_MS);
        // `stat -c %s` prints the size in bytes. The "%s" survives arg(), which replaces a percent
        // sign followed by a digit and nothing else. Comparing the size avoids fetching 128 MiB
        // for the check.
        QCOMPARE(remote(QStringLiteral("stat -c %s %1/big.bin").arg(scratch_)).trimmed(),
                 QString::number(TOTAL));
        QCOMPARE(remote(QStringLiteral("ls -A %1").arg(scratch_)).trimmed(),
                 QStringLiteral("big.bin"));

        // A download cancelled midway keeps the local file it would replace, and leaves no
        // part file beside it.
        QVERIFY(write_file(local_->filePath("local.bin"), "mine"));
        FileChoosers::save_file = [&](QWidget *, const QString &, const QString &) {
            return local_->filePath("local.bin");
        };
        // The new listing follows the end of the upload and may still be on its way, so the entry
        // is waited for before its record is read.
        QTRY_VERIFY_WITH_TIMEOUT(item_named(view->explorer, "big.bin"), WAIT_MS);
        view->_handle_explorer_action("download",
                                      item_named(view->explorer, "big.bin")->data(0, Qt::UserRole));
        // The download is added below the upload, whose row stays in the list, so it is found at
        // index 1.
        const quint64 down = list->id_of(list->topLevelItem(1));
        QTRY_VERIFY_WITH_TIMEOUT(list->bar_for(down)->value() > 0, WAIT_MS);
        list->cancel(down);
        QTRY_COMPARE_WITH_TIMEOUT(list->state_of(down), TransferList::State::Cancelled, WAIT_MS);
        QCOMPARE(read_file(local_->filePath("local.bin")), QByteArray("mine"));
        // "big.bin" is the source of the upload in the same folder and "local.bin" the file that
        // was to be replaced. A third name would be a part file left by the cancelled download.
        QCOMPARE(QDir(local_->path()).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{"big.bin", "local.bin"}));
    }

    // A failed upload is retried in its row once the cause is gone.
    void retry_after_a_failure()
    {
        auto view = connected_view();
        QVERIFY(view);
        QVERIFY(open_scratch(*view));
        QVERIFY(write_file(local_->filePath("r.txt"), "retried"));
        FileChoosers::open_files
            = [&](QWidget *, const QString &) { return QStringList{local_->filePath("r.txt")}; };
        // The folder does not exist yet, so the first attempt fails on the server. Making it
        // afterwards removes the cause without touching the transfer itself.
        const QString later = remote_home_ + '/' + scratch_ + "/later";
        view->_handle_explorer_action("upload", later);
        TransferList *list = view->transfer_list;
        QTRY_VERIFY_WITH_TIMEOUT(all_finished(list), WAIT_MS);
        const quint64 id = list->id_of(list->topLevelItem(0));
        QCOMPARE(list->state_of(id), TransferList::State::Failed);
        remote(QStringLiteral("mkdir %1/later").arg(scratch_));
        list->button_for(id)->click();
        // Compares the whole list and not the state of the old id: the retried transfer must stand
        // in place of the failed row, with no second row for the same file.
        QTRY_COMPARE_WITH_TIMEOUT(rows_of(list), QStringList{"r.txt|Uploaded"}, WAIT_MS);
        QCOMPARE(remote(QStringLiteral("cat %1/later/r.txt").arg(scratch_)),
                 QStringLiteral("retried"));
    }

    // A folder goes up with everything in it (empty folders, hidden files, nested folders),
    // and comes back down the same; `find` on the server is the oracle of what arrived.
    void folders_move_recursively()
    {
        // The tree has one case each for what a recursive copy tends to lose: an empty folder, a
        // hidden file, nested folders, a name with a space and a file larger than a few bytes.
        const QString tree = local_->filePath("tree");
        QVERIFY(QDir().mkpath(tree + "/a/b/c"));
        QVERIFY(QDir().mkpath(tree + "/empty"));
        QVERIFY(write_file(tree + "/top.txt", "top"));
        QVERIFY(write_file(tree + "/.hidden", "h"));
        QVERIFY(write_file(tree + "/a/one.txt", "one"));
        QVERIFY(write_file(tree + "/a/b/c/deep name.bin", QByteArray(200000, 'd')));
        auto view = connected_view();
        QVERIFY(view);
        QVERIFY(open_scratch(*view));
        QStringList titles;
        // One hook answers both folder dialogs and tells them apart by their titles. The titles
        // are kept and compared later, so a changed title would not go by unnoticed.
        FileChoosers::existing_directory = [&](QWidget *, const QString &title) {
            titles << title;
            return title == "Select Folder to Upload" ? tree : local_->filePath("back");
        };
        test::PopupDriver popup({"Upload Folder Here..."});
        emit view->explorer->customContextMenuRequested(
            QPoint(10, view->explorer->viewport()->height() - 5));
        QVERIFY(popup.triggered);
        QTRY_COMPARE_WITH_TIMEOUT(rows_of(view->transfer_list), QStringList{"tree|Uploaded"},
                                  WAIT_MS);
        QCOMPARE(remote(QStringLiteral("cd %1/tree && find . | sort").arg(scratch_))
                     .split('\n', Qt::SkipEmptyParts),
                 (QStringList{".", "./.hidden", "./a", "./a/b", "./a/b/c", "./a/b/c/deep name.bin",
                              "./a/one.txt", "./empty", "./top.txt"}));
        // md5sum reads standard input here, so it prints "-" instead of a file name: the checksum,
        // two blanks, a dash and a newline. The expected value is computed from the same 200000
        // bytes on this side.
        QCOMPARE(
            remote(QStringLiteral("md5sum < '%1/tree/a/b/c/deep name.bin'").arg(scratch_)),
            QString(
                QCryptographicHash::hash(QByteArray(200000, 'd'), QCryptographicHash::Md5).toHex())
                + "  -\n");
        QTRY_VERIFY_WITH_TIMEOUT(item_named(view->explorer, "tree"), WAIT_MS);

        // The target folder is made just before it is needed. The download puts "tree" inside it,
        // so the result is compared under back/tree.
        QVERIFY(QDir().mkpath(local_->filePath("back")));
        test::PopupDriver down({"Download"});
        emit view->explorer->customContextMenuRequested(
            view->explorer->visualItemRect(item_named(view->explorer, "tree")).center());
        QVERIFY(down.triggered);
        QCOMPARE(titles, (QStringList{"Select Folder to Upload", "Download To"}));
        // The count comes first: with the finished upload alone in the list, all_finished() would
        // already be true and the last row would not yet be the download.
        QTRY_COMPARE_WITH_TIMEOUT(view->transfer_list->topLevelItemCount(), 2, WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(all_finished(view->transfer_list), WAIT_MS);
        QCOMPARE(rows_of(view->transfer_list).last(), QStringLiteral("tree|Downloaded"));
        // Compares names, folders and bytes in one step. It complements the look at the server
        // above, as an error made in the same way in both directions would not show here.
        QCOMPARE(local_tree(local_->filePath("back/tree")), local_tree(tree));
    }

    // Several selected entries download together into one folder.
    void downloads_a_selection()
    {
        remote(QStringLiteral("cd %1 && printf 1 > f1 && printf 2 > f2 && printf 3 > f3")
                   .arg(scratch_));
        auto view = connected_view();
        QVERIFY(view);
        QVERIFY(open_scratch(*view));
        FileChoosers::existing_directory
            = [&](QWidget *, const QString &) { return local_->path(); };
        // Selects the first and the third file and leaves the second out, so that a download of
        // the whole folder or of a range would give a different result.
        item_named(view->explorer, "f1")->setSelected(true);
        item_named(view->explorer, "f3")->setSelected(true);
        test::PopupDriver popup({"Download"});
        // The menu is opened on one of the selected entries, and its Download applies to the
        // selection, not just to the entry under the mouse.
        emit view->explorer->customContextMenuRequested(
            view->explorer->visualItemRect(item_named(view->explorer, "f3")).center());
        QVERIFY(popup.triggered);
        QTRY_COMPARE_WITH_TIMEOUT(rows_of(view->transfer_list),
                                  (QStringList{"f1|Downloaded", "f3|Downloaded"}), WAIT_MS);
        QCOMPARE(QDir(local_->path()).entryList(QDir::Files), (QStringList{"f1", "f3"}));
        QCOMPARE(read_file(local_->filePath("f3")), QByteArray("3"));
    }

    // Files dropped from a file manager (text/uri-list) upload into the folder they land in.
    void dropped_files_upload()
    {
        remote(QStringLiteral("mkdir %1/into").arg(scratch_));
        // The space in the first name is encoded in the URL the file manager would send. It must
        // be decoded again, or the local file would not be found.
        QVERIFY(write_file(local_->filePath("dropped 1.txt"), "d1"));
        QVERIFY(write_file(local_->filePath("dropped2.txt"), "d2"));
        auto view = connected_view();
        QVERIFY(view);
        QVERIFY(open_scratch(*view));
        // The events refer to this object without owning it, so it has to outlive both of them.
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(local_->filePath("dropped 1.txt")),
                      QUrl::fromLocalFile(local_->filePath("dropped2.txt"))});
        const QPoint at
            = view->explorer->visualItemRect(item_named(view->explorer, "into")).center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(view->explorer->viewport(), &enter);
        // Qt delivers a drop to widgets that accepted the drag, so acceptance is checked as a step
        // of its own. Events sent directly, as here, would not enforce that order.
        QVERIFY(enter.isAccepted());
        // The drop lands on the row of the folder "into", so that folder is the target and not the
        // one the panel shows.
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(view->explorer->viewport(), &drop);
        QTRY_COMPARE_WITH_TIMEOUT(rows_of(view->transfer_list),
                                  (QStringList{"dropped 1.txt|Uploaded", "dropped2.txt|Uploaded"}),
                                  WAIT_MS);
        // Reads both files from the subfolder in one command. "d1d2" shows that each arrived there
        // with its own content.
        QCOMPARE(
            remote(
                QStringLiteral("cat '%1/into/dropped 1.txt' %1/into/dropped2.txt").arg(scratch_)),
            QStringLiteral("d1d2"));
    }

    // Dragging entries out of the panel offers local files whose bytes are the server's
    // (md5sum on the server is the oracle), folders with all they hold. The drop target (a
    // file manager, played here) copies them away; the staging folder stays while the target
    // may still copy, and goes with the tab.
    void drags_out_files_and_folders()
    {
        // Random bytes make the checksums meaningful, as truncated or swapped content could not
        // match by chance. "two.txt" is not selected and must not arrive; the tree again contains
        // an empty folder and a hidden file.
        remote(QStringLiteral("cd %1 && head -c 300000 /dev/urandom > 'data 1.bin' && "
                              "printf two > two.txt && mkdir -p tree/a/b tree/empty && "
                              "printf top > tree/top.txt && printf h > tree/.hidden && "
                              "head -c 70000 /dev/urandom > tree/a/b/deep.bin")
                   .arg(scratch_));
        auto view = connected_view();
        QVERIFY(view);
        QVERIFY(open_scratch(*view));
        for (const char *name : {"data 1.bin", "tree"})
            item_named(view->explorer, name)->setSelected(true);

        const QString dropped = local_->filePath("dropped");
        QVERIFY(QDir().mkpath(dropped));
        QList<QUrl> offered;
        int drags = 0;
        // Starts at -1 so that the later comparison with 0 fails if the drag hook was never
        // called.
        int uploads_from_drop_back = -1;
        // Takes the place of the real drag loop, which would need a live mouse. It receives the
        // prepared QDrag, plays the drop target, and its return value tells the view whether the
        // data was taken.
        RemoteFileExplorer::run_drag = [&](QDrag &drag) {
            ++drags;
            offered = drag.mimeData()->urls();
            // Dropped back onto the panel first: nothing happens.
            const int rows = view->transfer_list->topLevelItemCount();
            const QPoint at
                = view->explorer->visualItemRect(item_named(view->explorer, "tree")).center();
            // The drag's own data is dropped onto a folder of the same panel. Without special
            // treatment it would look like files from a file manager and be uploaded again; the
            // difference in rows measures whether that happened.
            QDropEvent back(QPointF(at), Qt::CopyAction, drag.mimeData(), Qt::LeftButton, {});
            QApplication::sendEvent(view->explorer->viewport(), &back);
            uploads_from_drop_back = view->transfer_list->topLevelItemCount() - rows;
            for (const QUrl &url : offered) {
                const QFileInfo from(url.toLocalFile());
                QProcess cp;
                // `cp -a` copies folders with everything in them, hidden files included, as a file
                // manager would. The hook reports the drop as ignored if a copy fails.
                cp.start("cp", {"-a", from.filePath(), dropped + '/' + from.fileName()});
                if (!cp.waitForFinished(WAIT_MS) || cp.exitCode() != 0)
                    return Qt::IgnoreAction;
            }
            return Qt::CopyAction;
        };
        view->_handle_explorer_action("drag_out",
                                      QVariant::fromValue(view->explorer->selected_records()));
        // No wait is needed: the action returns after the entries have been fetched and the drag
        // hook has run.
        QCOMPARE(drags, 1);
        QCOMPARE(uploads_from_drop_back, 0);
        QCOMPARE(offered.size(), 2);
        for (const QUrl &url : offered) {
            QVERIFY2(url.isLocalFile(), qPrintable(url.toString()));
            // The offered files must lie below the staging folder. The added '/' keeps a sibling
            // folder whose name merely begins in the same way from matching.
            QVERIFY2(url.toLocalFile().startsWith(SSHTerminalWidget::drag_out_root() + '/'),
                     qPrintable(url.toLocalFile()));
        }
        // In the order shown: folders first.
        QCOMPARE(QFileInfo(offered[0].toLocalFile()).fileName(), QStringLiteral("tree"));
        QCOMPARE(QFileInfo(offered[1].toLocalFile()).fileName(), QStringLiteral("data 1.bin"));
        QCOMPARE(rows_of(view->transfer_list),
                 (QStringList{"tree|Downloaded", "data 1.bin|Downloaded"}));

        // What arrived, file by file, against the server's own checksums.
        QStringList local_sums;
        QDirIterator it(dropped, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            // Builds lines as md5sum prints them: 32 hexadecimal digits, two blanks and the path,
            // here with "./" before it. They can then be compared with the server's output as
            // plain text.
            local_sums << QString(QCryptographicHash::hash(read_file(it.filePath()),
                                                           QCryptographicHash::Md5)
                                      .toHex())
                              + "  ./" + QDir(dropped).relativeFilePath(it.filePath());
        }
        local_sums.sort();
        QStringList remote_sums
            = remote(QStringLiteral("cd %1 && md5sum 'data 1.bin' && find tree -type f -exec "
                                    "md5sum {} +")
                         .arg(scratch_))
                  .split('\n', Qt::SkipEmptyParts);
        // The server's lines lack the "./". Position 34 is where the path begins, after 32 digits
        // and two blanks, and replacing zero characters there inserts the prefix: "tree/top.txt"
        // becomes "./tree/top.txt".
        for (QString &line : remote_sums)
            line.replace(34, 0, "./");
        // Both lists are sorted by the same function, so the order in which find and the local
        // iterator visit files does not matter.
        remote_sums.sort();
        QCOMPARE(local_sums, remote_sums);
        // The four files are "data 1.bin", "top.txt", ".hidden" and "deep.bin". The count guards
        // against both lists being equal because both are empty; the empty folder has no checksum
        // and is checked separately below.
        QCOMPARE(local_sums.size(), 4);
        QVERIFY(QFileInfo(dropped + "/tree/empty").isDir());

        // Directly after the drop the staged files are still there, since a real target may go on
        // copying after the drag has ended. Destroying the view on the next line is what removes
        // them.
        QVERIFY(QFileInfo::exists(offered[0].toLocalFile()));
        view.reset();
        QCOMPARE(QDir(SSHTerminalWidget::drag_out_root())
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{});
        // The copies made by the target are independent of the staging folder and outlast it.
        QVERIFY(QFileInfo(dropped + "/data 1.bin").isFile());
    }

    void drags_out_that_end_early_leave_nothing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("no target takes the drop") << "ignored";
        QTest::newRow("button let go while fetching") << "release";
        QTest::newRow("Esc while fetching") << "escape";
    }
    // A drag that ends without a drop leaves no file behind, in the staging folder or
    // anywhere; one given up while its entries are still on their way never starts.
    void drags_out_that_end_early_leave_nothing()
    {
        QFETCH(QString, how);
        // Separates the drags given up during the fetch from the one that starts and finds no
        // target. Size, number of drags and expected rows all follow from it.
        const bool early = how != QLatin1String("ignored");
        // Large enough that the posted event is read long before the file is here.
        remote(QStringLiteral("cd %1 && head -c %2 /dev/urandom > big.bin")
                   .arg(scratch_)
                   .arg(early ? 48 * 1024 * 1024 : 100000));
        auto view = connected_view();
        QVERIFY(view);
        QVERIFY(open_scratch(*view));
        item_named(view->explorer, "big.bin")->setSelected(true);
        bool offered_whole = false;
        int drags = 0;
        RemoteFileExplorer::run_drag = [&](QDrag &drag) {
            ++drags;
            const QString path = drag.mimeData()->urls().value(0).toLocalFile();
            // Checks inside the hook that the file was complete when offered: 100000 bytes is the
            // size made above for the row that gets this far. Later the file is gone and could not
            // be measured.
            offered_whole = QFileInfo(path).size() == 100000;
            return Qt::IgnoreAction;
        };
        if (how == QLatin1String("release")) {
            const QPoint at
                = view->explorer->visualItemRect(item_named(view->explorer, "big.bin")).center();
            // Posted and not sent, so the event waits in the queue until the fetch lets the event
            // loop run, which is when a user would release the button. postEvent() takes ownership
            // of the event. Mouse events belong to the viewport, key events to the widget itself.
            QCoreApplication::postEvent(view->explorer->viewport(),
                                        new QMouseEvent(QEvent::MouseButtonRelease, at,
                                                        view->explorer->viewport()->mapToGlobal(at),
                                                        Qt::LeftButton, Qt::NoButton, {}));
        } else if (how == QLatin1String("escape")) {
            QCoreApplication::postEvent(view->explorer,
                                        new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, {}));
        }
        view->_handle_explorer_action("drag_out",
                                      QVariant::fromValue(view->explorer->selected_records()));
        // A drag given up during the fetch must not reach the hook at all, while the ignored one
        // reaches it once.
        QCOMPARE(drags, early ? 0 : 1);
        QCOMPARE(offered_whole, !early);
        // A cancelled fetch leaves no row; an ignored drag's row says what was fetched.
        QCOMPARE(rows_of(view->transfer_list),
                 early ? QStringList{} : QStringList{"big.bin|Downloaded"});
        // Checked with the view still open, unlike after a successful drop: without a taker the
        // staged files are removed at once and not when the tab closes.
        QCOMPARE(QDir(SSHTerminalWidget::drag_out_root())
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{});
        QCOMPARE(remote(QStringLiteral("ls -A %1").arg(scratch_)).trimmed(),
                 QStringLiteral("big.bin"));
        // The panel works on as before.
        view->send_data("echo after-$((40+2))\n");
        // The cancelled fetch used the same worker as the shell, so an answer here shows that the
        // connection survived it.
        QTRY_VERIFY_WITH_TIMEOUT(view->terminal->toPlainText().contains("after-42"), WAIT_MS);
    }

    // A selection too large to fetch while the button is held is refused with a word about
    // Download, and nothing is fetched.
    void large_drags_out_are_refused()
    {
        // truncate sets the size without writing data, so the file costs next to nothing. 300M
        // means 300 * 1024 * 1024 bytes, which the message below shows as 300.00 MiB against the
        // limit of 256.00 MiB.
        remote(QStringLiteral("truncate -s 300M %1/huge.bin").arg(scratch_));
        auto view = connected_view();
        QVERIFY(view);
        QVERIFY(open_scratch(*view));
        item_named(view->explorer, "huge.bin")->setSelected(true);
        int drags = 0;
        RemoteFileExplorer::run_drag = [&](QDrag &) {
            ++drags;
            return Qt::CopyAction;
        };
        ModalScript modals;
        modals.then(test::press(QMessageBox::Ok));
        view->_handle_explorer_action("drag_out",
                                      QVariant::fromValue(view->explorer->selected_records()));
        // The box has been answered by the time the action returns, so this is checked without a
        // wait.
        QVERIFY(modals.done());
        QCOMPARE(modals.seen_lines(),
                 QStringList{"Drag Out|The selection holds 300.00 MiB, more than 256.00 MiB can "
                             "be dragged out. Use Download to save it.|"});
        QCOMPARE(drags, 0);
        QCOMPARE(view->transfer_list->topLevelItemCount(), 0);
        // The staging root may not exist yet or may be empty; both mean that nothing was fetched.
        QVERIFY(!QFileInfo::exists(SSHTerminalWidget::drag_out_root())
                || QDir(SSHTerminalWidget::drag_out_root()).isEmpty());
    }

    // The path bar goes where it is told; F5 shows what the shell just made; New Folder makes
    // one; "Follow terminal folder" is there once the shell reports its folder (OSC 7).
    void path_bar_refresh_new_folder_and_following()
    {
        remote(QStringLiteral("mkdir -p %1/inner/deeper").arg(scratch_));
        auto view = connected_view();
        QVERIFY(view);
        const QString dir = remote_home_ + '/' + scratch_;
        // The bar shows the current folder from the first listing on, before the user has typed
        // anything in it.
        QCOMPARE(view->path_bar->text(), remote_home_);

        view->path_bar->setText(dir + "/inner");
        QTest::keyClick(view->path_bar, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(view->explorer->current_path, dir + "/inner", WAIT_MS);
        QCOMPARE(names_in(view->explorer), (QStringList{"..", "deeper"}));
        QCOMPARE(view->path_bar->text(), dir + "/inner");

        // The shell makes a file; F5 in the panel shows it.
        view->send_data(QStringLiteral("touch %1/inner/made-by-shell\r").arg(dir));
        // Asks the server until the file exists. F5 pressed too early could list the folder before
        // the shell has run its command, and nothing would refresh the panel a second time.
        QTRY_VERIFY_WITH_TIMEOUT(
            !remote(QStringLiteral("ls %1/inner/made-by-shell").arg(scratch_)).isEmpty(), WAIT_MS);
        // The key belongs to the panel, so the panel gets the focus first. F5 is sent to the
        // explorer and not to the terminal, where it would be a key for the shell.
        view->explorer->setFocus();
        QTest::keyClick(view->explorer, Qt::Key_F5);
        QTRY_COMPARE_WITH_TIMEOUT(names_in(view->explorer),
                                  (QStringList{"..", "deeper", "made-by-shell"}), WAIT_MS);

        ModalScript modals;
        modals.then(test::type_text("fresh folder"));
        view->new_folder_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(modals.done(), WAIT_MS);
        // The empty field after the last bar shows that no name is proposed, unlike in the rename
        // box.
        QCOMPARE(modals.seen_lines(), QStringList{"New Folder|Folder Name:|"});
        QTRY_VERIFY_WITH_TIMEOUT(names_in(view->explorer).contains("fresh folder"), WAIT_MS);
        QCOMPARE(remote(QStringLiteral("test -d '%1/inner/fresh folder' && echo yes").arg(scratch_))
                     .trimmed(),
                 QStringLiteral("yes"));

        // bash reports nothing by itself: following is not offered.
        view->send_data(QStringLiteral("cd %1\r").arg(dir));
        // A report that must not come cannot be waited for, so the shell gets half a second to
        // carry out the cd.
        QTest::qWait(500);
        QVERIFY(!view->follow_action->isEnabled());
        // Once the prompt reports the folder, it is; checked, the panel follows each cd.
        view->send_data(
            "PROMPT_COMMAND='printf \"\\033]7;file://%s%s\\007\" \"$HOSTNAME\" \"$PWD\"'\r");
        QTRY_VERIFY_WITH_TIMEOUT(view->follow_action->isEnabled(), WAIT_MS);
        QVERIFY(!view->follow_action->isChecked());
        // Offering the action does not move the panel: the shell is in the scratch folder by now,
        // while the panel still shows "inner".
        QCOMPARE(view->explorer->current_path, dir + "/inner");
        view->follow_btn->click();
        // Checking it goes straight to the folder reported last. The shell changed to it before
        // following was on, so no further cd is needed.
        QTRY_COMPARE_WITH_TIMEOUT(view->explorer->current_path, dir, WAIT_MS);
        view->send_data("cd inner/deeper\r");
        QTRY_COMPARE_WITH_TIMEOUT(view->explorer->current_path, dir + "/inner/deeper", WAIT_MS);
        view->send_data("cd ..\r");
        QTRY_COMPARE_WITH_TIMEOUT(view->explorer->current_path, dir + "/inner", WAIT_MS);
        QCOMPARE(view->path_bar->text(), dir + "/inner");
        // Unchecked, the panel stays where it is.
        view->follow_btn->click();
        view->send_data("cd /\r");
        // Gives the panel time to follow by mistake. The shell still reports its folder with each
        // prompt, so a change to "/" would arrive within this pause.
        QTest::qWait(500);
        QCOMPARE(view->explorer->current_path, dir + "/inner");
    }

    void reconnect_after_the_session_ended()
    {
        auto view = connected_view();
        QVERIFY(view);
        // A weak pointer lets the test recognise the first worker without keeping it alive, so the
        // view alone decides how long it lives.
        const std::weak_ptr<SSHWorker> first = view->worker;
        view->send_data("exit\n");
        QTRY_VERIFY_WITH_TIMEOUT(view->connect_btn->isEnabled(), WAIT_MS);
        QVERIFY(view->terminal->toPlainText().endsWith("\n[Disconnected]\n"));
        QCOMPARE(view->explorer->topLevelItemCount(), 0);
        QCOMPARE(view->worker, first.lock()); // the ended worker stays until the next connect

        view->connect_btn->click();
        QVERIFY(!view->connect_btn->isEnabled());
        // The Connect button starts with an empty terminal: the text is exactly the new line,
        // without the transcript of the ended session. Reconnecting with Enter behaves differently
        // and keeps it.
        QCOMPARE(view->terminal->toPlainText(),
                 QStringLiteral("Connecting to %1@%2...\n").arg(user_, host_));
        QCOMPARE(view->explorer->topLevelItemCount(), 0);
        // The worker is tested for null first, because lock() returns null once the old one is
        // gone and a comparison alone would not show that a new worker exists.
        QVERIFY(view->worker && view->worker != first.lock());
        // The scratch folder in the list shows that the file panel was filled again from the new
        // connection after having been emptied.
        QTRY_VERIFY_WITH_TIMEOUT(names_in(view->explorer).contains(scratch_), WAIT_MS);
    }

    // The end of a session says why, keeps the transcript, and Enter connects again in the same
    // tab, the host key checked as at every connect.
    void enter_reconnects_in_place_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QString>("why"); // empty: any reason the view could name
        // The status is reported even for an ordinary logout, so "exit" and "exit 3" differ in the
        // number alone.
        QTest::newRow("logout") << "exit"
                                << "The shell ended (exit status 0).";
        QTest::newRow("exit status") << "exit 3"
                                     << "The shell ended (exit status 3).";
        // The parent of the login shell is the server's process for this session, so killing it
        // breaks the connection without an orderly end. The wording of the reason depends on how
        // the break is noticed and is left open.
        QTest::newRow("server side of the session killed") << "kill -9 $PPID"
                                                           << "";
    }
    void enter_reconnects_in_place()
    {
        QFETCH(QString, ending);
        QFETCH(QString, why);
        auto view = connected_view();
        QVERIFY(view);
        const std::weak_ptr<SSHWorker> first = view->worker;
        QTest::keyClicks(view->terminal, "echo before-$((6*7))");
        QTest::keyClick(view->terminal, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(view->terminal->toPlainText().contains("\nbefore-42"), WAIT_MS);
        QTest::keyClicks(view->terminal, ending);
        QTest::keyClick(view->terminal, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(view->terminal->toPlainText().endsWith("\n[Disconnected]\n"),
                                 WAIT_MS);
        // Kept as the mark between the two sessions: later checks demand that the terminal still
        // begins with this text and look for new output behind it.
        const QString ended = view->terminal->toPlainText();
        // The reason stands before this text inside the same bracket, which is why it begins with
        // a blank. For "exit 3" the line reads "[The shell ended (exit status 3). Press Enter or
        // ...]", followed by "[Disconnected]" on a line of its own.
        const QString offer = QStringLiteral(
            " Press Enter or choose \"Reconnect\" in the context menu to connect again here.]\n"
            "[Disconnected]\n");
        QVERIFY2(ended.endsWith(offer), qPrintable(ended));
        if (!why.isEmpty())
            QVERIFY2(ended.endsWith("\n[" + why + offer), qPrintable(ended));
        QVERIFY(view->reconnect_action->isEnabled());

        // The host is asked about again: the key check is not skipped for a reconnect.
        QFile::remove(home_->path() + "/.ssh/known_hosts");
        ModalScript modals;
        modals.then(test::press(QMessageBox::Yes));
        QTest::keyClick(view->terminal, Qt::Key_Return);
        // Enter is handled by the view here, not sent to a shell, and a different worker shows
        // that a new connection has begun.
        QTRY_VERIFY_WITH_TIMEOUT(view->worker && view->worker != first.lock(), WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(modals.done(), WAIT_MS);
        QCOMPARE(modals.seen[0].title, QStringLiteral("Unknown Host Key"));
        // What the tab showed stays above the new session.
        QVERIFY(view->terminal->toPlainText().startsWith(ended));
        // The old transcript already contains a '$' from its prompt, so the search begins after
        // it. Searching the whole text would succeed before the new shell is open.
        QTRY_VERIFY_WITH_TIMEOUT(view->terminal->toPlainText().mid(ended.size()).contains(u'$'),
                                 WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(view->explorer->current_path, remote_home_, WAIT_MS);
        QTest::keyClicks(view->terminal, "echo after-$((6*7))");
        QTest::keyClick(view->terminal, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(view->terminal->toPlainText().contains("\nafter-42"), WAIT_MS);
        // Output of the first session is still there after the second one has answered, so the new
        // session did not clear the terminal.
        QVERIFY(view->terminal->toPlainText().contains("\nbefore-42"));
    }

    void failed_connection_lines()
    {
        // The host's key is known from init(), so no question comes up and the login itself is
        // what fails.
        SSHTerminalWidget view;
        view.host_input->setText(host_);
        view.user_input->setText(user_);
        view.pass_input->setText("wrong password");
        view.connect_ssh();
        // The button is enabled again when the attempt is over, which makes it the signal that the
        // error text has been written.
        QTRY_VERIFY_WITH_TIMEOUT(view.connect_btn->isEnabled(), WAIT_MS);
        const QString text = view.terminal->toPlainText();
        const QString start
            = QStringLiteral("Connecting to %1@%2...\n\nConnection Error: ").arg(user_, host_);
        QVERIFY2(text.startsWith(start), qPrintable(text));
        // Reads the terminal anew instead of using `text`, because the closing line may be added
        // after the button has been enabled.
        QTRY_VERIFY_WITH_TIMEOUT(view.terminal->toPlainText().endsWith("\n[Disconnected]\n"),
                                 WAIT_MS);
        QVERIFY(!text.contains("wrong password"));
        QCOMPARE(view.explorer->topLevelItemCount(), 0);
    }

    void closing_the_tab_while_connecting_stops_everything()
    {
        // A host seen for the first time: the set-up stops at the question, which must never
        // open once the tab is gone.
        QFile::remove(home_->path() + "/.ssh/known_hosts");
        CORVANE_REQUIRE_SERVICE(log, "CORVANE_TEST_SSH_LOG");
        // Threads and sessions of earlier tests may still be ending. Starting from zero makes the
        // counts below, and the part of the server's log read later, belong to this test.
        QTRY_COMPARE_WITH_TIMEOUT(WorkerThreads::running(), 0, WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(server_sessions(), 0, WAIT_MS);
        // The log grows over the whole run, so its present size is kept and only what comes after
        // it is read.
        const qint64 offset = QFileInfo(log).size();
        test::AppFixture app;
        MainWindow window;
        window.show();
        ModalScript modals;
        modals.then(test::press(QMessageBox::Yes));
        SshPlugin plugin;
        // create_view() starts connecting, and the tab is closed on the next line without the
        // event loop running in between. The worker is therefore still busy when its view goes
        // away.
        const int index = window.tabs->addTab(plugin.create_view(params()), "server");
        window.close_tab(index);
        // Zero means that the worker's thread has really ended, not just that the tab has
        // disappeared.
        QTRY_COMPARE_WITH_TIMEOUT(WorkerThreads::running(), 0, WAIT_MS);
        // Delivers what the thread may have queued for the user interface before it ended. A host
        // key question among it would now open and be recorded.
        QCoreApplication::processEvents();
        QVERIFY(modals.seen.empty());
        QVERIFY(!QFile::exists(home_->path() + "/.ssh/known_hosts"));
        // sshd writes its lines about a connection shortly after it ends.
        QString text;
        // The comma expression reads the log again at every poll before testing it. Empty text is
        // accepted, since the tab may be closed before the connection reaches the server;
        // otherwise the server must have noted its end.
        QTRY_VERIFY_WITH_TIMEOUT((text = QString::fromUtf8(read_file(log).mid(offset)),
                                  text.isEmpty() || text.contains("Connection closed")
                                      || text.contains("Disconnected")
                                      || text.contains("disconnect")),
                                 WAIT_MS);
        // An accepted login or a line naming the user would mean that the worker had gone on to
        // authenticate without an answer about the host key.
        QVERIFY2(!text.contains("Accepted") && !text.contains(" for " + user_), qPrintable(text));
        QVERIFY2(!text.contains("session opened"), qPrintable(text));
    }

    void transfer_list_shows_names_as_they_are_data()
    {
        QTest::addColumn<QString>("name");
        // QProgressBar replaces %v, %p and %m in its format with its value, percentage and
        // maximum. A file name that got into the format would be shown altered.
        QTest::newRow("percent and v") << "a%vb.bin";
        QTest::newRow("percent and p, m") << "100%p-%m.iso";
        // "%1" and "%2" are the placeholders of QString::arg(). A name inserted before a further
        // arg() call would have its own text replaced.
        QTest::newRow("placeholders") << "x%1y%2.tar";
    }
    void transfer_list_shows_names_as_they_are()
    {
        QFETCH(QString, name);
        QVERIFY(write_file(local_->filePath(name), "n"));
        auto view = connected_view();
        QVERIFY(view);
        QVERIFY(open_scratch(*view));
        FileChoosers::open_files
            = [&](QWidget *, const QString &) { return QStringList{local_->filePath(name)}; };
        view->_handle_explorer_action("upload", remote_home_ + '/' + scratch_);
        QTRY_COMPARE_WITH_TIMEOUT(rows_of(view->transfer_list), QStringList{name + "|Uploaded"},
                                  WAIT_MS);
        // The finished bar shows the percentage and nothing else, so the name has not ended up in
        // its format.
        QCOMPARE(view->transfer_list
                     ->bar_for(view->transfer_list->id_of(view->transfer_list->topLevelItem(0)))
                     ->text(),
                 QStringLiteral("100%"));
        // Also checks the name on the server's side, as the panel shows what the new listing
        // returned.
        QTRY_VERIFY_WITH_TIMEOUT(names_in(view->explorer).contains(name), WAIT_MS);
    }

    // Every box that carries a failure text from the server shows it as text; finished
    // transfers open none.
    void boxes_show_server_texts_as_they_are()
    {
        auto view = connected_view();
        QVERIFY(view);
        ModalScript modals;
        // One box is expected, but three answers are ready, so that a box for either finished
        // transfer would be closed and recorded instead of blocking the test.
        for (int i = 0; i < 3; ++i)
            modals.then(test::press(QMessageBox::Ok));
        // The worker's signals are emitted by the test itself, which makes it possible to use
        // texts with markup that a real server would hardly send.
        emit view->worker->upload_complete(QStringLiteral("Uploaded <b>up</b>"));
        emit view->worker->download_complete(QStringLiteral("Downloaded <i>down</i>"));
        emit view->worker->sftp_error(QStringLiteral("Delete failed: <u>gone</u>"));
        QTRY_VERIFY_WITH_TIMEOUT(!modals.seen.empty(), WAIT_MS);
        QTest::qWait(300);
        // Exactly one line: the error with its tags unchanged. The two completion signals before
        // it opened no box within the pause.
        QCOMPARE(modals.seen_lines(), (QStringList{"SFTP Error|Delete failed: <u>gone</u>|"}));
    }

    // "Duplicate tab" from the tab bar and from the terminal's menu: new shells and file panels
    // on the one connection, logged in once; closing tabs leaves the others, the last one ends
    // the connection on the server.
    void duplicated_tabs_share_one_connection()
    {
        CORVANE_REQUIRE_SERVICE(log, "CORVANE_TEST_SSH_LOG");
        test::AppFixture app;
        // Sessions left from earlier tests must be gone before the log position is taken, or their
        // closing lines would be counted with this test's.
        QTRY_COMPARE_WITH_TIMEOUT(server_sessions(), 0, WAIT_MS);
        const qint64 offset = QFileInfo(log).size();
        MainWindow window;
        window.show();
        SshPlugin plugin;
        window.tabs->addTab(plugin.create_view(params()), "server");
        const auto view_at = [&](int index) {
            return qobject_cast<SSHTerminalWidget *>(window.tabs->widget(index));
        };
        // Also false while the tab does not exist or holds another widget, so it can be polled
        // without a separate check. The view is looked up at each call because indices change as
        // tabs close.
        const auto ready = [&](int index) {
            SSHTerminalWidget *view = view_at(index);
            return view && view->explorer->current_path == remote_home_
                   && view->terminal->toPlainText().contains(u'$');
        };
        QTRY_VERIFY_WITH_TIMEOUT(ready(0), WAIT_MS);

        // The tab bar's menu, as the user opens it on the first tab.
        QTabBar *bar = window.tabs->tabBar();
        test::PopupDriver popup({QStringLiteral("Duplicate tab")});
        emit bar->customContextMenuRequested(bar->tabRect(0).center());
        QVERIFY(popup.triggered);
        QCOMPARE(popup.entries, QStringList{QStringLiteral("Duplicate tab")});
        QCOMPARE(window.tabs->count(), 2);
        QCOMPARE(window.tabs->tabText(1), QStringLiteral("server"));
        QCOMPARE(window.tabs->currentIndex(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(ready(1), WAIT_MS);
        // The wording differs from "Connecting to": the duplicate opens a shell on the connection
        // that exists instead of logging in.
        QVERIFY(view_at(1)->terminal->toPlainText().startsWith(
            QStringLiteral("Opening a new shell on the connection to %1@%2...\n")
                .arg(user_, host_)));

        // The terminal's own menu entry, in the tab now shown.
        QVERIFY(view_at(1)->terminal->extra_menu_actions.contains(view_at(1)->duplicate_action));
        view_at(1)->duplicate_action->trigger();
        QCOMPARE(window.tabs->count(), 3);
        QTRY_VERIFY_WITH_TIMEOUT(ready(2), WAIT_MS);
        // sshd's own account: one TCP connection, one login, for three shells.
        const auto log_text = [&] { return QString::fromUtf8(read_file(log).mid(offset)); };
        // The server counts connections independently of the program. With three working shells, a
        // count of one shows that the duplicates did not open their own.
        QCOMPARE(log_text().count("Connection from"), 1);
        QCOMPARE(log_text().count("Accepted password for " + user_), 1);

        // The first tabs go; the others go on, on the same connection.
        for (int closed = 1; closed <= 2; ++closed) {
            // Closes the first tab each time, so in the first round it is the one that logged in.
            // The others must not depend on it. After the rounds, 3 - closed leaves two tabs and
            // then one.
            window.close_tab(0);
            for (int index = 0; index < 3 - closed; ++index) {
                SSHTerminalWidget *view = view_at(index);
                // Round and tab are part of the word, as in "left1tab0-42". A tab that survives
                // both rounds still shows its earlier answer, which a fixed word would match at
                // once.
                const QString word = QStringLiteral("left%1tab%2-").arg(closed).arg(index);
                QTest::keyClicks(view->terminal, "echo " + word + "$((6*7))");
                QTest::keyClick(view->terminal, Qt::Key_Return);
                QTRY_VERIFY_WITH_TIMEOUT(view->terminal->toPlainText().contains("\n" + word + "42"),
                                         WAIT_MS);
            }
        }
        // The remaining tab did not perform the login, yet its worker still offers the connection
        // for another duplicate.
        QVERIFY(view_at(0)->worker->connection_shareable());
        QVERIFY(server_sessions() > 0);
        QVERIFY2(!log_text().contains("Disconnected from")
                     && !log_text().contains("Connection closed"),
                 qPrintable(log_text()));
        QCOMPARE(log_text().count("Connection from"), 1);

        // The last tab ends the connection.
        window.close_tab(0);
        // The connection ends with its last user: the server's processes go first or the local
        // threads do, and both are waited for.
        QTRY_COMPARE_WITH_TIMEOUT(server_sessions(), 0, WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(WorkerThreads::running(), 0, WAIT_MS);
    }

    // A host that asks for a one-time code: the code is asked once, through the dialog that
    // shows the server's prompt, and four duplicated tabs with their file panels ask nothing.
    void one_time_code_host_asks_once_for_five_shells()
    {
        CORVANE_REQUIRE_SERVICE(kbd_host, "CORVANE_TEST_SSH_KBD_HOST");
        CORVANE_REQUIRE_SERVICE(code_file, "CORVANE_TEST_SSH_KBD_CODE");
        CORVANE_REQUIRE_SERVICE(asks_file, "CORVANE_TEST_SSH_KBD_ASKS");
        CORVANE_REQUIRE_SERVICE(kbd_log, "CORVANE_TEST_SSH_KBD_LOG");
        QFile known(home_->path() + "/.ssh/known_hosts");
        // Appends, because init() has already written the entry for the ordinary test host.
        // Closing the file makes the entry available before the connection reads it.
        QVERIFY(known.open(QIODevice::Append));
        known.write(corvane::test::known_hosts_line(kbd_host, host_key_pub_));
        known.close();
        LoginQuestionDialog::install();
        // The server side adds a line for each time a code is asked for. The count is taken before
        // and after, since the file may already hold lines from earlier.
        const auto asks = [&] { return read_file(asks_file).count('\n'); };
        const qsizetype asks_before = asks();
        const qint64 log_offset = QFileInfo(kbd_log).size();

        test::AppFixture app;
        MainWindow window;
        window.show();
        ModalScript modals;
        QStringList prompts;
        bool masked = false;
        // Handles the modal window when it opens. A window of another kind, or with another number
        // of fields, is closed so that its event loop ends and the checks below report the failure
        // instead of the test hanging.
        modals.then([&](QWidget *modal) {
            auto *dialog = qobject_cast<LoginQuestionDialog *>(modal);
            if (!dialog || dialog->answer_inputs.size() != 1) {
                modal->close();
                return;
            }
            for (const QLabel *label : dialog->prompt_labels)
                prompts << label->text();
            // Noted here and checked later, because the dialog no longer exists once the answer
            // has been given.
            masked = dialog->answer_inputs[0]->echoMode() == QLineEdit::Password;
            // The code is read when the question appears, not earlier, so the value typed is the
            // one in the file at that moment.
            QTest::keyClicks(dialog->answer_inputs[0],
                             QString::fromLatin1(read_file(code_file).trimmed()));
            // Enter presses OK.
            QTest::keyClick(dialog->answer_inputs[0], Qt::Key_Return);
        });
        Json p = params();
        p["host"] = kbd_host.toStdString();
        p["password"] = "";
        SshPlugin plugin;
        window.tabs->addTab(plugin.create_view(p), "otp");
        const auto view_at = [&](int index) {
            return qobject_cast<SSHTerminalWidget *>(window.tabs->widget(index));
        };
        const auto ready = [&](int index) {
            SSHTerminalWidget *view = view_at(index);
            return view && view->explorer->current_path == remote_home_
                   && view->explorer->topLevelItemCount() > 0
                   && view->terminal->toPlainText().contains(u'$');
        };
        QTRY_VERIFY2_WITH_TIMEOUT(ready(0), qPrintable(view_at(0)->terminal->toPlainText()),
                                  WAIT_MS);
        QCOMPARE(modals.seen.size(), size_t(1));
        QCOMPARE(modals.seen[0].title, QStringLiteral("Login to ") + kbd_host);
        QCOMPARE(prompts, QStringList{QStringLiteral("Password:")});
        QVERIFY(masked);
        for (int copies = 1; copies <= 4; ++copies) {
            // Duplicates the newest tab each time: tab 0 gives tab 1, tab 1 gives tab 2, up to tab
            // 4. Copies of copies must therefore share the connection as well.
            window.duplicate_tab(copies - 1);
            QTRY_VERIFY_WITH_TIMEOUT(ready(copies), WAIT_MS);
        }
        QCOMPARE(window.tabs->count(), 5);
        // Types in all five tabs after the last one is open, so the shells are shown to work side
        // by side and not just one at a time while they were being made.
        for (int index = 0; index < 5; ++index) {
            QTest::keyClicks(view_at(index)->terminal,
                             QStringLiteral("echo shell%1-$((6*7))").arg(index));
            QTest::keyClick(view_at(index)->terminal, Qt::Key_Return);
            QTRY_VERIFY_WITH_TIMEOUT(view_at(index)->terminal->toPlainText().contains(
                                         QStringLiteral("\nshell%1-42").arg(index)),
                                     WAIT_MS);
        }
        // Measures on the server's side what the number of dialogs shows on this side: five
        // shells, one code. A silent second login attempt would raise this difference without
        // opening a box.
        QCOMPARE(asks() - asks_before, qsizetype(1));
        QCOMPARE(modals.seen.size(), size_t(1));
        const QString log = QString::fromUtf8(read_file(kbd_log).mid(log_offset));
        QCOMPARE(log.count("Accepted keyboard-interactive/pam for " + user_), 1);
        // Closing tab 0 until none is left avoids dealing with indices that shift.
        while (window.tabs->count() > 0)
            window.close_tab(0);
        QTRY_COMPARE_WITH_TIMEOUT(WorkerThreads::running(), 0, WAIT_MS);
        // Takes the login question away again. It was installed for this test and would otherwise
        // stay in effect for those that follow.
        set_login_question({});
    }

    void closing_the_tab_ends_the_session_on_the_server()
    {
        test::AppFixture app;
        // Ensures that the sessions counted below belong to this tab; one left by an earlier test
        // would make the check for more than zero meaningless.
        QTRY_COMPARE_WITH_TIMEOUT(server_sessions(), 0, WAIT_MS);
        MainWindow window;
        window.show();
        SshPlugin plugin;
        const int index = window.tabs->addTab(plugin.create_view(params()), "server");
        auto *view = qobject_cast<SSHTerminalWidget *>(window.tabs->widget(index));
        QTRY_VERIFY_WITH_TIMEOUT(view->explorer->current_path == remote_home_, WAIT_MS);
        QVERIFY(server_sessions() > 0);
        // A QPointer becomes null when the widget is destroyed. It shows that closing the tab
        // deletes the view, possibly with a delay, and does not merely take it out of the tab bar.
        QPointer<SSHTerminalWidget> watch(view);
        window.close_tab(index);
        QTRY_VERIFY_WITH_TIMEOUT(watch.isNull(), WAIT_MS);
        // Three ends are checked in turn: the widget, the session on the server and the worker's
        // thread. One of them remaining would mean that closed tabs pile up resources.
        QTRY_COMPARE_WITH_TIMEOUT(server_sessions(), 0, WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(WorkerThreads::running(), 0, WAIT_MS);
    }
};

// Provides main() with an application object and runs the slots of the class. The .moc include
// after it is needed because the class with Q_OBJECT is defined in a source file and not in a
// header.
QTEST_MAIN(TstSshTerminal)
#include "tst_ssh_terminal.moc"
