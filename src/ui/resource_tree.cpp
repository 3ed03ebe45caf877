/*
 * Shows the configured groups and their connections as a tree, next to a fixed list of tools, and
 * turns clicks, menu choices and drops into config changes or signals. The config is the only
 * source: an edit goes to it first, then refresh_tree() rebuilds all items from it, so no item is
 * patched in place. Each item below the two roots carries a Json payload whose "type" ("group",
 * "resource" or "tool") decides what a menu, a double click or a drop does with it. Opening,
 * editing and creating connections is left to whoever listens to the signals.
 */
#include "ui/resource_tree.h"

#include "core/config/config_manager.h"

#include <QDropEvent>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>

#include <map>
#include <optional>

namespace corvane {

namespace {

// Doubles as the heading for records without a text group and as the group passed along when a
// tool is double-clicked.
const char *const DEFAULT_GROUP = "General";

// One row under "Tools". The tool_type travels through the item's payload into
// create_resource_requested, so the receiver has to know the same string.
struct ToolEntry
{
    const char *label;
    const char *tool_type;
};
const ToolEntry TOOL_ENTRIES[] = {
    {"New API Request", "api"},
    {"New SSH Connection", "ssh"},
    {"New Database Connection", "database"},
};

QString q(const std::string &s)
{
    return QString::fromStdString(s);
}

QString record_name(const Json &record)
{
    return q(text_member(record, "name").value_or(std::string()));
}

// The config is asked to delete by id, so the actions that change a record stop early when it has
// no text id.
bool has_id(const Json &record)
{
    return text_member(record, "id").has_value();
}

// The group a record is shown under: its "group", or "General" when it has none that is text.
QString shown_group(const Json &record)
{
    return q(text_member(record, "group").value_or(DEFAULT_GROUP));
}

// Appends a child that the parent item owns. The payload sits under Qt::UserRole, apart from the
// label, so code reads names and ids from the payload and not from the displayed text.
QTreeWidgetItem *add_item(QTreeWidgetItem *parent, const QString &label, const Json &payload)
{
    auto *item = new QTreeWidgetItem(parent, {label});
    item->setData(0, Qt::UserRole, QVariant::fromValue(payload));
    return item;
}

// Empty when the payload has no text "type", as with the two root items, which get no payload; the
// callers' comparisons then all fail and nothing happens.
std::string payload_type(const Json &payload)
{
    return text_member(payload, "type").value_or(std::string());
}

// A typed name as a menu entry: a single "&" would otherwise mark a mnemonic and vanish.
QString menu_entry(QString name)
{
    // For example "R&D" becomes "R&&D", which the menu draws as "R&D".
    return name.replace(QLatin1Char('&'), QLatin1String("&&"));
}

// Yes/No question whose text holds typed names: shown as plain text, never as markup.
bool confirm(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    // Escape or closing the box counts as No, so only an explicit Yes lets a deletion go on.
    return box.exec() == QMessageBox::Yes;
}

} // namespace

ResourceTree::ResourceTree(QWidget *parent)
    : QTreeWidget(parent)
    , config(&get_config_manager())
{
    // A drag streams the item payloads; loading them back finds the type by its name.
    qRegisterMetaType<Json>();
    setColumnCount(1);
    setHeaderHidden(true);
    setIndentation(12);
    // Without this policy the view would not emit customContextMenuRequested, which the connection
    // below relies on.
    setContextMenuPolicy(Qt::CustomContextMenu);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::InternalMove);

    connect(this, &QWidget::customContextMenuRequested, this, &ResourceTree::_show_context_menu);
    connect(this, &QTreeWidget::itemDoubleClicked, this, &ResourceTree::_on_double_click);

    refresh_tree();
}

// Returns a copy, so a caller may go on using it after a rebuild has destroyed the item. No item
// gives null.
Json ResourceTree::item_payload(const QTreeWidgetItem *item)
{
    if (!item)
        return nullptr;
    return item->data(0, Qt::UserRole).value<Json>();
}

void ResourceTree::refresh_tree()
{
    // Destroys every item, the old roots included: an item pointer obtained before a refresh must
    // not be used after it.
    clear();

    // Built detached and inserted in one step: the model then announces two rows instead of
    // one per item, which keeps a rebuild cheap with thousands of saved connections.
    conn_root = new QTreeWidgetItem({QStringLiteral("Connections")});
    // Kept beside the map because the items can be expanded only at the end, after they have
    // joined the view.
    std::vector<QTreeWidgetItem *> group_items;
    std::map<QString, QTreeWidgetItem *> groups;
    auto add_group_item = [&](const QString &name) {
        QTreeWidgetItem *item
            = add_item(conn_root, name, Json{{"type", "group"}, {"name", name.toStdString()}});
        group_items.push_back(item);
        groups[name] = item;
        return item;
    };

    // Configured groups come first, in the config's order, so that empty ones show up too.
    for (const Json &name : config->get_groups())
        add_group_item(q(name.get<std::string>()));

    // A copy of its own, since the loop moves each record out of it into an item's payload.
    Json resources = config->get_resources();
    for (Json &record : resources) {
        if (!record.is_object())
            continue;
        const QString group = shown_group(record);
        auto it = groups.find(group);
        // A record may name a group the config does not list; it gets an item after the listed
        // ones. With groups ["Prod"] and records in "Prod", "Test" and no group, the tree shows
        // Prod, Test, General.
        QTreeWidgetItem *group_item = it != groups.end() ? it->second : add_group_item(group);
        // Read before the record is moved into the payload below, which leaves nothing to take a
        // name from.
        const QString label = record_name(record);
        add_item(group_item, label, Json{{"type", "resource"}, {"data", std::move(record)}});
    }

    tools_root = new QTreeWidgetItem({QStringLiteral("Tools")});
    for (const ToolEntry &tool : TOOL_ENTRIES)
        add_item(tools_root, QString::fromLatin1(tool.label),
                 Json{{"type", "tool"}, {"tool_type", tool.tool_type}});

    addTopLevelItems({conn_root, tools_root});
    // Expansion only takes hold once the items belong to the view.
    conn_root->setExpanded(true);
    for (QTreeWidgetItem *item : group_items)
        item->setExpanded(true);
    tools_root->setExpanded(true);
}

void ResourceTree::add_group()
{
    bool ok = false;
    const QString name
        = QInputDialog::getText(this, QStringLiteral("New Group"), QStringLiteral("Group Name:"),
                                QLineEdit::Normal, QString(), &ok);
    if (!ok || name.isEmpty())
        return;
    config->add_group(name.toStdString());
    refresh_tree();
}

void ResourceTree::rename_group(const QString &group_name)
{
    bool ok = false;
    const QString name
        = QInputDialog::getText(this, QStringLiteral("Rename Group"), QStringLiteral("New Name:"),
                                QLineEdit::Normal, group_name, &ok);
    // Cancel, an empty name and an unchanged name all leave the config and the tree as they are.
    if (!ok || name.isEmpty() || name == group_name)
        return;
    config->rename_group(group_name.toStdString(), name.toStdString());
    refresh_tree();
}

void ResourceTree::delete_group(QTreeWidgetItem *group_item)
{
    const Json payload = item_payload(group_item);
    const std::optional<std::string> name = text_member(payload, "name");
    if (payload_type(payload) != "group" || !name)
        return;
    if (!confirm(this, QStringLiteral("Delete Group"),
                 QStringLiteral("Delete group '%1' and all its connections?").arg(q(*name))))
        return;

    // Only what this item lists goes: for "General" these are the records without a group.
    std::vector<std::string> ids;
    // Ids are taken from the item's children and not by matching group names in the config, so
    // what goes is what the user saw listed. A record without a text id is passed over.
    for (int i = 0; i < group_item->childCount(); ++i) {
        const Json child = item_payload(group_item->child(i));
        if (payload_type(child) != "resource")
            continue;
        if (auto id = text_member(child["data"], "id"))
            ids.push_back(*id);
    }
    for (const std::string &id : ids)
        config->delete_resource(id);
    config->delete_group(*name);
    refresh_tree();
}

// Takes the record by value: the new name is set on this copy, and the complete record is handed
// to the config, not just the changed field.
void ResourceTree::rename_resource(Json record)
{
    if (!has_id(record))
        return;
    const QString old_name = record_name(record);
    bool ok = false;
    const QString name
        = QInputDialog::getText(this, QStringLiteral("Rename Connection"),
                                QStringLiteral("New Name:"), QLineEdit::Normal, old_name, &ok);
    if (!ok || name.isEmpty() || name == old_name)
        return;
    record["name"] = name.toStdString();
    config->update_resource(record);
    refresh_tree();
}

void ResourceTree::delete_resource(const Json &record)
{
    const std::optional<std::string> id = text_member(record, "id");
    if (!id)
        return;
    if (!confirm(this, QStringLiteral("Delete Connection"),
                 QStringLiteral("Delete ") + record_name(record) + QLatin1Char('?')))
        return;
    config->delete_resource(*id);
    refresh_tree();
}

// Shared by the "Move to Group" menu and dropEvent(). The move is a delete followed by an add of
// the same record with only "group" changed. In the reverse order the delete could hit the entry
// just added, as both carry one id.
void ResourceTree::move_resource(Json record, const QString &new_group)
{
    const std::optional<std::string> id = text_member(record, "id");
    if (!id)
        return;
    config->delete_resource(*id);
    record["group"] = new_group.toStdString();
    config->add_resource(record);
    refresh_tree();
}

void ResourceTree::dropEvent(QDropEvent *event)
{
    // The view's own drop handling is bypassed, so end its drag state here.
    stopAutoScroll();
    setState(NoState);
    viewport()->update();

    QTreeWidgetItem *source = currentItem();
    QTreeWidgetItem *target = itemAt(event->position().toPoint());
    // Both payloads are copies, which matters because move_resource() rebuilds the tree while this
    // method is still running.
    const Json source_payload = item_payload(source);
    const Json target_payload = item_payload(target);

    // Stays empty unless the drop really changes the group. A connection from "General" dropped on
    // the group "Prod", or on a connection inside it, gives "Prod"; dropped on a tool, a root,
    // empty space or its own group it gives nothing. Both groups must be present as text.
    std::optional<std::string> new_group;
    if (source && target && payload_type(source_payload) == "resource") {
        const std::optional<std::string> source_group
            = text_member(source_payload["data"], "group");
        std::optional<std::string> target_group;
        if (payload_type(target_payload) == "group")
            target_group = text_member(target_payload, "name");
        else if (payload_type(target_payload) == "resource")
            target_group = text_member(target_payload["data"], "group");
        if (source_group && target_group && *source_group != *target_group)
            new_group = target_group;
    }
    if (!new_group) {
        event->ignore();
        return;
    }

    move_resource(source_payload["data"], q(*new_group));
    // The rebuild has already replaced every item; reporting a copy keeps the view from
    // removing the dragged rows itself once the drag ends.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void ResourceTree::_show_context_menu(const QPoint &pos)
{
    QTreeWidgetItem *item = itemAt(pos);
    const Json payload = item_payload(item);
    const std::string type = payload_type(payload);

    QMenu menu(this);
    // Empty space counts as the "Connections" root. The "Tools" root and its entries match no
    // branch, so their menu stays empty and is not shown.
    if (!item || item == conn_root) {
        connect(menu.addAction(QStringLiteral("Add Group")), &QAction::triggered, this,
                &ResourceTree::add_group);
        connect(menu.addAction(QStringLiteral("Import API Requests\u2026")), &QAction::triggered,
                this, &ResourceTree::import_api_requests);
    } else if (type == "group") {
        _fill_group_menu(menu, item);
    } else if (type == "resource") {
        _fill_resource_menu(menu, payload["data"]);
    }
    if (menu.isEmpty())
        return;
    // The position is in viewport coordinates, for itemAt() above as well as for this mapping.
    // exec() blocks until the menu closes, so the menu can live on the stack.
    menu.exec(viewport()->mapToGlobal(pos));
}

void ResourceTree::_fill_group_menu(QMenu &menu, QTreeWidgetItem *group_item)
{
    const QString name = q(text_member(item_payload(group_item), "name").value_or(std::string()));

    QMenu *add = menu.addMenu(QStringLiteral("Add Connection"));
    connect(add->addAction(QStringLiteral("Database")), &QAction::triggered, this,
            [this, name] { emit create_resource_requested(QStringLiteral("database"), name); });
    connect(add->addAction(QStringLiteral("SSH")), &QAction::triggered, this,
            [this, name] { emit create_resource_requested(QStringLiteral("ssh"), name); });
    connect(menu.addAction(QStringLiteral("Rename Group")), &QAction::triggered, this,
            [this, name] { rename_group(name); });
    menu.addSeparator();
    // Takes the item itself where the other actions take the name, because delete_group() works
    // from the item's children.
    connect(menu.addAction(QStringLiteral("Delete Group")), &QAction::triggered, this,
            [this, group_item] { delete_group(group_item); });
}

// Each action captures its own copy of the record, so it does not depend on the tree item or on
// the caller's payload.
void ResourceTree::_fill_resource_menu(QMenu &menu, const Json &record)
{
    connect(menu.addAction(QStringLiteral("Connect")), &QAction::triggered, this,
            [this, record] { emit open_resource_requested(record); });
    connect(menu.addAction(QStringLiteral("Refresh Connection")), &QAction::triggered, this,
            [this, record] { emit open_resource_requested(record); });
    connect(menu.addAction(QStringLiteral("Edit Connection")), &QAction::triggered, this,
            [this, record] { emit edit_resource_requested(record); });
    connect(menu.addAction(QStringLiteral("Rename Connection")), &QAction::triggered, this,
            [this, record] { rename_resource(record); });
    connect(menu.addAction(QStringLiteral("Duplicate")), &QAction::triggered, this,
            [this, record] { duplicate_resource(record); });
    menu.addSeparator();

    QMenu *move = menu.addMenu(QStringLiteral("Move to Group"));
    const std::optional<std::string> current = text_member(record, "group");
    for (const Json &group : config->get_groups()) {
        const std::string name = group.get<std::string>();
        // The group the record is already in is not offered. A record without a text group gets
        // every group, "General" too if the config lists it.
        if (current && *current == name)
            continue;
        connect(move->addAction(menu_entry(q(name))), &QAction::triggered, this,
                [this, record, name] { move_resource(record, q(name)); });
    }
    connect(menu.addAction(QStringLiteral("Delete")), &QAction::triggered, this,
            [this, record] { delete_resource(record); });
}

// Groups and roots trigger no signal here; double-clicking them only has the view's own effect of
// folding or unfolding.
void ResourceTree::_on_double_click(QTreeWidgetItem *item, int)
{
    const Json payload = item_payload(item);
    const std::string type = payload_type(payload);
    if (type == "resource") {
        emit open_resource_requested(payload["data"]);
    } else if (type == "tool") {
        if (auto tool_type = text_member(payload, "tool_type"))
            emit create_resource_requested(q(*tool_type), QString::fromLatin1(DEFAULT_GROUP));
    }
}

} // namespace corvane
