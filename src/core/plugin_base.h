// The contract through which the shell reaches every tool, and the tool type keys. UI thread.
// Core stays free of widgets, so views and dialogs appear here only as incomplete types and
// cross the contract as plain pointers to new, parentless-or-parented widgets that the caller
// owns from then on (the usual Qt factory hand-over; a smart pointer would need the complete
// type wherever the contract is compiled). The shell wraps them at once.
#pragma once

#include "core/json.h"

#include <QString>

#include <string>
#include <vector>

class QWidget;

namespace corvane {

class ConnectionDialog; // ui/connection_dialog.h: a modal QDialog with get_params()

// One tool. The shell makes a fresh instance for every create, open or edit and drops it at
// the end of that action, so a plug-in must keep nothing it expects to find again.
class Plugin
{
public:
    virtual ~Plugin();

    virtual QString name() const = 0;     // display name; title of a default-view tab
    virtual QString category() const = 0; // a category word; the shell does not use it

    // Load hook with a tool-defined context; the shell never calls it.
    virtual void initialize(const Json &context) = 0;

    // A new default view without a parent, configured for no connection; the caller owns it.
    // Null means "nothing to show".
    virtual QWidget *get_ui_widget() = 0;

    // A new modal connection dialog parented to `parent`, pre-filled from `params` unless they
    // are null; the caller owns it. Null means the tool has no saved connections.
    virtual ConnectionDialog *get_connection_dialog(QWidget *parent = nullptr,
                                                    const Json &params = nullptr);

    // A new view without a parent, configured with a record's connection parameters; the
    // caller owns it.
    virtual QWidget *create_view(const Json &params);

    // Unload hook; the shell never calls it (no tool is told that the application closes).
    virtual void shutdown();
};

// "api", "ssh", "database", in that order.
const std::vector<std::string> &tool_type_keys();

} // namespace corvane
