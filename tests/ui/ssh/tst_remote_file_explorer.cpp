// RemoteFileExplorer without a server: size texts, path rules, the list a listing gives, the
// menu per item kind and what a double-click asks for.
#include "ui/ssh/remote_file_explorer.h"
#include "ui/theme.h"
#include "ui/ui_fixture.h"

#include <cmath>

#include <QImage>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

using namespace corvane;

namespace {

Json listing_in(const char *cwd)
{
    return Json::parse(std::string("[{\"cwd\":\"") + cwd
                       + "\"},"
                         "{\"name\":\"docs\",\"is_dir\":true,\"size\":4096,\"mtime\":1},"
                         "{\"name\":\"a.txt\",\"is_dir\":false,\"size\":1536,\"mtime\":2},"
                         "{\"name\":\"nosize\",\"is_dir\":false}]");
}

QTreeWidgetItem *item_named(const QTreeWidget &tree, const QString &name)
{
    for (int i = 0; i < tree.topLevelItemCount(); ++i)
        if (tree.topLevelItem(i)->text(0) == name)
            return tree.topLevelItem(i);
    return nullptr;
}

// WCAG relative luminance and contrast ratio.
double luminance(const QColor &color)
{
    auto channel
        = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF())
           + 0.0722 * channel(color.blueF());
}

double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

class TstRemoteFileExplorer : public QObject
{
    Q_OBJECT

    // The process's configuration store and theme manager, in a temporary folder.
    std::unique_ptr<test::AppFixture> app_;

private slots:
    void initTestCase() { app_ = std::make_unique<test::AppFixture>(); }
    void cleanupTestCase() { app_.reset(); }

    void size_text_data()
    {
        QTest::addColumn<QString>("size"); // JSON text
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << "0"
                              << "0 B";
        QTest::newRow("1024 is still bytes") << "1024"
                                             << "1024 B";
        QTest::newRow("1025") << "1025"
                              << "1.0 KB";
        QTest::newRow("1536") << "1536"
                              << "1.5 KB";
        QTest::newRow("rounds to nearest") << "1997"
                                           << "2.0 KB";
        QTest::newRow("no larger unit") << "3221225472"
                                        << "3145728.0 KB";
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
        QTest::newRow("root") << "/"
                              << "a"
                              << "/a"
                              << "/";
        QTest::newRow("top folder") << "/home"
                                    << "a"
                                    << "/home/a"
                                    << "/";
        QTest::newRow("deeper") << "/home/ann"
                                << "b"
                                << "/home/ann/b"
                                << "/home";
        QTest::newRow("before the first listing") << "."
                                                  << "c"
                                                  << "./c"
                                                  << ".";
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
        const QStringList entries{"docs||#fbbf24", "a.txt|1.5 KB|#e2e8f0", "nosize||#e2e8f0"};
        QTest::newRow("in a folder") << "/home/ann" << (QStringList{"..||"} + entries);
        QTest::newRow("at the root, no ..") << "/" << entries;
    }
    void shows_a_listing()
    {
        QFETCH(QString, cwd);
        QFETCH(QStringList, rows);
        RemoteFileExplorer explorer;
        QCOMPARE(explorer.current_path, QStringLiteral("."));
        QCOMPARE(explorer.headerItem()->text(0), QStringLiteral("Name"));
        QCOMPARE(explorer.headerItem()->text(1), QStringLiteral("Size"));
        explorer.update_file_list(listing_in(cwd.toUtf8().constData()));
        QCOMPARE(explorer.current_path, cwd);
        QStringList seen;
        for (int i = 0; i < explorer.topLevelItemCount(); ++i) {
            const QTreeWidgetItem *item = explorer.topLevelItem(i);
            const QBrush brush = item->foreground(0);
            seen << item->text(0) + u'|' + item->text(1) + u'|'
                        + (brush.style() == Qt::NoBrush ? QString() : brush.color().name());
            QVERIFY(item->data(0, Qt::UserRole).canConvert<Json>());
        }
        QCOMPARE(seen, rows);
        // The payload is the record as it arrived.
        QCOMPARE(item_named(explorer, "a.txt")->data(0, Qt::UserRole).value<Json>().dump(),
                 std::string("{\"name\":\"a.txt\",\"is_dir\":false,\"size\":1536,\"mtime\":2}"));

        // An empty listing empties the list and keeps the path.
        explorer.update_file_list(Json::array());
        QCOMPARE(explorer.topLevelItemCount(), 0);
        QCOMPARE(explorer.current_path, cwd);
    }

    void item_colours_survive_the_style_sheet()
    {
        // The application style sheet colours every tree item; the entry colours still show.
        qApp->setStyleSheet("QTreeWidget { background-color: #0f172a; }"
                            "QTreeWidget::item { color: #00ff00; }");
        RemoteFileExplorer explorer;
        explorer.resize(400, 300);
        explorer.show();
        explorer.update_file_list(listing_in("/home/ann"));
        const QImage image = explorer.viewport()->grab().toImage();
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
        qApp->setStyleSheet(QString());
        QVERIFY(folder.contains(0xfbbf24));
        QVERIFY(!folder.contains(0x00ff00));
        QVERIFY(file.contains(0xe2e8f0));
    }

    void entry_colours_are_readable_in_every_theme_data()
    {
        QTest::addColumn<QString>("theme");
        for (const auto &[name, theme] : AVAILABLE_THEMES)
            QTest::newRow(name.toUtf8().constData()) << name;
    }
    void entry_colours_are_readable_in_every_theme()
    {
        QFETCH(QString, theme);
        const ThemeColors colors = find_theme(theme)->colors;
        get_theme_manager().set_theme(theme);
        RemoteFileExplorer explorer;
        explorer.resize(400, 300);
        explorer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&explorer));
        explorer.update_file_list(listing_in("/home/ann"));
        const QImage image = explorer.viewport()->grab().toImage();
        const QColor background(colors.bg_primary);
        QCOMPARE(explorer.background_color(), background);

        const bool light = luminance(background) > 0.5;
        for (const auto &[name, listed] :
             {std::pair{"docs", QColor("#fbbf24")}, std::pair{"a.txt", QColor("#e2e8f0")}}) {
            const QColor shown = explorer.entry_color(QString(name) == "docs");
            QVERIFY2(contrast(shown, background) >= 4.5,
                     qPrintable(
                         QStringLiteral("%1 %2 on %3").arg(name, shown.name(), background.name())));
            // The dark themes keep the given colours; the light one darker shades of them.
            if (light)
                QVERIFY(luminance(shown) < luminance(listed));
            else
                QCOMPARE(shown.name(), listed.name());
            QVERIFY(qAbs(shown.toHsl().hslHue() - listed.toHsl().hslHue()) <= 2);
            // And that is the colour the names are painted in.
            const QRect row = explorer.visualItemRect(item_named(explorer, name));
            bool painted = false;
            for (int y = row.top(); y <= row.bottom() && !painted; ++y)
                for (int x = row.left(); x < row.left() + 150 && !painted; ++x)
                    painted = (image.pixel(x, y) & 0xffffff) == (shown.rgb() & 0xffffff);
            QVERIFY2(painted, name);
        }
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
        QTest::newRow("folder at the root") << "/"
                                            << "docs"
                                            << "/docs";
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
        QSignalSpy spy(&explorer, &RemoteFileExplorer::action_request);
        // Any column counts.
        QTreeWidgetItem *clicked = item_named(explorer, item);
        QVERIFY(clicked);
        const QPoint pos = explorer.visualItemRect(clicked).center();
        QTest::mouseClick(explorer.viewport(), Qt::LeftButton, {}, pos);
        QTest::mouseDClick(explorer.viewport(), Qt::LeftButton, {}, pos);
        if (target.isEmpty()) {
            QCOMPARE(spy.count(), 0);
            return;
        }
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy[0][0].toString(), QStringLiteral("navigate"));
        QCOMPARE(spy[0][1].toString(), target);
    }

    void context_menu_data()
    {
        QTest::addColumn<QString>("item"); // empty: below the last item
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("action");
        QTest::newRow("empty space") << "" << QStringList{"Upload Here..."} << "upload";
        QTest::newRow("..") << ".." << QStringList{"Upload Here..."} << "upload";
        QTest::newRow("folder") << "docs" << QStringList{"Upload Here...", "-", "Rename", "Delete"}
                                << "rename";
        QTest::newRow("file") << "a.txt"
                              << QStringList{"Upload Here...", "-", "Download", "Rename", "Delete"}
                              << "download";
        QTest::newRow("file, delete")
            << "a.txt" << QStringList{"Upload Here...", "-", "Download", "Rename", "Delete"}
            << "delete";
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
        QPoint pos(20, explorer.viewport()->height() - 5);
        if (!item.isEmpty())
            pos = explorer.visualItemRect(item_named(explorer, item)).center();

        // Through the real right-click: the popup opens and its entry is chosen.
        QSignalSpy spy(&explorer, &RemoteFileExplorer::action_request);
        const QString text = action == "upload"     ? "Upload Here..."
                             : action == "download" ? "Download"
                             : action == "rename"   ? "Rename"
                                                    : "Delete";
        test::PopupDriver driver({text});
        emit explorer.customContextMenuRequested(pos);
        QVERIFY(driver.opened);
        QCOMPARE(driver.entries, entries);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy[0][0].toString(), action);
        if (action == "upload")
            QCOMPARE(spy[0][1].toString(), QStringLiteral("/home/ann"));
        else
            QCOMPARE(QString::fromStdString(spy[0][1].value<Json>()["name"].get<std::string>()),
                     item);
    }
};

QTEST_MAIN(TstRemoteFileExplorer)
#include "tst_remote_file_explorer.moc"
