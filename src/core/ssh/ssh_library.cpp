/*
 * Starts libssh once per process and loads a private key file into an owning handle. The loader
 * tests the path with Qt before libssh sees it, so a missing file, a directory and an unreadable
 * file each get their own error text, and a passphrase is told apart from other import failures
 * afterwards.
 */
#include "core/ssh/ssh_library.h"

#include "core/error.h"

#include <QFile>
#include <QFileInfo>

#include <mutex>

namespace corvane {

namespace {

std::once_flag ssh_init_flag;

// Called by libssh when a key file needs a passphrase: we never supply one, we only note it.
int refuse_passphrase(const char *, char *, size_t, int, int, void *userdata)
{
    *static_cast<bool *>(userdata) = true;
    // A negative result makes the import fail; the flag set above tells the loader why.
    return -1;
}

} // namespace

void ensure_ssh_library()
{
    // Concurrent first callers wait here until the one running ssh_init() has finished.
    std::call_once(ssh_init_flag, [] { ssh_init(); });
}

SshKey load_private_key(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        throw Error(QStringLiteral("Private key file not found: %1").arg(path).toStdString());
    if (info.isDir())
        throw Error(QStringLiteral("Private key file is a directory: %1").arg(path).toStdString());
    {
        QFile probe(path);
        if (!probe.open(QIODevice::ReadOnly))
            throw Error(QStringLiteral("Cannot read private key file %1: %2")
                            .arg(path, probe.errorString())
                            .toStdString());
    }

    bool needs_passphrase = false;
    ssh_key raw = nullptr;
    const int imported = ssh_pki_import_privkey_file(QFile::encodeName(path).constData(), nullptr,
                                                     refuse_passphrase, &needs_passphrase, &raw);
    // Owned before the result is looked at, so the throws below cannot leak a handle.
    SshKey key(raw);
    if (imported != SSH_OK) {
        if (needs_passphrase)
            throw Error(QStringLiteral("The private key %1 is protected by a passphrase; only "
                                       "keys without a passphrase can be used")
                            .arg(path)
                            .toStdString());
        throw Error(QStringLiteral("Cannot load private key %1: not a supported private key")
                        .arg(path)
                        .toStdString());
    }
    return key;
}

} // namespace corvane
