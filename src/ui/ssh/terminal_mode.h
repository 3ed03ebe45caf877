// The app-wide choice between the transcript and the full-screen terminal, which every SSH tab
// opened from then on starts in. Kept in the configuration as the top-level member
// "terminal_mode" with the value "screen", absent when off, once the main window attached its
// store; without one (a lone view) it lives in memory only. UI thread.
#pragma once

namespace corvane {

class ConfigManager;

class TerminalMode
{
public:
    static constexpr const char *CONFIG_KEY = "terminal_mode";
    static constexpr const char *SCREEN = "screen";

    static bool screen();
    // Remembers the choice and writes it to the attached store.
    static void set_screen(bool on);

    // Reads the choice from the store and writes each later change there. Detach before the
    // store goes away.
    static void attach(ConfigManager *store);
    static void detach();
};

} // namespace corvane
