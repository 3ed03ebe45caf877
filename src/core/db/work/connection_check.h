// "Test Connection" of the database dialog: one connection made with the record as it is
// filled in (through its SSH tunnel when it asks for one), by the same code the explorer
// connects with, asked for the server's version and closed again. Runs on any thread but the
// UI thread (the tunnel's host-key question is then asked on the UI thread); stores nothing.
#pragma once

#include "core/db/connect_fault.h"
#include "core/json.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

namespace corvane {

struct ConnectionCheck
{
    bool ok = false;
    std::string version;                  // ok: what the server reports of itself
    std::chrono::milliseconds elapsed{0}; // from the start to the version read (or the failure)
    // Failed: the fault read from the library's numbers and states, its advice, and the
    // library's own text.
    std::optional<ConnectFault> fault;
    std::string advice;
    std::string text;
};

// Connects, reads the version and closes everything it opened before returning. When
// *cancelled turns true the attempt ends as soon as its client lets it (PostgreSQL at once) and
// the result says ConnectFault::Cancelled.
ConnectionCheck check_connection(const Json &params, const std::atomic<bool> &cancelled);

} // namespace corvane
