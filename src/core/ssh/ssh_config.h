// Reads the user's OpenSSH client configuration (~/.ssh/config) the way OpenSSH resolves it for
// one host, for the options a saved connection can use. Read only: nothing here ever writes
// the file. Pure apart from loading the file; any thread.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace corvane {

// The options the configuration gives one host; each unset where no matching line sets it.
struct SshHostOptions
{
    std::optional<QString> host_name; // %h expanded to the host asked for
    std::optional<int> port;
    std::optional<QString> user;
    QStringList identity_files;        // every matching IdentityFile, in order, as written (~ kept)
    std::optional<QString> proxy_jump; // absent for "none"
    QStringList user_known_hosts_files; // as written
    std::optional<bool> identities_only;
    std::optional<int> server_alive_interval;
    std::optional<bool> forward_agent;

    bool empty() const;
};

class SshConfig
{
public:
    // A configuration that says nothing.
    SshConfig() = default;

    // Never fails: a line it cannot use is listed in problems() and otherwise ignored.
    static SshConfig parse(const QString &text);
    // A missing file is an empty configuration; an unreadable one is one too, with the reason
    // in problems().
    static SshConfig load(const QString &path = default_path());

    // ~/.ssh/config in the home folder of the user's account (as OpenSSH finds it: the password
    // database, not $HOME), unless set_default_path replaced it for the whole process.
    static QString default_path();
    static void set_default_path(const QString &path);

    // What OpenSSH would use for `host` (the name typed, before any HostName): for each option
    // the first matching value wins, IdentityFile lines add up.
    SshHostOptions resolve(const QString &host) const;

    // The names of Host lines that name hosts only (no wildcard, no negation), in file order,
    // each once: what an import can offer as saved connections.
    QStringList concrete_hosts() const;

    // What was not read, with line numbers ("line 7: Match blocks are not read").
    const QStringList &problems() const { return problems_; }

private:
    struct Line
    {
        QString keyword; // lower case
        QStringList arguments;
    };
    struct Block
    {
        QStringList patterns; // empty: the lines before the first Host apply to every host
        bool usable = true;   // false for a Match block, which is skipped
        std::vector<Line> lines;
    };
    std::vector<Block> blocks_;
    QStringList problems_;
};

// Where a connection goes, with what it logs in.
struct SshTarget
{
    QString host;
    int port = 22;
    QString user;
    QString key_file;
    QString known_hosts_file; // empty for the user's own
    QString proxy_jump;       // jump hosts as ProxyJump writes them; empty for none
};

// `typed` once the configuration has filled what the user left empty: the fields the user
// filled win. A port of 22 counts as not filled (records never store 22). A key file comes
// from the configuration only when neither a key file nor a password was given: the first
// IdentityFile that exists. The first UserKnownHostsFile replaces the user's own file. ProxyJump
// applies when the record names no jump host.
SshTarget apply_ssh_config(const SshHostOptions &options, SshTarget typed, bool has_password);

// What the configuration supplies, for the dialog: "HostName web1.lan, Port 2200, ..." with
// the options a connection does not use marked so; empty when it supplies nothing.
QString describe_ssh_config(const SshHostOptions &options);

} // namespace corvane
