// The API tab's part of the workspace: the request being composed, never its password, token
// or credential header.
#include "ui/api/api_tester.h"

#include "core/history/secret_marks.h"
#include "ui/common_widgets/key_value_table.h"
#include "ui/workspace/key_value_rows.h"

namespace corvane {

namespace {

// The request with every secret replaced by `mark` (empty: left out).
ApiRequest without_secrets(ApiRequest request, const QString &mark)
{
    const auto marked = [&](const QString &secret) { return secret.isEmpty() ? secret : mark; };
    request.password = marked(request.password);
    request.token = marked(request.token);
    request.url = url_without_password(request.url);
    for (auto &[name, value] : request.headers)
        if (is_secret_header(name))
            value = marked(value);
    return request;
}

} // namespace

Json ApiTesterWidget::workspace_state() const
{
    Json state = without_secrets(request(), QString()).to_params();
    // The request holds the checked rows only; the tables come back as they were left, with
    // unchecked rows and notes.
    state["rows"] = Json{{"query", key_value_rows(*params_table)},
                         {"headers", key_value_rows(*headers_table, true)},
                         {"form", key_value_rows(*body_form_table)}};
    return state;
}

void ApiTesterWidget::restore_workspace_state(const Json &state)
{
    if (!state.is_object())
        return;
    ApiRequest restored = ApiRequest::from_params(state);
    // The secrets were never written: a saved request's come from the secret store with its
    // record, which the tab was opened from.
    const ApiRequest opened = request();
    if (restored.password.isEmpty())
        restored.password = opened.password;
    if (restored.token.isEmpty())
        restored.token = opened.token;
    set_request(restored);
    const Json rows = state.value("rows", Json::object());
    if (!rows.is_object())
        return;
    for (auto [key, table] : {std::pair{"query", params_table}, std::pair{"headers", headers_table},
                              std::pair{"form", body_form_table}})
        if (rows.contains(key) && rows[key].is_array())
            set_key_value_rows(*table, rows[key]);
    // The rows came back after the URL: its query follows them.
    _query_to_url();
}

void ApiTesterWidget::watch_workspace(QObject *context, const std::function<void()> &changed)
{
    connect(this, &ApiTesterWidget::request_edited, context, changed);
}

Json ApiTesterWidget::history_request() const
{
    return without_secrets(request(), QString::fromLatin1(SECRET_MARKER)).to_params();
}

} // namespace corvane
