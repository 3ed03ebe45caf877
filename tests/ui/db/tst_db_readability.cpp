// What the database explorer shows under each theme's style sheet, read from the pixels: the
// results table's in-cell editor shows its text, the unchecked "Use SSH Tunnel" box stands out
// from its page, disabled SSH fields look disabled, and the dialog's page tabs are not cut.
#include "ui/db/db_connection_dialog.h"
#include "ui/theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLineEdit>
#include <QMap>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include <algorithm>
#include <cmath>

using namespace corvane;

namespace {

// Returns the most frequent colour, which serves as the background. The mask drops alpha, so
// pixels differing only in opacity count as one colour. On a tie the lowest value wins, because
// the map is sorted and max_element keeps the first maximum. The image must have at least one
// pixel, or there is no key to read.
QRgb dominant(const QImage &image)
{
    QMap<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y) & 0xffffff];
    return std::max_element(counts.begin(), counts.end()).key();
}

// Relative luminance as WCAG defines it: each sRGB channel is made linear, then weighted by how
// bright it looks. Black gives 0 and white gives 1.
double luminance(QRgb rgb)
{
    auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb))
           + 0.0722 * channel(qBlue(rgb));
}

// WCAG contrast ratio; the order of the arguments does not matter. Equal colours give 1, and black
// on white gives 1.05 / 0.05 = 21.
double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Pixels that stand out from the image's dominant colour by at least `ratio`.
int standing_out(const QImage &image, double ratio)
{
    const QRgb background = dominant(image);
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (contrast(image.pixel(x, y), background) >= ratio)
                ++count;
    return count;
}

// With CORVANE_TEST_SHOTS naming a folder, keeps what the test looked at as PNG files there,
// so a person can look too.
void keep_shot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("CORVANE_TEST_SHOTS");
    if (folder.isEmpty())
        return;
    // The data tag keeps the themes apart: "cell editor" under a tag "Dark" becomes
    // cell-editor-dark.png.
    QString file
        = QStringLiteral("%1 %2.png").arg(name, QString::fromLatin1(QTest::currentDataTag()));
    // Grabs the whole window around the widget, so the picture shows its surroundings as well.
    widget->window()->grab().save(folder + u'/' + file.replace(u' ', u'-').toLower());
}

} // namespace

// Each test applies one theme's style sheet to the whole application, shows a real widget and
// measures grabbed pixels, so the checks hold for what is drawn and not for what the style sheet
// says.
class TstDbReadability : public QObject
{
    Q_OBJECT

private slots:
    // The sheet belongs to the application and would otherwise carry over into the next test.
    void cleanup() { qApp->setStyleSheet(QString()); }

    // Adds one row per available theme. The "_data" ending keeps Qt Test from running this slot as
    // a test of its own; the data slots below call it, so a new theme is covered by all of them.
    void each_theme_data()
    {
        QTest::addColumn<QString>("theme");
        for (const auto &[name, theme] : AVAILABLE_THEMES)
            QTest::newRow(qPrintable(name)) << name;
    }

    void cell_editor_shows_its_text_data() { each_theme_data(); }
    void cell_editor_shows_its_text()
    {
        QFETCH(QString, theme);
        // The pointer can be used directly because the name comes from the same table of themes.
        qApp->setStyleSheet(render_qss(find_theme(theme)->colors));
        const QString text = QStringLiteral("Readable 123");
        // The same text in a line edit with room to spare: how much of it a reader sees.
        QLineEdit reference(text);
        reference.resize(300, 60);
        reference.show();
        QVERIFY(QTest::qWaitForWindowExposed(&reference));
        const int full = standing_out(reference.grab().toImage(), 3.0);
        // Guards the comparison at the end: with a reference near zero, an editor showing nothing
        // would pass it.
        QVERIFY(full > 20);

        QTableWidget table(1, 1);
        table.setItem(0, 0, new QTableWidgetItem(text));
        // As wide as the reference, so a shortfall in the editor is not caused by a narrow column.
        table.setColumnWidth(0, 300);
        table.resize(400, 200);
        table.show();
        QVERIFY(QTest::qWaitForWindowExposed(&table));
        table.editItem(table.item(0, 0));
        // An item view creates its in-cell editor as a child of the viewport, so that is where it
        // is looked up.
        auto *editor = table.viewport()->findChild<QLineEdit *>();
        QVERIFY(editor);
        QTRY_VERIFY(editor->isVisible());
        QCOMPARE(editor->text(), text);
        keep_shot(&table, QStringLiteral("cell editor"));
        const int shown = standing_out(editor->grab().toImage(), 3.0);
        // At least 80 percent of the reference, in whole numbers: with 200 pixels there, 160 are
        // enough and 159 are not.
        QVERIFY2(shown * 10 >= full * 8,
                 qPrintable(QStringLiteral("%1 of %2").arg(shown).arg(full)));
    }

    void unchecked_tunnel_box_stands_out_data() { each_theme_data(); }
    void unchecked_tunnel_box_stands_out()
    {
        QFETCH(QString, theme);
        qApp->setStyleSheet(render_qss(find_theme(theme)->colors));
        GenericDbConnectionDialog dialog;
        dialog.tabs->setCurrentWidget(dialog.ssh_tab);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(!dialog.ssh_enabled->isChecked());
        QStyleOptionButton option;
        option.initFrom(dialog.ssh_enabled);
        // The style says where the box itself lies inside the check box widget, so the label's
        // text is not mistaken for the outline.
        const QRect indicator = dialog.ssh_enabled->style()->subElementRect(
            QStyle::SE_CheckBoxIndicator, &option, dialog.ssh_enabled);
        keep_shot(&dialog, QStringLiteral("ssh page"));
        const QImage box = dialog.ssh_enabled->grab().toImage();
        // The box's outline against the page: at least the 3:1 that outlines of controls need.
        const QImage square = box.copy(indicator.adjusted(-2, -2, 2, 2));
        // Taken from the whole widget, where the page colour covers more pixels than box and text.
        const QRgb page = dominant(box);
        // Starts at 1, the lowest ratio there can be. The loop keeps the strongest pixel, so one
        // clear pixel of the outline is enough.
        double best = 1;
        for (int y = 0; y < square.height(); ++y)
            for (int x = 0; x < square.width(); ++x)
                best = std::max(best, contrast(square.pixel(x, y), page));
        QVERIFY2(best >= 3.0, qPrintable(QString::number(best)));

        // Checked, it looks different again.
        dialog.ssh_enabled->setChecked(true);
        // Both grabs are cut to the same rectangle, so only a change in the box itself counts.
        QVERIFY(dialog.ssh_enabled->grab().toImage().copy(indicator) != box.copy(indicator));
    }

    void disabled_ssh_fields_look_disabled_data() { each_theme_data(); }
    void disabled_ssh_fields_look_disabled()
    {
        QFETCH(QString, theme);
        qApp->setStyleSheet(render_qss(find_theme(theme)->colors));
        GenericDbConnectionDialog dialog;
        dialog.tabs->setCurrentWidget(dialog.ssh_tab);
        dialog.ssh_host->setText(QStringLiteral("bastion"));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(!dialog.ssh_host->isEnabled());
        // The field's fill outweighs its short text, so the dominant colour is its background. It
        // has to be read before the box is checked, as that enables the field.
        const QRgb disabled = dominant(dialog.ssh_host->grab().toImage());
        dialog.ssh_enabled->setChecked(true);
        QVERIFY(dialog.ssh_host->isEnabled());
        const QRgb enabled = dominant(dialog.ssh_host->grab().toImage());
        // Compares the backgrounds only; a theme that merely greyed the text would fail. The
        // message gives the shared colour in hex.
        QVERIFY2(disabled != enabled, qPrintable(QString::number(enabled, 16)));
    }

    void page_tabs_are_whole_data() { each_theme_data(); }
    void page_tabs_are_whole()
    {
        QFETCH(QString, theme);
        qApp->setStyleSheet(render_qss(find_theme(theme)->colors));
        GenericDbConnectionDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        keep_shot(&dialog, QStringLiteral("basic page"));
        const QTabBar *bar = dialog.tabs->tabBar();
        for (int i = 0; i < bar->count(); ++i) {
            const QRect tab = bar->tabRect(i);
            // QRect::right() is the last pixel inside, so in a bar 300 wide a tab may end at 299.
            // A negative left edge would mean the bar has scrolled.
            QVERIFY2(tab.left() >= 0 && tab.right() < bar->width(), qPrintable(bar->tabText(i)));
            // Strictly wider than the text, so a tab without any room around its label fails too.
            QVERIFY2(tab.width() > bar->fontMetrics().horizontalAdvance(bar->tabText(i)),
                     qPrintable(bar->tabText(i)));
        }
        // The bar's own rectangle starts at 0, so this requires the bar to be no wider than the
        // dialog.
        QVERIFY(bar->rect().right() < dialog.width());
    }
};

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// here, after the definition.
QTEST_MAIN(TstDbReadability)
#include "tst_db_readability.moc"
