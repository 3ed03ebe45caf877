/*
 * Replaces {{name}} placeholders in API requests with the values of an environment's variables,
 * and loads and saves those environments. resolve_request() runs the text fields of a request
 * through resolve_text() and collects unknown names in one list, which becomes a single Error.
 * EnvironmentStore splits its data: names, ids and plain values go to the configuration, secret
 * values to the secret store, and load() joins the two again. The link between them is the key
 * built from environment id and variable name, so save() must read the old state before it
 * overwrites the configuration.
 */
#include "core/http/environments.h"

#include "core/config/config_manager.h"
#include "core/error.h"

#include <QRegularExpression>
#include <QUuid>

#include <set>

namespace corvane {

namespace {

const char *const KEY = "environments";
const char *const SELECTED_KEY = "api_environment";
const QString MASK = QStringLiteral("\u2022\u2022\u2022\u2022\u2022\u2022");

// The secret store address of one secret variable.
SecretKey secret_key(const Environment &env, const QString &variable)
{
    // Built on the id, not the display name, so renaming an environment keeps its secrets
    // reachable. A variable "token" is stored under "env:token".
    return {env.id, "env:" + variable.toStdString()};
}

// A missing key or a value of another type gives an empty string instead of an exception.
QString text_of(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                 : QString();
}

} // namespace

const EnvVariable *Environment::find(const QString &variable) const
{
    // With duplicate names the first variable wins.
    for (const EnvVariable &v : variables)
        if (v.name == variable)
            return &v;
    return nullptr;
}

QString resolve_text(const QString &text, const Environment *env, QStringList &undefined,
                     bool mask_secrets)
{
    // The name may hold neither braces nor white space: "{{ host }}" captures "host", while "{{a
    // b}}" does not match, stays literal and is not reported as undefined.
    static const QRegularExpression VARIABLE(QStringLiteral("\\{\\{\\s*([^{}\\s]+)\\s*\\}\\}"));
    if (!text.contains(QLatin1String("{{")))
        return text;
    QString out;
    qsizetype last = 0;
    auto it = VARIABLE.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += text.mid(last, m.capturedStart() - last);
        const QString name = m.captured(1);
        const EnvVariable *v = env ? env->find(name) : nullptr;
        if (!v) {
            if (!undefined.contains(name))
                undefined << name;
            out += m.captured(0);
        } else {
            // The mask has a fixed length, so it does not reveal how long the value is. Inserted
            // values are not scanned again: a value containing "{{x}}" appears literally.
            out += mask_secrets && v->secret ? MASK : v->value;
        }
        last = m.capturedEnd();
    }
    return out + text.mid(last);
}

ApiRequest resolve_request(const ApiRequest &request, const Environment *env, bool mask_secrets)
{
    QStringList undefined;
    const auto r
        = [&](const QString &text) { return resolve_text(text, env, undefined, mask_secrets); };
    const auto map = [&](TextMap pairs) {
        for (auto &[key, value] : pairs) {
            key = r(key);
            value = r(value);
        }
        return pairs;
    };
    ApiRequest out = request;
    out.url = r(request.url);
    out.params = map(request.params);
    out.headers = map(request.headers);
    out.json_text = r(request.json_text);
    out.form = map(request.form);
    // Other body kinds keep the copied bytes untouched, without a trip through QString.
    if (request.body_kind == ApiRequest::BodyKind::Raw)
        out.raw_body = r(QString::fromUtf8(request.raw_body)).toUtf8();
    for (FormPart &part : out.parts) {
        part.name = r(part.name);
        part.value = r(part.value);
    }
    out.user = r(request.user);
    out.password = r(request.password);
    out.token = r(request.token);
    // Checked only after the last field, so the message names every undefined variable of the
    // request at once.
    if (!undefined.isEmpty()) {
        QStringList shown;
        for (const QString &name : undefined)
            shown << QStringLiteral("{{%1}}").arg(name);
        throw Error((undefined.size() == 1 ? "Undefined variable: " : "Undefined variables: ")
                    + shown.join(QStringLiteral(", ")).toStdString()
                    + (env ? " (environment \"" + env->name.toStdString() + "\")"
                           : std::string(" (no environment selected)")));
    }
    return out;
}

EnvironmentStore::EnvironmentStore(ConfigManager &config)
    : config_(config)
{}

std::vector<Environment> EnvironmentStore::load() const
{
    std::vector<Environment> out;
    const Json list = config_.get(KEY, Json::array());
    if (!list.is_array())
        return out;
    std::map<SecretKey, std::string> secrets;
    // The store is asked at most once per load, and only if a secret variable turns up. The flag
    // is set after a failure too, so an unreachable store is not tried again for each variable.
    bool fetched = false;
    for (const Json &e : list) {
        if (!e.is_object())
            continue;
        Environment env;
        env.id = text_of(e, "id").toStdString();
        env.name = text_of(e, "name");
        if (const auto vars = e.find("variables"); vars != e.end() && vars->is_array()) {
            for (const Json &v : *vars) {
                if (!v.is_object())
                    continue;
                EnvVariable var{text_of(v, "name"), text_of(v, "value"), v.value("secret", false)};
                if (var.secret && !env.id.empty()) {
                    if (!fetched) {
                        try {
                            secrets = config_.secret_store().fetch_all();
                        } catch (const Error &) {
                            // Unreachable store: the secret values stay empty for this run.
                        }
                        fetched = true;
                    }
                    const auto it = secrets.find(secret_key(env, var.name));
                    var.value
                        = it == secrets.end() ? QString() : QString::fromStdString(it->second);
                }
                env.variables.push_back(var);
            }
        }
        out.push_back(env);
    }
    return out;
}

void EnvironmentStore::save(const std::vector<Environment> &environments)
{
    SecretStore &store = config_.secret_store();
    // What was secret before, so entries that are gone can be removed.
    std::set<SecretKey> stale;
    // Only the names matter here, and they come from the configuration, so this works even when
    // the secret values could not be fetched.
    for (const Environment &env : load())
        for (const EnvVariable &v : env.variables)
            if (v.secret && !env.id.empty())
                stale.insert(secret_key(env, v.name));

    Json list = Json::array();
    for (Environment env : environments) {
        // The id is set on the loop's copy; the caller's object keeps its empty id, and load()
        // returns the new one.
        if (env.id.empty())
            env.id = QUuid::createUuid().toString(QUuid::Id128).toStdString();
        Json vars = Json::array();
        for (const EnvVariable &v : env.variables) {
            Json entry = Json::object();
            entry["name"] = v.name.toStdString();
            if (v.secret) {
                // A failing put leaves save() before config_.set(), so the configuration keeps its
                // previous list.
                store.put(secret_key(env, v.name), v.value.toStdString());
                // What stays in the set is obsolete: renaming secret "token" to "key" writes
                // "env:key" and leaves "env:token" to be removed below. A variable that is no
                // longer secret stays in it as well.
                stale.erase(secret_key(env, v.name));
            } else {
                entry["value"] = v.value.toStdString();
            }
            entry["secret"] = v.secret;
            vars.push_back(entry);
        }
        list.push_back(Json{{"id", env.id}, {"name", env.name.toStdString()}, {"variables", vars}});
    }
    for (const SecretKey &key : stale)
        store.remove(key);
    config_.set(KEY, list);
}

QString EnvironmentStore::selected() const
{
    const Json value = config_.get(SELECTED_KEY, Json());
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

void EnvironmentStore::set_selected(const QString &name)
{
    // An unchanged selection causes no configuration write.
    if (selected() != name)
        config_.set(SELECTED_KEY, name.toStdString());
}

} // namespace corvane
