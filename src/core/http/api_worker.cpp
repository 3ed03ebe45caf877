#include "core/http/api_worker.h"

#include "core/error.h"
#include "core/http/cookie_jar.h"
#include "core/http/http_text.h"
#include "core/http/pretty_json.h"

#include <QFile>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace corvane {

namespace {

struct CurlEasyDeleter
{
    void operator()(CURL *h) const { curl_easy_cleanup(h); }
};
struct CurlSlistDeleter
{
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};
struct CurlUrlDeleter
{
    void operator()(CURLU *u) const { curl_url_cleanup(u); }
};
struct CurlStringDeleter
{
    void operator()(char *s) const { curl_free(s); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;
using CurlString = std::unique_ptr<char, CurlStringDeleter>;
struct CurlMimeDeleter
{
    void operator()(curl_mime *m) const { curl_mime_free(m); }
};
using CurlMime = std::unique_ptr<curl_mime, CurlMimeDeleter>;

void init_curl_once()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw Error("The HTTP client could not be initialised");
    });
}

// One connection cache (with TLS sessions and resolved names) for every request of the
// process: a second request to a host reuses the open connection instead of making a new
// TCP connection and TLS handshake. libcurl only matches connections whose TLS settings
// (authorities, client certificate, verification) are the same, so nothing leaks between
// requests that differ there. Workers run on several threads, hence the locks.
std::mutex SHARE_LOCKS[CURL_LOCK_DATA_LAST];

void lock_share(CURL *, curl_lock_data data, curl_lock_access, void *)
{
    SHARE_LOCKS[data].lock();
}

void unlock_share(CURL *, curl_lock_data data, void *)
{
    SHARE_LOCKS[data].unlock();
}

CURLSH *shared_connections()
{
    // Lives as long as the process: easy handles of finished workers hand their connections
    // back to it.
    static CURLSH *const share = [] {
        CURLSH *sh = curl_share_init();
        if (!sh)
            return sh;
        curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, &lock_share);
        curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, &unlock_share);
        curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        return sh;
    }();
    return share;
}

// What the transfer callbacks collect. They run inside libcurl, so they must not throw: an
// allocation failure stops the transfer and is reported afterwards.
struct Received
{
    using Clock = std::chrono::steady_clock;

    std::string body;
    HeaderFields fields; // of the latest response only
    bool out_of_memory = false;
    bool too_large = false;

    // When a byte last moved either way, and how long the exchange may go without one.
    std::chrono::seconds limit{0};
    Clock::time_point last_move = Clock::now();
    curl_off_t moved = 0;
    bool stalled = false;

    void start_hop()
    {
        body.clear();
        fields.clear();
        last_move = Clock::now();
        moved = 0;
    }
};

size_t on_body(char *ptr, size_t size, size_t count, void *user)
{
    auto *received = static_cast<Received *>(user);
    received->last_move = Received::Clock::now();
    if (received->body.size() + size * count > std::size_t(ApiWorker::MAX_BODY_BYTES)) {
        received->too_large = true;
        return 0;
    }
    try {
        received->body.append(ptr, size * count);
    } catch (...) {
        received->out_of_memory = true;
        return 0;
    }
    return size * count;
}

// libcurl passes every header line of the response, 100 Continue included; a status line
// starts the fields of a new response.
size_t on_header(char *ptr, size_t size, size_t count, void *user)
{
    auto *received = static_cast<Received *>(user);
    received->last_move = Received::Clock::now();
    const std::string_view line(ptr, size * count);
    try {
        if (line.starts_with("HTTP/")) {
            received->fields.clear();
        } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            // An obsolete folded continuation of the previous field.
            const std::string_view more = trim(line);
            if (!received->fields.empty() && !more.empty())
                received->fields.back().second.append(" ").append(more);
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            received->fields.emplace_back(std::string(trim(line.substr(0, colon))),
                                          std::string(trim(line.substr(colon + 1))));
        }
    } catch (...) {
        received->out_of_memory = true;
        return 0;
    }
    return size * count;
}

// Called by libcurl at least once a second while a transfer waits. The limit holds for every
// wait, whichever way data last moved: curl's own low-speed check averages over several
// seconds, so a stall after some bytes (of the request body or of the response) took longer.
int on_progress(void *user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up)
{
    auto *received = static_cast<Received *>(user);
    const auto now = Received::Clock::now();
    if (down + up != received->moved) {
        received->moved = down + up;
        received->last_move = now;
        return 0;
    }
    if (now - received->last_move >= received->limit) {
        received->stalled = true;
        return 1;
    }
    return 0;
}

CurlString url_part(CURLU *url, CURLUPart part, unsigned int flags = 0)
{
    char *text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK)
        return nullptr;
    return CurlString(text);
}

// The URL through curl's own parser, without guessing a scheme ("example.com/x" is an error),
// spaces (as %20, also in the query) and non-ASCII characters percent-encoded, and the
// parameters appended to its query. The whole URL is parsed again rather than the query set
// alone: curl would lowercase the percent-escapes of a query part given on its own.
CurlUrl target_url(const QString &text, const std::optional<TextMap> &params)
{
    constexpr unsigned int FLAGS = CURLU_ALLOW_SPACE | CURLU_URLENCODE;
    CurlUrl url(curl_url());
    if (!url)
        throw Error("Out of memory");
    const auto set = [&](const QByteArray &full) {
        if (const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, full.constData(), FLAGS);
            rc != CURLUE_OK) {
            throw Error("Invalid URL \"" + text.toStdString() + "\": " + curl_url_strerror(rc));
        }
    };
    // curl would turn a space in the query into "+", which servers read as a literal plus
    // only in form data; in a typed URL a space is a space.
    set(text.toUtf8().replace(" ", "%20"));
    if (!params || params->empty())
        return url;

    // The fragment is never sent; drop it so the parameters can simply follow the query.
    const CurlString existing = url_part(url.get(), CURLUPART_QUERY);
    curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0);
    curl_url_set(url.get(), CURLUPART_QUERY, nullptr, 0);
    const CurlString base = url_part(url.get(), CURLUPART_URL);
    if (!base)
        throw Error("Invalid URL \"" + text.toStdString() + "\"");
    QByteArray query = existing ? QByteArray(existing.get()) : QByteArray();
    if (!query.isEmpty() && !query.endsWith('&'))
        query += '&';
    query += form_encode(*params);
    set(QByteArray(base.get()) + '?' + query);
    return url;
}

// Scheme, host and port: credentials typed for one origin never go to another.
std::string origin_of(CURLU *url)
{
    std::string origin;
    for (const auto &[part, flags] : {std::pair{CURLUPART_SCHEME, 0u},
                                      {CURLUPART_HOST, 0u},
                                      {CURLUPART_PORT, unsigned(CURLU_DEFAULT_PORT)}}) {
        const CurlString text = url_part(url, part, flags);
        origin.append(text ? text.get() : "").push_back('\n');
    }
    return origin;
}

struct Outcome
{
    int status = 0;
    QString elapsed;
    QString body;
    QString headers;
    PhaseTimes times;
};

template <typename T> void set_option(CURL *curl, CURLoption option, T value)
{
    if (const CURLcode rc = curl_easy_setopt(curl, option, value); rc != CURLE_OK)
        throw Error(std::string("The HTTP client refused an option: ") + curl_easy_strerror(rc));
}

constexpr long MAX_REDIRECTS = 30;

bool is_redirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Fields that describe a body; they go when a redirect drops the body.
bool describes_body(const QString &name)
{
    for (const char *field :
         {"Content-Type", "Content-Encoding", "Content-Language", "Content-Location"})
        if (name.compare(QLatin1String(field), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool is_credential(const QString &name)
{
    return name.compare(QLatin1String("Authorization"), Qt::CaseInsensitive) == 0
           || name.compare(QLatin1String("Cookie"), Qt::CaseInsensitive) == 0;
}

// What one hop of the exchange sends.
struct Hop
{
    QByteArray method;
    bool with_body = false;
    bool body_dropped = false; // a redirect turned the request into one without its body
    bool same_origin = true;
};

} // namespace

ApiWorker::ApiWorker(QString method, QString url, std::optional<TextMap> params,
                     std::optional<TextMap> headers, std::optional<Credentials> auth,
                     std::optional<TextMap> data, std::optional<JsonBody> json_body,
                     std::chrono::seconds time_limit)
    : method(std::move(method))
    , url(std::move(url))
    , params(std::move(params))
    , headers(std::move(headers))
    , auth(std::move(auth))
    , data(std::move(data))
    , json(std::move(json_body))
    , time_limit_(time_limit)
{}

void ApiWorker::set_ca_file(const QString &path)
{
    ca_file_ = path;
}

void ApiWorker::set_transfer(TransferOptions options)
{
    transfer_ = std::move(options);
}

QString full_url(const QString &url, const TextMap &params)
{
    CurlUrl target = target_url(url, params);
    const CurlString text = url_part(target.get(), CURLUPART_URL);
    if (!text)
        throw Error("Invalid URL \"" + url.toStdString() + "\"");
    return QString::fromUtf8(text.get());
}

namespace {

// The header lines of one hop: the user's entries replace curl's defaults of the same name
// (curl drops its own field when a custom one has that name); Basic credentials replace an
// Authorization entry; credentials stay with the origin they were typed for.
CurlSlist header_list(const ApiWorker &w, const Hop &hop, const QByteArray &content_type,
                      bool multipart)
{
    TextMap fields = w.headers.value_or(TextMap{});
    std::erase_if(fields, [&](const auto &f) {
        return (!hop.same_origin && is_credential(f.first))
               || (hop.body_dropped && describes_body(f.first));
    });
    if (w.auth) {
        std::erase_if(fields, [](const auto &f) {
            return f.first.compare(QLatin1String("Authorization"), Qt::CaseInsensitive) == 0;
        });
        const QByteArray pair = (w.auth->first + QLatin1Char(':') + w.auth->second).toUtf8();
        if (hop.same_origin)
            fields.emplace_back(QStringLiteral("Authorization"),
                                QStringLiteral("Basic ") + QString::fromLatin1(pair.toBase64()));
    }
    const auto has_field = [&](QLatin1StringView name) {
        return std::any_of(fields.begin(), fields.end(), [&](const auto &f) {
            return f.first.compare(name, Qt::CaseInsensitive) == 0;
        });
    };

    CurlSlist list;
    const auto add_line = [&](const QByteArray &line) {
        curl_slist *head = curl_slist_append(list.get(), line.constData());
        if (!head)
            throw Error("Out of memory");
        list.release();
        list.reset(head);
    };
    for (const auto &[name, value] : fields) {
        if (!is_token(name))
            throw Error("Invalid header name: \"" + name.toStdString() + "\"");
        if (value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n'))
            || value.contains(QChar(0)))
            throw Error("Invalid value for header \"" + name.toStdString()
                        + "\": line breaks are not allowed");
        // "Name;" is curl's way to send a field with an empty value.
        add_line(name.toUtf8() + (value.isEmpty() ? QByteArray(";") : ": " + value.toUtf8()));
    }
    // Defaults the user did not set. "Name:" removes curl's own field: without a body curl would
    // still announce a form for POST, and "Expect: 100-continue" stalls large bodies on servers
    // that never answer it.
    const bool typed = hop.with_body && !content_type.isEmpty();
    // A multipart body's type carries the boundary that only curl knows.
    if (!(multipart && hop.with_body) && !has_field(QLatin1StringView("Content-Type")))
        add_line("Content-Type:" + (typed ? " " + content_type : QByteArray()));
    if (!has_field(QLatin1StringView("Expect")))
        add_line("Expect:");
    return list;
}

// Method and body of one hop. GET and HEAD send no body; other methods send an empty one when
// they have none, so servers see "Content-Length: 0".
void set_method(CURL *h, const Hop &hop, const QByteArray &body, curl_mime *mime)
{
    set_option(h, CURLOPT_CUSTOMREQUEST, static_cast<const char *>(nullptr));
    set_option(h, CURLOPT_MIMEPOST, static_cast<curl_mime *>(nullptr));
    if (mime && hop.with_body) {
        set_option(h, CURLOPT_MIMEPOST, mime);
        if (hop.method != "POST")
            set_option(h, CURLOPT_CUSTOMREQUEST, hop.method.constData());
    } else if (hop.method == "HEAD") {
        set_option(h, CURLOPT_NOBODY, 1L);
    } else if (hop.method == "GET" && !hop.with_body) {
        set_option(h, CURLOPT_HTTPGET, 1L);
    } else {
        const QByteArray sent = hop.with_body ? body : QByteArray();
        set_option(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(sent.size()));
        set_option(h, CURLOPT_COPYPOSTFIELDS, sent.constData());
        if (hop.method != "POST")
            set_option(h, CURLOPT_CUSTOMREQUEST, hop.method.constData());
    }
}

// The request after a redirect, as browsers and RFC 9110 do it: 303 turns every method but
// HEAD into GET without a body, 301 and 302 do so for POST; everything else keeps its method
// and body. (A DELETE repeated on a 303 would delete a second resource.)
Hop next_hop(const Hop &hop, long status)
{
    Hop next = hop;
    const bool to_get
        = hop.method != "HEAD"
          && (status == 303 || ((status == 301 || status == 302) && hop.method == "POST"));
    if (to_get) {
        next.method = "GET";
        next.body_dropped = next.body_dropped || hop.with_body;
        next.with_body = false;
    }
    return next;
}

// The whole exchange; throws Error with the text the user sees when anything fails.
// The multipart body: text fields as they are, file fields read by curl when it sends them.
CurlMime mime_body(CURL *h, const std::vector<FormPart> &parts)
{
    CurlMime mime(curl_mime_init(h));
    if (!mime)
        throw Error("Out of memory");
    for (const FormPart &p : parts) {
        curl_mimepart *part = curl_mime_addpart(mime.get());
        if (!part)
            throw Error("Out of memory");
        curl_mime_name(part, p.name.toUtf8().constData());
        if (p.is_file) {
            const QByteArray path = QFile::encodeName(p.value);
            if (!QFile::exists(p.value))
                throw Error("Cannot read the file of form field \"" + p.name.toStdString()
                            + "\": " + p.value.toStdString());
            if (curl_mime_filedata(part, path.constData()) != CURLE_OK)
                throw Error("Cannot read the file " + p.value.toStdString());
            if (!p.file_name.isEmpty())
                curl_mime_filename(part, p.file_name.toUtf8().constData());
        } else {
            const QByteArray value = p.value.toUtf8();
            curl_mime_data(part, value.constData(), size_t(value.size()));
            if (!p.file_name.isEmpty())
                curl_mime_filename(part, p.file_name.toUtf8().constData());
        }
        if (!p.content_type.isEmpty())
            curl_mime_type(part, p.content_type.toUtf8().constData());
    }
    return mime;
}

PhaseTimes phase_times(CURL *h)
{
    curl_off_t dns = 0, connect = 0, app = 0, pre = 0, start = 0, total = 0;
    curl_easy_getinfo(h, CURLINFO_NAMELOOKUP_TIME_T, &dns);
    curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connect);
    curl_easy_getinfo(h, CURLINFO_APPCONNECT_TIME_T, &app);
    curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pre);
    curl_easy_getinfo(h, CURLINFO_STARTTRANSFER_TIME_T, &start);
    curl_easy_getinfo(h, CURLINFO_TOTAL_TIME_T, &total);
    // The values are cumulative from the start; a reused connection reports 0 for the phases
    // it skipped.
    PhaseTimes t;
    t.dns = dns;
    t.connect = connect > dns ? connect - dns : 0;
    t.tls = app > connect ? app - connect : 0;
    t.first_byte = start > pre ? start - pre : 0;
    t.download = total > start ? total - start : 0;
    t.total = total;
    curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &t.new_connections);
    curl_off_t size = 0;
    curl_easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &size);
    t.body_bytes = size;
    return t;
}

Outcome perform(const ApiWorker &w, std::chrono::seconds time_limit, const QString &ca_file,
                const TransferOptions &transfer)
{
    init_curl_once();

    // The method goes onto the request line as typed, so it must be a plain token.
    if (!is_token(w.method))
        throw Error("Invalid HTTP method: \"" + w.method.toStdString() + "\"");

    // Declared before the easy handle, which uses them until its cleanup.
    CurlUrl target = target_url(w.url, w.params);
    const std::string origin = origin_of(target.get());
    CurlSlist list;

    QByteArray body;
    QByteArray content_type;
    Hop hop{w.method.toLatin1()};
    const bool multipart = transfer.parts.has_value();
    if (multipart) {
        hop.with_body = true;
    } else if (transfer.raw_body) {
        body = *transfer.raw_body;
        hop.with_body = true;
    } else if (w.data && !w.data->empty()) {
        body = form_encode(*w.data);
        content_type = "application/x-www-form-urlencoded";
        hop.with_body = true;
    } else if (w.json && !w.json->is_null()) {
        // A null value means "no JSON body", as the view's empty editor does.
        body = QByteArray::fromStdString(w.json->text());
        content_type = "application/json";
        hop.with_body = true;
    }

    Received received;
    received.limit = time_limit;
    char error_text[CURL_ERROR_SIZE] = {};
    CurlEasy curl(curl_easy_init());
    if (!curl)
        throw Error("The HTTP client could not be initialised");
    CURL *h = curl.get();
    if (transfer.cookie_jar) {
        set_option(h, CURLOPT_SHARE, jar_share(*transfer.cookie_jar));
        set_option(h, CURLOPT_COOKIEFILE, ""); // the engine on, reading no file
    } else if (CURLSH *share = shared_connections()) {
        set_option(h, CURLOPT_SHARE, share);
    }
    CurlMime mime;
    if (multipart)
        mime = mime_body(h, *transfer.parts);

    // Redirects are followed here, not by curl, which keeps a custom method on every one.
    set_option(h, CURLOPT_FOLLOWLOCATION, 0L);
    set_option(h, CURLOPT_NOSIGNAL, 1L);
    set_option(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(time_limit.count()));
    set_option(h, CURLOPT_NOPROGRESS, 0L);
    set_option(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    set_option(h, CURLOPT_XFERINFODATA, static_cast<void *>(&received));
    set_option(h, CURLOPT_PROTOCOLS_STR, "http,https");
    set_option(h, CURLOPT_SSL_VERIFYPEER, transfer.insecure ? 0L : 1L);
    set_option(h, CURLOPT_SSL_VERIFYHOST, transfer.insecure ? 0L : 2L);
    // The file replaces curl's bundle; the system's folder of authorities (CURLOPT_CAPATH,
    // compiled in) stays trusted beside it.
    const QByteArray ca_path = QFile::encodeName(ca_file);
    if (!ca_file.isEmpty())
        set_option(h, CURLOPT_CAINFO, ca_path.constData());
    const QByteArray cert_path = QFile::encodeName(transfer.client_cert);
    const QByteArray key_path = QFile::encodeName(transfer.client_key);
    if (!transfer.client_cert.isEmpty())
        set_option(h, CURLOPT_SSLCERT, cert_path.constData());
    if (!transfer.client_key.isEmpty())
        set_option(h, CURLOPT_SSLKEY, key_path.constData());
    set_option(h, CURLOPT_USERAGENT, "Corvane/" CORVANE_VERSION);
    if (transfer.compressed)
        set_option(h, CURLOPT_ACCEPT_ENCODING, ""); // every encoding this libcurl can decode
    set_option(h, CURLOPT_ERRORBUFFER, error_text);
    set_option(h, CURLOPT_WRITEFUNCTION, &on_body);
    set_option(h, CURLOPT_WRITEDATA, static_cast<void *>(&received));
    set_option(h, CURLOPT_HEADERFUNCTION, &on_header);
    set_option(h, CURLOPT_HEADERDATA, static_cast<void *>(&received));

    long status = 0;
    for (long redirects = 0;; ++redirects) {
        hop.same_origin = origin_of(target.get()) == origin;
        CurlSlist hop_list = header_list(w, hop, content_type, multipart);
        set_option(h, CURLOPT_HTTPHEADER, hop_list.get());
        list = std::move(hop_list);
        set_option(h, CURLOPT_CURLU, target.get());
        set_method(h, hop, body, mime.get());

        received.start_hop();
        error_text[0] = '\0';
        const CURLcode rc = curl_easy_perform(h);
        if (received.out_of_memory)
            throw Error("Out of memory while receiving the response");
        if (received.too_large)
            throw Error("The response body is larger than "
                        + std::to_string(ApiWorker::MAX_BODY_BYTES >> 20) + " MiB");
        if (received.stalled)
            throw Error("Operation timed out: no data arrived or left for "
                        + std::to_string(time_limit.count()) + " seconds");
        if (rc != CURLE_OK)
            throw Error(error_text[0] ? std::string(error_text) : curl_easy_strerror(rc));

        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        const char *location = nullptr;
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
        if (!transfer.follow_redirects || !is_redirect(status) || !location)
            break;
        if (redirects == MAX_REDIRECTS)
            throw Error("Maximum (" + std::to_string(MAX_REDIRECTS) + ") redirects followed");
        CurlUrl next = target_url(QString::fromUtf8(location), std::nullopt);
        set_option(h, CURLOPT_CURLU, next.get());
        target = std::move(next);
        hop = next_hop(hop, status);
    }

    // Each perform measures its own request, so these describe the final response alone.
    Outcome outcome;
    curl_off_t start_transfer = 0;
    const char *content_type_received = nullptr;
    curl_easy_getinfo(h, CURLINFO_STARTTRANSFER_TIME_T, &start_transfer);
    curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type_received);
    outcome.status = static_cast<int>(status);
    outcome.elapsed = elapsed_text(start_transfer);
    outcome.times = phase_times(h);

    // The pretty text is pure ASCII. A valid body too large to lay out is shown as received.
    {
        PrettyJson pretty = pretty_json(received.body);
        if (pretty.outcome == PrettyJson::Outcome::Written) {
            std::string().swap(received.body);
            outcome.body = QString::fromLatin1(pretty.text);
        } else {
            outcome.body = decode_text(received.body, declared_charset(content_type_received));
        }
    }
    outcome.headers = QString::fromLatin1(pretty_json_object(combine_fields(received.fields)));
    return outcome;
}

} // namespace

void ApiWorker::run()
{
    // Emitted outside the try block: a throwing receiver must never cause a second report.
    std::optional<Outcome> outcome;
    QString failure;
    try {
        outcome = perform(*this, time_limit_, ca_file_, transfer_);
    } catch (const std::bad_alloc &) {
        failure = QStringLiteral("Out of memory");
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (outcome)
        emit timings_ready(outcome->times);
    if (outcome)
        emit result_ready(outcome->status, outcome->elapsed, outcome->body, outcome->headers, {});
    else
        emit result_ready(0, QStringLiteral("0"), {}, {}, failure);
}

} // namespace corvane
