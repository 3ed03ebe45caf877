// Environments of the API tester ("local", "staging"): named variables that {{name}} in a
// request stands for. They live in config.json under "environments", except the values of
// secret variables, which only the secret store holds. UI thread (resolution: any thread).
#pragma once

#include "core/http/api_request.h"

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace corvane {

class ConfigManager;

struct EnvVariable
{
    QString name;
    QString value;
    bool secret = false;

    friend bool operator==(const EnvVariable &, const EnvVariable &) = default;
};

struct Environment
{
    std::string id; // the secret store's address of its secret values
    QString name;
    std::vector<EnvVariable> variables;

    const EnvVariable *find(const QString &variable) const;
    friend bool operator==(const Environment &, const Environment &) = default;
};

// `text` with each {{name}} (white space inside the braces allowed) replaced by the
// variable's value; names without a variable are added to `undefined` (once each) and stay as
// written. `mask_secrets` shows secret values as dots, for what is displayed.
QString resolve_text(const QString &text, const Environment *env, QStringList &undefined,
                     bool mask_secrets = false);

// The request with every variable replaced: URL, parameters, headers, body and credentials.
// Throws Error naming the undefined variables; nothing is sent then.
ApiRequest resolve_request(const ApiRequest &request, const Environment *env,
                           bool mask_secrets = false);

class EnvironmentStore
{
public:
    explicit EnvironmentStore(ConfigManager &config);

    // With the secret values fetched from the secret store (empty when it has none).
    std::vector<Environment> load() const;
    // Replaces every environment; secret values go to the secret store, whose entries for
    // variables that are gone or no longer secret are removed. Throws Error when the secret
    // store refuses; config.json never receives a secret value.
    void save(const std::vector<Environment> &environments);

    // The environment chosen last, by name ("" for none).
    QString selected() const;
    void set_selected(const QString &name);

private:
    ConfigManager &config_;
};

} // namespace corvane
