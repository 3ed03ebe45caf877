// Reads the system's font configuration on a thread of its own while the process starts.
// fontconfig parses its XML configuration and loads its caches the first time anything asks for
// a font, which in a Qt program is the first text measured: several milliseconds spent on the UI
// thread in the middle of building the window. Begun first thing in main(), the same work runs
// beside the configuration store, the history and the application object; Qt then finds it done.
#pragma once

#include <thread>

namespace corvane {

class FontWarmup
{
public:
    FontWarmup();
    // Waits for the thread (long since done by the time main() returns).
    ~FontWarmup();
    FontWarmup(const FontWarmup &) = delete;
    FontWarmup &operator=(const FontWarmup &) = delete;

private:
    std::thread thread_;
};

} // namespace corvane
