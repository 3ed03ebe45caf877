/*
 * Wildcard matching for host names, and the lookup of files below the account's home folder.
 * SshUserFile builds on account_home_folder unless a replacement path is set.
 */
#include "core/ssh/openssh_names.h"

#include <QDir>
#include <QFile>

#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace corvane {

bool ssh_pattern_matches(QStringView text, QStringView pattern)
{
    qsizetype t = 0, p = 0, star = -1, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == text[t])) {
            ++t;
            ++p;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            // Remembers the star and where its match began. On a later mismatch the star swallows
            // one more character and matching resumes after it: "a*c" against "abbc" retries at
            // the second b, then at c, and succeeds.
            star = p++;
            mark = t;
        } else if (star >= 0) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

QString account_home_folder()
{
    // The strings in entry point into this buffer, so pw_dir is decoded before it goes away. A
    // zero result with found still null means the account has no entry.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found
        && found->pw_dir != nullptr && *found->pw_dir != '\0')
        return QFile::decodeName(found->pw_dir);
    return QDir::homePath();
}

QString expand_home(const QString &path, const QString &home)
{
    if (path == u"~")
        return home;
    // Dropping only the tilde keeps the slash: "~/.ssh/id" in "/home/a" gives "/home/a/.ssh/id".
    // Forms such as "~bob/x" come back unchanged.
    if (path.startsWith(u"~/"))
        return home + path.mid(1);
    return path;
}

QString SshUserFile::path() const
{
    {
        // The lock covers only replaced_, the one field that changes, and is released before the
        // password database is read.
        std::lock_guard lock(mutex_);
        if (!replaced_.isEmpty())
            return replaced_;
    }
    // OpenSSH takes the home folder from the account, so a changed HOME does not move it.
    return account_home_folder() + QStringLiteral("/.ssh/") + name_;
}

void SshUserFile::set_path(const QString &path)
{
    std::lock_guard lock(mutex_);
    replaced_ = path;
}

} // namespace corvane
