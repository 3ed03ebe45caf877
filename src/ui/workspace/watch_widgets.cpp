#include "ui/workspace/watch_widgets.h"

#include "ui/common_widgets/key_value_table.h"

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTextDocument>
#include <QTimer>

namespace corvane {

void watch_text_document(QPlainTextEdit *editor, QObject *context,
                         const std::function<void()> &changed)
{
    QObject::connect(editor, &QPlainTextEdit::textChanged, context, changed);
}

namespace {

const char *WATCHED = "corvane_workspace_watched";

void watch_check_boxes(KeyValueTable *table, QObject *context, const std::function<void()> &changed)
{
    for (QCheckBox *check : table->table->findChildren<QCheckBox *>()) {
        if (check->property(WATCHED).toBool())
            continue;
        check->setProperty(WATCHED, true);
        QObject::connect(check, &QCheckBox::toggled, context, changed);
    }
}

} // namespace

void watch_key_value_table(KeyValueTable *table, QObject *context,
                           const std::function<void()> &changed)
{
    QAbstractItemModel *model = table->table->model();
    QObject::connect(model, &QAbstractItemModel::dataChanged, context, changed);
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, context, changed);
    // The row's check box is put in after the row exists.
    QObject::connect(model, &QAbstractItemModel::rowsInserted, context, [=] {
        changed();
        QTimer::singleShot(0, context, [=] { watch_check_boxes(table, context, changed); });
    });
    watch_check_boxes(table, context, changed);
}

} // namespace corvane
