/*
 * Edits a working copy of the environments, envs_, through one table that shows a single
 * environment at a time. shown_ is the index of the environment whose rows are in the table, or -1
 * for none. Choosing another in the combo box runs _show(), which first writes the table back
 * through _store_table() and then loads the new rows. Edits therefore reach envs_ on such a
 * switch, on adding an environment or on OK. The combo box and envs_ must keep the same order,
 * since an index in one is used in the other.
 */
#include "ui/api/environment_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace corvane {

EnvironmentDialog::EnvironmentDialog(std::vector<Environment> environments, QWidget *parent)
    : QDialog(parent)
    , envs_(std::move(environments))
{
    setWindowTitle(QStringLiteral("Environments"));
    resize(560, 380);
    auto *layout = new QVBoxLayout(this);

    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Environment")));
    env_combo = new QComboBox;
    top->addWidget(env_combo, 1);
    auto *add_env = new QPushButton(QStringLiteral("Add\u2026"));
    auto *remove_env = new QPushButton(QStringLiteral("Remove"));
    top->addWidget(add_env);
    top->addWidget(remove_env);
    layout->addLayout(top);

    table = new QTableWidget(0, 3);
    table->setHorizontalHeaderLabels(
        {QStringLiteral("Name"), QStringLiteral("Value"), QStringLiteral("Secret")});
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    layout->addWidget(table);

    auto *rows = new QHBoxLayout;
    auto *add_var = new QPushButton(QStringLiteral("Add Variable"));
    auto *remove_var = new QPushButton(QStringLiteral("Remove Variable"));
    rows->addWidget(add_var);
    rows->addWidget(remove_var);
    rows->addStretch();
    layout->addLayout(rows);
    layout->addWidget(new QLabel(QStringLiteral(
        "Use a variable as {{name}}. Values of secret variables are kept in the system's secret "
        "store, never in the configuration file.")));

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        _store_table();
        accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Filled before currentIndexChanged is connected, so the automatic selection of the first item
    // does not run _show(); the call at the end of the constructor does, with -1 for an empty
    // list.
    for (const Environment &env : envs_)
        env_combo->addItem(env.name);
    connect(env_combo, &QComboBox::currentIndexChanged, this, &EnvironmentDialog::_show);
    connect(add_env, &QPushButton::clicked, this, [this] {
        bool ok = false;
        const QString name
            = QInputDialog::getText(this, QStringLiteral("New Environment"),
                                    QStringLiteral("Name:"), QLineEdit::Normal, QString(), &ok);
        if (ok && !name.trimmed().isEmpty())
            add_environment(name.trimmed());
    });
    connect(remove_env, &QPushButton::clicked, this, [this] {
        const int index = env_combo->currentIndex();
        if (index < 0)
            return;
        shown_ = -1; // its rows go with it
        // Erased before the combo box item, because removeItem() can change the current index and
        // so run _show(), which looks up envs_ by the new index. With shown_ at -1 that call
        // stores nothing; otherwise the removed rows could overwrite the environment that moved
        // into this place.
        envs_.erase(envs_.begin() + index);
        env_combo->removeItem(index);
    });
    connect(add_var, &QPushButton::clicked, this, [this] { add_variable(); });
    connect(remove_var, &QPushButton::clicked, this, [this] {
        if (table->currentRow() >= 0)
            table->removeRow(table->currentRow());
    });
    _show(env_combo->currentIndex());
}

void EnvironmentDialog::add_environment(const QString &name)
{
    _store_table();
    // envs_ grows first: on an empty combo box addItem() selects the new entry at once, and
    // _show(0) has to find it.
    envs_.push_back(Environment{{}, name, {}});
    env_combo->addItem(name);
    env_combo->setCurrentIndex(env_combo->count() - 1);
}

void EnvironmentDialog::add_variable(const QString &name, const QString &value, bool secret)
{
    // With no environment shown, a row would have nowhere to be stored.
    if (shown_ < 0)
        return;
    const int row = table->rowCount();
    table->insertRow(row);
    table->setItem(row, 0, new QTableWidgetItem(name));
    table->setItem(row, 1, new QTableWidgetItem(value));
    auto *check = new QTableWidgetItem;
    check->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    check->setCheckState(secret ? Qt::Checked : Qt::Unchecked);
    table->setItem(row, 2, check);
}

void EnvironmentDialog::_store_table()
{
    if (shown_ < 0 || shown_ >= int(envs_.size()))
        return;
    std::vector<EnvVariable> vars;
    for (int row = 0; row < table->rowCount(); ++row) {
        const auto text = [&](int col) {
            const QTableWidgetItem *item = table->item(row, col);
            return item ? item->text() : QString();
        };
        // Names are trimmed, values kept as typed: " host " with "a b " is stored as "host" with
        // "a b ". A row with a blank name is dropped.
        const QString name = text(0).trimmed();
        if (name.isEmpty())
            continue;
        const QTableWidgetItem *check = table->item(row, 2);
        vars.push_back({name, text(1), check && check->checkState() == Qt::Checked});
    }
    envs_[std::size_t(shown_)].variables = std::move(vars);
}

void EnvironmentDialog::_show(int index)
{
    _store_table();
    // Set after the store, which needs the old index, and before the rows are added, as
    // add_variable() does nothing while shown_ is negative.
    shown_ = index;
    table->setRowCount(0);
    if (index < 0 || index >= int(envs_.size()))
        return;
    for (const EnvVariable &v : envs_[std::size_t(index)].variables)
        add_variable(v.name, v.value, v.secret);
}

// Returns the working copy even after a cancel, with whatever earlier switches stored, so the
// caller must check the dialog's result first.
std::vector<Environment> EnvironmentDialog::environments() const
{
    return envs_;
}

} // namespace corvane
