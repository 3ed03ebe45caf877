// DbViewerWidget: server connections, the tunnel and switching the database context.
#include "ui/db/db_viewer.h"

#include "core/db/mongo_client.h"
#include "core/db/ssh_tunnel.h"
#include "core/error.h"
#include "ui/db/busy_cursor.h"
#include "ui/db/db_connection.h"
#include "ui/db/db_message_box.h"

#include <QComboBox>
#include <QPointer>
#include <QSignalBlocker>
#include <QTreeWidget>

#include <algorithm>

namespace corvane {

namespace {

void remove_ssh_members(Json &copy)
{
    for (auto it = copy.begin(); it != copy.end();) {
        if (it.key().rfind("ssh_", 0) == 0)
            it = copy.erase(it);
        else
            ++it;
    }
}

// The members a MySQL connection takes: "dbname" becomes "database", the SSL members go.
void to_mysql_members(Json &copy)
{
    if (copy.contains("dbname")) {
        Json database = copy["dbname"];
        copy.erase("dbname");
        copy["database"] = std::move(database);
    }
    for (const char *key : {"sslmode", "sslcert", "sslkey", "sslrootcert"})
        copy.erase(key);
}

bool wants_tunnel(const Json &params)
{
    const auto it = params.find("use_ssh");
    return it != params.end() && it->is_boolean() && it->get<bool>();
}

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
    const QString engine = engine_name();
    const std::string engine_text = engine.toStdString();
    const bool known
        = engine_text == "PostgreSQL" || engine_text == "MySQL" || engine_text == "MongoDB";
    // The host-key question may run an event loop in which the tab can be closed; from then
    // on nothing of the view may be touched.
    QPointer<DbViewerWidget> alive(this);
    const char *stage = "close";
    try {
        BusyCursor busy;
        std::vector<std::string> names;
        if (known) {
            if (current_conn) {
                current_conn->close();
                current_conn.reset();
            }
            if (current_tunnel) {
                current_tunnel->stop();
                current_tunnel.reset();
            }
            Json copy = server_params.is_object() ? server_params : Json::object();
            copy.erase("type");
            const bool use_ssh = wants_tunnel(copy);
            copy.erase("use_ssh");
            if (use_ssh) {
                stage = "tunnel";
                auto tunnel = std::make_unique<SshTunnel>(tunnel_settings(copy, engine_text));
                tunnel->start();
                if (!alive)
                    return;
                copy["host"] = "127.0.0.1";
                copy["port"] = tunnel->local_port();
                current_tunnel = std::move(tunnel);
            }
            remove_ssh_members(copy);
            stage = "connect";
            if (engine_text == "PostgreSQL") {
                current_conn = DbConnection::open_postgres(copy);
            } else if (engine_text == "MySQL") {
                to_mysql_members(copy);
                current_conn = DbConnection::open_mysql(copy);
            } else {
                current_conn = DbConnection::open_mongo(mongo_connection_uri(copy), use_ssh);
            }
            stage = "list databases";
            names = current_conn->list_databases();
            if (engine_text == "MongoDB")
                std::sort(names.begin(), names.end());
        }
        stage = "show databases";
        _show_listing(engine, names);
    } catch (...) {
        if (!alive)
            return;
        const Failure failure = describe(std::current_exception(), stage);
        if (failure.text.contains(QLatin1String("already deleted")))
            return;
        _show_failure(
            QStringLiteral("Failed to connect to server (%1):\n%2").arg(engine, failure.text),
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
    const QString engine = engine_name();
    const std::string engine_text = engine.toStdString();
    const std::string name = db_name.toStdString();
    const bool known
        = engine_text == "PostgreSQL" || engine_text == "MySQL" || engine_text == "MongoDB";
    const char *stage = "check connection";
    try {
        BusyCursor busy;
        // A record that asks for a tunnel never connects around it: with the tunnel down the
        // configured host and port would reach some other server (often one on this machine)
        // with the record's credentials.
        const bool tunnel_down
            = wants_tunnel(server_params) && !(current_tunnel && current_tunnel->is_active());
        if (!tunnel_down && known && current_conn && current_conn->serves_open(name))
            return;
        stage = "close";
        if (current_conn)
            current_conn->close();
        if (tunnel_down) {
            std::string reason = current_tunnel ? current_tunnel->down_reason() : std::string();
            if (reason.empty())
                reason = "SSH tunnel to " + text_member(server_params, "ssh_host").value_or("")
                         + " is down: it is not running; connect to the server again";
            throw Error(reason, "SSH tunnel: forward");
        }
        Json copy = server_params.is_object() ? server_params : Json::object();
        copy.erase("type");
        const bool through_tunnel = current_tunnel && current_tunnel->is_active();
        if (through_tunnel) {
            copy["host"] = "127.0.0.1";
            copy["port"] = current_tunnel->local_port();
        }
        copy.erase("use_ssh");
        remove_ssh_members(copy);
        stage = "connect";
        if (engine_text == "PostgreSQL") {
            copy["dbname"] = name;
            current_conn = DbConnection::open_postgres(copy);
        } else if (engine_text == "MySQL") {
            copy["database"] = name;
            copy.erase("dbname");
            to_mysql_members(copy);
            current_conn = DbConnection::open_mysql(copy);
        } else if (engine_text == "MongoDB") {
            current_conn = DbConnection::open_mongo(mongo_connection_uri(copy), through_tunnel);
        }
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
