/*
 * Shows one remote directory as rows built from a JSON listing and reports what the user wants
 * done through action_request; it performs no transfer or change itself. update_file_list() stores
 * each record on its row, and the double-click and menu handlers read it back from there.
 * current_path follows the "cwd" of a listing, so a navigation request does not alter it until a
 * new listing arrives. The rows keep fixed base colours, which the delegate adapts to the current
 * background when it paints.
 */
#include "ui/ssh/remote_file_explorer.h"

#include "ui/theme_manager.h"

#include <QApplication>
#include <QBrush>
#include <QColor>
#include <QMenu>
#include <QPainter>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cmath>

namespace corvane {

namespace {

const QColor FOLDER_COLOR(QStringLiteral("#fbbf24"));
const QColor FILE_COLOR(QStringLiteral("#e2e8f0"));
// Lowest ratio readable_color() accepts. The scale runs from 1 for equal colours to 21 for black
// on white.
constexpr double MIN_CONTRAST = 4.5;

// WCAG relative luminance and contrast ratio.
double luminance(const QColor &color)
{
    auto channel
        = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const QColor rgb = color.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF())
           + 0.0722 * channel(rgb.blueF());
}

// The lighter colour is put on top, so argument order does not matter; the 0.05 keeps the divisor
// above zero for black.
double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Null for no item and for an item whose stored data is not JSON, so callers need just one
// is_object() check.
Json payload_of(const QTreeWidgetItem *item)
{
    if (item == nullptr)
        return nullptr;
    const QVariant data = item->data(0, Qt::UserRole);
    return data.canConvert<Json>() ? data.value<Json>() : Json(nullptr);
}

QString name_of(const Json &record)
{
    const auto it = record.find("name");
    return it != record.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                 : QString();
}

// A missing or non-boolean "is_dir" makes the record a file.
bool is_dir(const Json &record)
{
    const auto it = record.find("is_dir");
    return it != record.end() && it->is_boolean() && it->get<bool>();
}

// The application style sheet gives every tree item one text colour, which would hide the
// folder and file colours; items that carry their own colour draw their text with it.
class ItemColorDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        // Only column 0 of the listed records has a foreground set; the ".." row and the size
        // column take the standard path.
        const QVariant foreground = index.data(Qt::ForegroundRole);
        if (!foreground.canConvert<QBrush>()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem item(option);
        initStyleOption(&item, index);
        const QString text = item.text;
        // With the text emptied, the style still draws the background, selection and focus; the
        // text follows by hand in its own colour.
        item.text.clear();
        const QWidget *widget = item.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);

        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        const QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &item, widget)
                               .adjusted(margin, 0, -margin, 0);
        painter->save();
        painter->setFont(item.font);
        // Adapting the colour at paint time means a theme change takes effect on the next repaint,
        // without rebuilding the rows.
        QColor color = foreground.value<QBrush>().color();
        if (const auto *explorer = qobject_cast<const RemoteFileExplorer *>(widget))
            color = RemoteFileExplorer::readable_color(color, explorer->background_color());
        painter->setPen(color);
        painter->drawText(area, int(item.displayAlignment),
                          item.fontMetrics.elidedText(text, item.textElideMode, area.width()));
        painter->restore();
    }
};

} // namespace

RemoteFileExplorer::RemoteFileExplorer(QWidget *parent)
    : QTreeWidget(parent)
{
    _setup_ui();
}

void RemoteFileExplorer::_setup_ui()
{
    setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size")});
    setIndentation(15);
    setColumnWidth(0, 200);
    setContextMenuPolicy(Qt::CustomContextMenu);
    // The view does not take ownership of a delegate, so the parent given here is what frees it.
    setItemDelegate(new ItemColorDelegate(this));
    connect(this, &QTreeWidget::itemDoubleClicked, this,
            &RemoteFileExplorer::_on_item_double_clicked);
    connect(this, &QWidget::customContextMenuRequested, this,
            &RemoteFileExplorer::_show_context_menu);
}

// Returns the wanted colour if it already stands out, otherwise shifts its lightness step by step.
// The folder yellow on white reaches a ratio of about 1.7, so it is darkened; on black it has
// about 12.6 and is kept.
QColor RemoteFileExplorer::readable_color(const QColor &wanted, const QColor &background)
{
    if (contrast(wanted, background) >= MIN_CONTRAST)
        return wanted;
    // Same hue and saturation; only the lightness moves away from the background's.
    const bool darken = luminance(background) > 0.18;
    const QColor hsl = wanted.toHsl();
    QColor candidate = wanted;
    // At a background luminance of 0.18 black and white both reach about 4.6, so the chosen
    // direction can always meet the minimum. If the margin is never met, the loop runs out and
    // leaves pure black or white.
    for (int lightness = hsl.lightness(); lightness >= 0 && lightness <= 255;
         lightness += darken ? -1 : 1) {
        candidate = QColor::fromHsl(hsl.hslHue(), hsl.hslSaturation(), lightness);
        // A margin over the minimum keeps it readable on the hovered and selected rows, which
        // are a shade away from the list's background.
        if (contrast(candidate, background) >= MIN_CONTRAST + 0.5)
            break;
    }
    // Converts the HSL candidate back to an opaque RGB colour.
    return QColor(candidate.rgb());
}

QColor RemoteFileExplorer::background_color() const
{
    // The list's background comes from the theme's style sheet, which the palette does not
    // reflect.
    if (const ThemeManager *themes = find_theme_manager()) {
        if (const std::optional<Theme> theme = themes->get_theme(themes->get_current_theme_name()))
            return QColor(theme->colors.bg_primary);
    }
    // Used when there is no theme manager or the current name has no theme.
    return palette().color(QPalette::Base);
}

QColor RemoteFileExplorer::entry_color(bool folder) const
{
    return readable_color(folder ? FOLDER_COLOR : FILE_COLOR, background_color());
}

// The root is handled apart to avoid a double slash: "/" and "etc" give "/etc", "/srv" and "www"
// give "/srv/www".
QString RemoteFileExplorer::child_path(const QString &directory, const QString &name)
{
    if (directory == QLatin1String("/"))
        return u'/' + name;
    return directory + u'/' + name;
}

// "/srv/www" gives "/srv", and "/srv" gives "/". The root is its own parent. A trailing slash
// would count as a level: "/srv/" gives "/srv".
QString RemoteFileExplorer::parent_path(const QString &directory)
{
    const qsizetype slash = directory.lastIndexOf(u'/');
    if (slash < 0)
        return directory; // a relative name has no parent we could name; stay where we are
    if (slash == 0)
        return QStringLiteral("/");
    return directory.left(slash);
}

// 1024 gives "1024 B" and 1536 gives "1.5 KB"; there is no larger unit. A size that is not a
// number leaves the column blank.
QString RemoteFileExplorer::size_text(const Json &size)
{
    if (!size.is_number())
        return {};
    const double bytes = size.get<double>();
    if (bytes <= 1024)
        return QStringLiteral("%1 B").arg(size.dump().c_str());
    return QStringLiteral("%1 KB").arg(bytes / 1024.0, 0, 'f', 1);
}

// Replaces all rows. An empty or non-array listing leaves the view blank, without a ".." row, and
// current_path as it was.
void RemoteFileExplorer::update_file_list(const Json &listing)
{
    clear();
    if (!listing.is_array() || listing.empty())
        return;
    // A leading entry with "cwd" describes the directory and gets no row, even if its value is not
    // text.
    auto first = listing.begin();
    if (first->is_object() && first->contains("cwd")) {
        const Json &cwd = (*first)["cwd"];
        if (cwd.is_string())
            current_path = QString::fromStdString(cwd.get<std::string>());
        ++first;
    }
    // Tested after "cwd" has been applied, so the ".." row matches the new directory; an empty
    // directory still gets one.
    if (current_path != QLatin1String("/")) {
        auto *up = new QTreeWidgetItem(this, {QStringLiteral(".."), QString()});
        Json record = Json::object();
        record["is_dir"] = true;
        record["name"] = "..";
        up->setData(0, Qt::UserRole, QVariant::fromValue(record));
    }
    for (auto it = first; it != listing.end(); ++it) {
        const Json &record = *it;
        if (!record.is_object())
            continue;
        const bool folder = is_dir(record);
        const QString size = folder ? QString() : size_text(record.value("size", Json()));
        auto *item = new QTreeWidgetItem(this, {name_of(record), size});
        item->setData(0, Qt::UserRole, QVariant::fromValue(record));
        item->setForeground(0, QBrush(folder ? FOLDER_COLOR : FILE_COLOR));
    }
}

// Files are ignored here. For folders only a request goes out, with the full target path.
void RemoteFileExplorer::_on_item_double_clicked(QTreeWidgetItem *item)
{
    const Json record = payload_of(item);
    if (!record.is_object() || !is_dir(record))
        return;
    const QString name = name_of(record);
    const QString target
        = name == QLatin1String("..") ? parent_path(current_path) : child_path(current_path, name);
    emit action_request(QStringLiteral("navigate"), target);
}

// The caller has to delete the returned menu. Empty space and the ".." row get the upload entry
// alone.
QMenu *RemoteFileExplorer::_build_context_menu(const QPoint &pos)
{
    auto *menu = new QMenu(this);
    // The folder at the moment of the choice: a listing may arrive while the menu is open.
    connect(menu->addAction(QStringLiteral("Upload Here...")), &QAction::triggered, this,
            [this] { emit action_request(QStringLiteral("upload"), current_path); });

    const Json record = payload_of(itemAt(pos));
    if (!record.is_object() || name_of(record) == QLatin1String(".."))
        return menu;
    menu->addSeparator();
    // A copy of the record, so the actions stay usable if a new listing clears the rows while the
    // menu is open.
    const QVariant payload = QVariant::fromValue(record);
    auto add = [&](const QString &text, const QString &action) {
        connect(menu->addAction(text), &QAction::triggered, this,
                [this, action, payload] { emit action_request(action, payload); });
    };
    if (!is_dir(record))
        add(QStringLiteral("Download"), QStringLiteral("download"));
    add(QStringLiteral("Rename"), QStringLiteral("rename"));
    add(QStringLiteral("Delete"), QStringLiteral("delete"));
    return menu;
}

void RemoteFileExplorer::_show_context_menu(const QPoint &pos)
{
    QMenu *menu = _build_context_menu(pos);
    menu->exec(viewport()->mapToGlobal(pos));
    // The view is the menu's parent, so without this each opened menu would live as long as the
    // view.
    menu->deleteLater();
}

} // namespace corvane
