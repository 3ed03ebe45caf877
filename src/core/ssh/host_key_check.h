// The SSH host-key check shared by the terminal session and the database tunnel: the user's
// OpenSSH known_hosts file, and the question to the user about a host seen for the first time.
// Callable on any thread; the question itself always runs on the application's main thread.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

namespace corvane {

// A public host key as the server offered it: the SSH wire blob, which begins with its type.
struct HostKey
{
    QString type;    // e.g. "ssh-ed25519", read from the blob
    QByteArray blob; // raw key data; two keys are the same key exactly when their blobs are equal

    static HostKey from_blob(const QByteArray &blob);
    static HostKey from_base64(const QByteArray &base64);

    // OpenSSH form: "SHA256:" and the unpadded Base64 of the SHA-256 digest of the blob.
    QString fingerprint() const;
};

// What the user is asked about a host that the store does not know yet.
struct HostKeyDetails
{
    QString host;
    int port = 22;
    QString key_type;
    QString fingerprint;
};

// The user's answer: true accepts the key. Installed by the UI once the application object
// exists; without one, and once that application object has ended, new hosts are refused, so
// nothing connects to an unchecked host.
using HostKeyQuestion = std::function<bool(const HostKeyDetails &)>;
void set_host_key_question(HostKeyQuestion question);

// Called on the main thread right before the question opens and on the checking thread after
// the answer: false means nobody waits for this connection any more, which refuses the key
// without a question and without recording it.
using StillWanted = std::function<bool()>;

// The user's OpenSSH known_hosts file: plain and hashed host names, wildcard patterns and
// negations as OpenSSH reads them, "[host]:port" for ports other than 22. Entries we add are
// hashed, as Debian's OpenSSH client writes them.
class KnownHostsStore
{
public:
    explicit KnownHostsStore(QString path = default_path());

    // ~/.ssh/known_hosts in the home folder of the user's account, as OpenSSH finds it (the
    // password database, not $HOME), unless a path was set with set_default_path.
    static QString default_path();
    // Replaces the default for the whole process (e.g. a test's own file); empty restores it.
    static void set_default_path(const QString &path);

    const QString &path() const { return path_; }

    struct Match
    {
        std::vector<QByteArray> keys;    // blobs recorded for the host
        std::vector<QByteArray> revoked; // blobs marked @revoked for the host
    };

    // Throws corvane::Error with the reading failure when the file exists but cannot be read.
    Match lookup(const QString &host, int port) const;

    // Appends a hashed entry, creating the folder and the file when needed. Returns the
    // failure text, empty on success.
    QString add(const QString &host, int port, const HostKey &key) const;

    // The name OpenSSH looks up: lower-case host, bracketed with the port unless it is 22.
    static QString lookup_name(const QString &host, int port);

private:
    QString path_;
};

struct HostKeyVerdict
{
    bool accepted = false;
    QString message; // why the key was refused; empty when accepted
};

// Accepts a known key, refuses a changed or revoked one without touching the store, and asks
// the user about a new host (on the main thread, waiting for the answer when called
// elsewhere). Never call it while holding a lock the main thread may wait for.
HostKeyVerdict verify_host_key(const QString &host, int port, const HostKey &offered);
HostKeyVerdict verify_host_key(const QString &host, int port, const HostKey &offered,
                               const KnownHostsStore &store, const StillWanted &still_wanted = {});

} // namespace corvane
