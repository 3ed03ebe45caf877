// The SSH view's file panel: one remote directory as a flat list with "..", folder navigation
// and a context menu that asks the view for file actions. UI thread; never talks to the server.
#pragma once

#include "core/json.h"

#include <QColor>
#include <QString>
#include <QTreeWidget>
#include <QVariant>

#include <functional>

class QDrag;
class QMenu;

namespace corvane {

class RemoteFileExplorer : public QTreeWidget
{
    Q_OBJECT

public:
    explicit RemoteFileExplorer(QWidget *parent = nullptr);

    // "." until the first listing arrives, then the listing's absolute "cwd".
    QString current_path = QStringLiteral(".");

    // Replaces the list with a listing whose first record may carry "cwd".
    void update_file_list(const corvane::Json &listing);

    // The remote path of `name` inside `directory`.
    static QString child_path(const QString &directory, const QString &name);
    // Where ".." leads from `directory` ("/" separators only).
    static QString parent_path(const QString &directory);
    // The name a remote entry may have as a local file: never a folder climb or a path
    // (empty when there is none).
    static QString local_name_for(const QString &remote_name);
    // "{n} B" up to 1024 bytes, then KB with one decimal; empty without a reported size.
    static QString size_text(const Json &size);

    // The colours of the Name column: the folder and file colours where they are readable on
    // the list's background (the dark themes), else darker (or lighter) shades of the same
    // hues that reach a contrast of at least 4.5:1 (the light theme).
    static QColor readable_color(const QColor &wanted, const QColor &background);
    QColor entry_color(bool folder) const;
    QColor background_color() const;

    // The column texts: the modification time as local date and minute, empty when unknown.
    static QString time_text(const Json &mtime);
    enum Column { NAME_COLUMN = 0, SIZE_COLUMN, MODIFIED_COLUMN };

    // The records of the selected entries ("..": never), in the order shown.
    Json selected_records() const;

    // The menu for a right-click at `pos` (viewport coordinates), parented to this widget;
    // its entries raise action_request. Built apart from showing it, so the layout per item
    // kind can be checked without a popup.
    QMenu *_build_context_menu(const QPoint &pos);

    // Dragging entries out: the view fetches them into a local staging folder first (the
    // platforms' drag and drop offers files that exist), then the drag offers those files as
    // text/uri-list, marked as coming from this panel.
    QMimeData *drag_mime(const QStringList &local_paths) const;
    // Whether `mime` is a drag that started in this panel (dropping it back does nothing).
    bool is_own_drag(const QMimeData *mime) const;
    // Runs a drag to its end and returns what the drop target did with it; replaceable so
    // that tests can play the drop target.
    static std::function<Qt::DropAction(QDrag &drag)> run_drag;
    static void use_qt_drag();

signals:
    // "navigate", "upload", "upload_folder" and "new_folder" carry a path (QString);
    // "rename" and "delete" the entry's record (Json); "download" one record, or an array of
    // records when several entries are selected; "upload_paths" an object with the target
    // "dir" and the local "paths" dropped on the panel; "drag_out" the array of the records
    // being dragged out, raised while the mouse button is still down.
    void action_request(const QString &action, const QVariant &payload);

protected:
    // F5 shows the folder again as the server has it now.
    void keyPressEvent(QKeyEvent *event) override;
    // Local files and folders dropped from a file manager upload into the folder shown, or
    // into the folder they are dropped on.
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    // Asks the view to carry the selection out (see drag_mime).
    void startDrag(Qt::DropActions supported) override;

private:
    void _setup_ui();
    void _on_item_double_clicked(QTreeWidgetItem *item);
    void _show_context_menu(const QPoint &pos);
};

} // namespace corvane
