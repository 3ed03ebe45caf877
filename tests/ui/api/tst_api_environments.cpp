// The API tab with an environment: the selector in its bar, the request shown resolved with
// secret values masked, and an undefined variable stopping the send with its name.
#include "core/config/config_manager.h"
#include "core/http/environments.h"
#include "plugins/api_plugin.h"
#include "ui/api/api_tester.h"
#include "ui/ui_fixture.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QtTest>

using namespace corvane;
using namespace corvane::test;

// Runs one scenario in which each step builds on the one before. Two environments are stored and
// one selected before the view is made, so the view has to pick up the selection by itself. A URL
// with variables is then resolved, copied and, after a switch of environment, refused. The
// short-lived EnvironmentStore objects all work on the fixture's config manager, which is how the
// test sees what the view selected.
class TstApiEnvironments : public QObject
{
    Q_OBJECT

private slots:
    void resolved_view_and_undefined_variables()
    {
        AppFixture fx;
        // The flag after each value marks a secret, here only "key" of "staging". "local" leaves
        // "key" out, which the last step depends on.
        EnvironmentStore(get_config_manager())
            .save({Environment{{}, QStringLiteral("local"), {{"host", "127.0.0.1:9", false}}},
                   Environment{{},
                               QStringLiteral("staging"),
                               {{"host", "staging.test", false}, {"key", "hidden-key", true}}}});
        EnvironmentStore(get_config_manager()).set_selected(QStringLiteral("staging"));

        ApiPlugin plugin;
        // Declared after the fixture, the view is destroyed before it.
        std::unique_ptr<QWidget> widget(plugin.get_ui_widget());
        auto *view = qobject_cast<ApiTesterWidget *>(widget.get());
        QVERIFY(view);
        // The two saved environments and one further entry.
        QCOMPARE(view->env_combo->count(), 3);
        QCOMPARE(view->env_combo->currentText(), QStringLiteral("staging"));

        view->req_tabs->setCurrentWidget(view->resolved_view);
        view->url_input->setText(QStringLiteral("http://{{host}}/items?key={{key}}"));
        // Six bullets stand for the ten characters of "hidden-key", so the mask does not give away
        // the length.
        const QString masked
            = QStringLiteral("http://staging.test/items?key=\u2022\u2022\u2022\u2022\u2022\u2022");
        QCOMPARE(view->url_input->toolTip(), masked);
        QVERIFY(view->resolved_view->toPlainText().startsWith(QStringLiteral("GET ") + masked));
        QVERIFY(!view->resolved_view->toPlainText().contains(QLatin1String("hidden-key")));
        // Masking is for display only; the request itself carries the real value.
        QCOMPARE(view->resolved_request().url,
                 QStringLiteral("http://staging.test/items?key=hidden-key"));

        // A secret variable leaves for the clipboard only when the user agrees.
        {
            ModalScript modals;
            // "No" still copies the command: the plain host is resolved and only the secret is
            // held back.
            modals.then(press(QMessageBox::No));
            view->copy_as_curl();
            QVERIFY(modals.done());
            const QString copied = QApplication::clipboard()->text();
            QVERIFY2(copied.contains(QLatin1String("staging.test")), qPrintable(copied));
            QVERIFY(!copied.contains(QLatin1String("hidden-key")));
            modals.then(press(QMessageBox::Yes));
            view->copy_as_curl();
            QVERIFY(modals.done());
            QVERIFY(QApplication::clipboard()->text().contains(QLatin1String("hidden-key")));
        }

        // "local" has no key: the send stops before anything starts and names it.
        view->env_combo->setCurrentText(QStringLiteral("local"));
        // Choosing in the selector also writes the selection to the store.
        QCOMPARE(EnvironmentStore(get_config_manager()).selected(), QStringLiteral("local"));
        view->send_request();
        // No worker exists right after the call, so the request was never started.
        QVERIFY(!view->worker);
        QCOMPARE(view->status_label->text(),
                 QStringLiteral("Error: Undefined variable: {{key}} (environment \"local\")"));
        // A reference that cannot be resolved stays visible as it was typed.
        QVERIFY(view->resolved_view->toPlainText().contains(QLatin1String("{{key}}")));
    }
};

QTEST_MAIN(TstApiEnvironments)
#include "tst_api_environments.moc"
