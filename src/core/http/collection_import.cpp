/*
 * Turns two kinds of saved request files, Postman collections in JSON and plain-text .http files,
 * into one CollectionImport: a list of requests, an optional environment of variables and notes on
 * what was dropped. The Postman path checks the document's shape and format first, then walks its
 * item tree recursively, passing group names and authentication down and collecting everything in
 * one reader object. The text path splits the input into blocks and reads each line by line,
 * moving from request line to header fields to body. Content that has no counterpart is mostly
 * noted in not_carried while the request itself is still imported; only an unsuitable Postman
 * document throws Error.
 */
#include "core/http/collection_import.h"

#include "core/error.h"

#include <QRegularExpression>

namespace corvane {

namespace {

// Reads a field leniently: a missing key, a null, an array, an object or a non-object parent gives
// an empty string, so callers can chain lookups without checking first. Numbers and booleans
// become their JSON text, so a port written as 8080 gives "8080" and true gives "true".
QString str(const Json &object, const char *key)
{
    if (!object.is_object())
        return QString();
    const auto it = object.find(key);
    if (it == object.end())
        return QString();
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    if (it->is_number() || it->is_boolean())
        return QString::fromStdString(it->dump());
    return QString();
}

// An entry counts as enabled when it has no such flag or is not an object at all.
bool disabled(const Json &entry)
{
    return entry.is_object() && entry.value("disabled", false);
}

// Keeps the order and repeated keys of the list, since a header or form field may occur more than
// once. Disabled entries and entries without a key are dropped without a note; anything but an
// array gives an empty map.
TextMap pairs(const Json &list)
{
    TextMap out;
    if (!list.is_array())
        return out;
    for (const Json &e : list)
        if (!disabled(e) && !str(e, "key").isEmpty())
            out.emplace_back(str(e, "key"), str(e, "value"));
    return out;
}

// Postman keeps auth settings as [{key, value}, ...].
QString auth_value(const Json &list, const char *key)
{
    if (list.is_array())
        for (const Json &e : list)
            if (str(e, "key") == QLatin1String(key))
                return str(e, "value");
    return QString();
}

class PostmanReader
{
public:
    // Shared by the whole recursive walk; requests end up in document order, depth first.
    CollectionImport out;

    // Walks one level of the tree. With the group "Shop", a folder "Orders" puts its requests in
    // "Shop / Orders", and a folder "Open" inside that one in "Shop / Orders / Open". An entry
    // with neither "item" nor "request" is ignored.
    void items(const Json &list, const QString &group, const Json &inherited_auth)
    {
        if (!list.is_array())
            return;
        for (const Json &item : list) {
            const QString name = str(item, "name");
            // The nearest setting wins: an item's own "auth" replaces the inherited one entirely.
            // Its mere presence decides, so a null there cuts off inheritance and leaves the
            // requests below without authentication.
            const Json auth = item.contains("auth") ? item["auth"] : inherited_auth;
            if (item.contains("item")) {
                // A folder: its requests go to a group of its own.
                items(item["item"], group.isEmpty() ? name : group + QStringLiteral(" / ") + name,
                      auth);
                note_events(item, name);
            } else if (item.contains("request")) {
                request(item, name, group, auth);
            }
        }
    }

    void note_events(const Json &item, const QString &name)
    {
        if (item.contains("event") && item["event"].is_array() && !item["event"].empty())
            out.not_carried << QStringLiteral(
                                   "\"%1\": its scripts (pre-request, tests) are not carried over")
                                   .arg(name);
    }

    // Converts one request and appends it even if parts of it had to be left out; those only add
    // notes under its name.
    void request(const Json &item, const QString &name, const QString &group, const Json &auth)
    {
        const Json &req = item["request"];
        ApiRequest r;
        // The short form, where the request is just its URL: method, headers and body keep the
        // defaults of ApiRequest, but inherited authentication still applies below.
        if (req.is_string()) {
            r.url = QString::fromStdString(req.get<std::string>());
        } else {
            if (const QString m = str(req, "method"); !m.isEmpty())
                r.method = m.toUpper();
            const Json &url = req.value("url", Json());
            if (url.is_string()) {
                r.url = QString::fromStdString(url.get<std::string>());
            } else if (url.is_object()) {
                // raw has the enabled query; the parameters table would repeat it.
                r.url = str(url, "raw");
                if (url.contains("query"))
                    for (const Json &q : url["query"])
                        if (disabled(q))
                            out.not_carried
                                << QStringLiteral(
                                       "\"%1\": the disabled query parameter \"%2\" is left out")
                                       .arg(name, str(q, "key"));
            }
            r.headers = pairs(req.value("header", Json()));
            body(req.value("body", Json()), name, r);
        }
        // Authentication inside the request object goes before the one handed down from the item
        // or its folders. With no type, or with "noauth", the request keeps its default kind and
        // no note is made.
        const Json &a = req.is_object() && req.contains("auth") ? req["auth"] : auth;
        const QString type = str(a, "type");
        if (type == QLatin1String("basic")) {
            r.auth_kind = ApiRequest::AuthKind::Basic;
            r.user = auth_value(a["basic"], "username");
            r.password = auth_value(a["basic"], "password");
        } else if (type == QLatin1String("bearer")) {
            r.auth_kind = ApiRequest::AuthKind::Bearer;
            r.token = auth_value(a["bearer"], "token");
        } else if (!type.isEmpty() && type != QLatin1String("noauth")
                   && type != QLatin1String("inherit")) {
            out.not_carried << QStringLiteral(
                                   "\"%1\": the authentication \"%2\" is not carried over")
                                   .arg(name, type);
        }
        note_events(item, name);
        out.requests.push_back({group, name, r});
    }

    // Fills the body fields of r according to the mode. A missing or null body has no mode and
    // leaves r as it was.
    void body(const Json &b, const QString &name, ApiRequest &r)
    {
        const QString mode = str(b, "mode");
        if (mode.isEmpty())
            return;
        if (mode == QLatin1String("raw")) {
            // The language is an editor setting nested as options.raw.language. Only "json"
            // selects the JSON kind; any other or absent language keeps the text as raw UTF-8
            // bytes. The text is not parsed here, so placeholders inside it survive.
            const QString language = b.contains("options")
                                         ? str(b["options"].value("raw", Json()), "language")
                                         : QString();
            const QString raw = str(b, "raw");
            if (language == QLatin1String("json")) {
                r.body_kind = ApiRequest::BodyKind::Json;
                r.json_text = raw;
            } else {
                r.body_kind = ApiRequest::BodyKind::Raw;
                r.raw_body = raw.toUtf8();
            }
        } else if (mode == QLatin1String("urlencoded")) {
            r.body_kind = ApiRequest::BodyKind::Form;
            r.form = pairs(b["urlencoded"]);
        } else if (mode == QLatin1String("formdata")) {
            r.body_kind = ApiRequest::BodyKind::Multipart;
            for (const Json &f : b.value("formdata", Json::array())) {
                if (disabled(f))
                    continue;
                FormPart p;
                p.name = str(f, "key");
                // The type decides where the value comes from: a file part takes its path from
                // "src", any other part its text from "value".
                p.is_file = str(f, "type") == QLatin1String("file");
                p.value = p.is_file ? str(f, "src") : str(f, "value");
                p.content_type = str(f, "contentType");
                r.parts.push_back(p);
            }
        } else {
            out.not_carried << QStringLiteral(
                                   "\"%1\": a body of the kind \"%2\" is not carried over")
                                   .arg(name, mode);
        }
    }
};

} // namespace

CollectionImport import_postman(const QByteArray &json, const QString &group)
{
    // With exceptions turned off, malformed JSON yields a discarded value, which is not an object,
    // so it ends in the same Error as a document of the wrong shape.
    const Json doc = Json::parse(json.toStdString(), nullptr, false);
    if (!doc.is_object() || !doc.contains("item") || !doc.contains("info"))
        throw Error("Not a Postman collection: it needs \"info\" and \"item\"");
    const QString schema = str(doc["info"], "schema");
    if (!schema.contains(QLatin1String("v2.")))
        throw Error("Only Postman collections of format v2.0 or v2.1 can be imported");
    PostmanReader reader;
    // The collection's own authentication starts the chain of inheritance; null stands for none.
    reader.items(doc["item"], group, doc.value("auth", Json()));
    // Collection variables become an environment named after the collection. Without any, the
    // environment stays unset.
    if (doc.contains("variable") && doc["variable"].is_array() && !doc["variable"].empty()) {
        Environment env;
        env.name = str(doc["info"], "name");
        for (const Json &v : doc["variable"])
            if (!disabled(v))
                env.variables.push_back({str(v, "key"), str(v, "value"), false});
        reader.out.environment = env;
    }
    return reader.out;
}

// Reads the blocks in order. Variables from every block go into one environment, and each request
// is put in the group `name`, which names the environment too.
CollectionImport import_http_file(const QString &text, const QString &name)
{
    static const QRegularExpression VARIABLE(QStringLiteral("^@([A-Za-z0-9_.-]+)\\s*=\\s*(.*)$"));
    // The URL group is lazy so that the optional version at the end can match: "GET /items
    // HTTP/1.1" gives "GET" and "/items", while a greedy group would swallow the version.
    static const QRegularExpression REQUEST_LINE(
        QStringLiteral("^([A-Z]+)\\s+(\\S.*?)(?:\\s+HTTP/[0-9.]+)?$"));
    static const QRegularExpression NAME_COMMENT(QStringLiteral("^(?:#|//)\\s*@name\\s+(.+)$"));

    CollectionImport out;
    Environment env;
    env.name = name;
    // Line ends are unified first, so no carriage return is left at the end of body lines, which
    // are kept untrimmed.
    const QStringList lines = QString(text)
                                  .replace(QLatin1String("\r\n"), QLatin1String("\n"))
                                  .split(QLatin1Char('\n'));

    // A block: the lines between two ### separators.
    std::vector<std::pair<QString, QStringList>> blocks(1);
    // The list starts with one untitled block for lines before the first separator. A separator is
    // recognised before any other parsing, so a line starting with ### ends a body too.
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("###"))) {
            blocks.emplace_back(line.mid(3).trimmed(), QStringList());
            continue;
        }
        blocks.back().second << line;
    }
    for (auto &[title, block] : blocks) {
        QString request_name = title;
        ApiRequest r;
        bool have_line = false;
        bool in_body = false;
        QStringList body;
        for (const QString &raw : block) {
            // Indentation is part of a body and must survive; above it, trimming lets a line of
            // mere spaces count as the empty line that ends the header fields.
            const QString line = in_body ? raw : raw.trimmed();
            if (!in_body) {
                // Must come before the general comment check, which would skip the name along with
                // the comment. It overrides the title from the separator.
                if (const auto m = NAME_COMMENT.match(line); m.hasMatch()) {
                    request_name = m.captured(1).trimmed();
                    continue;
                }
                if (line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1String("//")))
                    continue;
                if (!have_line) {
                    if (line.isEmpty())
                        continue;
                    // Tested before the request line, since whatever matches neither pattern is
                    // taken as a bare URL.
                    if (const auto m = VARIABLE.match(line); m.hasMatch()) {
                        env.variables.push_back({m.captured(1), m.captured(2).trimmed(), false});
                        continue;
                    }
                    if (const auto m = REQUEST_LINE.match(line); m.hasMatch()) {
                        r.method = m.captured(1);
                        r.url = m.captured(2).trimmed();
                    } else {
                        r.url = line; // a bare URL is a GET
                    }
                    have_line = true;
                    continue;
                }
                // Query continuation lines, then header fields up to the empty line.
                if (line.startsWith(QLatin1Char('?')) || line.startsWith(QLatin1Char('&'))) {
                    // The URL "/items" followed by the lines "?page=2" and "&size=10" becomes
                    // "/items?page=2&size=10".
                    r.url += line;
                    continue;
                }
                if (line.isEmpty()) {
                    in_body = true;
                    continue;
                }
                // Splits at the first colon, so "X-Time: 10:30" keeps the value "10:30". A colon
                // at position 0 would mean an empty name and is reported instead.
                const qsizetype colon = line.indexOf(QLatin1Char(':'));
                if (colon > 0)
                    r.headers.emplace_back(line.left(colon).trimmed(),
                                           line.mid(colon + 1).trimmed());
                else
                    out.not_carried
                        << QStringLiteral("A line \"%1\" is not a header field; left out")
                               .arg(line);
                continue;
            }
            body << raw;
        }
        // A block of only comments or variables makes no request; its variables have already been
        // stored.
        if (!have_line)
            continue;
        // Blank lines before the next separator are spacing, not content; those inside the body
        // stay.
        while (!body.isEmpty() && body.back().trimmed().isEmpty())
            body.removeLast();
        // Falls back to method and URL, as in "GET /items", so that the request has a name in the
        // list and in the notes below.
        if (request_name.isEmpty())
            request_name = QStringLiteral("%1 %2").arg(r.method, r.url);
        const QString text_body = body.join(QLatin1Char('\n'));
        if (!body.isEmpty()) {
            if (text_body.trimmed().startsWith(QLatin1Char('<'))) {
                out.not_carried << QStringLiteral(
                                       "\"%1\": a body read from a file (%2) is not carried over")
                                       .arg(request_name, text_body.trimmed());
            } else {
                const auto type
                    = std::find_if(r.headers.begin(), r.headers.end(), [](const auto &h) {
                          return h.first.compare(QLatin1String("Content-Type"), Qt::CaseInsensitive)
                                 == 0;
                      });
                // A substring test, so "application/json; charset=utf-8" and
                // "application/problem+json" both count as JSON. Without a Content-Type field the
                // body stays raw.
                if (type != r.headers.end() && type->second.contains(QLatin1String("json"))) {
                    r.body_kind = ApiRequest::BodyKind::Json;
                    r.json_text = text_body;
                } else {
                    r.body_kind = ApiRequest::BodyKind::Raw;
                    r.raw_body = text_body.toUtf8();
                }
            }
        }
        if (r.url.contains(QLatin1String("{{$")) || text_body.contains(QLatin1String("{{$")))
            out.not_carried << QStringLiteral(
                                   "\"%1\": system variables such as {{$guid}} have no value here")
                                   .arg(request_name);
        out.requests.push_back({name, request_name, r});
    }
    // Set only if some block declared a variable, so a file without any brings no empty
    // environment.
    if (!env.variables.empty())
        out.environment = env;
    return out;
}

} // namespace corvane
