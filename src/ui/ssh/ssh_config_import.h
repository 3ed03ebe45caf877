// "Import from ~/.ssh/config...": the configuration's named hosts become saved SSH
// connections in a group the user picks. It only adds: a host already saved (by any record of
// type "ssh" whose host is that name) is skipped, so reading the file again adds only new
// names and never changes a record the user edited. UI thread.
#pragma once

#include "core/json.h"

#include <QStringList>

class QWidget;

namespace corvane {

class SshConfig;

// The records an import adds to `group`: one per named host of `config` that no record of
// `resources` already holds, with the fields the SSH dialog writes (all empty but the host),
// so that the configuration keeps supplying the rest when connecting.
std::vector<Json> ssh_config_records(const SshConfig &config, const Json &resources,
                                     const std::string &group);

// Asks for the group, adds the records to the store and says what happened. Returns how many
// were added.
int import_ssh_config(QWidget *parent);

} // namespace corvane
