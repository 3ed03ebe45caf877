// The theme manager: start-up theme, switching through View > Theme, the update_theme hook,
// and what the applied sheet looks like on screen.
#include "ui/main_window.h"
#include "ui/resource_tree.h"
#include "ui/test_plugin.h"
#include "ui/theme_manager.h"
#include "ui/ui_fixture.h"

#include <QMenuBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QtTest>

using namespace corvane;
using namespace corvane::test;

namespace {

// Lets the JSON in the tables be written without escaped quotes. Every apostrophe is turned, so no
// value may contain one.
QByteArray js(const char *text)
{
    return QByteArray(text).replace('\'', '"');
}

// What set_theme did before any application object existed (filled in by main).
QByteArray pre_app_file;
// Turns true only once set_theme has returned.
bool pre_app_survived = false;

// Calls of update_theme counted by the view's object name. It outlives a single test, so a test
// that reads it must clear it first.
QMap<QString, int> hook_calls;

// Returns a list rather than one name, so that no mark or two marks show up in a comparison as
// well.
QStringList checked_entries(const MainWindow &window)
{
    QStringList checked;
    for (QAction *action : window.theme_menu->actions())
        if (action->isChecked())
            checked << action->text();
    return checked;
}

// Matches the text exactly, letter case included. Callers use the result without a null check, so
// the name must be one the menu has.
QAction *theme_action(const MainWindow &window, const QString &name)
{
    for (QAction *action : window.theme_menu->actions())
        if (action->text() == name)
            return action;
    return nullptr;
}

QString sheet()
{
    return qApp->styleSheet();
}

} // namespace

// A tab view that offers the hook, as the database view will.
class HookView : public QWidget
{
    Q_OBJECT

public:
    // The object name is the key under which hook_calls counts this view, so views in one test
    // need different names.
    explicit HookView(const QString &name) { setObjectName(name); }
    // Q_INVOKABLE puts the method in the meta-object, where it can be found by name without a
    // common base class.
    Q_INVOKABLE void update_theme() { ++hook_calls[objectName()]; }
};

class TstThemeManager : public QObject
{
    Q_OBJECT

private slots:
    void before_the_application_only_stores()
    {
        // main() did the work for this test before the application existed; only the results are
        // checked here.
        QVERIFY(pre_app_survived);
        QCOMPARE(pre_app_file, QByteArray("{\n    \"theme\": \"Light Slate\"\n}"));
    }

    void manager_queries()
    {
        // The stored name differs from "Dark Slate" in letter case only. The manager reports it as
        // stored, and get_theme finds nothing under it; no window is built here, so nothing
        // replaces it with the default.
        AppFixture fx(js("{'theme':'dark slate'}"));
        ThemeManager &manager = get_theme_manager();
        // Compares addresses: the manager must work on the very store the fixture installed.
        QCOMPARE(manager.config, &get_config_manager());
        QCOMPARE(manager.get_available_themes(),
                 (QStringList{"Dark Slate", "Midnight Zinc", "Light Slate"}));
        QCOMPARE(manager.get_current_theme_name(), QStringLiteral("dark slate"));
        QVERIFY(!manager.get_theme(manager.get_current_theme_name()));
        QCOMPARE(manager.get_theme("Light Slate")->colors.text_accent, QStringLiteral("#0e7490"));
    }

    void startup_theme_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("checked");
        QTest::addColumn<QString>("applied");
        QTest::addColumn<QByteArray>("written");

        // The only row where the default is applied and its entry is checked too. In the rows
        // below with an unusable name, Dark Slate is applied and written while no entry is
        // checked.
        QTest::newRow("no theme key") << js("{'x':1}") << QStringList{"Dark Slate"} << "Dark Slate"
                                      << js("{'x':1,'theme':'Dark Slate'}");
        QTest::newRow("stored theme")
            << js("{'theme':'Midnight Zinc','x':1}") << QStringList{"Midnight Zinc"}
            << "Midnight Zinc" << js("{'theme':'Midnight Zinc','x':1}");
        QTest::newRow("other letter case") << js("{'theme':'light slate','x':1}") << QStringList()
                                           << "Dark Slate" << js("{'theme':'Dark Slate','x':1}");
        QTest::newRow("unknown name") << js("{'theme':'Nope'}") << QStringList() << "Dark Slate"
                                      << js("{'theme':'Dark Slate'}");
        QTest::newRow("not text") << js("{'theme':42}") << QStringList() << "Dark Slate"
                                  << js("{'theme':'Dark Slate'}");
        QTest::newRow("null") << js("{'theme':null}") << QStringList() << "Dark Slate"
                              << js("{'theme':'Dark Slate'}");
    }

    void startup_theme()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, checked);
        QFETCH(QString, applied);
        QFETCH(QByteArray, written);
        AppFixture fx(file);
        qApp->setStyleSheet(QStringLiteral("QLabel {}")); // anything but the expected sheet
        // Building the window is all it takes to apply the theme and correct the file; nothing
        // here calls set_theme.
        MainWindow window;
        QCOMPARE(checked_entries(window), checked);
        QCOMPARE(sheet(), render_qss(find_theme(applied)->colors));
        // The expected JSON goes through the store's own layout, so the rows need not copy its
        // spacing.
        QCOMPARE(fx.bytes(), AppFixture::layout_of(written));
        for (QAction *action : window.theme_menu->actions()) {
            QVERIFY(action->isCheckable());
            QCOMPARE(action->parent(), &window);
            // Without a group Qt does not keep the entries exclusive, so the single mark has to
            // come from the theme code; switching() checks that.
            QVERIFY(!action->actionGroup());
        }
    }

    void switching()
    {
        // Declared before the window so that it is destroyed after it: the window never outlives
        // the configuration store and theme manager.
        AppFixture fx;
        MainWindow window;
        hook_calls.clear();
        window.tabs->addTab(new HookView("a"), "a");
        window.tabs->addTab(new QWidget, "plain");
        window.tabs->addTab(new HookView("b"), "b");
        window.tabs->addTab(new TestView(nullptr), "test view"); // no hook
        QVERIFY(!offers_update_theme(window.tabs->widget(1)));
        QVERIFY(offers_update_theme(window.tabs->widget(0)));

        // Once the file is gone, whatever fx.bytes() finds must have been written by the trigger
        // that follows.
        fx.forget_file();
        theme_action(window, "Light Slate")->trigger();
        QCOMPARE(sheet(), render_qss(LIGHT_SLATE.colors));
        QCOMPARE(fx.bytes(), QByteArray("{\n    \"theme\": \"Light Slate\"\n}"));
        QCOMPARE(checked_entries(window), QStringList{"Light Slate"});
        QCOMPARE(hook_calls, (QMap<QString, int>{{"a", 1}, {"b", 1}}));

        // The active entry again: applied and written again, still the only one checked.
        fx.forget_file();
        qApp->setStyleSheet(QStringLiteral("QLabel {}")); // anything but the expected sheet
        // Triggering a checked entry that is in no group unchecks it, so the mark must be set
        // again for the next check to hold.
        theme_action(window, "Light Slate")->trigger();
        QCOMPARE(sheet(), render_qss(LIGHT_SLATE.colors));
        QVERIFY(fx.exists());
        QCOMPARE(checked_entries(window), QStringList{"Light Slate"});
        QCOMPARE(hook_calls, (QMap<QString, int>{{"a", 2}, {"b", 2}}));

        // A closed tab hears nothing.
        window.close_tab(2);
        theme_action(window, "Midnight Zinc")->trigger();
        QCOMPARE(checked_entries(window), QStringList{"Midnight Zinc"});
        QCOMPARE(hook_calls, (QMap<QString, int>{{"a", 3}, {"b", 2}}));
    }

    void unknown_name_changes_nothing()
    {
        AppFixture fx;
        MainWindow window;
        const QString before = sheet();
        fx.forget_file();
        // An unknown name, a known one in the wrong letter case and an empty one must all leave
        // sheet and file alone.
        for (const char *name : {"Nope", "dark slate", ""})
            get_theme_manager().set_theme(name);
        QCOMPARE(sheet(), before);
        QVERIFY(!fx.exists());
    }

    void window_shows_theme_colours_data()
    {
        QTest::addColumn<QString>("theme");
        for (const auto &[name, theme] : AVAILABLE_THEMES)
            QTest::newRow(qPrintable(name)) << name;
    }

    void window_shows_theme_colours()
    {
        QFETCH(QString, theme);
        // The name goes into the JSON unescaped, so a theme name must not contain a quote or
        // backslash.
        AppFixture fx(QByteArray("{\"theme\": \"") + theme.toUtf8() + "\"}");
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QImage image = window.grab().toImage();
        const ThemeColors colors = find_theme(theme)->colors;

        // Maps a point of the widget to the window, whose picture is being read. name() gives
        // lower-case "#rrggbb", so the theme colours must be written that way to compare equal, as
        // "#0e7490" is.
        auto colour_at = [&](QWidget *widget, QPoint local) {
            return QColor(image.pixel(widget->mapTo(&window, local))).name();
        };
        QStatusBar *status = window.status_bar;
        QCOMPARE(colour_at(status, QPoint(status->width() / 2, status->height() / 2)),
                 colors.bg_tertiary);
        // The top pixel row is the bar's border line, the middle its background.
        QCOMPARE(colour_at(status, QPoint(status->width() / 2, 0)), colors.border_light);
        QMenuBar *bar = window.menuBar();
        // Five pixels from the right end, to sample bare background rather than an entry's text.
        QCOMPARE(colour_at(bar, QPoint(bar->width() - 5, bar->height() / 2)), colors.bg_primary);
        QWidget *tree = window.resource_tree->viewport();
        QCOMPARE(colour_at(tree, QPoint(tree->width() / 2, tree->height() - 5)), colors.bg_primary);
    }
};

// Written out because QTEST_MAIN would create the application first. The block ends before
// QApplication is built, so its fixture has removed its stores by then, and the bytes must be
// copied out while its folder still exists.
int main(int argc, char *argv[])
{
    {
        // No application object yet: the manager must still work and only store the name.
        AppFixture fx;
        get_theme_manager().set_theme(QStringLiteral("Light Slate"));
        pre_app_file = fx.bytes();
        pre_app_survived = true;
    }
    QApplication app(argc, argv);
    TstThemeManager test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_theme_manager.moc"
