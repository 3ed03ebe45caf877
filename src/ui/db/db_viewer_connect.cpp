// DbViewerWidget: server connections, the tunnel and switching the database context. The work
// runs on the view's worker; the results come back here.
#include "ui/db/db_viewer.h"

#include "core/db/mongo/user_databases.h"

#include "core/db/work/db_connection.h"
#include "core/db/work/db_jobs.h"
#include "core/db/work/db_worker.h"
#include "core/ssh/tunnel/ssh_tunnel.h"
#include "ui/db/db_message_box.h"

#include <QComboBox>
#include <QSignalBlocker>
#include <QTreeWidget>

#include <algorithm>

namespace corvane {

// Connects the view to its server, lists the databases in the tree and the selector, and moves the
// connection to another database. Connecting and switching take the same path: _begin_work, a job
// posted to the worker with its own copy of server_params, then a delivered lambda that stores the
// connection and tunnel and closes with _end_work. Filling the list can itself start a switch
// through the selector, so the two kinds of work may queue behind one another. Failures of both
// end in one dialog helper.
void DbViewerWidget::_show_failure(const QString &text, const QString &detail, bool detail_in_text)
{
    DbMessage message;
    message.icon = QMessageBox::Critical;
    message.title = QStringLiteral("Connection Error");
    message.text = detail_in_text ? text + u'\n' + detail : text;
    message.detail = detail;
    show_db_message(this, message);
}

void DbViewerWidget::_show_switch_failure(const SwitchFailure &failure)
{
    // The two-argument arg() fills both places in one pass, so a "%2" inside a database name stays
    // as it is.
    _show_failure(QStringLiteral("Failed to connect to database '%1':\n%2")
                      .arg(failure.database, failure.failure.text),
                  failure.failure.detail, false);
}

void DbViewerWidget::connect_server()
{
    if (work_running())
        return;
    connect_deferred_ = false;
    transaction_open_ = false; // a new connection: whatever was open went with the old one
    if (engine() == DbEngine::Unknown) {
        // Nothing to close or connect: the server node alone, at once.
        _show_listing(engine_name(), {});
        return;
    }
    _begin_work(QStringLiteral("Connect"), QStringLiteral("Connecting"), false);
    worker_->post([this, params = server_params](DbWorkState &state) {
        auto outcome = std::make_shared<ConnectOutcome>(connect_work(state, params));
        state.deliver([this, outcome] { _connect_done(*outcome); });
    });
}

void DbViewerWidget::connect_when_needed()
{
    if (work_running() || current_conn)
        return;
    connect_deferred_ = true;
    db_tree->clear();
    db_selector->clear();
    auto *server = new QTreeWidgetItem(db_tree);
    server->setText(
        0, QStringLiteral("%1 Server (%2)")
               .arg(engine_name(),
                    QString::fromStdString(text_member(server_params, "host").value_or(""))));
    // Expandable though empty: expanding it is one of the ways to connect.
    server->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
}

void DbViewerWidget::_connect_done(ConnectOutcome &outcome)
{
    // Taken over before the failure check, so a failed attempt also replaces the old pair with
    // what the outcome holds.
    current_conn = outcome.conn;
    current_tunnel = outcome.tunnel;
    // Once true, this stays true here: execute_query relies on it to reconnect a view that has
    // lost its connection.
    had_connection_ = had_connection_ || current_conn != nullptr;
    context_db_.clear();
    const QString engine = engine_name();
    if (outcome.failure) {
        _end_work(false, QStringLiteral("Connecting failed"));
        if (outcome.failure->text.contains(QLatin1String("already deleted")))
            return;
        _show_failure(QStringLiteral("Failed to connect to server (%1):\n%2")
                          .arg(engine, outcome.failure->text),
                      outcome.failure->detail, true);
        return;
    }
    // The selector's change in there queues the switch to "dbname" before this work ends, so
    // the view is idle only after it.
    _show_listing(engine, outcome.names);
    _end_work(true, QStringLiteral("Connected: %1 databases").arg(outcome.names.size()));
}

void DbViewerWidget::_show_listing(const QString &engine, const std::vector<std::string> &names)
{
    db_tree->clear();
    db_selector->clear();

    auto *server = new QTreeWidgetItem(db_tree);
    server->setText(0, QStringLiteral("%1 Server (%2)")
                           .arg(engine, QString::fromStdString(
                                            text_member(server_params, "host").value_or(""))));
    for (const std::string &name : names) {
        auto *item = new QTreeWidgetItem(server);
        item->setText(0, QString::fromStdString(name));
        Json payload = Json::object();
        payload["type"] = "database";
        payload["name"] = name;
        item->setData(0, Qt::UserRole, QVariant::fromValue(payload));
        auto *placeholder = new QTreeWidgetItem(item);
        placeholder->setText(0, QStringLiteral("Loading..."));
    }
    server->setExpanded(true);

    // Byte order of UTF-8 is code point order: upper case before lower case, no locale.
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    for (const std::string &name : sorted)
        db_selector->addItem(QString::fromStdString(name));

    std::optional<std::string> context = text_member(server_params, "dbname");
    // A MongoDB record may name no database: a server that holds just one of the user's
    // works in that one.
    if (engine_of(server_params) == DbEngine::MongoDB && context.value_or("").empty())
        context = sole_user_database(names);
    if (context) {
        const int index = db_selector->findText(QString::fromStdString(*context),
                                                Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index >= 0)
            db_selector->setCurrentIndex(index);
    }
}

void DbViewerWidget::_ensure_connection(const QString &db_name)
{
    _begin_work(QStringLiteral("Switch database"), QStringLiteral("Connecting to %1").arg(db_name),
                false);
    worker_->post([this, params = server_params, db_name](DbWorkState &state) {
        auto outcome
            = std::make_shared<SwitchOutcome>(switch_work(state, params, db_name.toStdString()));
        state.deliver([this, outcome, db_name] {
            current_conn = outcome->conn;
            current_tunnel = outcome->tunnel;
            had_connection_ = had_connection_ || current_conn != nullptr;
            if (outcome->failure) {
                // The selector goes back to the database the view works in (the next Execute
                // reconnects there), not the one that could not be reached.
                {
                    const QSignalBlocker block(db_selector);
                    db_selector->setCurrentIndex(db_selector->findText(
                        context_db_, Qt::MatchExactly | Qt::MatchCaseSensitive));
                }
                _end_work(false, QStringLiteral("Connecting to %1 failed").arg(db_name));
                _show_switch_failure(*outcome->failure);
                return;
            }
            context_db_ = db_name;
            {
                const QSignalBlocker block(db_selector);
                const int index
                    = db_selector->findText(db_name, Qt::MatchExactly | Qt::MatchCaseSensitive);
                if (index >= 0)
                    db_selector->setCurrentIndex(index);
            }
            _end_work(true, QStringLiteral("Connected to %1").arg(db_name));
        });
    });
}

} // namespace corvane
