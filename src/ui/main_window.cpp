#include "ui/main_window.h"

#include "core/config/config_manager.h"

#include <QMessageBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>

namespace corvane {

MainWindow::MainWindow()
{
    setWindowTitle(QStringLiteral("Corvane"));
    resize(1400, 900);

    tabs = new QTabWidget(this);
    tabs->setTabsClosable(true);
    tabs->setMovable(true);
    connect(tabs, &QTabWidget::tabCloseRequested, this, &MainWindow::close_tab);
    setCentralWidget(tabs);

    _setup_status_bar();
    _show_config_notices();
}

void MainWindow::close_tab(int index)
{
    tabs->removeTab(index);
}

void MainWindow::_setup_status_bar()
{
    status_bar = statusBar();
    status_bar->showMessage(QStringLiteral("Ready"));
}

void MainWindow::_show_config_notices()
{
    // The store may have queued notices before any window existed; show them once the window
    // is up, and later ones as they happen.
    get_config_manager().set_notice_handler([this](const QString &title, const QString &text) {
        QTimer::singleShot(0, this,
                           [this, title, text] { QMessageBox::warning(this, title, text); });
    });
}

} // namespace corvane
