/*
 * Keeps named cookie jars as libcurl share objects, made on first use and kept for the rest of the
 * process. jar_share looks a jar up or builds it under one global lock; handles attached to the
 * same share see the same cookies. Reading and changing go through a short-lived easy handle from
 * jar_handle and libcurl's text form of a cookie, one tab-separated line each.
 */
#include "core/http/cookie_jar.h"

#include "core/error.h"

#include <QStringList>

#include <map>
#include <memory>
#include <mutex>

namespace corvane {

namespace {

// One lock per kind of data and jar; the map itself under its own lock.
struct Jar
{
    CURLSH *share = nullptr;
    std::mutex locks[CURL_LOCK_DATA_LAST];
};

// Guards the map only; a jar's contents are guarded by its own locks, which libcurl takes through
// the callbacks.
std::mutex jars_lock;
std::map<QString, std::unique_ptr<Jar>> &jars()
{
    static auto *const all
        = new std::map<QString, std::unique_ptr<Jar>>; // lives as long as the process
    return *all;
}

// The access kind is ignored: shared reads take the mutex exclusively too, so unlock_jar has just
// one case.
void lock_jar(CURL *, curl_lock_data data, curl_lock_access, void *user)
{
    static_cast<Jar *>(user)->locks[data].lock();
}

void unlock_jar(CURL *, curl_lock_data data, void *user)
{
    static_cast<Jar *>(user)->locks[data].unlock();
}

struct EasyDeleter
{
    void operator()(CURL *h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter
{
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};

// A handle on the jar, for reading and changing its cookies.
std::unique_ptr<CURL, EasyDeleter> jar_handle(const QString &jar)
{
    std::unique_ptr<CURL, EasyDeleter> h(curl_easy_init());
    if (!h)
        throw Error("The HTTP client could not be initialised");
    curl_easy_setopt(h.get(), CURLOPT_SHARE, jar_share(jar));
    // Setting a cookie file turns on the handle's cookie engine, which the cookie list calls
    // depend on.
    curl_easy_setopt(h.get(), CURLOPT_COOKIEFILE, "");
    return h;
}

QString netscape_line(const Cookie &c)
{
    return QStringList{c.domain,
                       c.include_subdomains ? QStringLiteral("TRUE") : QStringLiteral("FALSE"),
                       c.path,
                       c.secure ? QStringLiteral("TRUE") : QStringLiteral("FALSE"),
                       QString::number(c.expires),
                       c.name,
                       c.value}
        .join(QLatin1Char('\t'));
}

} // namespace

CURLSH *jar_share(const QString &jar)
{
    std::lock_guard guard(jars_lock);
    // A slot left empty by a failure below is tried again on the next call.
    std::unique_ptr<Jar> &slot = jars()[jar];
    if (!slot) {
        auto made = std::make_unique<Jar>();
        made->share = curl_share_init();
        if (!made->share)
            throw Error("Out of memory");
        curl_share_setopt(made->share, CURLSHOPT_LOCKFUNC, &lock_jar);
        curl_share_setopt(made->share, CURLSHOPT_UNLOCKFUNC, &unlock_jar);
        // The Jar is on the heap, so this address stays right when the pointer moves into the map.
        curl_share_setopt(made->share, CURLSHOPT_USERDATA, made.get());
        for (curl_lock_data data : {CURL_LOCK_DATA_COOKIE, CURL_LOCK_DATA_CONNECT,
                                    CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS})
            curl_share_setopt(made->share, CURLSHOPT_SHARE, data);
        slot = std::move(made);
    }
    return slot->share;
}

std::vector<Cookie> jar_cookies(const QString &jar)
{
    auto h = jar_handle(jar);
    curl_slist *raw = nullptr;
    curl_easy_getinfo(h.get(), CURLINFO_COOKIELIST, &raw);
    // The caller owns the list libcurl returns.
    std::unique_ptr<curl_slist, SlistDeleter> list(raw);
    std::vector<Cookie> out;
    for (curl_slist *line = list.get(); line; line = line->next) {
        QString text = QString::fromUtf8(line->data);
        // libcurl marks HttpOnly cookies with a prefix on the domain.
        if (text.startsWith(QLatin1String("#HttpOnly_")))
            text = text.mid(10);
        const QStringList f = text.split(QLatin1Char('\t'));
        // A full line has seven fields; shorter ones are skipped, which keeps the indexes below in
        // range.
        if (f.size() < 7)
            continue;
        out.push_back(Cookie{f[0], f[1] == QLatin1String("TRUE"), f[2],
                             f[3] == QLatin1String("TRUE"), f[4].toLongLong(), f[5], f[6]});
    }
    return out;
}

void remove_cookie(const QString &jar, const Cookie &cookie)
{
    // The engine has no "delete one": the jar is emptied and the others put back.
    const std::vector<Cookie> all = jar_cookies(jar);
    auto h = jar_handle(jar);
    curl_easy_setopt(h.get(), CURLOPT_COOKIELIST, "ALL");
    for (const Cookie &c : all) {
        // Domain, path and name identify a cookie; value and expiry are not compared, so a stale
        // copy still matches.
        if (c.domain == cookie.domain && c.path == cookie.path && c.name == cookie.name)
            continue;
        curl_easy_setopt(h.get(), CURLOPT_COOKIELIST, netscape_line(c).toUtf8().constData());
    }
}

void clear_jar(const QString &jar)
{
    auto h = jar_handle(jar);
    curl_easy_setopt(h.get(), CURLOPT_COOKIELIST, "ALL");
}

} // namespace corvane
