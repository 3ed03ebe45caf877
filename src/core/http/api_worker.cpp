#include "core/http/api_worker.h"

#include "core/error.h"
#include "core/http/pretty_json.h"

#include <QFile>
#include <QStringDecoder>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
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

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

void init_curl_once()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw Error("The HTTP client could not be initialised");
    });
}

// What the transfer callbacks collect. They run inside libcurl, so they must not throw: an
// allocation failure stops the transfer and is reported afterwards.
struct Received
{
    std::string body;
    HeaderFields fields; // of the latest response only
    bool out_of_memory = false;
    bool too_large = false;
};

size_t on_body(char *ptr, size_t size, size_t count, void *user)
{
    auto *received = static_cast<Received *>(user);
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

std::string_view trim(std::string_view s)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// libcurl passes every header line of every response, redirects and 100 Continue included; a
// status line starts the fields of a new response.
size_t on_header(char *ptr, size_t size, size_t count, void *user)
{
    auto *received = static_cast<Received *>(user);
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

bool same_name(std::string_view a, std::string_view b)
{
    return QLatin1StringView(a.data(), a.size())
               .compare(QLatin1StringView(b.data(), b.size()), Qt::CaseInsensitive)
           == 0;
}

// One entry per field name (names compare without letter case, the first spelling is kept),
// in the order of first appearance; repeated values joined with ", ".
HeaderFields combine_fields(const HeaderFields &fields)
{
    HeaderFields combined;
    for (const auto &[name, value] : fields) {
        auto it = std::find_if(combined.begin(), combined.end(),
                               [&](const auto &entry) { return same_name(entry.first, name); });
        if (it == combined.end())
            combined.emplace_back(name, value);
        else
            it->second.append(", ").append(value);
    }
    // Field values are meant to be ASCII; bytes that are not UTF-8 are read as Latin-1.
    for (auto &[name, value] : combined) {
        for (std::string *text : {&name, &value}) {
            QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            [[maybe_unused]] const QString decoded = utf8.decode(QByteArrayView(*text));
            if (utf8.hasError())
                *text = QString::fromLatin1(QByteArrayView(*text)).toStdString();
        }
    }
    return combined;
}

// HTML form encoding: both parts percent-encoded, a space as "+", pairs joined with "&".
QByteArray form_encode(const TextMap &pairs)
{
    const auto encode
        = [](const QString &text) { return QUrl::toPercentEncoding(text, " ").replace(' ', '+'); };
    QByteArray out;
    for (const auto &[key, value] : pairs) {
        if (!out.isEmpty())
            out += '&';
        out += encode(key) + '=' + encode(value);
    }
    return out;
}

bool is_token(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool ok = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')
                        || QStringView(u"!#$%&'*+-.^_`|~").contains(c);
        if (!ok)
            return false;
    }
    return true;
}

// The charset parameter of a Content-Type value, or empty.
QByteArray declared_charset(const char *content_type)
{
    if (!content_type)
        return {};
    const QList<QByteArray> parts = QByteArray(content_type).split(';');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray part = parts[i].trimmed();
        const qsizetype eq = part.indexOf('=');
        if (eq < 0 || part.left(eq).trimmed().toLower() != "charset")
            continue;
        QByteArray value = part.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return {};
}

// Text decoded with the declared charset; without one (or with one this system cannot decode)
// UTF-8, ill-formed bytes becoming U+FFFD.
QString decode_text(const std::string &body, const QByteArray &charset)
{
    const QByteArrayView bytes(body);
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid())
            return decoder.decode(bytes);
    }
    return QString::fromUtf8(bytes);
}

QString elapsed_text(curl_off_t microseconds)
{
    const long long ms = (static_cast<long long>(microseconds) + 500) / 1000;
    return QStringLiteral("%1.%2").arg(ms / 1000).arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

CurlString url_part(CURLU *url, CURLUPart part)
{
    char *text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK)
        return nullptr;
    return CurlString(text);
}

// The URL through curl's own parser, without guessing a scheme ("example.com/x" is an error),
// spaces and non-ASCII characters percent-encoded, and the parameters appended to its query.
// The whole URL is parsed again rather than the query set alone: curl would lowercase the
// percent-escapes of a query part given on its own.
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
    set(text.toUtf8());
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

struct Outcome
{
    int status = 0;
    QString elapsed;
    QString body;
    QString headers;
};

template <typename T> void set_option(CURL *curl, CURLoption option, T value)
{
    if (const CURLcode rc = curl_easy_setopt(curl, option, value); rc != CURLE_OK)
        throw Error(std::string("The HTTP client refused an option: ") + curl_easy_strerror(rc));
}

} // namespace

ApiWorker::ApiWorker(QString method, QString url, std::optional<TextMap> params,
                     std::optional<TextMap> headers, std::optional<Credentials> auth,
                     std::optional<TextMap> data, std::optional<Json> json_body,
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

namespace {

// The whole exchange; throws Error with the text the user sees when anything fails.
Outcome perform(const ApiWorker &w, std::chrono::seconds time_limit, const QString &ca_file)
{
    init_curl_once();

    // The method goes onto the request line as typed, so it must be a plain token.
    if (!is_token(w.method))
        throw Error("Invalid HTTP method: \"" + w.method.toStdString() + "\"");

    // Declared before the easy handle, which uses it until its cleanup.
    const CurlUrl target = target_url(w.url, w.params);

    // Body and its default content type.
    QByteArray body;
    QByteArray content_type;
    bool has_body = false;
    if (w.data && !w.data->empty()) {
        body = form_encode(*w.data);
        content_type = "application/x-www-form-urlencoded";
        has_body = true;
    } else if (w.json && !w.json->is_null()) {
        // A null value means "no JSON body", as the view's empty editor does.
        body = QByteArray::fromStdString(
            w.json->dump(-1, ' ', false, Json::error_handler_t::replace));
        content_type = "application/json";
        has_body = true;
    }

    // Header fields: the user's entries replace curl's defaults of the same name (curl drops its
    // own field when a custom one has that name); Basic credentials replace an Authorization
    // entry.
    TextMap fields = w.headers.value_or(TextMap{});
    if (w.auth) {
        std::erase_if(fields, [](const auto &f) {
            return f.first.compare(QLatin1String("Authorization"), Qt::CaseInsensitive) == 0;
        });
        const QByteArray pair = (w.auth->first + QLatin1Char(':') + w.auth->second).toUtf8();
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
    if (!has_field(QLatin1StringView("Content-Type")))
        add_line("Content-Type:" + (content_type.isEmpty() ? QByteArray() : " " + content_type));
    if (!has_field(QLatin1StringView("Expect")))
        add_line("Expect:");

    // Everything the easy handle points to outlives it.
    Received received;
    char error_text[CURL_ERROR_SIZE] = {};
    CurlEasy curl(curl_easy_init());
    if (!curl)
        throw Error("The HTTP client could not be initialised");
    CURL *h = curl.get();
    set_option(h, CURLOPT_CURLU, target.get());
    set_option(h, CURLOPT_HTTPHEADER, list.get());

    // Method. POST is curl's own, so redirects rewrite it the usual way (301/302/303 -> GET).
    // Other methods but GET and HEAD send an empty body when they have none, so servers see
    // "Content-Length: 0".
    const QByteArray verb = w.method.toLatin1();
    if (verb == "HEAD") {
        set_option(h, CURLOPT_NOBODY, 1L);
    } else if (verb == "GET" && !has_body) {
        set_option(h, CURLOPT_HTTPGET, 1L);
    } else {
        set_option(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        set_option(h, CURLOPT_COPYPOSTFIELDS, body.constData());
        if (verb != "POST") {
            set_option(h, CURLOPT_CUSTOMREQUEST, verb.constData());
            // curl keeps a custom method on every redirect but would drop its body after
            // 301/302/303, sending for example an empty PUT; keep method and body together.
            set_option(h, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
        }
    }

    const long limit = static_cast<long>(time_limit.count());
    set_option(h, CURLOPT_NOSIGNAL, 1L);
    set_option(h, CURLOPT_CONNECTTIMEOUT, limit);
    set_option(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    set_option(h, CURLOPT_LOW_SPEED_TIME, limit);
    set_option(h, CURLOPT_FOLLOWLOCATION, 1L);
    set_option(h, CURLOPT_MAXREDIRS, 30L);
    set_option(h, CURLOPT_PROTOCOLS_STR, "http,https");
    set_option(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set_option(h, CURLOPT_SSL_VERIFYPEER, 1L);
    set_option(h, CURLOPT_SSL_VERIFYHOST, 2L);
    const QByteArray ca_path = QFile::encodeName(ca_file);
    if (!ca_file.isEmpty())
        set_option(h, CURLOPT_CAINFO, ca_path.constData());
    set_option(h, CURLOPT_USERAGENT, "Corvane/" CORVANE_VERSION);
    set_option(h, CURLOPT_ACCEPT_ENCODING, ""); // every encoding this libcurl can decode

    set_option(h, CURLOPT_ERRORBUFFER, error_text);
    set_option(h, CURLOPT_WRITEFUNCTION, &on_body);
    set_option(h, CURLOPT_WRITEDATA, static_cast<void *>(&received));
    set_option(h, CURLOPT_HEADERFUNCTION, &on_header);
    set_option(h, CURLOPT_HEADERDATA, static_cast<void *>(&received));

    const CURLcode rc = curl_easy_perform(h);
    if (received.out_of_memory)
        throw Error("Out of memory while receiving the response");
    if (received.too_large)
        throw Error("The response body is larger than "
                    + std::to_string(ApiWorker::MAX_BODY_BYTES >> 20) + " MiB");
    if (rc != CURLE_OK)
        throw Error(error_text[0] ? std::string(error_text) : curl_easy_strerror(rc));

    Outcome outcome;
    long status = 0;
    curl_off_t start_transfer = 0;
    const char *content_type_received = nullptr;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(h, CURLINFO_STARTTRANSFER_TIME_T, &start_transfer);
    curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type_received);
    outcome.status = static_cast<int>(status);
    outcome.elapsed = elapsed_text(start_transfer);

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
        outcome = perform(*this, time_limit_, ca_file_);
    } catch (const std::bad_alloc &) {
        failure = QStringLiteral("Out of memory");
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (outcome)
        emit result_ready(outcome->status, outcome->elapsed, outcome->body, outcome->headers, {});
    else
        emit result_ready(0, QStringLiteral("0"), {}, {}, failure);
}

} // namespace corvane
