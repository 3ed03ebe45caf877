// DbViewerWidget: server connections, the tunnel and switching the database context.
#include "ui/db/db_viewer.h"

#include "core/db/connection_members.h"
#include "core/db/db_connection.h"
#include "core/db/ssh_tunnel.h"
#include "core/error.h"
#include "ui/db/busy_cursor.h"
#include "ui/db/db_message_box.h"

#include <QComboBox>
#include <QPointer>
#include <QSignalBlocker>
#include <QTreeWidget>

namespace corvane {

namespace {

struct Failure
{
    QString text;
    QString detail;
};

// What a caught exception tells the user: its text, and where it arose. `stage` names the
// view's own step for failures that do not carry one.
Failure describe(const std::exception_ptr &caught, const char *stage)
{
    try {
        std::rethrow_exception(caught);
    } catch (const Error &error) {
        return {QString::fromStdString(error.what()), QString::fromStdString(error.diagnostic())};
    } catch (const std::exception &error) {
        return {QString::fromStdString(error.what()),
                QStringLiteral("Database explorer: %1").arg(QLatin1String(stage))};
    } catch (...) {
        return {QStringLiteral("unknown failure"),
                QStringLiteral("Database explorer: %1").arg(QLatin1String(stage))};
    }
}

} // namespace

void DbViewerWidget::_show_failure(const QString &text, const QString &detail, bool detail_in_text)
{
    DbMessage message;
    message.icon = QMessageBox::Critical;
    message.title = QStringLiteral("Connection Error");
    message.text = detail_in_text ? text + u'\n' + detail : text;
    message.detail = detail;
    show_db_message(this, message);
}

void DbViewerWidget::connect_server()
{
    const QString engine_text = engine_name();
    const DbEngine engine = parse_db_engine(engine_text.toStdString());
    // The host-key question may run an event loop in which the tab can be closed; from then
    // on nothing of the view may be touched.
    QPointer<DbViewerWidget> alive(this);
    const char *stage = "close";
    try {
        BusyCursor busy;
        std::vector<std::string> names;
        if (engine != DbEngine::Unknown) {
            if (current_conn) {
                current_conn->close();
                current_conn.reset();
            }
            if (current_tunnel) {
                current_tunnel->stop();
                current_tunnel.reset();
            }
            const bool use_ssh = wants_tunnel(server_params);
            std::optional<int> tunnel_port;
            if (use_ssh) {
                stage = "tunnel";
                auto tunnel = std::make_unique<SshTunnel>(tunnel_settings(server_params, engine));
                tunnel->start();
                if (!alive)
                    return;
                tunnel_port = tunnel->local_port();
                current_tunnel = std::move(tunnel);
            }
            stage = "connect";
            current_conn = DbConnection::open(
                engine, connection_members(server_params, engine, std::nullopt, tunnel_port),
                use_ssh);
            stage = "list databases";
            names = current_conn->list_databases();
        }
        stage = "show databases";
        _show_listing(engine_text, names);
    } catch (...) {
        if (!alive)
            return;
        const Failure failure = describe(std::current_exception(), stage);
        if (failure.text.contains(QLatin1String("already deleted")))
            return;
        _show_failure(
            QStringLiteral("Failed to connect to server (%1):\n%2").arg(engine_text, failure.text),
            failure.detail, true);
    }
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

    if (const auto dbname = text_member(server_params, "dbname")) {
        const int index = db_selector->findText(QString::fromStdString(*dbname),
                                                Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index >= 0)
            db_selector->setCurrentIndex(index);
    }
}

void DbViewerWidget::_ensure_connection(const QString &db_name)
{
    const DbEngine engine = this->engine();
    const std::string name = db_name.toStdString();
    const char *stage = "check connection";
    try {
        BusyCursor busy;
        // Whether the connection goes through the tunnel, and to which port, is decided here
        // once: the tunnel may die while the check below waits on it, and a second look would
        // then send the record's credentials around the tunnel to the configured host.
        const bool tunnel_wanted = wants_tunnel(server_params);
        std::optional<int> tunnel_port;
        std::string tunnel_down;
        if (tunnel_wanted) {
            if (current_tunnel && current_tunnel->is_active())
                tunnel_port = current_tunnel->local_port();
            else
                tunnel_down = current_tunnel ? current_tunnel->down_reason() : std::string();
        }
        if ((!tunnel_wanted || tunnel_port) && engine != DbEngine::Unknown && current_conn
            && current_conn->serves_open(name))
            return;
        stage = "close";
        if (current_conn)
            current_conn->close();
        if (tunnel_wanted && !tunnel_port)
            throw Error(tunnel_down.empty() ? tunnel_not_running_text(server_params) : tunnel_down,
                        "SSH tunnel: forward");
        stage = "connect";
        if (engine != DbEngine::Unknown)
            current_conn = DbConnection::open(
                engine, connection_members(server_params, engine, name, tunnel_port),
                tunnel_wanted);
        const QSignalBlocker block(db_selector);
        const int index = db_selector->findText(db_name, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index >= 0)
            db_selector->setCurrentIndex(index);
    } catch (...) {
        const Failure failure = describe(std::current_exception(), stage);
        _show_failure(
            QStringLiteral("Failed to connect to database '%1':\n%2").arg(db_name, failure.text),
            failure.detail, false);
    }
}

} // namespace corvane
