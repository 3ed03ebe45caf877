// The UI side of the host-key question: a Yes/No message box (No by default) over the active
// window. Runs on the UI thread; the check hands it over from other threads and waits.
#pragma once

#include "core/ssh/host_key_check.h"

#include <QString>

namespace corvane {

class HostKeyPrompt
{
public:
    // Makes this box the process-wide answer to verify_host_key's question. Call once on the
    // UI thread after the application object exists.
    static void install();

    // Shows the box and returns true for Yes.
    static bool ask(const HostKeyDetails &details);

    static QString question_text(const HostKeyDetails &details);
};

} // namespace corvane
