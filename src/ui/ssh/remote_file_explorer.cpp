/*
 * Shows one remote directory as a sortable list and turns the user's gestures into action_request
 * signals; it transfers and lists nothing itself. update_file_list fills the tree from a JSON
 * listing and takes current_path from it, and each row keeps its record on column 0 under
 * Qt::UserRole, where sorting, menus, double-clicks and drops read it back. Navigation only sends
 * a request: the rows and current_path stay as they are until the next listing arrives. Colours
 * are stored raw on the rows and adapted to the background when painted.
 */
#include "ui/ssh/remote_file_explorer.h"

#include "ui/theme_manager.h"

#include <QApplication>
#include <QBrush>
#include <QColor>
#include <QDateTime>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace corvane {

namespace {

const QColor FOLDER_COLOR(QStringLiteral("#fbbf24"));
const QColor FILE_COLOR(QStringLiteral("#e2e8f0"));
constexpr double MIN_CONTRAST = 4.5;

// WCAG relative luminance and contrast ratio.
double luminance(const QColor &color)
{
    // Undoes the sRGB curve so that the channels can be added linearly; the weights below sum to
    // 1, giving 0 for black and 1 for white.
    auto channel
        = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const QColor rgb = color.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF())
           + 0.0722 * channel(rgb.blueF());
}

// The order of the arguments does not matter: white and black give (1 + 0.05) / (0 + 0.05) = 21
// either way.
double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Gives JSON null for a null item or one without a record, so callers can pass itemAt's result
// straight in and test is_object.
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
        // Only column 0 of listed entries has a foreground; the size and time columns and the ".."
        // row take the standard path.
        const QVariant foreground = index.data(Qt::ForegroundRole);
        if (!foreground.canConvert<QBrush>()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem item(option);
        initStyleOption(&item, index);
        const QString text = item.text;
        // The style draws background, selection and focus with the text blank; the text is kept
        // aside and drawn below in its own colour.
        item.text.clear();
        const QWidget *widget = item.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);

        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        const QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &item, widget)
                               .adjusted(margin, 0, -margin, 0);
        painter->save();
        painter->setFont(item.font);
        QColor color = foreground.value<QBrush>().color();
        // The colour is fitted at paint time, so rows follow a theme change without being rebuilt.
        if (const auto *explorer = qobject_cast<const RemoteFileExplorer *>(widget))
            color = RemoteFileExplorer::readable_color(color, explorer->background_color());
        painter->setPen(color);
        painter->drawText(area, int(item.displayAlignment),
                          item.fontMetrics.elidedText(text, item.textElideMode, area.width()));
        painter->restore();
    }
};

// Sorting by any column keeps ".." on top and folders before files in both directions, as
// file managers do; within them, names sort by code point (the listing's own order), sizes
// and times by value.
class EntryItem : public QTreeWidgetItem
{
public:
    using QTreeWidgetItem::QTreeWidgetItem;

    // Qt sorts descending by swapping the operands of this same operator. The rank test therefore
    // flips with the direction: for a folder (1) and a file (2), ascending asks 1 < 2, while
    // descending asks 2 > 1 with the operands swapped, and the folder comes first both times.
    bool operator<(const QTreeWidgetItem &other) const override
    {
        const QTreeWidget *tree = treeWidget();
        const bool ascending = !tree || tree->header()->sortIndicatorOrder() == Qt::AscendingOrder;
        const Json a = payload_of(this);
        const Json b = payload_of(&other);
        // Each rank in front stays in front whichever way the column sorts.
        auto rank = [](const Json &record) {
            if (name_of(record) == QLatin1String(".."))
                return 0;
            return is_dir(record) ? 1 : 2;
        };
        if (rank(a) != rank(b))
            return ascending ? rank(a) < rank(b) : rank(a) > rank(b);
        const int column = tree ? tree->sortColumn() : 0;
        // A missing or non-numeric value becomes -1 and so sorts below a real size of 0.
        auto number = [](const Json &record, const char *key) {
            const auto it = record.find(key);
            return it != record.end() && it->is_number() ? it->get<double>() : -1.0;
        };
        // UTF-8 bytes compare in code point order; QString compares UTF-16 units, which differs
        // for characters beyond U+FFFF.
        const QByteArray name_a = name_of(a).toUtf8();
        const QByteArray name_b = name_of(b).toUtf8();
        if (column == RemoteFileExplorer::SIZE_COLUMN
            || column == RemoteFileExplorer::MODIFIED_COLUMN) {
            const char *key = column == RemoteFileExplorer::SIZE_COLUMN ? "size" : "mtime";
            const double x = number(a, key);
            const double y = number(b, key);
            // Equal sizes or times fall through to the name, so ties have a fixed order too.
            if (x != y)
                return x < y;
        }
        return name_a < name_b;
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
    setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Modified")});
    setIndentation(15);
    setColumnWidth(0, 200);
    // Sizes and times take the width their texts need; the name gets the rest (and is the one
    // shortened), so a size is never cut short however narrow the panel.
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(NAME_COLUMN, QHeaderView::Stretch);
    header()->setSectionResizeMode(SIZE_COLUMN, QHeaderView::ResizeToContents);
    header()->setSectionResizeMode(MODIFIED_COLUMN, QHeaderView::ResizeToContents);
    // Enabling sorting applies whatever the indicator shows, so it is set first: the list starts
    // by name, ascending.
    header()->setSortIndicator(NAME_COLUMN, Qt::AscendingOrder);
    setSortingEnabled(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(true);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setItemDelegate(new ItemColorDelegate(this));
    connect(this, &QTreeWidget::itemDoubleClicked, this,
            &RemoteFileExplorer::_on_item_double_clicked);
    connect(this, &QWidget::customContextMenuRequested, this,
            &RemoteFileExplorer::_show_context_menu);
}

// Steps the lightness one unit at a time away from the background until the ratio reaches 5.0. If
// it never does, the loop ends on black or white: at a background luminance of 0.18 these give
// 0.23 / 0.05 = 4.6 and 1.05 / 0.23 = 4.57, both still above 4.5.
QColor RemoteFileExplorer::readable_color(const QColor &wanted, const QColor &background)
{
    if (contrast(wanted, background) >= MIN_CONTRAST)
        return wanted;
    // Same hue and saturation; only the lightness moves away from the background's.
    const bool darken = luminance(background) > 0.18;
    const QColor hsl = wanted.toHsl();
    QColor candidate = wanted;
    for (int lightness = hsl.lightness(); lightness >= 0 && lightness <= 255;
         lightness += darken ? -1 : 1) {
        candidate = QColor::fromHsl(hsl.hslHue(), hsl.hslSaturation(), lightness);
        // A margin over the minimum keeps it readable on the hovered and selected rows, which
        // are a shade away from the list's background.
        if (contrast(candidate, background) >= MIN_CONTRAST + 0.5)
            break;
    }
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
    return palette().color(QPalette::Base);
}

QColor RemoteFileExplorer::entry_color(bool folder) const
{
    return readable_color(folder ? FOLDER_COLOR : FILE_COLOR, background_color());
}

// The root already ends in a slash: "/" and "etc" give "/etc", while "/etc" and "ssh" give
// "/etc/ssh".
QString RemoteFileExplorer::child_path(const QString &directory, const QString &name)
{
    if (directory == QLatin1String("/"))
        return u'/' + name;
    return directory + u'/' + name;
}

// "/srv/logs" gives "/srv", and "/srv" gives "/", as does "/" itself. A trailing slash counts as a
// separator, so "/srv/" gives "/srv".
QString RemoteFileExplorer::parent_path(const QString &directory)
{
    const qsizetype slash = directory.lastIndexOf(u'/');
    if (slash < 0)
        return directory; // a relative name has no parent we could name; stay where we are
    if (slash == 0)
        return QStringLiteral("/");
    return directory.left(slash);
}

// Keeps what follows the last slash: "a/b.txt" gives "b.txt". A name ending in a slash, "." and
// ".." all give an empty string, which callers must treat as no usable file name.
QString RemoteFileExplorer::local_name_for(const QString &remote_name)
{
    QString name = remote_name.section(u'/', -1);
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        name.clear();
    return name;
}

// Takes seconds since the epoch and shows them in the local time zone; a missing time leaves the
// cell blank.
QString RemoteFileExplorer::time_text(const Json &mtime)
{
    if (!mtime.is_number())
        return {};
    return QDateTime::fromSecsSinceEpoch(mtime.get<qint64>())
        .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString RemoteFileExplorer::size_text(const Json &size)
{
    if (!size.is_number())
        return {};
    const double bytes = size.get<double>();
    // The limit is inclusive: 1024 shows as "1024 B", 1536 as "1.5 KB". KB is the largest unit, so
    // 1048576 shows as "1024.0 KB".
    if (bytes <= 1024)
        return QStringLiteral("%1 B").arg(size.dump().c_str());
    return QStringLiteral("%1 KB").arg(bytes / 1024.0, 0, 'f', 1);
}

// Replaces all rows; an empty or non-array listing leaves the list blank and current_path
// unchanged. An optional first element with "cwd" gives the directory and is not listed as an
// entry.
void RemoteFileExplorer::update_file_list(const Json &listing)
{
    clear();
    if (!listing.is_array() || listing.empty())
        return;
    // Sorting while items go in would move each one; sort once they are all in.
    setSortingEnabled(false);
    auto first = listing.begin();
    if (first->is_object() && first->contains("cwd")) {
        const Json &cwd = (*first)["cwd"];
        if (cwd.is_string())
            current_path = QString::fromStdString(cwd.get<std::string>());
        ++first;
    }
    // The root has no parent and so gets no ".." row. The row's record is made up here so that
    // double-click and sorting can treat it as a folder.
    if (current_path != QLatin1String("/")) {
        auto *up = new EntryItem(this, {QStringLiteral(".."), QString()});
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
        auto *item = new EntryItem(
            this, {name_of(record), size, time_text(record.value("mtime", Json()))});
        item->setData(0, Qt::UserRole, QVariant::fromValue(record));
        item->setForeground(0, QBrush(folder ? FOLDER_COLOR : FILE_COLOR));
        item->setTextAlignment(SIZE_COLUMN, Qt::AlignRight | Qt::AlignVCenter);
    }
    // Sorts once by the header's current column and direction, so the user's choice survives a
    // refresh.
    setSortingEnabled(true);
}

// Rows are read from top to bottom, so the records come in displayed order. ".." is left out, and
// selecting only that row gives an empty array.
Json RemoteFileExplorer::selected_records() const
{
    Json records = Json::array();
    for (int i = 0; i < topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = topLevelItem(i);
        if (!item->isSelected())
            continue;
        const Json record = payload_of(item);
        if (record.is_object() && name_of(record) != QLatin1String(".."))
            records.push_back(record);
    }
    return records;
}

void RemoteFileExplorer::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F5 && event->modifiers() == Qt::NoModifier) {
        emit action_request(QStringLiteral("navigate"), current_path);
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

namespace {

// Marks a drag out of a panel with that panel's identity, so that the panel knows it again.
const QString OWN_DRAG_FORMAT = QStringLiteral("application/x-corvane-remote-entries");

QStringList local_paths(const QMimeData *mime)
{
    QStringList paths;
    if (!mime || !mime->hasUrls())
        return paths;
    for (const QUrl &url : mime->urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            paths << url.toLocalFile();
    return paths;
}

} // namespace

namespace {
// Copy only: a target that took a move would delete what it was given, which is ours to remove.
Qt::DropAction qt_drag(QDrag &drag)
{
    return drag.exec(Qt::CopyAction, Qt::CopyAction);
}
} // namespace

std::function<Qt::DropAction(QDrag &)> RemoteFileExplorer::run_drag = qt_drag;

void RemoteFileExplorer::use_qt_drag()
{
    run_drag = qt_drag;
}

// The caller owns the result until a QDrag takes it over. The mark holds this widget's address in
// hex, so another panel sees a different value and accepts the same drag as ordinary local files.
QMimeData *RemoteFileExplorer::drag_mime(const QStringList &local_paths) const
{
    auto *mime = new QMimeData;
    QList<QUrl> urls;
    for (const QString &path : local_paths)
        urls << QUrl::fromLocalFile(path);
    mime->setUrls(urls);
    mime->setData(OWN_DRAG_FORMAT, QByteArray::number(quintptr(this), 16));
    return mime;
}

bool RemoteFileExplorer::is_own_drag(const QMimeData *mime) const
{
    return mime && mime->hasFormat(OWN_DRAG_FORMAT)
           && mime->data(OWN_DRAG_FORMAT) == QByteArray::number(quintptr(this), 16);
}

// Replaces the base class's drag of the tree's own items. No drag starts here: the entries are
// remote, so their records are handed over and the rest is left to the receiver of "drag_out".
void RemoteFileExplorer::startDrag(Qt::DropActions supported)
{
    Q_UNUSED(supported);
    const Json records = selected_records();
    if (!records.empty())
        emit action_request(QStringLiteral("drag_out"), QVariant::fromValue(records));
}

void RemoteFileExplorer::dragEnterEvent(QDragEnterEvent *event)
{
    if (is_own_drag(event->mimeData()) || local_paths(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    // Copy is set even if the source proposed a move, since a source may delete its files after a
    // move.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void RemoteFileExplorer::dragMoveEvent(QDragMoveEvent *event)
{
    if (is_own_drag(event->mimeData()) || local_paths(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void RemoteFileExplorer::dropEvent(QDropEvent *event)
{
    const QStringList paths = local_paths(event->mimeData());
    // Its own entries dropped back: they are already there.
    if (paths.isEmpty() || is_own_drag(event->mimeData())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // Onto a folder: into it; anywhere else (".." too): into the folder shown.
    QString target = current_path;
    // itemAt is null over blank space, which yields a null record and keeps current_path. With
    // "/srv" shown, a drop on the folder "logs" targets "/srv/logs" and one on a file targets
    // "/srv".
    const Json record = payload_of(itemAt(event->position().toPoint()));
    if (record.is_object() && is_dir(record) && name_of(record) != QLatin1String(".."))
        target = child_path(current_path, name_of(record));
    Json payload = Json::object();
    payload["dir"] = target.toStdString();
    payload["paths"] = Json::array();
    for (const QString &path : paths)
        payload["paths"].push_back(path.toStdString());
    emit action_request(QStringLiteral("upload_paths"), QVariant::fromValue(payload));
}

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

QMenu *RemoteFileExplorer::_build_context_menu(const QPoint &pos)
{
    auto *menu = new QMenu(this);
    // The folder at the moment of the choice: a listing may arrive while the menu is open.
    for (const auto &[text, action] :
         {std::pair{QStringLiteral("Upload Here..."), QStringLiteral("upload")},
          std::pair{QStringLiteral("Upload Folder Here..."), QStringLiteral("upload_folder")},
          std::pair{QStringLiteral("New Folder..."), QStringLiteral("new_folder")}}) {
        connect(menu->addAction(text), &QAction::triggered, this,
                [this, action] { emit action_request(action, current_path); });
    }

    QTreeWidgetItem *clicked = itemAt(pos);
    const Json record = payload_of(clicked);
    if (!record.is_object() || name_of(record) == QLatin1String(".."))
        return menu;
    menu->addSeparator();
    // The record is copied now, because a listing that arrives while the menu is open deletes the
    // clicked item.
    const QVariant payload = QVariant::fromValue(record);
    auto add = [&](const QString &text, const QString &action) {
        connect(menu->addAction(text), &QAction::triggered, this,
                [this, action, payload] { emit action_request(action, payload); });
    };
    // A right-click inside a selection of several acts on all of them.
    const Json selection = selected_records();
    // "download" carries an array here and a single object otherwise, so its receiver must handle
    // both. ".." is not counted: that row and one file selected together make a size of 1.
    if (clicked->isSelected() && selection.size() > 1) {
        const QVariant all = QVariant::fromValue(selection);
        connect(menu->addAction(QStringLiteral("Download")), &QAction::triggered, this,
                [this, all] { emit action_request(QStringLiteral("download"), all); });
    } else {
        add(QStringLiteral("Download"), QStringLiteral("download"));
    }
    add(QStringLiteral("Rename"), QStringLiteral("rename"));
    add(QStringLiteral("Delete"), QStringLiteral("delete"));
    return menu;
}

void RemoteFileExplorer::_show_context_menu(const QPoint &pos)
{
    QMenu *menu = _build_context_menu(pos);
    // `pos` is in viewport coordinates, the same ones itemAt took. exec returns once the menu
    // closes, and deleteLater puts off the deletion until control is back in the event loop.
    menu->exec(viewport()->mapToGlobal(pos));
    menu->deleteLater();
}

} // namespace corvane
