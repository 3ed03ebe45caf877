// The API tab's environment: the selector in its bar, the editor, and the request shown
// resolved (in the "Resolved" tab and as the URL field's tooltip). UI thread.
#include "core/config/config_manager.h"
#include "core/error.h"
#include "ui/api/api_tester.h"
#include "ui/api/cookie_dialog.h"
#include "ui/api/environment_dialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>

namespace corvane {

// Builds the selector and its button, and ties a choice to the rest of the tab: picking an entry
// stores its name and resolves the shown request again. Entry 0 stands for no environment and the
// others follow environments_ in order, an order reload_environments sets up and
// current_environment relies on.
void ApiTesterWidget::_build_environment_bar(QHBoxLayout *row)
{
    env_combo = new QComboBox;
    env_combo->setToolTip(QStringLiteral("Environment: what {{name}} stands for"));
    env_combo->setMinimumWidth(130);
    env_btn = new QPushButton(QStringLiteral("Environments\u2026"));
    connect(env_btn, &QPushButton::clicked, this, &ApiTesterWidget::edit_environments);
    row->addWidget(env_combo);
    row->addWidget(env_btn);
    // Filled by reload_environments: the tab itself does not reach for the configuration
    // until its plug-in or the user asks.
    env_combo->addItem(QStringLiteral("No Environment"));
    // Connected only after the placeholder is in: adding the first item moves the index from -1 to
    // 0, and the slot would then write an empty selection to the configuration.
    connect(env_combo, &QComboBox::currentIndexChanged, this, [this](int index) {
        EnvironmentStore(get_config_manager())
            .set_selected(index > 0 ? env_combo->itemText(index) : QString());
        _update_resolved();
    });
}

// Refills the selector from the store without signals, so a caller that wants the resolved view to
// follow calls _update_resolved itself, as edit_environments does. It replaces environments_, so a
// pointer from current_environment must not be kept across it.
void ApiTesterWidget::reload_environments()
{
    EnvironmentStore store(get_config_manager());
    environments_ = store.load();
    // A choice made in the selector wins over the stored one; on the first fill only the
    // placeholder is there, so the stored name is used. It has to be read before clear().
    const QString chosen
        = env_combo->currentIndex() > 0 ? env_combo->currentText() : store.selected();
    // Unblocked, clear() and the first addItem would run the slot and store an empty selection.
    const QSignalBlocker quiet(env_combo);
    env_combo->clear();
    env_combo->addItem(QStringLiteral("No Environment"));
    for (const Environment &env : environments_)
        env_combo->addItem(env.name);
    const int index = env_combo->findText(chosen);
    // findText gives -1 for a name no longer in the list, which ends at the placeholder.
    env_combo->setCurrentIndex(index > 0 ? index : 0);
}

// Entry 2 is environments_[1], as the placeholder takes entry 0; the placeholder itself gives
// null.
const Environment *ApiTesterWidget::current_environment() const
{
    const int index = env_combo ? env_combo->currentIndex() - 1 : -1;
    return index >= 0 && index < int(environments_.size()) ? &environments_[std::size_t(index)]
                                                           : nullptr;
}

ApiRequest ApiTesterWidget::resolved_request(bool mask_secrets) const
{
    return resolve_request(request(), current_environment(), mask_secrets);
}

void ApiTesterWidget::_update_resolved()
{
    if (!resolved_view || !url_input)
        return;
    QString text;
    QString url_tip;
    try {
        // Masked, because the result is shown on screen. Resolving may throw an Error, whose
        // message then replaces both the text and the tooltip.
        const ApiRequest r = resolved_request(true);
        url_tip = r.url;
        text = r.method + QLatin1Char(' ') + r.url;
        for (const auto &[key, value] : r.params)
            text += QStringLiteral("\n  ? %1 = %2").arg(key, value);
        for (const auto &[key, value] : r.headers)
            text += QStringLiteral("\n%1: %2").arg(key, value);
        if (r.auth_kind == ApiRequest::AuthKind::Basic)
            text += QStringLiteral("\nBasic credentials for %1").arg(r.user);
        if (r.auth_kind == ApiRequest::AuthKind::Bearer)
            text += QStringLiteral("\nBearer token");
        switch (r.body_kind) {
        case ApiRequest::BodyKind::Json:
            text += QStringLiteral("\n\n") + r.json_text;
            break;
        case ApiRequest::BodyKind::Raw:
            text += QStringLiteral("\n\n") + QString::fromUtf8(r.raw_body);
            break;
        case ApiRequest::BodyKind::Form:
            for (const auto &[key, value] : r.form)
                text += QStringLiteral("\n  %1 = %2").arg(key, value);
            break;
        case ApiRequest::BodyKind::Multipart:
            for (const FormPart &p : r.parts)
                text += QStringLiteral("\n  %1 = %2%3")
                            .arg(p.name, p.is_file ? QStringLiteral("@") : QString(), p.value);
            break;
        case ApiRequest::BodyKind::None:
            break;
        }
    } catch (const Error &e) {
        text = QString::fromUtf8(e.what());
        url_tip = text;
    }
    // Laid out only when seen: typing in the URL field must not pay for a hidden view.
    if (req_tabs->currentWidget() == resolved_view && resolved_view->toPlainText() != text)
        resolved_view->setPlainText(text);
    url_input->setToolTip(url_tip);
}

void ApiTesterWidget::edit_environments()
{
    EnvironmentStore store(get_config_manager());
    EnvironmentDialog dialog(store.load(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    try {
        store.save(dialog.environments());
    } catch (const Error &e) {
        QMessageBox::warning(this, QStringLiteral("Environments"),
                             QStringLiteral("The environments were not saved: ")
                                 + QString::fromUtf8(e.what()));
        return;
    }
    // The reload blocks the selector's signals, so the resolved view has to be refreshed by the
    // next call.
    reload_environments();
    _update_resolved();
}

void ApiTesterWidget::show_cookies()
{
    const Environment *env = current_environment();
    CookieDialog dialog(env ? env->name : QString(), this);
    dialog.exec();
}

} // namespace corvane
