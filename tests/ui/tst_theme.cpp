// The colour catalogue and the rendered application style sheet.
#include "ui/theme.h"

#include <QRegularExpression>
#include <QSet>
#include <QtTest>

using namespace corvane;

namespace {

// One rule in a normalised form: runs of whitespace in the selector are reduced to one space, and
// each declaration ends in a semicolon, whether or not the sheet had one after the last.
struct Rule
{
    QString selector;
    QStringList declarations;
};

// Splits a rendered sheet into its rules; comments and whitespace do not count.
QList<Rule> parse_rules(QString sheet)
{
    // Comments go first, since a brace or semicolon inside one would upset the splitting below.
    // The match is lazy, so it stops at the nearest end mark instead of swallowing the rules
    // between two comments, and the option lets it run over line breaks.
    sheet.remove(QRegularExpression(QStringLiteral("/\\*.*?\\*/"),
                                    QRegularExpression::DotMatchesEverythingOption));
    QList<Rule> rules;
    // Each piece is a selector, an opening brace and the declarations. This relies on a sheet
    // without nested braces.
    for (const QString &chunk : sheet.split(QLatin1Char('}'), Qt::SkipEmptyParts)) {
        // What follows the last closing brace is usually just a line break; it must not become a
        // rule, since the tests compare counts and positions.
        if (chunk.trimmed().isEmpty())
            continue;
        const qsizetype open = chunk.indexOf(QLatin1Char('{'));
        Rule rule{chunk.left(open).simplified(), {}};
        // "a: b; c: d" gives the two entries "a: b;" and "c: d;". The split knows nothing of
        // quotes, so a value containing a semicolon would be torn apart.
        for (const QString &d : chunk.mid(open + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts))
            if (!d.trimmed().isEmpty())
                rule.declarations << d.simplified() + QLatin1Char(';');
        rules << rule;
    }
    return rules;
}

// The fields that the style sheet uses. The order matters, because all_colours builds on it and
// colours() compares the joined list with a fixed string; a new field has to go in at the same
// place in both.
QStringList sheet_colours(const ThemeColors &c)
{
    return {c.bg_primary,   c.bg_secondary,   c.bg_tertiary,       c.bg_hover,    c.bg_selection,
            c.text_primary, c.text_secondary, c.text_muted,        c.text_accent, c.border_light,
            c.border_focus, c.btn_primary,    c.btn_primary_hover, c.btn_text};
}

// The syntax colours are added separately because the style sheet must not use them:
// template_names_no_colour checks that they have no placeholder there.
QStringList all_colours(const ThemeColors &c)
{
    return sheet_colours(c)
           + QStringList{c.syntax_keyword, c.syntax_string, c.syntax_comment, c.syntax_number};
}

} // namespace

class TstTheme : public QObject
{
    Q_OBJECT

private slots:
    void catalogue()
    {
        QStringList names;
        // The order of iteration is part of the check. It is not alphabetical, so the catalogue
        // has to stay in a container that keeps its order. The key must also equal the name stored
        // in the theme, since a lookup goes by the key.
        for (const auto &[name, theme] : AVAILABLE_THEMES) {
            names << name;
            QCOMPARE(theme.name, name);
        }
        QCOMPARE(names, (QStringList{"Dark Slate", "Midnight Zinc", "Light Slate"}));
        QCOMPARE(find_theme("Midnight Zinc")->colors.bg_primary, QStringLiteral("#09090b"));
        // Names are matched exactly, including letter case, and an unknown or empty name gives an
        // empty result. Callers have to test for that before they use the theme.
        QVERIFY(!find_theme("midnight zinc"));
        QVERIFY(!find_theme(""));
        QCOMPARE(Palette::SLATE.size(), size_t(11));
        QCOMPARE(Palette::EMERALD.size(), size_t(2));
        QCOMPARE(Palette::ROSE.at("500"), QStringLiteral("#f43f5e"));
    }

    void colours_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QString>("colours"); // the 18 fields in declaration order
        // Read by position: the first value is bg_primary, the ninth text_accent, the fourteenth
        // btn_text, and the last four are the syntax colours. Values repeat within a row because
        // several fields share a shade, such as #1e293b for bg_tertiary and bg_selection here.
        QTest::newRow("Dark Slate")
            << "Dark Slate"
            << "#020617 #0f172a #1e293b #334155 #1e293b #f8fafc #e2e8f0 #94a3b8 #22d3ee "
               "#1e293b #06b6d4 #1e293b #334155 #22d3ee #22d3ee #34d399 #64748b #fb7185";
        QTest::newRow("Midnight Zinc")
            << "Midnight Zinc"
            << "#09090b #18181b #27272a #3f3f46 #27272a #fafafa #e4e4e7 #a1a1aa #22d3ee "
               "#27272a #06b6d4 #27272a #3f3f46 #22d3ee #22d3ee #34d399 #71717a #fb7185";
        // Unlike in the two dark themes, the accent and the button text differ here: #0e7490 in
        // ninth place and #155e75 in fourteenth.
        QTest::newRow("Light Slate")
            << "Light Slate"
            << "#ffffff #f8fafc #f1f5f9 #e2e8f0 #e2e8f0 #0f172a #334155 #64748b #0e7490 "
               "#e2e8f0 #0891b2 #e2e8f0 #cbd5e1 #155e75 #0ea5e9 #10b981 #64748b #f43f5e";
    }

    void colours()
    {
        QFETCH(QString, theme);
        QFETCH(QString, colours);
        // Compared as one string, so two fields that have changed places fail just as a wrong
        // value does.
        QCOMPARE(all_colours(find_theme(theme)->colors).join(' '), colours);
    }

    void renders_only_its_own_colours_data()
    {
        QTest::addColumn<QString>("theme");
        // The rows come from the catalogue itself, so a theme added there is covered without a
        // change here.
        for (const auto &[name, theme] : AVAILABLE_THEMES)
            QTest::newRow(qPrintable(name)) << name;
    }

    void renders_only_its_own_colours()
    {
        QFETCH(QString, theme);
        const ThemeColors colors = find_theme(theme)->colors;
        const QString sheet = render_qss(colors);
        // Looks for a placeholder that was left unreplaced, such as {bg_primary}. The braces of a
        // normal rule do not match, since a declaration also contains a colon and usually spaces.
        QVERIFY(!sheet.contains(QRegularExpression(QStringLiteral("\\{[a-z_]+\\}"))));

        QSet<QString> used;
        // The pattern takes any letters, not just hex digits, so a misspelt colour is caught as a
        // whole instead of being cut to a valid beginning.
        auto it = QRegularExpression(QStringLiteral("#[0-9A-Za-z]+")).globalMatch(sheet);
        while (it.hasNext())
            used << it.next().captured();
        const QStringList own = sheet_colours(colors);
        // As sets, equal shades count once: Light Slate uses #e2e8f0 for four of its fields, so
        // its 14 fields give 11 different colours. The comparison works both ways, finding a
        // colour that is foreign to the theme and a shade that the sheet no longer uses.
        const QSet<QString> expected(own.begin(), own.end());
        QCOMPARE(used, expected); // all 14, and nothing else
    }

    void template_names_no_colour()
    {
        // With no hash sign in the template, a colour can enter the sheet just through a
        // placeholder, which is what lets a theme change all of them. It also rules out selectors
        // by object name, which are written with the same sign.
        QVERIFY(!QSS_TEMPLATE.contains('#'));
        QVERIFY(!QSS_TEMPLATE.contains(QStringLiteral("{syntax_")));
    }

    void rules_in_order()
    {
        const QList<Rule> rules = parse_rules(render_qss(DARK_SLATE.colors));
        QStringList selectors;
        for (const Rule &r : rules)
            selectors << r.selector;
        // Order has a meaning in a style sheet: of two equally specific rules that both apply, the
        // later one wins. A selected tab under the mouse matches both :selected and :hover, so it
        // takes its text and background from the hover rule. The other tests also address rules by
        // their position in this list.
        QCOMPARE(
            selectors,
            (QStringList{"QMainWindow",
                         "QWidget",
                         "QToolTip",
                         "QDockWidget",
                         "QDockWidget::title",
                         "QTreeWidget",
                         "QTreeWidget::item",
                         "QTreeWidget::item:hover",
                         "QTreeWidget::item:selected",
                         "QTabWidget::pane",
                         "QTabBar::tab",
                         "QTabBar::tab:selected",
                         "QTabBar::tab:hover",
                         "QLineEdit, QTextEdit, QPlainTextEdit, QComboBox",
                         "QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus, QComboBox:focus",
                         "QPushButton",
                         "QPushButton:hover",
                         "QPushButton:pressed",
                         "QTableWidget",
                         "QHeaderView::section",
                         "QTableWidget::item",
                         "QScrollBar:vertical",
                         "QScrollBar::handle:vertical",
                         "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical",
                         "QStatusBar",
                         "QMenuBar",
                         "QMenuBar::item:selected",
                         "QMenu",
                         "QMenu::item",
                         "QMenu::item:selected",
                         "QTableView QLineEdit",
                         "QCheckBox::indicator:unchecked",
                         "QCheckBox::indicator:checked",
                         "QLineEdit:disabled, QComboBox:disabled, QSpinBox:disabled, "
                         "QPushButton:disabled"}));
        // Positions count from 0: 2 is QToolTip, 3 is QDockWidget, 9 is QTabWidget::pane and 23 is
        // the pair of scroll bar arrows. A rule inserted further up shifts these numbers.
        QCOMPARE(rules[2].declarations,
                 (QStringList{"background-color: #1e293b;", "color: #22d3ee;",
                              "border: 1px solid #1e293b;", "padding: 5px;"}));
        QCOMPARE(rules[3].declarations,
                 (QStringList{"titlebar-close-icon: url(:/icons/close.png);",
                              "titlebar-normal-icon: url(:/icons/float.png);", "border: none;",
                              "background-color: #020617;"}));
        QVERIFY(rules[9].declarations.contains("margin-top: -1px;"));
        QCOMPARE(rules[23].declarations, QStringList{"height: 0px;"});
    }

    // Every rule of the sheet rendered for Light Slate, selector and declarations in full.
    void light_slate_rules_in_full_data()
    {
        QTest::addColumn<QString>("selector");
        QTest::addColumn<QString>("declarations");
        // Adjacent literals are joined by the compiler, so the line breaks within an entry have no
        // meaning. Declarations are separated by one space and each ends in a semicolon, the form
        // that parse_rules yields after joining. The entries stand in the order of the sheet,
        // because they are matched by position.
        const std::pair<const char *, const char *> expected[] = {
            {"QMainWindow", "background-color: #ffffff;"},
            {"QWidget", "background-color: #ffffff; color: #0f172a; font-family: 'Segoe UI', "
                        "'Roboto', sans-serif; font-size: 10pt;"},
            {"QToolTip",
             "background-color: #f1f5f9; color: #0e7490; border: 1px solid #e2e8f0; padding: 5px;"},
            {"QDockWidget", "titlebar-close-icon: url(:/icons/close.png); titlebar-normal-icon: "
                            "url(:/icons/float.png); border: none; background-color: #ffffff;"},
            {"QDockWidget::title",
             "background: #ffffff; text-align: left; padding: 0px 8px; padding-top: 5px; color: "
             "#64748b; font-weight: bold; font-size: 9pt;"},
            {"QTreeWidget", "background-color: #ffffff; border: none; padding: 0px 0px 0px 4px; "
                            "margin: 0px 0px 0px 4px; outline: 0;"},
            {"QTreeWidget::item", "padding: 2px 2px 2px 0px; margin-left: 2px; margin-bottom: 2px; "
                                  "border-radius: 3px; color: #334155;"},
            {"QTreeWidget::item:hover", "background-color: #e2e8f0; color: #0f172a;"},
            {"QTreeWidget::item:selected",
             "background-color: #e2e8f0; color: #0e7490; border-left: 3px solid #0e7490;"},
            {"QTabWidget::pane", "border: 1px solid #e2e8f0; background-color: #f8fafc; "
                                 "border-radius: 8px; margin-top: -1px;"},
            {"QTabBar::tab", "background-color: #ffffff; color: #334155; padding: 8px 20px; "
                             "border: none; font-weight: 600; margin-right: 2px; "
                             "border-top-left-radius: 6px; border-top-right-radius: 6px;"},
            {"QTabBar::tab:selected",
             "color: #0e7490; background-color: #f8fafc; border-bottom: 2px solid #0e7490;"},
            {"QTabBar::tab:hover", "color: #0f172a; background-color: #e2e8f0;"},
            {"QLineEdit, QTextEdit, QPlainTextEdit, QComboBox",
             "background-color: #f1f5f9; color: #0f172a; border: 1px solid #e2e8f0; border-radius: "
             "6px; padding: 8px; selection-background-color: #e2e8f0; selection-color: #0e7490;"},
            {"QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus, QComboBox:focus",
             "border: 1px solid #0891b2; background-color: #f8fafc;"},
            {"QPushButton", "background-color: #e2e8f0; color: #155e75; font-weight: bold; border: "
                            "1px solid #e2e8f0; border-radius: 6px; padding: 8px 16px;"},
            {"QPushButton:hover",
             "background-color: #cbd5e1; border: 1px solid #0891b2; color: #0f172a;"},
            {"QPushButton:pressed", "background-color: #0e7490; color: #ffffff;"},
            {"QTableWidget",
             "background-color: #f8fafc; gridline-color: #e2e8f0; border: none; border-radius: "
             "8px; selection-background-color: #e2e8f0; selection-color: #0e7490;"},
            {"QHeaderView::section", "background-color: #f1f5f9; color: #334155; padding: 8px; "
                                     "border: none; border-bottom: 1px solid #e2e8f0; font-weight: "
                                     "bold; text-transform: uppercase; font-size: 8pt;"},
            {"QTableWidget::item", "padding: 5px; border-bottom: 1px solid #e2e8f0;"},
            {"QScrollBar:vertical", "border: none; background: #ffffff; width: 10px; margin: 0px;"},
            {"QScrollBar::handle:vertical",
             "background: #f1f5f9; min-height: 20px; border-radius: 5px;"},
            {"QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical", "height: 0px;"},
            {"QStatusBar",
             "background-color: #f1f5f9; color: #334155; border-top: 1px solid #e2e8f0;"},
            {"QMenuBar", "background-color: #ffffff; color: #334155;"},
            {"QMenuBar::item:selected", "background-color: #e2e8f0; color: #0f172a;"},
            {"QMenu", "background-color: #f8fafc; color: #0f172a; border: 1px solid #e2e8f0;"},
            {"QMenu::item", "padding: 6px 20px;"},
            {"QMenu::item:selected", "background-color: #e2e8f0; color: #0e7490;"},
            // The in-cell editor of the results table gets room for its text; check boxes and
            // disabled inputs read as such on every background.
            {"QTableView QLineEdit", "padding: 0px 4px; border-radius: 0px;"},
            {"QCheckBox::indicator:unchecked",
             "width: 14px; height: 14px; border: 1px solid #64748b; border-radius: 3px; "
             "background-color: #f1f5f9;"},
            {"QCheckBox::indicator:checked",
             "width: 14px; height: 14px; border: 1px solid #0e7490; border-radius: 3px; "
             "background-color: #0e7490;"},
            {"QLineEdit:disabled, QComboBox:disabled, QSpinBox:disabled, QPushButton:disabled",
             "color: #64748b; background-color: #ffffff; border: 1px dashed #64748b;"},

        };
        // Each row below checks one rule, so a rule added at the end of the sheet would have no
        // row and pass unnoticed. Comparing the counts here closes that gap.
        QCOMPARE(parse_rules(render_qss(LIGHT_SLATE.colors)).size(),
                 qsizetype(std::size(expected)));
        int number = 0;
        // The tags are numbered from 1, "rule 1", "rule 2" and so on, and the test reads its
        // position back from them. The wording of the tag must therefore keep the number as its
        // second word.
        for (const auto &[selector, declarations] : expected)
            QTest::newRow(qPrintable(QStringLiteral("rule %1").arg(++number)))
                << QString::fromLatin1(selector) << QString::fromLatin1(declarations);
    }

    void light_slate_rules_in_full()
    {
        QFETCH(QString, selector);
        QFETCH(QString, declarations);
        const QList<Rule> rules = parse_rules(render_qss(LIGHT_SLATE.colors));
        // For the tag "rule 18" the second word is 18, and taking off 1 gives position 17, the
        // pressed button.
        const int index = QString::fromLatin1(QTest::currentDataTag()).section(' ', 1).toInt() - 1;
        // Stops before the element access below if the sheet has fewer rules than the table, since
        // an index beyond the end is not allowed.
        QVERIFY(index < rules.size());
        QCOMPARE(rules[index].selector, selector);
        QCOMPARE(rules[index].declarations.join(' '), declarations);
    }

    void specific_values()
    {
        const QList<Rule> light = parse_rules(render_qss(LIGHT_SLATE.colors));
        // The pressed button takes its text colour from bg_primary and its background from
        // text_accent, so in the light theme it is white on the dark accent.
        QCOMPARE(light[17].declarations,
                 (QStringList{"background-color: #0e7490;", "color: #ffffff;"}));
        // In Light Slate, bg_primary is the one field with the value #ffffff, so finding white in
        // these rules shows that they use that field. The selector is given as the message,
        // because the loop would otherwise not tell which rule failed.
        for (int rule : {0, 1, 3, 4, 5, 10, 21, 25})
            QVERIFY2(light[rule].declarations.join(' ').contains("#ffffff"),
                     qPrintable(light[rule].selector));
        // The two dark themes differ in their greys but share the accent, button text and focus
        // border.
        for (const Theme *t : {&DARK_SLATE, &MIDNIGHT_ZINC}) {
            QCOMPARE(t->colors.text_accent, QStringLiteral("#22d3ee"));
            QCOMPARE(t->colors.btn_text, QStringLiteral("#22d3ee"));
            QCOMPARE(t->colors.border_focus, QStringLiteral("#06b6d4"));
        }
    }

    void icons_exist()
    {
        // These are the two paths named in the QDockWidget rule. A style sheet refers to them as
        // mere text, so the compiler cannot notice a missing resource; loading them here does.
        for (const char *path : {":/icons/close.png", ":/icons/float.png"}) {
            QImage image(QString::fromLatin1(path));
            QVERIFY2(!image.isNull(), path);
            QCOMPARE(image.size(), QSize(16, 16));
        }
    }
};

QTEST_MAIN(TstTheme)
#include "tst_theme.moc"
