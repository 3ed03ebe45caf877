// Process entry: the start-up order, nothing else.
#include "core/config/config_manager.h"
#include "core/history/history_store.h"
#include "core/large_allocations.h"
#include "ui/app_icon.h"
#include "ui/font_warmup.h"
#include "ui/main_window.h"
#include "ui/ssh/host_key_prompt.h"
#include "ui/ssh/login_question_dialog.h"
#include "ui/theme_manager.h"

#include <QApplication>
#include <QFileInfo>

#include <thread>

int main(int argc, char *argv[])
{
    corvane::map_large_allocations();
    const corvane::FontWarmup fonts;
    // The store loads before the application object exists, so it never needs an event loop.
    corvane::get_config_manager();
    // Only takes hold of the store; the style sheet is applied when the window is built.
    corvane::get_theme_manager();
    // Beside the configuration file, never inside it. Opened while the application object is
    // made, which needs none of it; nothing records before the window exists.
    std::thread history_opening(
        [folder = QFileInfo(corvane::get_config_manager().file_path()).absolutePath(),
         max_mb = corvane::get_config_manager().get("history_max_mb")] {
            corvane::open_history_store(folder, max_mb);
        });

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Corvane"));
    QApplication::setApplicationDisplayName(QStringLiteral("Corvane"));
    QApplication::setOrganizationName(QStringLiteral("Corvane"));
    // Wayland compositors match the window to the installed desktop entry by this name; dialogs
    // take the application icon.
    QApplication::setDesktopFileName(QLatin1String(corvane::APP_ID));
    QApplication::setWindowIcon(corvane::app_icon());

    // Without it every SSH host not yet in known_hosts is refused (terminal and tunnel alike).
    corvane::HostKeyPrompt::install();
    // Without it a server's keyboard-interactive questions (one-time codes) go unanswered.
    corvane::LoginQuestionDialog::install();

    history_opening.join();
    corvane::MainWindow window;
    // Before show: the saved geometry is the one the window opens with.
    window.restore_workspace();
    window.show();
    const int code = QApplication::exec();
    // What is still queued is written before the process ends.
    corvane::set_history_store(nullptr);
    return code;
}
