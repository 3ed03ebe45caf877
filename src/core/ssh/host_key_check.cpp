/*
 * Decides whether to go on with a server, given the host key it offers. The key is compared with
 * the entries of a known_hosts file; a host without a recorded key is put to the user, and an
 * accepted key is appended under a hashed name. verify_host_key runs these steps in order: lookup,
 * comparison, question, append. The question and the application that shows it are process-wide
 * and share one mutex, while appends have a mutex of their own. A checking thread other than the
 * application's posts the question there and blocks until it is answered or thrown away.
 */
#include "core/ssh/host_key_check.h"

#include "core/error.h"
#include "core/ssh/openssh_names.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QMessageAuthenticationCode>
#include <QMetaObject>
#include <QRandomGenerator>
#include <QThread>

#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include <unistd.h>

namespace corvane {

namespace {

// Guards both the installed question and the application pointer. The routine that clears the
// pointer takes it too, so an application cannot finish ending while ask_user is posting to it.
std::mutex &question_mutex()
{
    static std::mutex mutex;
    return mutex;
}

HostKeyQuestion &installed_question()
{
    static HostKeyQuestion question;
    return question;
}

// Two sessions may accept new hosts at the same time; their appends must not interleave.
std::mutex &store_write_mutex()
{
    static std::mutex mutex;
    return mutex;
}

// OpenSSH's match_hostname: 1 on a positive match, -1 when a negated pattern matches, else 0.
int match_host_patterns(const QString &name, QStringView patterns)
{
    // With "*.lan,!db.lan" the name db.lan first sets 1 and then returns -1 at the negated
    // pattern, so a negation wins wherever it stands in the list. lookup takes only 1 as a match.
    int result = 0;
    for (QStringView raw : patterns.split(u',')) {
        const bool negated = raw.startsWith(u'!');
        // lookup_name has already lower-cased the host, so the pattern must be lower-cased too.
        const QString pattern = (negated ? raw.mid(1) : raw).toString().toLower();
        if (ssh_pattern_matches(name, pattern)) {
            if (negated)
                return -1;
            result = 1;
        }
    }
    return result;
}

bool match_hashed(const QString &name, QStringView field)
{
    // |1|salt|hash, both Base64; the hash is HMAC-SHA1 keyed with the salt over the name.
    const auto parts = field.mid(3).split(u'|');
    // Cutting off the leading "|1|" leaves salt|hash, so any other number of parts is a malformed
    // entry and matches nothing.
    if (parts.size() != 2)
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts[0].toLatin1());
    const QByteArray hash = QByteArray::fromBase64(parts[1].toLatin1());
    if (salt.isEmpty() || hash.isEmpty())
        return false;
    // The stored hash cannot be turned back into a name, so the looked-up name is hashed with the
    // entry's own salt and the results are compared.
    return QMessageAuthenticationCode::hash(name.toUtf8(), salt, QCryptographicHash::Sha1) == hash;
}

// Builds the field that match_hashed reads back. Each call draws a new salt, so the same host
// gives a different text every time.
QString hashed_name(const QString &name)
{
    QByteArray salt(20, '\0');
    // Filled as five 32-bit words (20 / 4); the salt's size must stay a multiple of four or its
    // last bytes would remain zero.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(salt.data()),
                                          salt.size() / int(sizeof(quint32)));
    const QByteArray hash
        = QMessageAuthenticationCode::hash(name.toUtf8(), salt, QCryptographicHash::Sha1);
    return QStringLiteral("|1|%1|%2")
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(hash.toBase64()));
}

// The application whose main thread asks the question; cleared when it ends.
QCoreApplication *&asking_app()
{
    static QCoreApplication *app = nullptr;
    return app;
}

void forget_asking_app()
{
    // Waits for an ask_user that is just posting its event. Later calls find no application and
    // refuse.
    std::lock_guard lock(question_mutex());
    asking_app() = nullptr;
}

// The answer of a question handed to the main thread. Whoever drops the last share without
// an answer (the event was thrown away with the application) answers No.
class PendingAnswer
{
public:
    // Without this value the waiting future would throw a broken promise instead of returning an
    // answer.
    ~PendingAnswer()
    {
        if (!given_)
            promise_.set_value(false);
    }
    void give(bool accepted)
    {
        // Tells the destructor that the promise is used up; setting it a second time would throw.
        given_ = true;
        promise_.set_value(accepted);
    }
    std::future<bool> future() { return promise_.get_future(); }

private:
    std::promise<bool> promise_;
    bool given_ = false;
};

// Returns false at once when no question is installed or no application is registered, so a new
// host is then refused.
bool ask_user(const HostKeyDetails &details, const StillWanted &still_wanted)
{
    std::unique_lock lock(question_mutex());
    const HostKeyQuestion question = installed_question();
    QCoreApplication *app = asking_app();
    if (!question || app == nullptr)
        return false;
    auto ask = [question, details, still_wanted] {
        // The connection may have been given up while the event was queued, so this is tested
        // first and no box opens for it.
        return (!still_wanted || still_wanted()) && question(details);
    };
    if (QThread::currentThread() == app->thread()) {
        // The question can stay open for long, and the mutex is not recursive: another check
        // started on this thread meanwhile would deadlock on it.
        lock.unlock();
        return ask();
    }
    // Posted while the lock keeps the application from ending; waited for without it.
    auto pending = std::make_shared<PendingAnswer>();
    std::future<bool> answer = pending->future();
    QMetaObject::invokeMethod(
        app, [pending, ask] { pending->give(ask()); }, Qt::QueuedConnection);
    // Leaves the queued event as the sole owner. If we kept our share, an event thrown away unrun
    // would not destroy the answer, and the wait below would not end.
    pending.reset();
    lock.unlock();
    return answer.get();
}

} // namespace

// Keeps the blob in every case; the type stays empty when the blob is shorter than four bytes or
// its length runs past the end. The bytes 0, 0, 0, 11 followed by "ssh-ed25519" give that name as
// the type.
HostKey HostKey::from_blob(const QByteArray &blob)
{
    HostKey key;
    key.blob = blob;
    // The blob starts with the key type as an SSH string: a 32-bit big-endian length, then text.
    if (blob.size() >= 4) {
        const auto *bytes = reinterpret_cast<const unsigned char *>(blob.constData());
        const quint32 length = (quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16)
                               | (quint32(bytes[2]) << 8) | quint32(bytes[3]);
        // Compared with the remaining size rather than by adding 4 to the length, which could wrap
        // round for a huge value.
        if (length <= quint32(blob.size() - 4))
            key.type = QString::fromLatin1(blob.mid(4, qsizetype(length)));
    }
    return key;
}

HostKey HostKey::from_base64(const QByteArray &base64)
{
    return from_blob(QByteArray::fromBase64(base64));
}

QString HostKey::fingerprint() const
{
    // The 32 bytes of the digest become 43 characters once the padding is dropped.
    const QByteArray digest = QCryptographicHash::hash(blob, QCryptographicHash::Sha256);
    return QStringLiteral("SHA256:")
           + QString::fromLatin1(digest.toBase64(QByteArray::OmitTrailingEquals));
}

void set_host_key_question(HostKeyQuestion question)
{
    std::lock_guard lock(question_mutex());
    installed_question() = std::move(question);
    QCoreApplication *app = QCoreApplication::instance();
    // Registers the clean-up once per application, however often the question is replaced. Called
    // before an application exists, this stores the question but leaves none to ask it, so new
    // hosts are refused until it is called again.
    if (app != nullptr && asking_app() != app) {
        asking_app() = app;
        // Runs first thing in the application's destructor.
        qAddPostRoutine(forget_asking_app);
    }
}

KnownHostsStore::KnownHostsStore(QString path)
    : path_(std::move(path))
{}

namespace {

SshUserFile &known_hosts_file()
{
    static SshUserFile file(QStringLiteral("known_hosts"));
    return file;
}

} // namespace

QString KnownHostsStore::default_path()
{
    return known_hosts_file().path();
}

void KnownHostsStore::set_default_path(const QString &path)
{
    known_hosts_file().set_path(path);
}

// lookup and add both go through here, so an entry is found under the form it was written in:
// "DB.lan" with port 2222 becomes "[db.lan]:2222".
QString KnownHostsStore::lookup_name(const QString &host, int port)
{
    const QString name = host.toLower();
    if (port == 22)
        return name;
    return QStringLiteral("[%1]:%2").arg(name, QString::number(port));
}

KnownHostsStore::Match KnownHostsStore::lookup(const QString &host, int port) const
{
    Match match;
    QFile file(path_);
    // A missing file means that no host is known yet. The failures below throw instead, so that an
    // unreadable file is not taken for an empty one.
    if (!file.exists())
        return match;
    if (QFileInfo(path_).isDir())
        throw Error(QStringLiteral("Cannot read %1: it is a directory").arg(path_).toStdString());
    if (!file.open(QIODevice::ReadOnly))
        throw Error(
            QStringLiteral("Cannot read %1: %2").arg(path_, file.errorString()).toStdString());
    const QByteArray content = file.readAll();
    // A partly read file could lack the very line that revokes or contradicts the offered key.
    if (file.error() != QFileDevice::NoError)
        throw Error(
            QStringLiteral("Cannot read %1: %2").arg(path_, file.errorString()).toStdString());

    const QString name = lookup_name(host, port);
    for (const QByteArray &raw_line : content.split('\n')) {
        // Tabs separate fields just as well as spaces.
        const QString line = QString::fromUtf8(raw_line).replace(u'\t', u' ').trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        // The fields are views into `line`, which must outlive them.
        auto fields = QStringView(line).split(u' ', Qt::SkipEmptyParts);
        bool revoked = false;
        if (!fields.isEmpty() && fields[0].startsWith(u'@')) {
            if (fields[0] == u"@revoked")
                revoked = true;
            else
                continue; // @cert-authority lines hold CA keys, not host keys
            fields.removeFirst();
        }
        // Host names, key type and key are required; anything after them is a comment and is
        // ignored.
        if (fields.size() < 3)
            continue;
        const QStringView hosts = fields[0];
        const bool matches = hosts.startsWith(u"|1|") ? match_hashed(name, hosts)
                                                      : match_host_patterns(name, hosts) == 1;
        if (!matches)
            continue;
        const QByteArray blob = QByteArray::fromBase64(fields[2].toLatin1());
        if (blob.isEmpty())
            continue;
        (revoked ? match.revoked : match.keys).push_back(blob);
    }
    // Holds the keys of every matching line, as a host may have several.
    return match;
}

QString KnownHostsStore::add(const QString &host, int port, const HostKey &key) const
{
    std::lock_guard lock(store_write_mutex());
    const QFileInfo info(path_);
    QDir folder = info.absoluteDir();
    if (!folder.exists()) {
        if (!folder.mkpath(QStringLiteral(".")))
            return QStringLiteral("Cannot create folder %1").arg(folder.path());
        QFile::setPermissions(folder.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QByteArray line;
    QFile file(path_);
    // Noted before the file is opened for appending, because that creates it; an existing file
    // keeps its permissions.
    const bool existed = file.exists();
    if (existed && file.open(QIODevice::ReadOnly)) {
        // A last line without its line feed would otherwise swallow our entry.
        if (file.size() > 0 && file.seek(file.size() - 1) && file.read(1) != "\n")
            line += '\n';
        file.close();
    }
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return file.errorString();
    if (!existed)
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    line += hashed_name(lookup_name(host, port)).toLatin1() + ' ' + key.type.toLatin1() + ' '
            + key.blob.toBase64() + '\n';
    // Flushed here so that a failure of the buffered write is reported instead of being lost when
    // the file closes.
    if (file.write(line) != line.size() || !file.flush())
        return file.errorString();
    return {};
}

HostKeyVerdict verify_host_key(const QString &host, int port, const HostKey &offered)
{
    return verify_host_key(host, port, offered, KnownHostsStore());
}

HostKeyVerdict verify_host_key(const QString &host, int port, const HostKey &offered,
                               const KnownHostsStore &store, const StillWanted &still_wanted)
{
    KnownHostsStore::Match match;
    try {
        match = store.lookup(host, port);
    } catch (const Error &error) {
        // An unreadable store refuses the connection, since a changed or revoked key could not be
        // noticed.
        return {false, QString::fromStdString(error.what())};
    }

    const QString shown
        = port == 22 ? host : QStringLiteral("%1 (port %2)").arg(host, QString::number(port));
    // Looked at before the accepted keys, so a key that is both recorded and revoked is refused.
    for (const QByteArray &blob : match.revoked) {
        if (blob == offered.blob)
            return {false, QStringLiteral("The host key of %1 is marked as revoked in %2; the "
                                          "connection was refused.")
                               .arg(shown, store.path())};
    }
    for (const QByteArray &blob : match.keys) {
        if (blob == offered.blob)
            return {true, {}};
    }
    // Keys are recorded but none equals the offered one. The user is not asked here; the question
    // is for hosts without a recorded key.
    if (!match.keys.empty())
        return {false, QStringLiteral("The host key of %1 differs from the one recorded in %2; the "
                                      "connection was refused. Someone may be intercepting the "
                                      "connection, or the server's key was replaced.")
                           .arg(shown, store.path())};

    const HostKeyDetails details{host, port, offered.type, offered.fingerprint()};
    // Checked again after the answer on the asking thread: a session given up while the box
    // was open records nothing.
    if (!ask_user(details, still_wanted) || (still_wanted && !still_wanted()))
        return {false, QStringLiteral("The host key of %1 was not accepted.").arg(shown)};
    // A failed write only means the question comes again next time.
    store.add(host, port, offered);
    return {true, {}};
}

} // namespace corvane
