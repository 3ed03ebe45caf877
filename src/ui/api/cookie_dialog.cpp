/*
 * Lists one jar's cookies in a read-only table and deletes from that jar. The table is only a
 * view: refresh() rebuilds it from the jar, once at construction and again after each deletion. A
 * single deletion identifies its cookie by the text of the first three cells, so the order of the
 * labels, the order refresh() fills and the one delete_selected() reads must stay the same.
 */
#include "ui/api/cookie_dialog.h"

#include "core/http/cookie_jar.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace corvane {

CookieDialog::CookieDialog(const QString &jar, QWidget *parent)
    : QDialog(parent)
    , jar_(jar)
{
    setWindowTitle(QStringLiteral("Cookies"));
    resize(680, 360);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(
        new QLabel(jar.isEmpty() ? QStringLiteral("Cookies of requests without an environment")
                                 : QStringLiteral("Cookies of the environment \"%1\"").arg(jar)));
    table = new QTableWidget(0, 6);
    table->setHorizontalHeaderLabels({QStringLiteral("Domain"), QStringLiteral("Path"),
                                      QStringLiteral("Name"), QStringLiteral("Value"),
                                      QStringLiteral("Expires"), QStringLiteral("Secure")});
    // delete_selected() looks a cookie up by its cell text, so an edited cell would no longer name
    // the stored one.
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    layout->addWidget(table);
    auto *row = new QHBoxLayout;
    auto *del = new QPushButton(QStringLiteral("Delete"));
    auto *del_all = new QPushButton(QStringLiteral("Delete All"));
    row->addWidget(del);
    row->addWidget(del_all);
    row->addStretch();
    auto *close = new QDialogButtonBox(QDialogButtonBox::Close);
    row->addWidget(close);
    layout->addLayout(row);
    connect(del, &QPushButton::clicked, this, &CookieDialog::delete_selected);
    connect(del_all, &QPushButton::clicked, this, &CookieDialog::delete_all);
    // A Close button has the reject role, so the box emits rejected and not accepted.
    connect(close, &QDialogButtonBox::rejected, this, &QDialog::reject);
    refresh();
}

void CookieDialog::refresh()
{
    table->setRowCount(0);
    for (const Cookie &c : jar_cookies(jar_)) {
        const int r = table->rowCount();
        table->insertRow(r);
        // An expiry of 0 shows as "session"; other values are seconds since the epoch, shown in
        // local time.
        const QString expires
            = c.expires == 0 ? QStringLiteral("session")
                             : QDateTime::fromSecsSinceEpoch(c.expires).toString(Qt::ISODate);
        const QStringList cells{c.domain, c.path,
                                c.name,   c.value,
                                expires,  c.secure ? QStringLiteral("yes") : QStringLiteral("no")};
        for (int col = 0; col < cells.size(); ++col)
            table->setItem(r, col, new QTableWidgetItem(cells[col]));
    }
}

void CookieDialog::delete_selected()
{
    const int r = table->currentRow();
    // There is no current row, as with an empty jar, so nothing to delete.
    if (r < 0)
        return;
    // Only domain, path and name are filled in; the other fields keep their defaults.
    Cookie c;
    c.domain = table->item(r, 0)->text();
    c.path = table->item(r, 1)->text();
    c.name = table->item(r, 2)->text();
    remove_cookie(jar_, c);
    refresh();
}

void CookieDialog::delete_all()
{
    clear_jar(jar_);
    refresh();
}

} // namespace corvane
