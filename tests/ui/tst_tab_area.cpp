// The main tab area remembers its tabs' sizes and adds restored tabs in bulk; both must leave
// the bar exactly as a plain QTabWidget given the same tabs lays it out, through the changes
// that alter a tab's size (selection under the style sheet, titles, fonts, style sheets, icons).
#include "ui/common_widgets/tab_area.h"
#include "ui/theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTabBar>
#include <QtTest>

#include <functional>

using namespace corvane;

namespace {

// Each tab's rectangle, title and close button placement, and the bar's own size.
QStringList picture(QTabWidget &tabs)
{
    QTabBar *bar = tabs.tabBar();
    QStringList lines;
    const auto rect = [](const QRect &r) {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    // Takes the size hint, not the present size, so the line tells what the bar asks for whatever
    // room its window gave it.
    lines << QStringLiteral("bar %1").arg(rect(QRect(QPoint(), bar->sizeHint())));
    for (int i = 0; i < bar->count(); ++i) {
        const QWidget *button = bar->tabButton(i, QTabBar::RightSide);
        // The style decides on which side the close button sits, so the left is tried when the
        // right has none.
        if (!button)
            button = bar->tabButton(i, QTabBar::LeftSide);
        // The number is filled in first and the three strings together in one call, so a title
        // that held "%4" would stay as typed instead of being replaced.
        lines << QStringLiteral("%1 [%2] %3 button %4")
                     .arg(i)
                     .arg(bar->tabText(i), rect(bar->tabRect(i)),
                          button ? rect(button->geometry()) : QStringLiteral("none"));
    }
    return lines;
}

// "API 0" stands at indexes 0 and 7, so two tabs share a title; the rest vary in width, with a
// mnemonic and letters outside ASCII among them. The steps below pick tabs by index (5 is "W"), so
// a change of order here changes what they test.
const QStringList TITLES{
    QStringLiteral("API 0"),       QStringLiteral("Database 1"),
    QStringLiteral("Server 2"),    QStringLiteral("A longer title for the fourth tab"),
    QStringLiteral("&Mnemonic 4"), QStringLiteral("W"),
    QStringLiteral("Ünïcødé 6"),   QStringLiteral("API 0"),
    QStringLiteral("Database 8"),  QStringLiteral("Server 9"),
    QStringLiteral("tab ten"),     QStringLiteral("eleven")};

} // namespace

class TestTabArea : public QObject
{
    Q_OBJECT

private slots:
    // The sheet belongs to the application, so it reaches both widgets under comparison; cleanup()
    // clears it so that no test inherits the sheet of the one before.
    void init() { qApp->setStyleSheet(render_qss(DARK_SLATE.colors)); }
    void cleanup() { qApp->setStyleSheet(QString()); }

    void lays_out_as_a_plain_tab_widget()
    {
        TabArea ours;
        QTabWidget plain;
        for (QTabWidget *tabs : {static_cast<QTabWidget *>(&ours), &plain}) {
            tabs->setTabsClosable(true);
            tabs->setMovable(true);
            tabs->resize(900, 300);
        }
        // Restored in bulk before the window is shown, against one by one.
        QList<std::pair<QWidget *, QString>> restored;
        // Each title needs two labels, because a page can have only one parent widget.
        for (const QString &title : TITLES) {
            restored.append({new QLabel(title), title});
            plain.addTab(new QLabel(title), title);
        }
        ours.add_tabs(restored);
        ours.show();
        plain.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ours));
        QVERIFY(QTest::qWaitForWindowExposed(&plain));
        QCOMPARE(ours.count(), TITLES.size());

        // Each step starts from what the earlier ones left, so order and indexes hang together.
        // Removing tab 0 leaves 11 tabs and adding one makes 12 again; moving tab 0 to 4 then puts
        // "W" at index 3 and "Database 1" at 4, so the last step gives "W" the title its neighbour
        // already has.
        const std::vector<std::pair<const char *, std::function<void(QTabWidget &)>>> steps{
            {"shown", [](QTabWidget &) {}},
            {"another tab selected", [](QTabWidget &t) { t.setCurrentIndex(5); }},
            {"the last tab selected", [](QTabWidget &t) { t.setCurrentIndex(t.count() - 1); }},
            {"a title made longer",
             [](QTabWidget &t) { t.setTabText(5, QStringLiteral("Now a much wider title")); }},
            {"a title given back", [](QTabWidget &t) { t.setTabText(5, QStringLiteral("W")); }},
            {"another theme", [](QTabWidget &) {}},
            {"an icon",
             [](QTabWidget &t) {
                 // Larger than the 28x28 icon size set in the next step: QIcon does not scale a
                 // pixmap up, so a smaller square could not grow with that size.
                 QPixmap square(32, 32);
                 square.fill(Qt::red);
                 t.setTabIcon(2, QIcon(square));
             }},
            {"a larger icon size", [](QTabWidget &t) { t.setIconSize(QSize(28, 28)); }},
            {"a tab removed", [](QTabWidget &t) { delete t.widget(0); }},
            {"a tab added", [](QTabWidget &t) { t.addTab(new QLabel, QStringLiteral("API 0")); }},
            {"a tab moved", [](QTabWidget &t) { t.tabBar()->moveTab(0, 4); }},
            // Without a sheet the widgets' own font decides the labels' size.
            {"no style sheet", [](QTabWidget &) {}},
            {"a larger font",
             [](QTabWidget &t) {
                 QFont font = t.font();
                 font.setPointSize(font.pointSize() + 6);
                 t.setFont(font);
             }},
            {"a tab renamed in the larger font",
             [](QTabWidget &t) { t.setTabText(3, QStringLiteral("Database 1")); }},
        };
        for (const auto &[name, change] : steps) {
            // The two sheet changes are made once for the whole application, not once per widget,
            // so their entries in steps do nothing themselves. They are found by name: an entry
            // renamed there must be renamed here too.
            if (qstrcmp(name, "another theme") == 0)
                qApp->setStyleSheet(render_qss(LIGHT_SLATE.colors));
            if (qstrcmp(name, "no style sheet") == 0)
                qApp->setStyleSheet(QString());
            change(ours);
            change(plain);
            // Lets posted layout and style events run, so that both bars are measured in their
            // settled state.
            QCoreApplication::processEvents();
            const QStringList got = picture(ours), want = picture(plain);
            if (got != want)
                qWarning().noquote() << name << "\nours:\n"
                                     << got.join('\n') << "\nplain:\n"
                                     << want.join('\n');
            QVERIFY2(got == want, name);
            // And drawn alike, pixel for pixel.
            QVERIFY2(ours.tabBar()->grab().toImage() == plain.tabBar()->grab().toImage(), name);
        }
    }

    void bulk_added_tabs_close_as_any_other()
    {
        TabArea tabs;
        // Set before the tabs arrive, so it is add_tabs that must provide each close button.
        tabs.setTabsClosable(true);
        QList<std::pair<QWidget *, QString>> restored;
        for (const QString &title : TITLES)
            restored.append({new QLabel(title), title});
        tabs.add_tabs(restored);
        tabs.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tabs));
        QSignalSpy closing(&tabs, &QTabWidget::tabCloseRequested);
        // The signal is only recorded by the spy and the tabs must stay in place after a click, or
        // index i would no longer match TITLES[i].
        for (int i = 0; i < tabs.count(); ++i) {
            QCOMPARE(tabs.tabText(i), TITLES[i]);
            auto *button
                = qobject_cast<QAbstractButton *>(tabs.tabBar()->tabButton(i, QTabBar::RightSide));
            if (!button)
                button = qobject_cast<QAbstractButton *>(
                    tabs.tabBar()->tabButton(i, QTabBar::LeftSide));
            QVERIFY2(button, qPrintable(TITLES[i]));
            button->click();
            // One click must give exactly one request that names its own tab: after the third,
            // with i at 2, the spy holds 3 entries and the last carries 2.
            QCOMPARE(closing.size(), i + 1);
            QCOMPARE(closing.last().at(0).toInt(), i);
        }

        // A tab area without close buttons stays without them.
        TabArea plain;
        plain.add_tabs({{new QLabel, QStringLiteral("one")}, {new QLabel, QStringLiteral("two")}});
        QVERIFY(!plain.tabsClosable());
        QVERIFY(!plain.tabBar()->tabButton(1, QTabBar::RightSide));
        QVERIFY(!plain.tabBar()->tabButton(1, QTabBar::LeftSide));
    }
};

QTEST_MAIN(TestTabArea)
#include "tst_tab_area.moc"
