// libssh set-up shared by the SSH terminal's worker and the database explorer's tunnel: the
// one-time library initialisation and reading a private key file. Callable on any thread.
#pragma once

#include "core/ssh/ssh_handles.h"

#include <QString>

namespace corvane {

// ssh_init() exactly once per process, before the first session is made.
void ensure_ssh_library();

// Reads the private key at `path` (used as given, untrimmed). We never ask for a passphrase:
// a protected key fails with a text saying so. Throws corvane::Error (no step) on any failure.
SshKey load_private_key(const QString &path);

} // namespace corvane
