// Shows the cookies of one jar (an environment's) and deletes them. UI thread; modal.
#pragma once

#include <QDialog>

class QTableWidget;

namespace corvane {

class CookieDialog : public QDialog
{
    Q_OBJECT

public:
    CookieDialog(const QString &jar, QWidget *parent = nullptr);

    QTableWidget *table = nullptr; // Domain, Path, Name, Value, Expires, Secure

    void refresh();
    void delete_selected();
    void delete_all();

private:
    QString jar_;
};

} // namespace corvane
