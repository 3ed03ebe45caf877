// The full-screen terminal against the harness's sshd with real programs: less, vim, top,
// tmux, a resize seen by stty, wide characters and a bracketed paste into bash. Keys go in
// through the screen widget as a user types them; what is checked is the model's screen.
#include "core/ssh/host_key_check.h"
#include "core/ssh/ssh_config.h"
#include "core/ssh/ssh_worker.h"
#include "plugins/ssh_plugin.h"
#include "support/crafted_pastes.h"
#include "support/ssh_fixture.h"
#include "support/test_env.h"
#include "ui/ssh/file_choosers.h"
#include "ui/ssh/host_key_prompt.h"
#include "ui/ssh/remote_file_explorer.h"
#include "ui/ssh/ssh_terminal.h"
#include "ui/ssh/terminal_emulator.h"
#include "ui/ssh/terminal_mode.h"
#include "ui/ssh/terminal_screen_widget.h"
#include "ui/ssh/transfer_list.h"
#include "ui/ui_fixture.h"

#include <QClipboard>
#include <QDir>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using namespace corvane;
using corvane::test::ModalScript;

namespace {

constexpr int WAIT_MS = 20000;

QString screen_text(const TerminalScreenWidget &widget)
{
    QStringList lines;
    for (int row = 0; row < widget.screen().rows(); ++row)
        lines << widget.screen().line(row).to_string();
    return lines.join(u'\n');
}

QString row_text(const TerminalScreenWidget &widget, int row)
{
    return widget.screen().line(row).to_string();
}

} // namespace

class TstSshScreen : public QObject
{
    Q_OBJECT

private:
    QString host_, user_, password_, key_, host_key_pub_;
    QString remote_home_;
    QString scratch_;
    std::unique_ptr<QTemporaryDir> home_;
    std::unique_ptr<QTemporaryDir> local_;

    QString remote(const QString &command)
    {
        return corvane::test::run_remote(key_, user_, host_, command, WAIT_MS);
    }

    // A view in screen mode, connected, with the shell's prompt on the screen.
    std::unique_ptr<SSHTerminalWidget> connected_view(QSize size = {1400, 700})
    {
        TerminalMode::set_screen(true);
        Json params = Json::object();
        params["host"] = host_.toStdString();
        params["user"] = user_.toStdString();
        params["password"] = password_.toStdString();
        params["key_file"] = "";
        SshPlugin plugin;
        std::unique_ptr<SSHTerminalWidget> view(
            qobject_cast<SSHTerminalWidget *>(plugin.create_view(params)));
        if (!view)
            return view;
        view->resize(size);
        view->show();
        view->activateWindow();
        const bool ready = QTest::qWaitFor(
            [&] {
                return view->explorer->current_path == remote_home_
                       && screen_text(*view->screen).contains(u'$');
            },
            WAIT_MS);
        if (!ready) {
            qWarning("not connected: %s", qPrintable(screen_text(*view->screen)));
            return nullptr;
        }
        // A known prompt and no history file of ours, so that screens can be compared.
        type(*view, "export PS1='prompt$ ' HISTFILE=/dev/null; cd " + scratch_ + "; clear\r");
        if (!wait_for_screen(*view, [](const QString &text) {
                return text.startsWith(QStringLiteral("prompt$"));
            }))
            return nullptr;
        return view;
    }

    // Types text as key presses; "\r" is Return, "\x1b" Escape.
    static void type(SSHTerminalWidget &view, const QString &text)
    {
        for (QChar c : text) {
            if (c == u'\r')
                QTest::keyClick(view.screen, Qt::Key_Return);
            else if (c == u'\x1b')
                QTest::keyClick(view.screen, Qt::Key_Escape);
            else if (c.unicode() > 0x7f) // as a keyboard layout with the letter sends it
                QTest::sendKeyEvent(QTest::Click, view.screen, Qt::Key_unknown, QString(c),
                                    Qt::NoModifier);
            else
                QTest::keyClicks(view.screen, QString(c));
        }
    }

    static bool wait_for_screen(SSHTerminalWidget &view,
                                const std::function<bool(const QString &)> &done)
    {
        const bool ok = QTest::qWaitFor([&] { return done(screen_text(*view.screen)); }, WAIT_MS);
        if (!ok)
            qWarning("screen:\n%s", qPrintable(screen_text(*view.screen)));
        return ok;
    }

    static bool wait_for_text(SSHTerminalWidget &view, const QString &text)
    {
        return wait_for_screen(view, [&](const QString &shown) { return shown.contains(text); });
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
        remote_home_ = remote("pwd").trimmed();
        QVERIFY(remote_home_.startsWith(u'/'));
        for (const char *program : {"less", "vim", "top", "tmux", "stty"})
            QVERIFY2(!remote(QStringLiteral("command -v %1").arg(program)).trimmed().isEmpty(),
                     program);
        HostKeyPrompt::install();
    }

    void init()
    {
        home_ = std::make_unique<QTemporaryDir>();
        local_ = std::make_unique<QTemporaryDir>();
        qputenv("HOME", home_->path().toUtf8());
        KnownHostsStore::set_default_path(home_->path() + "/.ssh/known_hosts");
        SshConfig::set_default_path(home_->path() + "/.ssh/config");
        QDir().mkpath(home_->path() + "/.ssh");
        QVERIFY(corvane::test::write_file(home_->path() + "/.ssh/known_hosts",
                                          corvane::test::known_hosts_line(host_, host_key_pub_)));
        scratch_ = QStringLiteral("corvane-%1").arg(QUuid::createUuid().toString(QUuid::Id128));
        remote(QStringLiteral("mkdir %1").arg(scratch_));
    }

    void cleanup()
    {
        TerminalMode::set_screen(false);
        FileChoosers::use_qt_dialogs();
        remote(QStringLiteral("tmux kill-server 2>/dev/null; rm -rf %1").arg(scratch_));
    }

    void shell_gets_the_real_size_and_type()
    {
        auto view = connected_view();
        QVERIFY(view);
        const TerminalScreen &screen = view->screen->screen();
        type(*view, "echo \"[$TERM] [$(stty size)]\"\r");
        QVERIFY(wait_for_text(
            *view,
            QStringLiteral("[xterm-256color] [%1 %2]").arg(screen.rows()).arg(screen.columns())));
        QVERIFY(screen.columns() > 80);
    }

    void resize_reaches_stty()
    {
        auto view = connected_view();
        QVERIFY(view);
        view->resize(700, 420);
        const TerminalScreen &screen = view->screen->screen();
        QTRY_VERIFY_WITH_TIMEOUT(screen.columns() == view->screen->size_in_cells().width(),
                                 WAIT_MS);
        // The window change is coalesced: give it its moment, then ask the terminal.
        QTest::qWait(TerminalScreenWidget::RESIZE_SETTLE_MS * 3);
        type(*view, "stty size\r");
        QVERIFY(wait_for_text(
            *view, QStringLiteral("\n%1 %2\n").arg(screen.rows()).arg(screen.columns())));
    }

    void less_pages_searches_and_gives_the_screen_back()
    {
        remote(QStringLiteral("seq 1 500 | sed 's/^/row /' > %1/long.txt").arg(scratch_));
        auto view = connected_view();
        QVERIFY(view);
        type(*view, "echo before-less; less long.txt\r");
        QVERIFY(wait_for_screen(*view, [](const QString &text) {
            return text.startsWith(QStringLiteral("row 1\nrow 2\n"));
        }));
        QVERIFY(view->screen->screen().modes().alternate_screen);
        const int rows = view->screen->screen().rows();
        QTest::keyClick(view->screen, Qt::Key_PageDown);
        // One page further: the first row shown is the one after the last of the first page.
        QVERIFY(wait_for_screen(*view, [&](const QString &text) {
            return text.startsWith(QStringLiteral("row %1\n").arg(rows));
        }));
        type(*view, "/row 321\r");
        QVERIFY(wait_for_screen(*view, [](const QString &text) {
            return text.startsWith(QStringLiteral("row 321\n"));
        }));
        type(*view, "q");
        QVERIFY(wait_for_screen(*view, [](const QString &text) {
            return text.contains(QStringLiteral("prompt$ echo before-less; less long.txt\n"
                                                "before-less\nprompt$"));
        }));
        QVERIFY(!view->screen->screen().modes().alternate_screen);
        QVERIFY(!screen_text(*view->screen).contains(QStringLiteral("row 1\n")));
    }

    void vim_inserts_and_writes_the_file()
    {
        auto view = connected_view();
        QVERIFY(view);
        type(*view, "vim notes.txt\r");
        QVERIFY(wait_for_text(*view, QStringLiteral("\"notes.txt\"")));
        QVERIFY(view->screen->screen().modes().alternate_screen);
        type(*view, "ihello from vim");
        QTest::keyClick(view->screen, Qt::Key_Return);
        type(*view, "second line\x1b");
        QVERIFY(wait_for_screen(*view, [](const QString &text) {
            return text.startsWith(QStringLiteral("hello from vim\nsecond line\n~"));
        }));
        type(*view, ":wq\r");
        QVERIFY(wait_for_text(*view, QStringLiteral("prompt$ vim notes.txt\nprompt$")));

        // The file as SFTP brings it back, through the view's own file panel.
        view->_handle_explorer_action("navigate", remote_home_ + '/' + scratch_);
        QTRY_VERIFY_WITH_TIMEOUT(view->explorer->current_path == remote_home_ + '/' + scratch_
                                     && view->explorer->topLevelItemCount() == 2,
                                 WAIT_MS);
        const QString target = local_->filePath("notes.txt");
        FileChoosers::save_file
            = [&](QWidget *, const QString &, const QString &) { return target; };
        QTreeWidgetItem *item = view->explorer->topLevelItem(1);
        QCOMPARE(item->text(0), QStringLiteral("notes.txt"));
        view->_handle_explorer_action("download", item->data(0, Qt::UserRole));
        TransferList *list = view->transfer_list;
        QCOMPARE(list->topLevelItemCount(), 1);
        const quint64 id = list->id_of(list->topLevelItem(0));
        QTRY_COMPARE_WITH_TIMEOUT(list->state_of(id), TransferList::State::Done, WAIT_MS);
        QCOMPARE(corvane::test::read_file(target), QByteArray("hello from vim\nsecond line\n"));
    }

    void top_refreshes()
    {
        auto view = connected_view();
        QVERIFY(view);
        type(*view, "top -d 0.5\r");
        QVERIFY(wait_for_screen(*view, [](const QString &text) {
            return text.startsWith(QStringLiteral("top - ")) && text.contains("Tasks:")
                   && text.contains("PID");
        }));
        // The header carries the time of the refresh and the uptime: it changes by itself.
        const QString first = row_text(*view->screen, 0);
        const QString tasks_line = screen_text(*view->screen).section(u'\n', 1, 1);
        QVERIFY(tasks_line.startsWith(QStringLiteral("Tasks:")));
        QVERIFY(wait_for_screen(*view, [&](const QString &) {
            return row_text(*view->screen, 0) != first
                   && row_text(*view->screen, 0).startsWith(QStringLiteral("top - "));
        }));
        type(*view, "q");
        // top leaves its last screen standing (no alternate screen); the shell's prompt
        // follows at the cursor.
        const TerminalScreen &screen = view->screen->screen();
        QVERIFY(wait_for_screen(*view, [&](const QString &) {
            return screen.line(screen.cursor().row).to_string() == QStringLiteral("prompt$");
        }));
    }

    void tmux_splits_the_window()
    {
        auto view = connected_view();
        QVERIFY(view);
        type(*view, "tmux -f /dev/null new-session\r");
        // tmux's status line on the last row.
        const int rows = view->screen->screen().rows();
        QVERIFY(wait_for_screen(*view, [&](const QString &) {
            return row_text(*view->screen, rows - 1).startsWith(QStringLiteral("[0]"));
        }));
        // Ctrl+B " splits the pane in two, one above the other, with a line between them.
        QTest::keyClick(view->screen, Qt::Key_B, Qt::ControlModifier);
        type(*view, "\"");
        QVERIFY(wait_for_screen(
            *view, [](const QString &text) { return text.contains(QString(20, QChar(0x2500))); }));
        type(*view, "echo panes=$(tmux list-panes | wc -l)\r");
        QVERIFY(wait_for_text(*view, QStringLiteral("\npanes=2")));
        // The lower pane writes under the divider, the upper one stays empty of it.
        const QString text = screen_text(*view->screen);
        QVERIFY(text.indexOf(QString(20, QChar(0x2500))) < text.indexOf("\npanes=2"));
        type(*view, "tmux kill-server\r");
        QVERIFY(wait_for_text(*view, QStringLiteral("prompt$ tmux -f /dev/null new-session")));
        QTRY_VERIFY_WITH_TIMEOUT(!view->screen->screen().modes().alternate_screen, WAIT_MS);
    }

    void wide_characters_take_two_cells()
    {
        auto view = connected_view();
        QVERIFY(view);
        // 中文, a space, an emoji (U+1F600) and x, sent as bytes whatever the server's locale.
        type(*view, "printf '<\\344\\270\\255\\346\\226\\207 \\360\\237\\230\\200x>\\n'\r");
        QVERIFY(wait_for_text(*view, QStringLiteral("\n<\u4e2d\u6587 \U0001F600x>")));
        const TerminalScreen &screen = view->screen->screen();
        int row = 0;
        while (row < screen.rows() && !screen.line(row).to_string().startsWith(u'<'))
            ++row;
        QVERIFY(row < screen.rows());
        const TerminalLine &line = screen.line(row);
        const int widths[] = {1, 2, 0, 2, 0, 1, 2, 0, 1, 1};
        for (int column = 0; column < 10; ++column)
            QCOMPARE(int(line.cells[std::size_t(column)].width), widths[column]);
        QCOMPARE(line.cells[8].ch, U'x');
        QCOMPARE(line.cells[9].ch, U'>');
    }

    void bracketed_paste_reaches_bash_as_one_paste()
    {
        auto view = connected_view();
        QVERIFY(view);
        QVERIFY(view->screen->screen().modes().bracketed_paste); // bash asked for it
        QGuiApplication::clipboard()->setText(
            QStringLiteral("echo one-$((1+1))\necho two-$((2+2))\n"));
        QSignalSpy sent(view->screen, &TerminalScreenWidget::key_pressed);
        QTest::keyClick(view->screen, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(sent.size(), 1);
        QVERIFY(sent.at(0).at(0).toString().startsWith(QStringLiteral("\x1b[200~")));
        // Readline takes the paste whole: it waits on the command line, not run line by line.
        QVERIFY(wait_for_text(*view, QStringLiteral("prompt$ echo one-$((1+1))")));
        QTest::qWait(300);
        QVERIFY(!screen_text(*view->screen).contains(QStringLiteral("\none-2")));
        QTest::keyClick(view->screen, Qt::Key_Return);
        QVERIFY(wait_for_text(*view, QStringLiteral("\none-2\ntwo-4\n")));
    }

    // With the local locale sent, bash reads typed UTF-8 as letters; in the C locale readline
    // took the bytes of ü as Meta keys (M-<: the first history line).
    void typed_letters_beyond_ascii_reach_bash()
    {
        const bool had = qEnvironmentVariableIsSet("LANG");
        const QByteArray saved = qgetenv("LANG");
        qputenv("LANG", "C.UTF-8");
        auto view = connected_view();
        if (had)
            qputenv("LANG", saved);
        else
            qunsetenv("LANG");
        QVERIFY(view);
        type(*view, QString::fromUtf8("echo grüße-$((6*7))\r"));
        QVERIFY(wait_for_text(*view, QString::fromUtf8("\ngrüße-42\n")));
    }

    // Ctrl+C while `yes` floods the terminal: the prompt comes back after little more output,
    // because the view reads only as fast as it shows (the SSH window holds the rest back on
    // the server). Reading ahead, the backlog grew with every second of the flood.
    void interrupt_in_a_flood_comes_back_after_little_output_data()
    {
        QTest::addColumn<bool>("full_screen");
        QTest::newRow("full-screen") << true;
        QTest::newRow("transcript") << false;
    }
    void interrupt_in_a_flood_comes_back_after_little_output()
    {
        QFETCH(bool, full_screen);
        auto view = connected_view(QSize(1100, 700));
        QVERIFY(view);
        if (!full_screen)
            view->fullscreen_action->trigger();
        QWidget *terminal = full_screen ? static_cast<QWidget *>(view->screen) : view->terminal;
        const auto shown = [&] {
            return full_screen ? screen_text(*view->screen) : view->terminal->toPlainText();
        };
        qint64 received = 0;
        connect(view->worker.get(), &SSHWorker::data_received, view.get(),
                [&](const QString &text) { received += text.toUtf8().size(); });
        QTest::keyClicks(terminal, "yes flood-$((6*7))");
        QTest::keyClick(terminal, Qt::Key_Return);
        // Well into the flood: several megabytes have been shown.
        QTRY_VERIFY_WITH_TIMEOUT(received > 8 * 1024 * 1024, 4 * WAIT_MS);
        QVERIFY(shown().contains(QStringLiteral("flood-42\nflood-42\n")));
        received = 0;
        QTest::keyClick(terminal, Qt::Key_C, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(shown().trimmed().endsWith(QStringLiteral("prompt$")),
                                 4 * WAIT_MS);
        // At most the SSH window (1.25 MB in libssh), the chunks on their way to the view and
        // the pty's own buffer.
        qInfo("output after Ctrl+C: %lld bytes", received);
        QVERIFY2(received < 2 * 1024 * 1024, qPrintable(QString::number(received)));
    }

    // A switch of mode in a running session says that its programs keep the terminal type
    // they were given (true: the shell still reports it), and "Reconnect" starts a session
    // for the new mode in the same tab, below what was shown.
    void mode_switch_mid_session_says_what_programs_see()
    {
        auto view = connected_view();
        QVERIFY(view);
        view->fullscreen_action->trigger();
        QVERIFY(!view->screen_mode());
        QVERIFY2(view->terminal->toPlainText().contains(
                     "[Programs of this session still see TERM=xterm-256color, made for the "
                     "full-screen terminal: choose \"Reconnect\" in the context menu to start a "
                     "session for the transcript.]"),
                 qPrintable(view->terminal->toPlainText()));
        QTest::keyClicks(view->terminal, "echo \"[$TERM]\"");
        QTest::keyClick(view->terminal, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(view->terminal->toPlainText().contains("\n[xterm-256color]\n"),
                                 WAIT_MS);
        const QString before = view->terminal->toPlainText();
        const std::weak_ptr<SSHWorker> first = view->worker;
        view->reconnect_action->trigger();
        QVERIFY(view->worker && view->worker != first.lock());
        QTRY_VERIFY_WITH_TIMEOUT(view->terminal->toPlainText().mid(before.size()).contains(u'$'),
                                 WAIT_MS);
        QVERIFY(view->terminal->toPlainText().startsWith(before));
        QTest::keyClicks(view->terminal, "echo \"[$TERM]\"");
        QTest::keyClick(view->terminal, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(view->terminal->toPlainText().contains("\n[xterm]\n"), WAIT_MS);
    }

    // vim with mouse=a: a click puts its cursor on the cell clicked, a drag makes a visual
    // selection; vim says where, so it is vim that judges our reports.
    void vim_takes_clicks_and_drags()
    {
        auto view = connected_view();
        QVERIFY(view);
        remote(QStringLiteral("printf 'first line\\nsecond line\\nthird line here\\n' > %1/m.txt")
                   .arg(scratch_));
        type(*view, "vim -u NONE -N -c 'set mouse=a' m.txt\r");
        QVERIFY(wait_for_text(*view, QStringLiteral("\"m.txt\"")));
        QTRY_VERIFY_WITH_TIMEOUT(view->screen->screen().modes().mouse_tracking != 0, WAIT_MS);
        QWidget *area = view->screen->viewport();
        const QSize cell = view->screen->cell_size();
        const auto at = [&](int column, int row) {
            return QPoint(column * cell.width() + cell.width() / 2,
                          row * cell.height() + cell.height() / 2);
        };
        QTest::mouseClick(area, Qt::LeftButton, {}, at(6, 2)); // the 'l' of "line here"
        type(*view, ":echo 'at' line('.') col('.')\r");
        QVERIFY(wait_for_text(*view, QStringLiteral("\nat 3 7")));
        // A drag over "second" and a yank of it.
        QTest::mousePress(area, Qt::LeftButton, {}, at(0, 1));
        for (int column = 1; column <= 5; ++column) {
            QMouseEvent move(QEvent::MouseMove, at(column, 1), area->mapToGlobal(at(column, 1)),
                             Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(area, &move);
        }
        QTest::mouseRelease(area, Qt::LeftButton, {}, at(5, 1));
        type(*view, "y:echo 'got' @\"\r");
        QVERIFY(wait_for_text(*view, QStringLiteral("\ngot second")));
        type(*view, ":q!\r");
        QVERIFY(wait_for_screen(
            *view, [](const QString &text) { return text.contains("prompt$ vim -u NONE"); }));
    }

    // A program's OSC 52 copy reaches the local clipboard once the user allowed it.
    void program_copies_to_the_clipboard_when_allowed()
    {
        auto view = connected_view();
        QVERIFY(view);
        QGuiApplication::clipboard()->setText(QStringLiteral("local"));
        const QString command = QStringLiteral("printf '\\033]52;c;%s\\a' \"$(printf 'copy-%s' "
                                               "$((6*7)) | base64)\"; echo sent-$((1+1))\r");
        type(*view, command);
        QVERIFY(wait_for_text(*view, QStringLiteral("\nsent-2")));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("local"));
        view->screen->copy_from_programs_action->trigger();
        type(*view, command);
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), QStringLiteral("copy-42"),
                                  WAIT_MS);
    }

    // Each switch tells the shell the size it now draws on: 80x24 for the transcript, the
    // screen's grid when the full-screen mode comes back.
    void switching_modes_tells_the_shell_each_size()
    {
        auto view = connected_view();
        QVERIFY(view);
        view->fullscreen_action->trigger();
        QVERIFY(!view->screen_mode());
        QTest::keyClicks(view->terminal, "stty size");
        QTest::keyClick(view->terminal, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(view->terminal->toPlainText().contains("\n24 80\n"), WAIT_MS);
        view->fullscreen_action->trigger();
        QVERIFY(view->screen_mode());
        const QSize cells = view->screen->size_in_cells();
        QVERIFY(cells.width() > 80 && cells.height() > 24);
        QCOMPARE(view->screen->screen().columns(), cells.width());
        QCOMPARE(view->screen->screen().rows(), cells.height());
        type(*view, "stty size\r");
        QVERIFY(wait_for_text(*view,
                              QStringLiteral("\n%1 %2\n").arg(cells.height()).arg(cells.width())));
    }

    // A crafted clipboard pasted into bash never runs what it carries: the command stays on
    // readline's line until the user decides. What ran is checked on the server itself.
    void crafted_paste_runs_nothing_data() { corvane::test::add_crafted_paste_rows(); }
    void crafted_paste_runs_nothing()
    {
        QFETCH(QString, clipboard);
        auto view = connected_view();
        QVERIFY(view);
        QVERIFY(view->screen->screen().modes().bracketed_paste);
        const QString marker = remote_home_ + '/' + scratch_ + "/pasted";
        QGuiApplication::clipboard()->setText(QString(clipboard).replace(u'@', marker));
        QTest::keyClick(view->screen, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(wait_for_text(*view, "touch " + marker));
        // Whatever the paste could have started has ended once bash runs the next command.
        QTest::keyClick(view->screen, Qt::Key_C, Qt::ControlModifier);
        type(*view, "echo done-$((6*7))\r");
        QVERIFY(wait_for_text(*view, QStringLiteral("\ndone-42")));
        QCOMPARE(
            remote(QStringLiteral("test -e %1 && echo ran || echo safe").arg(marker)).trimmed(),
            QStringLiteral("safe"));
    }
};

QTEST_MAIN(TstSshScreen)
#include "tst_ssh_screen.moc"
