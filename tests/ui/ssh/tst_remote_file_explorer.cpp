// RemoteFileExplorer without a server: size texts, path rules, the list a listing gives, the
// menu per item kind and what a double-click asks for.
#include "ui/ssh/remote_file_explorer.h"
#include "ui/theme.h"
#include "ui/ui_fixture.h"

#include <cmath>

#include <QApplication>
#include <QDateTime>
#include <QDropEvent>
#include <QHeaderView>
#include <QImage>
#include <QMimeData>
#include <QMouseEvent>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

using namespace corvane;

namespace {

// Feeds hand-written JSON listings to explorer widgets and checks both what the list shows and
// what the widget asks for. Data goes one way: a listing enters through update_file_list, becomes
// tree items that carry their records, and a mouse, menu, key or drop event turns an item into an
// action_request signal, which a QSignalSpy catches with its action name and payload. Each test
// builds its own explorers, so no list carries over. What the tests do share is the fixture made
// before the first of them, the current theme and the application's style sheet.
Json listing_in(const char *cwd)
{
    // The first record holds only the folder, the others are its entries. "nosize" has neither
    // "size" nor "mtime", which covers records with missing members. The folder is pasted in
    // unescaped, so it must hold no quote or backslash.
    return Json::parse(std::string("[{\"cwd\":\"") + cwd
                       + "\"},"
                         "{\"name\":\"docs\",\"is_dir\":true,\"size\":4096,\"mtime\":1},"
                         "{\"name\":\"a.txt\",\"is_dir\":false,\"size\":1536,\"mtime\":2},"
                         "{\"name\":\"nosize\",\"is_dir\":false}]");
}

// Compares the Name column exactly and returns the first match among the top-level rows. Callers
// that dereference the result at once rely on the name being in the listing they loaded.
QTreeWidgetItem *item_named(const QTreeWidget &tree, const QString &name)
{
    // The list is flat, so the top-level items are all there is to search.
    for (int i = 0; i < tree.topLevelItemCount(); ++i)
        if (tree.topLevelItem(i)->text(0) == name)
            return tree.topLevelItem(i);
    return nullptr;
}

// WCAG relative luminance and contrast ratio.
double luminance(const QColor &color)
{
    // Undoes the sRGB curve for one channel in the range 0 to 1: a straight line near black, a
    // power curve above it.
    auto channel
        = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    // The weights add up to 1, so the result runs from 0 for black to 1 for white.
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF())
           + 0.0722 * channel(color.blueF());
}

// The argument order does not matter, because the lighter colour goes on top. The result runs from
// 1 for equal colours to 21 for black on white: (1 + 0.05) / (0 + 0.05).
double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills the table for the
// slot it is named after, which then runs once per row and reads its columns with QFETCH under the
// same names.
class TstRemoteFileExplorer : public QObject
{
    Q_OBJECT

    // The process's configuration store and theme manager, in a temporary folder.
    std::unique_ptr<test::AppFixture> app_;

private slots:
    // Runs once before the first test, so that explorers are built with the theme manager already
    // in place.
    void initTestCase() { app_ = std::make_unique<test::AppFixture>(); }
    // Runs once after the last test, when no explorer is left that could read the theme.
    void cleanupTestCase() { app_.reset(); }

    void size_text_data()
    {
        // Sizes are kept as JSON text so that one column can hold both numbers and null.
        QTest::addColumn<QString>("size"); // JSON text
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << "0"
                              << "0 B";
        // The switch to KB comes above 1024, not at it: 1024 stays in bytes and 1025 is the first
        // size shown in KB.
        QTest::newRow("1024 is still bytes") << "1024"
                                             << "1024 B";
        QTest::newRow("1025") << "1025"
                              << "1.0 KB";
        QTest::newRow("1536") << "1536"
                              << "1.5 KB";
        // 1997 / 1024 is 1.9502, which rounds up to 2.0; cutting off the digits would give 1.9.
        QTest::newRow("rounds to nearest") << "1997"
                                           << "2.0 KB";
        // This is 3 * 1024 * 1024 * 1024, and dividing it by 1024 once gives 3145728. It is also
        // too large for a signed 32-bit integer, so the size has to be handled in a wider type.
        QTest::newRow("no larger unit") << "3221225472"
                                        << "3145728.0 KB";
        // An unknown size gives an empty text, not "0 B", so it can be told apart from an empty
        // file.
        QTest::newRow("not reported") << "null"
                                      << "";
    }
    void size_text()
    {
        QFETCH(QString, size);
        QFETCH(QString, text);
        QCOMPARE(RemoteFileExplorer::size_text(Json::parse(size.toStdString())), text);
    }

    void paths_data()
    {
        QTest::addColumn<QString>("directory");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("child");
        QTest::addColumn<QString>("parent");
        // Joining must not double the slash, and the root is its own parent, so going up from it
        // stays there.
        QTest::newRow("root") << "/"
                              << "a"
                              << "/a"
                              << "/";
        // Cutting "/home" at its last slash leaves nothing, yet the parent has to be "/" and not
        // an empty path.
        QTest::newRow("top folder") << "/home"
                                    << "a"
                                    << "/home/a"
                                    << "/";
        QTest::newRow("deeper") << "/home/ann"
                                << "b"
                                << "/home/ann/b"
                                << "/home";
        // The relative start folder has no parent that could be worked out from its text, so it is
        // returned unchanged.
        QTest::newRow("before the first listing") << "."
                                                  << "c"
                                                  << "./c"
                                                  << ".";
        // The name is appended as it stands, without splitting or escaping. The parent depends on
        // the directory alone, so the slash in the name has no effect on it.
        QTest::newRow("name with a slash") << "/home/ann"
                                           << "x/y"
                                           << "/home/ann/x/y"
                                           << "/home";
    }
    void paths()
    {
        QFETCH(QString, directory);
        QFETCH(QString, name);
        QFETCH(QString, child);
        QFETCH(QString, parent);
        QCOMPARE(RemoteFileExplorer::child_path(directory, name), child);
        QCOMPARE(RemoteFileExplorer::parent_path(directory), parent);
    }

    void shows_a_listing_data()
    {
        QTest::addColumn<QString>("cwd");
        QTest::addColumn<QStringList>("rows"); // "name|size|colour"
        // 1536 / 1024 gives "1.5 KB". The folder's own 4096 is not shown, and the missing size of
        // the last entry leaves its column empty.
        const QStringList entries{"docs||#fbbf24", "a.txt|1.5 KB|#e2e8f0", "nosize||#e2e8f0"};
        // The ".." row has neither a size nor a colour of its own, which is why both of its last
        // two parts are empty.
        QTest::newRow("in a folder") << "/home/ann" << (QStringList{"..||"} + entries);
        QTest::newRow("at the root, no ..") << "/" << entries;
    }
    void shows_a_listing()
    {
        QFETCH(QString, cwd);
        QFETCH(QStringList, rows);
        RemoteFileExplorer explorer;
        // Until a listing arrives the explorer stands at ".", the relative folder that the path
        // rules above also accept.
        QCOMPARE(explorer.current_path, QStringLiteral("."));
        QCOMPARE(explorer.headerItem()->text(0), QStringLiteral("Name"));
        QCOMPARE(explorer.headerItem()->text(1), QStringLiteral("Size"));
        explorer.update_file_list(listing_in(cwd.toUtf8().constData()));
        QCOMPARE(explorer.current_path, cwd);
        QStringList seen;
        for (int i = 0; i < explorer.topLevelItemCount(); ++i) {
            const QTreeWidgetItem *item = explorer.topLevelItem(i);
            const QBrush brush = item->foreground(0);
            // A default brush reports black as its colour. Without the style check the uncoloured
            // ".." row would read as "#000000" instead of as empty.
            seen << item->text(0) + u'|' + item->text(1) + u'|'
                        + (brush.style() == Qt::NoBrush ? QString() : brush.color().name());
            // This holds for the ".." row too, so code that handles an item can read a record from
            // whichever row it gets.
            QVERIFY(item->data(0, Qt::UserRole).canConvert<Json>());
        }
        QCOMPARE(seen, rows);
        // The payload is the record as it arrived.
        QCOMPARE(item_named(explorer, "a.txt")->data(0, Qt::UserRole).value<Json>().dump(),
                 std::string("{\"name\":\"a.txt\",\"is_dir\":false,\"size\":1536,\"mtime\":2}"));

        // An empty listing empties the list and keeps the path.
        explorer.update_file_list(Json::array());
        // An empty array has no folder record, so not even a ".." row is made, and the path has
        // nothing to be replaced with.
        QCOMPARE(explorer.topLevelItemCount(), 0);
        QCOMPARE(explorer.current_path, cwd);
    }

    // Renders the list and looks at the pixels, because an item's foreground brush stays set even
    // when a style sheet paints over it. Asking the item for its colour would not show the
    // difference.
    void item_colours_survive_the_style_sheet()
    {
        // The application style sheet colours every tree item; the entry colours still show.
        qApp->setStyleSheet("QTreeWidget { background-color: #0f172a; }"
                            "QTreeWidget::item { color: #00ff00; }");
        RemoteFileExplorer explorer;
        explorer.resize(400, 300);
        explorer.show();
        explorer.update_file_list(listing_in("/home/ann"));
        // The viewport is grabbed and not the whole widget, since visualItemRect answers in
        // viewport coordinates. At a device pixel ratio of 1 these are the pixel positions in the
        // image.
        const QImage image = explorer.viewport()->grab().toImage();
        // Collects the distinct colours in the first 150 pixels of a row, where the name stands,
        // with the alpha byte masked off. Smoothed glyph edges add blends of text and background,
        // so the checks ask whether a colour is contained and do not compare whole sets.
        auto colours_in = [&](const QString &name) {
            QSet<QRgb> colours;
            const QRect row = explorer.visualItemRect(item_named(explorer, name));
            for (int y = row.top(); y <= row.bottom(); ++y)
                for (int x = row.left(); x < row.left() + 150; ++x)
                    colours.insert(image.pixel(x, y) & 0xffffff);
            return colours;
        };
        const QSet<QRgb> folder = colours_in("docs");
        const QSet<QRgb> file = colours_in("a.txt");
        // Cleared before the checks: a failing QVERIFY returns from the function at once, and the
        // style sheet would then stay on for the tests that follow.
        qApp->setStyleSheet(QString());
        QVERIFY(folder.contains(0xfbbf24));
        // Green is the style sheet's item colour, so finding it here would mean that the sheet had
        // won over the item.
        QVERIFY(!folder.contains(0x00ff00));
        QVERIFY(file.contains(0xe2e8f0));
    }

    void entry_colours_are_readable_in_every_theme_data()
    {
        QTest::addColumn<QString>("theme");
        // The rows come from the theme table itself, so a theme added there is tested without a
        // change here.
        for (const auto &[name, theme] : AVAILABLE_THEMES)
            QTest::newRow(name.toUtf8().constData()) << name;
    }
    void entry_colours_are_readable_in_every_theme()
    {
        QFETCH(QString, theme);
        // The result is dereferenced unchecked, which holds because the name was taken from the
        // same table of themes.
        const ThemeColors colors = find_theme(theme)->colors;
        // Set before the explorer is built, so that the widget starts out in this theme.
        get_theme_manager().set_theme(theme);
        RemoteFileExplorer explorer;
        explorer.resize(400, 300);
        explorer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&explorer));
        explorer.update_file_list(listing_in("/home/ann"));
        const QImage image = explorer.viewport()->grab().toImage();
        const QColor background(colors.bg_primary);
        // The contrast below is computed against the theme's primary background, so it only says
        // something about the screen if the explorer uses that very colour.
        QCOMPARE(explorer.background_color(), background);

        // Decides which of the two rules below applies: a background above half luminance counts
        // as light.
        const bool light = luminance(background) > 0.5;
        for (const auto &[name, listed] :
             {std::pair{"docs", QColor("#fbbf24")}, std::pair{"a.txt", QColor("#e2e8f0")}}) {
            const QColor shown = explorer.entry_color(QString(name) == "docs");
            // 4.5 to 1 is the WCAG AA minimum for text of normal size.
            QVERIFY2(contrast(shown, background) >= 4.5,
                     qPrintable(
                         QStringLiteral("%1 %2 on %3").arg(name, shown.name(), background.name())));
            // The dark themes keep the given colours; the light one darker shades of them.
            if (light)
                QVERIFY(luminance(shown) < luminance(listed));
            else
                QCOMPARE(shown.name(), listed.name());
            // A shade may change in lightness but not in hue. The two degrees allow for rounding
            // to whole colour values. A plain difference is enough, as the listed hues, about 43
            // and 214, are far from where the circle wraps at 360.
            QVERIFY(qAbs(shown.toHsl().hslHue() - listed.toHsl().hslHue()) <= 2);
            // And that is the colour the names are painted in.
            const QRect row = explorer.visualItemRect(item_named(explorer, name));
            // One exact match is enough, because only the solid parts of a glyph have the pure
            // colour. The search is limited to the name's own row, so another row's text cannot
            // satisfy it.
            bool painted = false;
            for (int y = row.top(); y <= row.bottom() && !painted; ++y)
                for (int x = row.left(); x < row.left() + 150 && !painted; ++x)
                    painted = (image.pixel(x, y) & 0xffffff) == (shown.rgb() & 0xffffff);
            QVERIFY2(painted, name);
        }
        // Leaves no application style sheet behind for the next test. The theme chosen above is
        // not set back.
        qApp->setStyleSheet(QString());
    }

    void double_click_data()
    {
        QTest::addColumn<QString>("cwd");
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("target"); // empty: nothing asked
        QTest::newRow("folder") << "/home/ann"
                                << "docs"
                                << "/home/ann/docs";
        // The target must be "/docs" and not "//docs", so the path has to be joined by the
        // child_path rule.
        QTest::newRow("folder at the root") << "/"
                                            << "docs"
                                            << "/docs";
        // The request names the parent folder itself, not "/home/ann/..", so the server has
        // nothing to resolve.
        QTest::newRow("..") << "/home/ann"
                            << ".."
                            << "/home";
        QTest::newRow(".. to the root") << "/home"
                                        << ".."
                                        << "/";
        QTest::newRow("file is not opened") << "/home/ann"
                                            << "a.txt"
                                            << "";
    }
    void double_click()
    {
        QFETCH(QString, cwd);
        QFETCH(QString, item);
        QFETCH(QString, target);
        RemoteFileExplorer explorer;
        explorer.resize(400, 300);
        explorer.show();
        explorer.update_file_list(listing_in(cwd.toUtf8().constData()));
        // Connected only after the listing is loaded, so that the counts below cover the mouse
        // events alone.
        QSignalSpy spy(&explorer, &RemoteFileExplorer::action_request);
        // Any column counts.
        QTreeWidgetItem *clicked = item_named(explorer, item);
        QVERIFY(clicked);
        // The row's rectangle spans the width of the viewport, so its centre need not lie on the
        // name.
        const QPoint pos = explorer.visualItemRect(clicked).center();
        // A real double-click begins with an ordinary click. Both are sent, and the single request
        // expected below means that the pair may not ask twice.
        QTest::mouseClick(explorer.viewport(), Qt::LeftButton, {}, pos);
        QTest::mouseDClick(explorer.viewport(), Qt::LeftButton, {}, pos);
        if (target.isEmpty()) {
            QCOMPARE(spy.count(), 0);
            return;
        }
        // A navigate request carries the absolute path as a plain string, not the item's record.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy[0][0].toString(), QStringLiteral("navigate"));
        QCOMPARE(spy[0][1].toString(), target);
    }

    void context_menu_data()
    {
        QTest::addColumn<QString>("item"); // empty: below the last item
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("action");
        // These three act on the folder shown, so they appear wherever the click lands. The order
        // matters, as the lists are compared entry by entry.
        const QStringList always{"Upload Here...", "Upload Folder Here...", "New Folder..."};
        // The "-" stands for the separator between the folder's entries and those of the item.
        const QStringList on_entry = always + QStringList{"-", "Download", "Rename", "Delete"};
        // One run chooses one menu entry, so the same menu appears in several rows with a
        // different action each time.
        QTest::newRow("empty space") << "" << always << "upload";
        QTest::newRow("empty space, folder upload") << "" << always << "upload_folder";
        QTest::newRow("empty space, new folder") << "" << always << "new_folder";
        // ".." is treated like empty space: there is nothing to download, rename or delete on it.
        QTest::newRow("..") << ".." << always << "upload";
        QTest::newRow("folder") << "docs" << on_entry << "rename";
        QTest::newRow("folder downloads too") << "docs" << on_entry << "download";
        QTest::newRow("file") << "a.txt" << on_entry << "download";
        QTest::newRow("file, delete") << "a.txt" << on_entry << "delete";
    }
    void context_menu()
    {
        QFETCH(QString, item);
        QFETCH(QStringList, entries);
        QFETCH(QString, action);
        RemoteFileExplorer explorer;
        explorer.resize(400, 300);
        explorer.show();
        explorer.update_file_list(listing_in("/home/ann"));
        // Five pixels above the bottom edge of a 300-pixel-high widget, well below the four rows
        // of this listing.
        QPoint pos(20, explorer.viewport()->height() - 5);
        if (!item.isEmpty())
            pos = explorer.visualItemRect(item_named(explorer, item)).center();

        // Through the real right-click: the popup opens and its entry is chosen.
        QSignalSpy spy(&explorer, &RemoteFileExplorer::action_request);
        // Maps the action's name to the menu text that should cause it. Whatever is not listed
        // falls through to "Delete", so a new action needs its own branch here.
        const QString text = action == "upload"          ? "Upload Here..."
                             : action == "upload_folder" ? "Upload Folder Here..."
                             : action == "new_folder"    ? "New Folder..."
                             : action == "download"      ? "Download"
                             : action == "rename"        ? "Rename"
                                                         : "Delete";
        // Has to exist before the signal is sent, because the menu opens and is answered while the
        // emit below is still running.
        test::PopupDriver driver({text});
        emit explorer.customContextMenuRequested(pos);
        QVERIFY(driver.opened);
        QCOMPARE(driver.entries, entries);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy[0][0].toString(), action);
        // The payload's type depends on the target: the folder path as a string for empty space
        // and "..", the entry's own record for a file or folder.
        if (item.isEmpty() || item == "..")
            QCOMPARE(spy[0][1].toString(), QStringLiteral("/home/ann"));
        else
            QCOMPARE(QString::fromStdString(spy[0][1].value<Json>()["name"].get<std::string>()),
                     item);
    }

    // A right-click inside a selection of several downloads them all; outside it, only the
    // entry clicked.
    void download_of_a_selection()
    {
        RemoteFileExplorer explorer;
        explorer.resize(400, 300);
        explorer.show();
        explorer.update_file_list(listing_in("/home/ann"));
        // ".." is selected as well, to show that the explorer filters it out of the payload.
        for (const char *name : {"..", "docs", "a.txt"})
            item_named(explorer, name)->setSelected(true);
        QSignalSpy spy(&explorer, &RemoteFileExplorer::action_request);
        {
            // The inner scope ends this driver before the second menu gets a driver of its own.
            test::PopupDriver driver({"Download"});
            emit explorer.customContextMenuRequested(
                explorer.visualItemRect(item_named(explorer, "a.txt")).center());
            QVERIFY(driver.opened);
        }
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy[0][0].toString(), QStringLiteral("download"));
        const Json all = spy[0][1].value<Json>();
        // Several entries arrive as one array in one signal, while a single entry arrives as a
        // bare object. A receiver has to tell the two apart.
        QVERIFY(all.is_array());
        QStringList names;
        for (const Json &record : all)
            names << QString::fromStdString(record["name"].get<std::string>());
        QCOMPARE(names, (QStringList{"docs", "a.txt"})); // never ".."
        {
            // "nosize" is not selected while the three others still are, so the click has to win
            // over the selection.
            test::PopupDriver driver({"Download"});
            emit explorer.customContextMenuRequested(
                explorer.visualItemRect(item_named(explorer, "nosize")).center());
            QVERIFY(driver.opened);
        }
        QCOMPARE(spy.count(), 2);
        QVERIFY(spy[1][1].value<Json>().is_object());
        QCOMPARE(spy[1][1].value<Json>()["name"].dump(), std::string("\"nosize\""));
    }

    void sorts_by_column_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("order"); // Qt::SortOrder
        QTest::addColumn<QStringList>("names");
        // ".." stays first and folders stay before files whichever way a column sorts.
        QTest::newRow("name, ascending (the listing's order)")
            << 0 << int(Qt::AscendingOrder)
            << QStringList{"..", "bin", "docs", "Zeta", "big.iso", "nosize", "small.txt"};
        // The order is reversed within the folders and within the files, not across them. Names
        // compare by character code, so "Zeta" counts as smaller than "big.iso" and comes last
        // here.
        QTest::newRow("name, descending")
            << 0 << int(Qt::DescendingOrder)
            << QStringList{"..", "docs", "bin", "small.txt", "nosize", "big.iso", "Zeta"};
        // As texts, "120563.3 KB" would come before "5 B" and "8.8 KB"; by value the order is 5,
        // 9000, 123456789. An unknown size ranks below all known ones. The two folders have equal
        // sizes and fall back to their names.
        QTest::newRow("size, ascending: by value, not by text")
            << 1 << int(Qt::AscendingOrder)
            << QStringList{"..", "bin", "docs", "nosize", "small.txt", "Zeta", "big.iso"};
        // The fallback to names turns round along with the column: with equal sizes, "docs" now
        // comes before "bin".
        QTest::newRow("size, descending")
            << 1 << int(Qt::DescendingOrder)
            << QStringList{"..", "docs", "bin", "big.iso", "Zeta", "small.txt", "nosize"};
        // The folders' times are 10 and 50 and the files' run from 100 to 400. The order matches
        // neither the names nor the sizes, so sorting by a wrong column would show.
        QTest::newRow("modified, ascending")
            << 2 << int(Qt::AscendingOrder)
            << QStringList{"..", "docs", "bin", "nosize", "big.iso", "Zeta", "small.txt"};
    }
    void sorts_by_column()
    {
        QFETCH(int, column);
        QFETCH(int, order);
        QFETCH(QStringList, names);
        RemoteFileExplorer explorer;
        // Here "nosize" has an explicit null, where the shared listing leaves the member out.
        explorer.update_file_list(Json::parse(R"([{"cwd":"/srv"},
            {"name":"bin","is_dir":true,"size":4096,"mtime":50},
            {"name":"docs","is_dir":true,"size":4096,"mtime":10},
            {"name":"Zeta","is_dir":false,"size":9000,"mtime":300},
            {"name":"big.iso","is_dir":false,"size":123456789,"mtime":200},
            {"name":"nosize","is_dir":false,"size":null,"mtime":100},
            {"name":"small.txt","is_dir":false,"size":5,"mtime":400}])"));
        // Through the header, as a click on it sorts.
        explorer.sortByColumn(column, Qt::SortOrder(order));
        QStringList seen;
        for (int i = 0; i < explorer.topLevelItemCount(); ++i)
            seen << explorer.topLevelItem(i)->text(0);
        QCOMPARE(seen, names);
        // A new listing keeps the chosen order.
        explorer.update_file_list(Json::parse(R"([{"cwd":"/srv"},
            {"name":"b","is_dir":false,"size":2,"mtime":2},
            {"name":"a","is_dir":false,"size":1,"mtime":1}])"));
        // Row 0 is "..", so row 1 is the first file. In name, size and time alike "a" is below
        // "b", so one expectation serves whichever column was chosen. The listing has "b" first,
        // so ascending order proves that a sort took place.
        QCOMPARE(explorer.topLevelItem(1)->text(0),
                 order == Qt::AscendingOrder ? QStringLiteral("a") : QStringLiteral("b"));
    }

    // However narrow the panel, the size and time columns are as wide as their texts.
    void sizes_are_never_clipped()
    {
        RemoteFileExplorer explorer;
        // Far too narrow for the long name below, so the columns have to compete for the space.
        explorer.resize(180, 300);
        explorer.show();
        explorer.update_file_list(Json::parse(R"([{"cwd":"/srv"},
            {"name":"a-rather-long-file-name-that-does-not-fit.bin","is_dir":false,
             "size":3221225472,"mtime":1700000000}])"));
        // Column widths may be settled only once events have run, so this retries instead of
        // reading the width once.
        QTRY_VERIFY(explorer.header()->sectionSize(1) > 0);
        QTreeWidgetItem *item = explorer.topLevelItem(1);
        QCOMPARE(item->text(1), QStringLiteral("3145728.0 KB"));
        const QFontMetrics metrics(explorer.font());
        for (int column : {1, 2}) {
            // An empty text has width 0 and would pass the width check without proving anything.
            QVERIFY(!item->text(column).isEmpty());
            QVERIFY2(explorer.header()->sectionSize(column)
                         >= metrics.horizontalAdvance(item->text(column)),
                     qPrintable(QString::number(column)));
        }
        // The expected text is built in local time as well, so the test holds in whatever time
        // zone it runs.
        QCOMPARE(
            item->text(2),
            QDateTime::fromSecsSinceEpoch(1700000000).toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    }

    // F5 asks for the folder shown again.
    void f5_refreshes()
    {
        RemoteFileExplorer explorer;
        explorer.update_file_list(listing_in("/home/ann"));
        QSignalSpy spy(&explorer, &RemoteFileExplorer::action_request);
        // The key goes to the widget without any item being current or selected, so refreshing
        // must not depend on one.
        QTest::keyClick(&explorer, Qt::Key_F5);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy[0][0].toString(), QStringLiteral("navigate"));
        QCOMPARE(spy[0][1].toString(), QStringLiteral("/home/ann"));
    }

    void drops_upload_data()
    {
        QTest::addColumn<QString>("onto"); // item name, empty for empty space
        QTest::addColumn<QString>("dir");
        QTest::newRow("empty space: the folder shown") << ""
                                                       << "/home/ann";
        QTest::newRow("a folder: into it") << "docs"
                                           << "/home/ann/docs";
        QTest::newRow("a file: the folder shown") << "a.txt"
                                                  << "/home/ann";
        // Unlike a double-click, which goes up to "/home", a drop on ".." stays in the folder
        // shown.
        QTest::newRow("..: the folder shown") << ".."
                                              << "/home/ann";
    }
    // Local files dropped from a file manager (text/uri-list) upload; other drops are refused.
    void drops_upload()
    {
        QFETCH(QString, onto);
        QFETCH(QString, dir);
        RemoteFileExplorer explorer;
        explorer.resize(400, 300);
        explorer.show();
        explorer.update_file_list(listing_in("/home/ann"));
        // The position is taken in viewport coordinates, which is also where the events below are
        // sent.
        const QPoint at = onto.isEmpty()
                              ? QPoint(20, explorer.viewport()->height() - 5)
                              : explorer.visualItemRect(item_named(explorer, onto)).center();
        QMimeData files;
        // The format separates links with CR LF and percent-encodes them, so "%20" has to come
        // back as a space in the path.
        files.setData("text/uri-list", "file:///tmp/a%20b.txt\r\nfile:///tmp/folder\r\n");
        QSignalSpy spy(&explorer, &RemoteFileExplorer::action_request);

        // A drag is offered before it can be dropped, and a view that does not accept the enter
        // event would not be given the drop by a real drag.
        QDragEnterEvent enter(at, Qt::CopyAction, &files, Qt::LeftButton, {});
        QApplication::sendEvent(explorer.viewport(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(at), Qt::CopyAction, &files, Qt::LeftButton, {});
        QApplication::sendEvent(explorer.viewport(), &drop);
        QVERIFY(drop.isAccepted());
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy[0][0].toString(), QStringLiteral("upload_paths"));
        // The payload joins the target folder on the server with the local paths to send.
        const Json payload = spy[0][1].value<Json>();
        QCOMPARE(QString::fromStdString(payload["dir"].get<std::string>()), dir);
        // The paths are decoded local file names in the order in which they were dropped. The
        // folder is passed on as one path, not expanded into its files.
        QCOMPARE(payload["paths"].dump(), std::string(R"(["/tmp/a b.txt","/tmp/folder"])"));

        // Text, or links that are not local files, upload nothing.
        QMimeData text;
        text.setText("just words");
        // The format alone must not be enough: this has the same type as the files above, but its
        // link names no local file.
        text.setData("text/uri-list", "https://example.org/x\r\n");
        QDragEnterEvent refused(at, Qt::CopyAction, &text, Qt::LeftButton, {});
        QApplication::sendEvent(explorer.viewport(), &refused);
        QVERIFY(!refused.isAccepted());
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &text, Qt::LeftButton, {});
        QApplication::sendEvent(explorer.viewport(), &dropped);
        // Still the one request from the first drop, although the second drop was delivered even
        // after its enter event had been refused.
        QCOMPARE(spy.count(), 1);
    }

    // Pressing on a selected entry and moving past the drag distance asks the view to carry
    // the selection out ("..": never part of it).
    void dragging_asks_for_the_selection()
    {
        RemoteFileExplorer explorer;
        explorer.resize(400, 300);
        explorer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&explorer));
        explorer.update_file_list(listing_in("/home/ann"));
        // Selected on purpose, as the payload at the end has to come without it.
        item_named(explorer, "..")->setSelected(true);
        item_named(explorer, "docs")->setSelected(true);
        item_named(explorer, "a.txt")->setSelected(true);
        QSignalSpy spy(&explorer, &RemoteFileExplorer::action_request);
        const QPoint from = explorer.visualItemRect(item_named(explorer, "a.txt")).center();
        // The press lands on an entry that is already selected and must not reduce the selection
        // to that entry.
        QTest::mousePress(explorer.viewport(), Qt::LeftButton, {}, from);
        // The view may need more than one move before it starts a drag. Each step goes further,
        // for example 14, 28 and 42 pixels at a drag distance of 10, and the loop stops at the
        // first request so that it is not repeated.
        for (int step = 1; step <= 3 && spy.isEmpty(); ++step) {
            const QPoint to = from + QPoint(0, step * (QApplication::startDragDistance() + 4));
            // Built by hand to state that the left button is held down, without which the move
            // would be mere hovering.
            QMouseEvent move(QEvent::MouseMove, to, explorer.viewport()->mapToGlobal(to),
                             Qt::NoButton, Qt::LeftButton, {});
            QApplication::sendEvent(explorer.viewport(), &move);
        }
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy[0][0].toString(), QStringLiteral("drag_out"));
        QStringList names;
        for (const Json &record : spy[0][1].value<Json>())
            names << QString::fromStdString(record["name"].get<std::string>());
        QCOMPARE(names, (QStringList{"docs", "a.txt"}));
    }

    // What a panel offers is local files (text/uri-list); dropped back onto that same panel it
    // does nothing, while another panel takes it as any file manager's drop.
    void own_drag_dropped_back_does_nothing()
    {
        RemoteFileExplorer source;
        RemoteFileExplorer other;
        for (RemoteFileExplorer *explorer : {&source, &other}) {
            explorer->resize(400, 300);
            explorer->show();
            explorer->update_file_list(listing_in("/home/ann"));
        }
        // The caller owns the returned data, hence the unique_ptr. It is declared after both
        // panels and so is freed before them.
        std::unique_ptr<QMimeData> mime(source.drag_mime({"/tmp/stage/a b.txt", "/tmp/stage/d"}));
        QCOMPARE(mime->urls(), (QList<QUrl>{QUrl::fromLocalFile("/tmp/stage/a b.txt"),
                                            QUrl::fromLocalFile("/tmp/stage/d")}));
        // The mark belongs to one panel and not to the process, as both panels live in the same
        // program.
        QVERIFY(source.is_own_drag(mime.get()));
        QVERIFY(!other.is_own_drag(mime.get()));

        for (RemoteFileExplorer *explorer : {&source, &other}) {
            // A folder row is chosen because a foreign drop there is valid, so a refusal can only
            // come from the drag being the panel's own.
            const QPoint at = explorer->visualItemRect(item_named(*explorer, "docs")).center();
            QSignalSpy spy(explorer, &RemoteFileExplorer::action_request);
            QDragEnterEvent enter(at, Qt::CopyAction, mime.get(), Qt::LeftButton, {});
            QApplication::sendEvent(explorer->viewport(), &enter);
            QDropEvent drop(QPointF(at), Qt::CopyAction, mime.get(), Qt::LeftButton, {});
            QApplication::sendEvent(explorer->viewport(), &drop);
            const bool own = explorer == &source;
            QCOMPARE(enter.isAccepted(), !own);
            // The drop is sent even after a refused enter event, so the panel has to ignore its
            // own data at both stages.
            QCOMPARE(spy.count(), own ? 0 : 1);
        }
    }
};

// Creates the QApplication that the widgets need and runs the slots. The class is declared in a
// source file, so the generated meta-object code has to be included after it.
QTEST_MAIN(TstRemoteFileExplorer)
#include "tst_remote_file_explorer.moc"
