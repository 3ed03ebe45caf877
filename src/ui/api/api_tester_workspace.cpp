// The API tab's part of the workspace: the request being composed, never its password or token.
#include "ui/api/api_tester.h"

#include "core/history/secret_marks.h"
#include "ui/common_widgets/key_value_table.h"
#include "ui/editor/code_editor.h"
#include "ui/workspace/key_value_rows.h"
#include "ui/workspace/watch_widgets.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>

namespace corvane {

namespace {

QString text_of(const Json &state, const char *key)
{
    return QString::fromStdString(text_member(state, key).value_or(std::string()));
}

} // namespace

Json ApiTesterWidget::workspace_state() const
{
    Json state = Json::object();
    state["method"] = method_combo->currentText().toStdString();
    state["url"] = url_without_password(url_input->text()).toStdString();
    state["params"] = key_value_rows(*params_table);
    state["headers"] = key_value_rows(*headers_table, true);
    state["auth"] = auth_type_combo->currentIndex();
    // The user name is no secret; the password and the token stay in the running process only.
    state["auth_user"] = auth_user->text().toStdString();
    state["body_type"] = body_type_group->checkedId();
    state["body_json"] = body_json_edit->toPlainText().toStdString();
    state["body_form"] = key_value_rows(*body_form_table);
    return state;
}

void ApiTesterWidget::restore_workspace_state(const Json &state)
{
    if (!state.is_object())
        return;
    const int method = method_combo->findText(text_of(state, "method"));
    if (method >= 0)
        method_combo->setCurrentIndex(method);
    url_input->setText(text_of(state, "url"));
    set_key_value_rows(*params_table, state.value("params", Json::array()));
    set_key_value_rows(*headers_table, state.value("headers", Json::array()));
    const Json auth = state.value("auth", Json(0));
    if (auth.is_number_integer() && auth.get<int>() >= 0
        && auth.get<int>() < auth_type_combo->count())
        auth_type_combo->setCurrentIndex(auth.get<int>());
    auth_user->setText(text_of(state, "auth_user"));
    const Json body_type = state.value("body_type", Json(0));
    if (body_type.is_number_integer())
        if (QAbstractButton *button = body_type_group->button(body_type.get<int>()))
            button->click();
    body_json_edit->setPlainText(text_of(state, "body_json"));
    set_key_value_rows(*body_form_table, state.value("body_form", Json::array()));
}

void ApiTesterWidget::watch_workspace(QObject *context, const std::function<void()> &changed)
{
    connect(method_combo, &QComboBox::currentIndexChanged, context, changed);
    connect(url_input, &QLineEdit::textChanged, context, changed);
    connect(auth_type_combo, &QComboBox::currentIndexChanged, context, changed);
    connect(auth_user, &QLineEdit::textChanged, context, changed);
    connect(body_type_group, &QButtonGroup::idToggled, context, changed);
    watch_text_document(body_json_edit, context, changed);
    for (KeyValueTable *table : {params_table, headers_table, body_form_table})
        watch_key_value_table(table, context, changed);
}

} // namespace corvane
