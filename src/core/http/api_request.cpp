/*
 * Converts a request to the JSON of a saved record and back. Writing lays the request's members
 * over a base object, and reading starts from a default request and takes each member only when
 * its type fits. Both directions share the two name tables and the same member names, so a change
 * to one side needs the matching change to the other. The body and credential members depend on
 * the chosen kinds, so what an unselected kind held there does not survive a round trip.
 */
#include "core/http/api_request.h"

#include <QStringDecoder>

#include <array>
#include <string_view>

namespace corvane {

namespace {

// The names are what saved records contain, so renaming one makes older records fall back to the
// first row. That row must stay None, since both lookups below use it as their fallback.
constexpr std::array BODY_KINDS{
    std::pair{ApiRequest::BodyKind::None, "none"}, std::pair{ApiRequest::BodyKind::Json, "json"},
    std::pair{ApiRequest::BodyKind::Form, "form"}, std::pair{ApiRequest::BodyKind::Raw, "raw"},
    std::pair{ApiRequest::BodyKind::Multipart, "multipart"}};
constexpr std::array AUTH_KINDS{std::pair{ApiRequest::AuthKind::None, "none"},
                                std::pair{ApiRequest::AuthKind::Basic, "basic"},
                                std::pair{ApiRequest::AuthKind::Bearer, "bearer"}};

template <typename Kind, std::size_t N>
const char *kind_name(const std::array<std::pair<Kind, const char *>, N> &table, Kind kind)
{
    for (const auto &[k, name] : table)
        if (k == kind)
            return name;
    return table[0].second;
}

// A missing, mistyped or unknown name gives the first row: "xml" as a body kind reads as None.
template <typename Kind, std::size_t N>
Kind kind_of(const std::array<std::pair<Kind, const char *>, N> &table, const Json &value)
{
    if (value.is_string())
        for (const auto &[k, name] : table)
            if (value.get<std::string>() == name)
                return k;
    return table[0].first;
}

// An array of two-element arrays keeps order and repeated keys, which a JSON object would lose:
// a=1 and a=2 become [["a","1"],["a","2"]].
Json pairs_json(const TextMap &map)
{
    Json out = Json::array();
    for (const auto &[key, value] : map)
        out.push_back(Json::array({key.toStdString(), value.toStdString()}));
    return out;
}

QString text_of(const Json &params, const char *key)
{
    const auto it = params.find(key);
    return it != params.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                 : QString();
}

// Only a real JSON boolean counts; 1 or "true" gives the fallback.
bool flag_of(const Json &params, const char *key, bool fallback)
{
    const auto it = params.find(key);
    return it != params.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// A malformed pair is skipped by itself, so the remaining ones still load.
TextMap pairs_of(const Json &params, const char *key)
{
    TextMap map;
    const auto it = params.find(key);
    if (it == params.end() || !it->is_array())
        return map;
    for (const Json &pair : *it) {
        if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string())
            map.emplace_back(QString::fromStdString(pair[0].get<std::string>()),
                             QString::fromStdString(pair[1].get<std::string>()));
    }
    return map;
}

bool is_utf8(const QByteArray &bytes)
{
    auto decoder = QStringDecoder(QStringDecoder::Utf8);
    (void)decoder.decode(bytes);
    return !decoder.hasError();
}

} // namespace

Json ApiRequest::to_params(Json base) const
{
    // Setting members by name throws on a JSON array or string, so any other base is replaced by
    // an empty object.
    if (!base.is_object())
        base = Json::object();
    base["method"] = method.toStdString();
    base["url"] = url.toStdString();
    base["query"] = pairs_json(params);
    base["headers"] = pairs_json(headers);
    base["body_kind"] = kind_name(BODY_KINDS, body_kind);
    // Both forms go before one is written. A "body_base64" left over from the base would otherwise
    // win over a new "body", because from_params prefers it whenever it is present.
    base.erase("body");
    base.erase("body_base64");
    // JSON and raw bodies share the "body" member, so only the selected one can be stored. The
    // form fields and parts have members of their own and are written below whatever the kind is.
    switch (body_kind) {
    case BodyKind::Json:
        base["body"] = json_text.toStdString();
        break;
    case BodyKind::Raw:
        // The file is pure ASCII JSON text; bytes that are not UTF-8 (an uploaded binary
        // file) would not survive a string.
        if (is_utf8(raw_body))
            base["body"] = raw_body.toStdString();
        else
            base["body_base64"] = raw_body.toBase64().toStdString();
        break;
    default:
        break;
    }
    base["form"] = pairs_json(form);
    Json parts_json = Json::array();
    for (const FormPart &part : parts) {
        parts_json.push_back(Json{{"name", part.name.toStdString()},
                                  {"value", part.value.toStdString()},
                                  {"is_file", part.is_file},
                                  {"file_name", part.file_name.toStdString()},
                                  {"content_type", part.content_type.toStdString()}});
    }
    base["parts"] = std::move(parts_json);
    base["auth_kind"] = kind_name(AUTH_KINDS, auth_kind);
    base["user"] = user.toStdString();
    // Only the secret the chosen kind uses is kept: the store holds no credential the request
    // does not send.
    base.erase("password");
    base.erase("token");
    if (auth_kind == AuthKind::Basic)
        base["password"] = password.toStdString();
    if (auth_kind == AuthKind::Bearer)
        base["token"] = token.toStdString();
    base["ca_file"] = ca_file.toStdString();
    base["client_cert"] = client_cert.toStdString();
    base["client_key"] = client_key.toStdString();
    base["insecure"] = insecure;
    base["follow_redirects"] = follow_redirects;
    base["compressed"] = compressed;
    return base;
}

ApiRequest ApiRequest::from_params(const Json &params)
{
    ApiRequest r;
    if (!params.is_object())
        return r;
    // An absent or empty method leaves the default GET in place.
    if (const QString m = text_of(params, "method"); !m.isEmpty())
        r.method = m;
    r.url = text_of(params, "url");
    r.params = pairs_of(params, "query");
    r.headers = pairs_of(params, "headers");
    // The null default sends a missing member through kind_of's fallback. Calling value() needs an
    // object, which the early return above guarantees.
    r.body_kind = kind_of(BODY_KINDS, params.value("body_kind", Json()));
    if (r.body_kind == BodyKind::Json)
        r.json_text = text_of(params, "body");
    if (r.body_kind == BodyKind::Raw) {
        // The member's presence alone selects the decoding. The bytes FF 00 are not valid UTF-8,
        // so they were stored as "/wA=" and come back unchanged from here.
        r.raw_body = params.contains("body_base64")
                         ? QByteArray::fromBase64(text_of(params, "body_base64").toLatin1())
                         : text_of(params, "body").toUtf8();
    }
    r.form = pairs_of(params, "form");
    if (const auto it = params.find("parts"); it != params.end() && it->is_array()) {
        for (const Json &p : *it) {
            if (!p.is_object())
                continue;
            // The values are matched to FormPart's fields by position, so this order must follow
            // its declaration. An object lacking some members still becomes a part, with empty
            // texts for them.
            r.parts.push_back(FormPart{text_of(p, "name"), text_of(p, "value"),
                                       flag_of(p, "is_file", false), text_of(p, "file_name"),
                                       text_of(p, "content_type")});
        }
    }
    r.auth_kind = kind_of(AUTH_KINDS, params.value("auth_kind", Json()));
    r.user = text_of(params, "user");
    r.password = text_of(params, "password");
    r.token = text_of(params, "token");
    r.ca_file = text_of(params, "ca_file");
    r.client_cert = text_of(params, "client_cert");
    r.client_key = text_of(params, "client_key");
    // These fallbacks repeat the defaults declared in the struct and must change together with
    // them; a record without "insecure" keeps certificate verification on.
    r.insecure = flag_of(params, "insecure", false);
    r.follow_redirects = flag_of(params, "follow_redirects", true);
    r.compressed = flag_of(params, "compressed", true);
    return r;
}

} // namespace corvane
