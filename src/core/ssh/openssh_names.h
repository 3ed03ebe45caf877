// What OpenSSH's client files share: its host pattern matching and the home folder it expands
// "~" to. Pure (apart from reading the password database); any thread.
#pragma once

#include <QString>
#include <QStringView>

#include <mutex>

namespace corvane {

// OpenSSH's match_pattern: '*' and '?' wildcards, whole-string, case-sensitive match.
bool ssh_pattern_matches(QStringView text, QStringView pattern);

// The home folder of the user's account from the password database (OpenSSH ignores $HOME);
// $HOME only where the database has none.
QString account_home_folder();

// "~" and "~/..." at the start of a configured path, in `home`.
QString expand_home(const QString &path, const QString &home = account_home_folder());

// A file of the user's ~/.ssh as OpenSSH finds it, or the path a process set in its place (a
// test's own file). Any thread.
class SshUserFile
{
public:
    explicit SshUserFile(QString name)
        : name_(std::move(name))
    {}

    QString path() const;
    // Empty restores the user's own file.
    void set_path(const QString &path);

private:
    const QString name_;
    mutable std::mutex mutex_;
    QString replaced_;
};

} // namespace corvane
