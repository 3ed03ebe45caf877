// The "Full-screen terminal" switch of the SSH view: the menu entry in both terminals, the tab
// switching at once, later tabs following, and the choice kept in config.json as
// "terminal_mode": "screen", absent when off.
#include "core/ssh/ssh_worker.h"
#include "plugins/ssh_plugin.h"
#include "ui/main_window.h"
#include "ui/ssh/ssh_terminal.h"
#include "ui/ssh/terminal_emulator.h"
#include "ui/ssh/terminal_mode.h"
#include "ui/ssh/terminal_screen_widget.h"
#include "ui/ui_fixture.h"

#include <QAction>
#include <QBoxLayout>
#include <QContextMenuEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace corvane;
using corvane::test::AppFixture;

namespace {

std::unique_ptr<SSHTerminalWidget> blank_view()
{
    SshPlugin plugin;
    std::unique_ptr<SSHTerminalWidget> view(
        qobject_cast<SSHTerminalWidget *>(plugin.get_ui_widget()));
    view->resize(900, 500);
    view->show();
    return view;
}

// Opens the context menu of the terminal shown and notes its entries; triggers `entry`.
QStringList use_menu(SSHTerminalWidget &view, const QString &entry)
{
    test::PopupDriver popup({entry});
    QWidget *area = view.screen_mode() ? view.screen->viewport() : view.terminal->viewport();
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10),
                            area->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(area, &event);
    return popup.entries;
}

} // namespace

class TstTerminalMode : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { TerminalMode::set_screen(false); }

    void entry_switches_the_tab_and_later_tabs()
    {
        auto view = blank_view();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QVERIFY(!view->screen_mode());
        QVERIFY(view->screen->isHidden());
        QVERIFY(!view->fullscreen_action->isChecked());
        QCOMPARE(use_menu(*view, "Full-screen terminal"),
                 (QStringList{"Copy", "Paste", "-", "Select All", "-", "Full-screen terminal",
                              "Duplicate tab"}));
        QVERIFY(view->screen_mode());
        QVERIFY(view->screen->isVisible());
        QVERIFY(view->terminal->isHidden());
        QVERIFY(view->fullscreen_action->isChecked());
        QVERIFY(TerminalMode::screen());
        // The screen fills the terminal's place.
        QTRY_VERIFY(view->screen->width() > 300);

        auto later = blank_view();
        QVERIFY(later->screen_mode());
        QVERIFY(later->fullscreen_action->isChecked());

        // Unchecked in the screen's own menu: back to the transcript, here and for later tabs.
        QCOMPARE(
            use_menu(*view, "Full-screen terminal"),
            (QStringList{"Copy", "Paste", "-", "Select All", "Programs May Copy to the Clipboard",
                         "-", "Find...", "Zoom In", "Zoom Out", "Reset Zoom", "-",
                         "Full-screen terminal", "Duplicate tab"}));
        QVERIFY(!view->screen_mode());
        QVERIFY(view->terminal->isVisible());
        QVERIFY(view->screen->isHidden());
        QVERIFY(!TerminalMode::screen());
        QVERIFY(later->screen_mode()); // an open tab keeps its own mode
        QVERIFY(!blank_view()->screen_mode());
    }

    // The bar's checkable button is the same switch as the menu entry: each follows the other.
    void bar_button_switches_the_mode()
    {
        auto view = blank_view();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QToolButton *button = view->fullscreen_btn;
        QCOMPARE(button->text(), QStringLiteral("Full-screen terminal"));
        QVERIFY(button->isCheckable());
        QVERIFY(!button->isChecked());
        QVERIFY(button->isVisible());
        // In the bar, right after the connection fields and their button.
        auto *bar = qobject_cast<QBoxLayout *>(view->layout()->itemAt(0)->layout());
        QVERIFY(bar);
        QCOMPARE(bar->indexOf(button), bar->indexOf(view->connect_btn) + 1);
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(view->screen_mode());
        QVERIFY(button->isChecked());
        QVERIFY(TerminalMode::screen());
        use_menu(*view, "Full-screen terminal");
        QVERIFY(!view->screen_mode());
        QVERIFY(!button->isChecked());
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(view->screen_mode());
        QVERIFY(view->fullscreen_action->isChecked());
    }

    // A tab whose session was started for the transcript says so when switched to the screen;
    // switching back to the mode it was started for says nothing.
    void switching_mid_session_says_what_programs_see()
    {
        auto view = blank_view();
        view->worker = std::make_shared<SSHWorker>("h", "u"); // a session begun in the transcript
        use_menu(*view, "Full-screen terminal");
        QVERIFY(view->screen_mode());
        QString shown;
        const TerminalScreen &screen = view->screen->screen();
        for (int row = 0; row < screen.rows(); ++row) // wrapped rows joined as one text
            for (int column = 0; column < screen.columns(); ++column)
                shown += screen.line(row).text(column);
        QVERIFY2(shown.contains("[Programs of this session still see TERM=xterm, made for the "
                                "transcript: choose \"Reconnect\" in the context menu to start a "
                                "session for the full-screen terminal.]"),
                 qPrintable(shown));
        use_menu(*view, "Full-screen terminal");
        QVERIFY(!view->screen_mode());
        QVERIFY(view->terminal->toPlainText().isEmpty());
    }

    // Switching back to the screen keeps what it showed, above a fresh screen: the grid keeps
    // its width throughout (a splitter's collapsed size once cut its lines and was announced).
    void switching_keeps_the_screen_in_the_scrollback()
    {
        TerminalMode::set_screen(true);
        auto view = blank_view();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        view->screen->append_text(QStringLiteral("line one\r\nline two\r\n\x1b[?1049hin vim"));
        use_menu(*view, "Full-screen terminal");
        QVERIFY(!view->screen_mode());
        const int columns = view->screen->screen().columns();
        QSignalSpy sizes(view->screen, &TerminalScreenWidget::size_changed);
        use_menu(*view, "Full-screen terminal");
        QVERIFY(view->screen_mode());
        const TerminalScreen &screen = view->screen->screen();
        QCOMPARE(screen.columns(), columns);
        QTest::qWait(2 * TerminalScreenWidget::RESIZE_SETTLE_MS);
        QVERIFY(!sizes.isEmpty());
        for (const QList<QVariant> &size : sizes)
            QCOMPARE(size.at(0).toInt(), columns);
        QVERIFY(!screen.modes().alternate_screen);
        QCOMPARE(screen.scrollback_size(), 2);
        QCOMPARE(screen.scrollback_line(0).to_string(), QStringLiteral("line one"));
        QCOMPARE(screen.scrollback_line(1).to_string(), QStringLiteral("line two"));
        for (int row = 0; row < screen.rows(); ++row)
            QCOMPARE(screen.line(row).to_string(), QString());
        QCOMPARE(screen.cursor().row, 0);
    }

    void status_lines_appear_on_the_screen()
    {
        TerminalMode::set_screen(true);
        auto view = blank_view();
        view->host_input->setText("h");
        view->connect_ssh();
        QCOMPARE(view->screen->screen().line(0).to_string(),
                 QStringLiteral("Error: Host and User required."));
        QVERIFY(view->terminal->toPlainText().isEmpty());
    }

    void choice_is_kept_in_the_configuration()
    {
        {
            AppFixture fx;
            MainWindow window;
            // A first start still writes only the theme.
            QCOMPARE(fx.bytes(), QByteArray("{\n    \"theme\": \"Dark Slate\"\n}"));
            auto view = blank_view();
            use_menu(*view, "Full-screen terminal");
            QCOMPARE(fx.bytes(), QByteArray("{\n    \"theme\": \"Dark Slate\",\n"
                                            "    \"terminal_mode\": \"screen\"\n}"));
            use_menu(*view, "Full-screen terminal");
            QCOMPARE(fx.bytes(), QByteArray("{\n    \"theme\": \"Dark Slate\"\n}"));
        }
        {
            // The next start begins in screen mode; anything else stored means the transcript.
            AppFixture fx("{\"theme\": \"Dark Slate\", \"terminal_mode\": \"screen\"}");
            MainWindow window;
            QVERIFY(TerminalMode::screen());
            QVERIFY(blank_view()->screen_mode());
        }
        {
            AppFixture fx("{\"theme\": \"Dark Slate\", \"terminal_mode\": \"fancy\"}");
            MainWindow window;
            QVERIFY(!TerminalMode::screen());
            QVERIFY(!blank_view()->screen_mode());
            QVERIFY(fx.bytes().contains("fancy")); // left as it was
        }
    }
};

QTEST_MAIN(TstTerminalMode)
#include "tst_terminal_mode.moc"
