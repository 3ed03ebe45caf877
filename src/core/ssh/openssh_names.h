// What OpenSSH's client files share: its host pattern matching and the home folder it expands
// "~" to. Pure (apart from reading the password database); any thread.
#pragma once

#include <QString>
#include <QStringView>

namespace corvane {

// OpenSSH's match_pattern: '*' and '?' wildcards, whole-string, case-sensitive match.
bool ssh_pattern_matches(QStringView text, QStringView pattern);

// The home folder of the user's account from the password database (OpenSSH ignores $HOME);
// $HOME only where the database has none.
QString account_home_folder();

// "~" and "~/..." at the start of a configured path, in `home`.
QString expand_home(const QString &path, const QString &home = account_home_folder());

} // namespace corvane
