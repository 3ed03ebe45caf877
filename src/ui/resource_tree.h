// The tree of groups, saved connections and tool entries in the "Resource Explorer" dock.
// It keeps no state of its own: every change goes to the configuration store and is followed
// by a full rebuild. UI thread.
#pragma once

#include "core/json.h"

#include <QTreeWidget>

namespace corvane {

class ConfigManager;

class ResourceTree : public QTreeWidget
{
    Q_OBJECT

public:
    explicit ResourceTree(QWidget *parent = nullptr);

    // The payload stored on column 0 under Qt::UserRole: {"type": "group" | "resource" |
    // "tool", ...}; null for the two roots.
    static Json item_payload(const QTreeWidgetItem *item);

    void refresh_tree();
    void add_group();
    void rename_group(const QString &group_name);
    void delete_group(QTreeWidgetItem *group_item);
    void rename_resource(Json record);
    // A copy of the record (secrets included) with a new id, last in the same group.
    void duplicate_resource(const Json &record);
    // Asks for a Postman collection or a .http / .rest file and adds its requests.
    void import_api_requests();
    void delete_resource(const Json &record);
    void move_resource(Json record, const QString &new_group);

    ConfigManager *config;
    QTreeWidgetItem *conn_root = nullptr;
    QTreeWidgetItem *tools_root = nullptr;

signals:
    void create_resource_requested(const QString &tool_type, const QString &group_name);
    void open_resource_requested(const corvane::Json &record);
    void edit_resource_requested(const corvane::Json &record);

protected:
    void dropEvent(QDropEvent *event) override;

private:
    void _show_context_menu(const QPoint &pos);
    void _on_double_click(QTreeWidgetItem *item, int column);

    void _fill_group_menu(QMenu &menu, QTreeWidgetItem *group_item);
    void _fill_resource_menu(QMenu &menu, const Json &record);
};

} // namespace corvane
