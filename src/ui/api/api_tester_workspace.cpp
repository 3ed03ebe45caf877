// The API tab's part of the workspace: the request being composed, never its password, token
// or credential header.
#include "ui/api/api_tester.h"

#include "core/history/secret_marks.h"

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
    return without_secrets(request(), QString()).to_params();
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
