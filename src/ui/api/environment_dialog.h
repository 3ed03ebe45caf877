// Edits the API tester's environments: their names and variables, each variable optionally
// secret (its value then only in the secret store). UI thread; modal.
#pragma once

#include "core/http/environments.h"

#include <QDialog>

class QComboBox;
class QTableWidget;

namespace corvane {

class EnvironmentDialog : public QDialog
{
    Q_OBJECT

public:
    explicit EnvironmentDialog(std::vector<Environment> environments, QWidget *parent = nullptr);

    // What the user left, after acceptance.
    std::vector<Environment> environments() const;

    QComboBox *env_combo = nullptr;
    QTableWidget *table = nullptr; // Name, Value, Secret (check box)

    // Adds an environment and shows it; for the "Add" button and tests.
    void add_environment(const QString &name);
    void add_variable(const QString &name = QString(), const QString &value = QString(),
                      bool secret = false);

private:
    void _store_table();
    void _show(int index);

    std::vector<Environment> envs_;
    int shown_ = -1;
};

} // namespace corvane
