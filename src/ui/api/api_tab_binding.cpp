/*
 * Ties an API tester view's signals to its tab title and the resource tree, and finds an open tab
 * by record id; views of other types fail the cast and are passed over.
 */
#include "ui/api/api_tab_binding.h"

#include "ui/api/api_tester.h"
#include "ui/resource_tree.h"

#include <QPointer>
#include <QTabWidget>

namespace corvane {

void bind_api_tab(QTabWidget *tabs, ResourceTree *tree, QWidget *view, const Json &record)
{
    auto *api = qobject_cast<ApiTesterWidget *>(view);
    if (!api)
        return;
    if (record.is_object())
        api->set_record(record);
    // The connection ends with the view, but the tab widget may be destroyed first, so the lambda
    // holds a pointer that then turns null.
    QPointer<QTabWidget> tab_widget(tabs);
    QObject::connect(
        api, &ApiTesterWidget::title_changed, api, [tab_widget, api](const QString &title) {
            if (!tab_widget)
                return;
            // Looked up at each change because tabs can move.
            const int index = tab_widget->indexOf(api);
            if (index >= 0)
                // The tab bar reads "&" as a mnemonic; doubled, the title shows as typed.
                tab_widget->setTabText(
                    index, QString(title).replace(QLatin1Char('&'), QLatin1String("&&")));
        });
    QPointer<ResourceTree> resource_tree(tree);
    QObject::connect(api, &ApiTesterWidget::record_saved, api, [resource_tree] {
        if (resource_tree)
            resource_tree->refresh_tree();
    });
}

int find_api_tab(const QTabWidget *tabs, const Json &record)
{
    if (!record.is_object() || !record.contains("id"))
        return -1;
    for (int i = 0; i < tabs->count(); ++i) {
        const auto *api = qobject_cast<const ApiTesterWidget *>(tabs->widget(i));
        // An unsaved request's tab has a null record, so it is skipped before its id is read.
        if (api && api->record().is_object() && api->record().value("id", Json()) == record["id"])
            return i;
    }
    return -1;
}

} // namespace corvane
