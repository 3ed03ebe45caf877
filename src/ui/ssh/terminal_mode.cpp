#include "ui/ssh/terminal_mode.h"

#include "core/config/config_manager.h"

namespace corvane {

namespace {

bool screen_mode = false;
ConfigManager *attached_store = nullptr;

} // namespace

bool TerminalMode::screen()
{
    return screen_mode;
}

void TerminalMode::set_screen(bool on)
{
    screen_mode = on;
    if (!attached_store)
        return;
    const bool stored = attached_store->get(CONFIG_KEY) == Json(SCREEN);
    if (stored == on)
        return;
    if (on)
        attached_store->set(CONFIG_KEY, SCREEN);
    else
        attached_store->remove(CONFIG_KEY);
}

void TerminalMode::attach(ConfigManager *store)
{
    attached_store = store;
    // Anything but "screen" is the transcript, the default; the file is left as it is.
    screen_mode = store && store->get(CONFIG_KEY) == Json(SCREEN);
}

void TerminalMode::detach()
{
    attached_store = nullptr;
}

} // namespace corvane
