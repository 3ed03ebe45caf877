// The one top-level window: tab area for tool views, resource dock, menus, status bar.
// UI thread.
#pragma once

#include <QMainWindow>

class QTabWidget;
class QStatusBar;

namespace corvane {

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    MainWindow();

    QTabWidget *tabs = nullptr;
    QStatusBar *status_bar = nullptr;

public slots:
    void close_tab(int index);

private:
    void _setup_status_bar();
    void _show_config_notices();
};

} // namespace corvane
