/*
 * Builds the theme constants and turns a theme's colours into the application style sheet. The
 * colour scales feed the three themes, the themes are copied into the catalogue, and find_theme
 * searches that catalogue by name. render_qss takes the colours of one theme and fills them into
 * the template. Everything at namespace scope is initialised at start-up in the order written
 * here, so scales must stay above themes and themes above the catalogue. Code that runs during
 * static initialisation in another source file cannot count on these objects being ready.
 */
#include "ui/theme.h"

namespace corvane {

// The keys are strings, so the map sorts them as text: "50" comes after "400" and before "500",
// not first. Look shades up by key and do not rely on iteration order. Dark Slate reads this scale
// from the dark end for backgrounds, Light Slate from the light end.
const Palette::Scale Palette::SLATE{
    {"50", "#f8fafc"},  {"100", "#f1f5f9"}, {"200", "#e2e8f0"}, {"300", "#cbd5e1"},
    {"400", "#94a3b8"}, {"500", "#64748b"}, {"600", "#475569"}, {"700", "#334155"},
    {"800", "#1e293b"}, {"900", "#0f172a"}, {"950", "#020617"},
};
// Needs each shade that dark_colors asks of its grey scale: 50, 200, 400, 500, 700, 800, 900 and
// 950. A missing one makes at() throw during static initialisation, which ends the program before
// main() starts.
const Palette::Scale Palette::ZINC{
    {"50", "#fafafa"},  {"100", "#f4f4f5"}, {"200", "#e4e4e7"}, {"300", "#d4d4d8"},
    {"400", "#a1a1aa"}, {"500", "#71717a"}, {"600", "#52525b"}, {"700", "#3f3f46"},
    {"800", "#27272a"}, {"900", "#18181b"}, {"950", "#09090b"},
};
// The accent scale for all three themes: the dark ones take 400 and 500, the light one takes 600,
// 700 and 800. Changing a shade here therefore recolours accents, focus borders or button text in
// more than one place.
const Palette::Scale Palette::CYAN{
    {"50", "#ecfeff"},  {"100", "#cffafe"}, {"200", "#a5f3fc"}, {"300", "#67e8f9"},
    {"400", "#22d3ee"}, {"500", "#06b6d4"}, {"600", "#0891b2"}, {"700", "#0e7490"},
    {"800", "#155e75"}, {"900", "#164e63"}, {"950", "#083344"},
};
// Holds two shades only, so at() with any other key throws std::out_of_range. The dark themes take
// their string colour from "400".
const Palette::Scale Palette::EMERALD{{"400", "#34d399"}, {"500", "#10b981"}};
// The dark themes take their number colour from "400".
const Palette::Scale Palette::ROSE{{"400", "#fb7185"}, {"500", "#f43f5e"}};

namespace {

// The two dark themes share everything but their grey scale.
ThemeColors dark_colors(const Palette::Scale &grey)
{
    // Designated initialisers must follow the declaration order of ThemeColors, or the code does
    // not compile. A field left out does compile but stays an empty string, and its placeholder
    // would then vanish from the sheet, leaving a property without a value. With SLATE as grey,
    // bg_primary becomes #020617 and text_primary #f8fafc; with ZINC they are #09090b and #fafafa.
    // Shade 800 serves bg_tertiary, bg_selection, border_light and btn_primary alike, so a
    // button's border matches its fill until hovering switches it to border_focus.
    return ThemeColors{
        .bg_primary = grey.at("950"),
        .bg_secondary = grey.at("900"),
        .bg_tertiary = grey.at("800"),
        .bg_hover = grey.at("700"),
        .bg_selection = grey.at("800"),
        .text_primary = grey.at("50"),
        .text_secondary = grey.at("200"),
        .text_muted = grey.at("400"),
        .text_accent = Palette::CYAN.at("400"),
        .border_light = grey.at("800"),
        .border_focus = Palette::CYAN.at("500"),
        .btn_primary = grey.at("800"),
        .btn_primary_hover = grey.at("700"),
        .btn_text = Palette::CYAN.at("400"),
        .syntax_keyword = Palette::CYAN.at("400"),
        .syntax_string = Palette::EMERALD.at("400"),
        .syntax_comment = grey.at("500"),
        .syntax_number = Palette::ROSE.at("400"),
    };
}

} // namespace

// The name is also the default for the stored setting and the fallback when the stored name
// matches no theme. Renaming a theme makes settings saved under the old name fall back to this one
// at the next start.
const Theme DARK_SLATE{QStringLiteral("Dark Slate"), dark_colors(Palette::SLATE)};

// Differs from Dark Slate only in the greys; the cyan accents and the string, keyword and number
// colours are the same.
const Theme MIDNIGHT_ZINC{QStringLiteral("Midnight Zinc"), dark_colors(Palette::ZINC)};

// Written out in full because the roles run the other way along the scale: text takes the dark
// shades 900, 700 and 500, while surfaces take 50 to 200. bg_primary is a literal since pure white
// lies outside the scale, whose lightest shade is #f8fafc. The accents use cyan 600 to 800 where
// the dark themes use 400 and 500.
const Theme LIGHT_SLATE{
    QStringLiteral("Light Slate"),
    ThemeColors{
        .bg_primary = QStringLiteral("#ffffff"),
        .bg_secondary = Palette::SLATE.at("50"),
        .bg_tertiary = Palette::SLATE.at("100"),
        .bg_hover = Palette::SLATE.at("200"),
        .bg_selection = Palette::SLATE.at("200"),
        .text_primary = Palette::SLATE.at("900"),
        .text_secondary = Palette::SLATE.at("700"),
        .text_muted = Palette::SLATE.at("500"),
        .text_accent = Palette::CYAN.at("700"),
        .border_light = Palette::SLATE.at("200"),
        .border_focus = Palette::CYAN.at("600"),
        .btn_primary = Palette::SLATE.at("200"),
        .btn_primary_hover = Palette::SLATE.at("300"),
        .btn_text = Palette::CYAN.at("800"),
        // Also the SQL highlighter's colours when no theme is current.
        .syntax_keyword = QStringLiteral("#0ea5e9"),
        .syntax_string = QStringLiteral("#10b981"),
        .syntax_comment = QStringLiteral("#64748b"),
        .syntax_number = QStringLiteral("#f43f5e"),
    },
};

// A vector keeps the order written here, which is the order the theme names are listed in; a map
// would sort Light Slate before Midnight Zinc. Each key is taken from the theme's own name, so the
// two cannot drift apart. The entries are copies of the constants above. A new theme has to be
// added here as well, or find_theme will not see it.
const ThemeCatalogue AVAILABLE_THEMES{
    {DARK_SLATE.name, DARK_SLATE},
    {MIDNIGHT_ZINC.name, MIDNIGHT_ZINC},
    {LIGHT_SLATE.name, LIGHT_SLATE},
};

// Returns a copy, so the caller may keep or change the result without touching the catalogue.
std::optional<Theme> find_theme(const QString &name)
{
    // A linear scan that stops at the first match, so if two entries shared a name the later one
    // could not be reached.
    for (const auto &[key, theme] : AVAILABLE_THEMES)
        if (key == name)
            return theme;
    // "dark slate" ends up here, for instance, because case counts. ThemeManager::set_theme then
    // changes neither the style sheet nor the setting, while apply_startup_theme switches to Dark
    // Slate.
    return std::nullopt;
}

// Placeholders are a field name in braces with no spaces, which keeps them distinct from the
// braces that open rule blocks. Order matters: a QWidget selector also matches subclasses, and
// between rules of equal specificity Qt lets the later one win, so the QWidget rule must stay
// ahead of the specific ones. Likewise a selected tab under the mouse takes its colours from the
// later hover rule but keeps the selected underline. The QLineEdit rule under QTableView trims the
// 8px padding so that editors fit inside table cells.
const QString QSS_TEMPLATE
    = QStringLiteral("/* Global Reset */\n"
                     "QMainWindow {\n"
                     "    background-color: {bg_primary};\n"
                     "}\n"
                     "QWidget {\n"
                     "    background-color: {bg_primary};\n"
                     "    color: {text_primary};\n"
                     "    font-family: 'Segoe UI', 'Roboto', sans-serif;\n"
                     "    font-size: 10pt;\n"
                     "}\n"
                     "\n"
                     "/* Tooltips */\n"
                     "QToolTip {\n"
                     "    background-color: {bg_tertiary};\n"
                     "    color: {text_accent};\n"
                     "    border: 1px solid {border_light};\n"
                     "    padding: 5px;\n"
                     "}\n"
                     "\n"
                     "/* Sidebar (Resource Tree) */\n"
                     "QDockWidget {\n"
                     "    titlebar-close-icon: url(:/icons/close.png);\n"
                     "    titlebar-normal-icon: url(:/icons/float.png);\n"
                     "    border: none;\n"
                     "    background-color: {bg_primary};\n"
                     "}\n"
                     "QDockWidget::title {\n"
                     "    background: {bg_primary};\n"
                     "    text-align: left;\n"
                     "    padding: 0px 8px;\n"
                     "    padding-top: 5px;\n"
                     "    color: {text_muted};\n"
                     "    font-weight: bold;\n"
                     "    font-size: 9pt;\n"
                     "}\n"
                     "QTreeWidget {\n"
                     "    background-color: {bg_primary};\n"
                     "    border: none;\n"
                     "    padding: 0px 0px 0px 4px;\n"
                     "    margin: 0px 0px 0px 4px;\n"
                     "    outline: 0;\n"
                     "}\n"
                     "QTreeWidget::item {\n"
                     "    padding: 2px 2px 2px 0px;\n"
                     "    margin-left: 2px;\n"
                     "    margin-bottom: 2px;\n"
                     "    border-radius: 3px;\n"
                     "    color: {text_secondary};\n"
                     "}\n"
                     "QTreeWidget::item:hover {\n"
                     "    background-color: {bg_hover};\n"
                     "    color: {text_primary};\n"
                     "}\n"
                     "QTreeWidget::item:selected {\n"
                     "    background-color: {bg_selection};\n"
                     "    color: {text_accent};\n"
                     "    border-left: 3px solid {text_accent};\n"
                     "}\n"
                     "\n"
                     "/* Tab Widget & Main Content */\n"
                     "QTabWidget::pane {\n"
                     "    border: 1px solid {border_light};\n"
                     "    background-color: {bg_secondary};\n"
                     "    border-radius: 8px;\n"
                     "    margin-top: -1px;\n"
                     "}\n"
                     "QTabBar::tab {\n"
                     "    background-color: {bg_primary};\n"
                     "    color: {text_secondary};\n"
                     "    padding: 8px 20px;\n"
                     "    border: none;\n"
                     "    font-weight: 600;\n"
                     "    margin-right: 2px;\n"
                     "    border-top-left-radius: 6px;\n"
                     "    border-top-right-radius: 6px;\n"
                     "}\n"
                     "QTabBar::tab:selected {\n"
                     "    color: {text_accent};\n"
                     "    background-color: {bg_secondary};\n"
                     "    border-bottom: 2px solid {text_accent};\n"
                     "}\n"
                     "QTabBar::tab:hover {\n"
                     "    color: {text_primary};\n"
                     "    background-color: {bg_hover};\n"
                     "}\n"
                     "\n"
                     "/* Inputs & Editors */\n"
                     "QLineEdit, QTextEdit, QPlainTextEdit, QComboBox {\n"
                     "    background-color: {bg_tertiary};\n"
                     "    color: {text_primary};\n"
                     "    border: 1px solid {border_light};\n"
                     "    border-radius: 6px;\n"
                     "    padding: 8px;\n"
                     "    selection-background-color: {btn_primary};\n"
                     "    selection-color: {text_accent};\n"
                     "}\n"
                     "QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus, QComboBox:focus {\n"
                     "    border: 1px solid {border_focus};\n"
                     "    background-color: {bg_secondary};\n"
                     "}\n"
                     "\n"
                     "/* Buttons */\n"
                     "QPushButton {\n"
                     "    background-color: {btn_primary};\n"
                     "    color: {btn_text};\n"
                     "    font-weight: bold;\n"
                     "    border: 1px solid {border_light};\n"
                     "    border-radius: 6px;\n"
                     "    padding: 8px 16px;\n"
                     "}\n"
                     "QPushButton:hover {\n"
                     "    background-color: {btn_primary_hover};\n"
                     "    border: 1px solid {border_focus};\n"
                     "    color: {text_primary};\n"
                     "}\n"
                     "QPushButton:pressed {\n"
                     "    background-color: {text_accent};\n"
                     "    color: {bg_primary};\n"
                     "}\n"
                     "\n"
                     "/* Tables (Results) */\n"
                     "QTableWidget {\n"
                     "    background-color: {bg_secondary};\n"
                     "    gridline-color: {border_light};\n"
                     "    border: none;\n"
                     "    border-radius: 8px;\n"
                     "    selection-background-color: {bg_selection};\n"
                     "    selection-color: {text_accent};\n"
                     "}\n"
                     "QHeaderView::section {\n"
                     "    background-color: {bg_tertiary};\n"
                     "    color: {text_secondary};\n"
                     "    padding: 8px;\n"
                     "    border: none;\n"
                     "    border-bottom: 1px solid {border_light};\n"
                     "    font-weight: bold;\n"
                     "    text-transform: uppercase;\n"
                     "    font-size: 8pt;\n"
                     "}\n"
                     "QTableWidget::item {\n"
                     "    padding: 5px;\n"
                     "    border-bottom: 1px solid {border_light};\n"
                     "}\n"
                     "\n"
                     "/* Scrollbars */\n"
                     "QScrollBar:vertical {\n"
                     "    border: none;\n"
                     "    background: {bg_primary};\n"
                     "    width: 10px;\n"
                     "    margin: 0px;\n"
                     "}\n"
                     "QScrollBar::handle:vertical {\n"
                     "    background: {bg_tertiary};\n"
                     "    min-height: 20px;\n"
                     "    border-radius: 5px;\n"
                     "}\n"
                     "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical {\n"
                     "    height: 0px;\n"
                     "}\n"
                     "\n"
                     "/* Status Bar */\n"
                     "QStatusBar {\n"
                     "    background-color: {bg_tertiary};\n"
                     "    color: {text_secondary};\n"
                     "    border-top: 1px solid {border_light};\n"
                     "}\n"
                     "\n"
                     "/* Menus */\n"
                     "QMenuBar {\n"
                     "    background-color: {bg_primary};\n"
                     "    color: {text_secondary};\n"
                     "}\n"
                     "QMenuBar::item:selected {\n"
                     "    background-color: {bg_hover};\n"
                     "    color: {text_primary};\n"
                     "}\n"
                     "QMenu {\n"
                     "    background-color: {bg_secondary};\n"
                     "    color: {text_primary};\n"
                     "    border: 1px solid {border_light};\n"
                     "}\n"
                     "QMenu::item {\n"
                     "    padding: 6px 20px;\n"
                     "}\n"
                     "QMenu::item:selected {\n"
                     "    background-color: {bg_selection};\n"
                     "    color: {text_accent};\n"
                     "}\n"
                     "\n"
                     "/* Readability */\n"
                     "QTableView QLineEdit {\n"
                     "    padding: 0px 4px;\n"
                     "    border-radius: 0px;\n"
                     "}\n"
                     "QCheckBox::indicator:unchecked {\n"
                     "    width: 14px;\n"
                     "    height: 14px;\n"
                     "    border: 1px solid {text_muted};\n"
                     "    border-radius: 3px;\n"
                     "    background-color: {bg_tertiary};\n"
                     "}\n"
                     "QCheckBox::indicator:checked {\n"
                     "    width: 14px;\n"
                     "    height: 14px;\n"
                     "    border: 1px solid {text_accent};\n"
                     "    border-radius: 3px;\n"
                     "    background-color: {text_accent};\n"
                     "}\n"
                     "QLineEdit:disabled, QComboBox:disabled, QSpinBox:disabled, "
                     "QPushButton:disabled {\n"
                     "    color: {text_muted};\n"
                     "    background-color: {bg_primary};\n"
                     "    border: 1px dashed {text_muted};\n"
                     "}\n");

// Each field needs both a placeholder in the template and a row in this table; a placeholder
// without a row stays in the sheet as literal text. The table points into c rather than copying,
// which is fine because it does not outlive the call. Values are inserted unchecked, so they must
// already be valid colour text.
QString render_qss(const ThemeColors &c)
{
    // Only these fields appear in the sheet; the syntax colours belong to the highlighter.
    const std::pair<const char *, const QString *> fields[] = {
        {"{bg_primary}", &c.bg_primary},
        {"{bg_secondary}", &c.bg_secondary},
        {"{bg_tertiary}", &c.bg_tertiary},
        {"{bg_hover}", &c.bg_hover},
        {"{bg_selection}", &c.bg_selection},
        {"{text_primary}", &c.text_primary},
        {"{text_secondary}", &c.text_secondary},
        {"{text_muted}", &c.text_muted},
        {"{text_accent}", &c.text_accent},
        {"{border_light}", &c.border_light},
        {"{border_focus}", &c.border_focus},
        {"{btn_primary}", &c.btn_primary},
        {"{btn_primary_hover}", &c.btn_primary_hover},
        {"{btn_text}", &c.btn_text},
    };
    // Works on a copy, so the shared template stays intact for the next theme change.
    QString sheet = QSS_TEMPLATE;
    // Each pass replaces all occurrences of one placeholder: with Dark Slate, "background-color:
    // {bg_primary};" becomes "background-color: #020617;". The closing brace is part of the search
    // text and keeps similar names apart. Without it, the pass for btn_primary would turn
    // "{btn_primary_hover}" into "#1e293b_hover}". The order of the passes does not matter, as
    // #rrggbb values contain no braces that a later pass could match.
    for (const auto &[placeholder, value] : fields)
        sheet.replace(QLatin1String(placeholder), *value);
    return sheet;
}

} // namespace corvane
