// The application icon: the icon theme's drawing when a theme has it, otherwise the built-in
// renderings, which are the same files the package installs into the hicolor theme; the main
// window shows it.
#include "ui/app_icon.h"
#include "ui/main_window.h"
#include "ui/ui_fixture.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QtTest>

using namespace corvane;
using namespace corvane::test;

namespace {

QImage argb(const QImage &image)
{
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage image_of(const QIcon &icon, int size)
{
    return argb(icon.pixmap(QSize(size, size)).toImage());
}

QString source_png(int size)
{
    return QStringLiteral(CORVANE_SOURCE_DIR "/data/icons/%1/org.corvane.Corvane.png").arg(size);
}

// An icon theme holding a 48 px "org.corvane.Corvane" that is plain magenta, so an image from
// it cannot be mistaken for the real drawing.
class ThemeDir
{
public:
    ThemeDir()
    {
        QDir root(dir.path());
        root.mkpath(QStringLiteral("probe/48x48/apps"));
        QFile index(root.filePath(QStringLiteral("probe/index.theme")));
        if (index.open(QIODevice::WriteOnly))
            index.write("[Icon Theme]\nName=probe\nDirectories=48x48/apps\n\n"
                        "[48x48/apps]\nSize=48\nType=Fixed\n");
        QImage image(48, 48, QImage::Format_ARGB32);
        image.fill(Qt::magenta);
        image.save(root.filePath(QStringLiteral("probe/48x48/apps/org.corvane.Corvane.png")));
    }
    QTemporaryDir dir;
};

} // namespace

class TstAppIcon : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Only the folders a test names: an icon installed on this machine must not count.
        QIcon::setFallbackSearchPaths({});
        QIcon::setThemeSearchPaths({empty_.path()});
        QIcon::setThemeName(QStringLiteral("probe"));
    }

    void builtin_sizes_are_the_installed_files_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("48") << 48;
        QTest::newRow("128") << 128;
        QTest::newRow("256") << 256;
    }

    void builtin_sizes_are_the_installed_files()
    {
        QFETCH(int, size);
        const QIcon icon = builtin_app_icon();
        QVERIFY(icon.availableSizes().contains(QSize(size, size)));
        const QImage installed(source_png(size));
        QVERIFY2(!installed.isNull(), qPrintable(source_png(size)));
        QCOMPARE(installed.size(), QSize(size, size));
        QCOMPARE(image_of(icon, size), argb(installed));
    }

    void without_a_theme_icon_the_builtin_one_is_used()
    {
        const QIcon icon = app_icon();
        QVERIFY(!icon.isNull());
        QCOMPARE(icon.availableSizes(), builtin_app_icon().availableSizes());
        QCOMPARE(image_of(icon, 128), argb(QImage(source_png(128))));
    }

    void the_theme_icon_is_preferred()
    {
        ThemeDir theme;
        QIcon::setThemeSearchPaths({theme.dir.path()});
        const QImage image = image_of(app_icon(), 48);
        QCOMPARE(image.size(), QSize(48, 48));
        QCOMPARE(image.pixelColor(24, 24), QColor(Qt::magenta));
    }

    void main_window_shows_the_icon_data()
    {
        QTest::addColumn<bool>("theme_has_icon");
        QTest::newRow("from the theme") << true;
        QTest::newRow("built in") << false;
    }

    void main_window_shows_the_icon()
    {
        QFETCH(bool, theme_has_icon);
        ThemeDir theme;
        if (theme_has_icon)
            QIcon::setThemeSearchPaths({theme.dir.path()});
        AppFixture fx;
        MainWindow window;
        const QImage shown = image_of(window.windowIcon(), 48);
        if (theme_has_icon)
            QCOMPARE(shown.pixelColor(24, 24), QColor(Qt::magenta));
        else
            QCOMPARE(shown, argb(QImage(source_png(48))));
    }

private:
    QTemporaryDir empty_;
};

QTEST_MAIN(TstAppIcon)
#include "tst_app_icon.moc"
