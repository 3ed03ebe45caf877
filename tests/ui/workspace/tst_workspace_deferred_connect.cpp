// A restored database tab in sight waits for the user before it connects: being shown makes no
// connection and no box, whether its server is there or not; Run, expanding the server or
// Refresh connects, and Run then runs.
#include "core/config/config_manager.h"
#include "ui/db/db_message_box.h"
#include "ui/db/db_viewer.h"
#include "ui/editor/code_editor.h"
#include "ui/main_window.h"
#include "ui/ui_fixture.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace corvane;

namespace {

// A loopback socket that listens and never answers: it tells whether anyone connected.
class Listener
{
public:
    Listener()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr *>(&address), length) != 0
            || ::listen(fd_, 8) != 0
            || ::getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
    }
    ~Listener()
    {
        for (int peer : peers_)
            ::close(peer);
        if (fd_ >= 0)
            ::close(fd_);
    }
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    int port() const { return port_; }
    // Takes the connections that arrived; true when there was at least one so far.
    bool connected()
    {
        for (int peer = ::accept(fd_, nullptr, nullptr); peer >= 0;
             peer = ::accept(fd_, nullptr, nullptr))
            peers_.push_back(peer);
        return !peers_.empty();
    }

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> peers_;
};

Json database_record(int port)
{
    return Json{{"id", "d0000000000000000000000000000001"},
                {"name", "Orders DB"},
                {"type", "database"},
                {"group", "Work"},
                {"params",
                 {{"type", "PostgreSQL"},
                  {"host", "127.0.0.1"},
                  {"port", std::to_string(port)},
                  {"dbname", "app"},
                  {"user", "me"},
                  {"sslmode", "disable"},
                  {"use_ssh", false}}}};
}

bool write_workspace(const QString &path, const Json &record)
{
    const Json tabs = Json::array(
        {Json{{"tool", "database"},
              {"title", "Orders DB"},
              {"record", record["id"]},
              {"state", {{"editor", "SELECT 1;"}, {"cursor", 0}, {"context", "app"}}}}});
    QFile file(path);
    return file.open(QIODevice::WriteOnly)
           && file.write(QByteArray::fromStdString(
                  Json{{"version", 1}, {"current", 0}, {"tabs", tabs}}.dump(1)))
                  > 0;
}

// The port of a server that is away: one that listened a moment ago and is closed now.
int closed_port()
{
    Listener gone;
    return gone.port();
}

} // namespace

class TstWorkspaceDeferredConnect : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { set_db_message_box(nullptr); }

    void connects_only_when_asked_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("server_up");
        for (const char *action : {"run", "expand", "refresh"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1, server up").arg(action)))
                << action << true;
            QTest::newRow(qPrintable(QStringLiteral("%1, server away").arg(action)))
                << action << false;
        }
    }
    void connects_only_when_asked()
    {
        QFETCH(QString, action);
        QFETCH(bool, server_up);
        test::AppFixture app;
        std::unique_ptr<Listener> server;
        int port = 0;
        if (server_up) {
            server = std::make_unique<Listener>();
            port = server->port();
        } else {
            port = closed_port();
        }
        QVERIFY(port > 0);
        const Json record = database_record(port);
        get_config_manager().add_resource(record);
        MainWindow window;
        QVERIFY(write_workspace(window.workspace_path(), record));
        QStringList boxes;
        set_db_message_box([&](QWidget *, const DbMessage &message) {
            boxes << message.title + ": " + message.text;
        });
        QList<QPair<QString, bool>> finished;

        window.restore_workspace();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        DbViewerWidget *view = nullptr;
        QTRY_VERIFY((view = qobject_cast<DbViewerWidget *>(window.tabs->currentWidget())));
        connect(view, &DbViewerWidget::work_finished, this,
                [&](const QString &what, bool succeeded) {
                    finished.append({what, succeeded});
                });
        QCOMPARE(view->query_edit->toPlainText(), "SELECT 1;");
        // Shown and left alone: nothing started, nothing reached the server, nothing to say.
        QVERIFY(!view->work_running());
        QTest::qWait(200);
        QVERIFY(!view->work_running());
        QVERIFY(finished.isEmpty());
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join("; ")));
        if (server)
            QVERIFY(!server->connected());
        QVERIFY(view->connection_deferred());
        // The server is in the tree, expandable, before any connection.
        QCOMPARE(view->db_tree->topLevelItemCount(), 1);
        QVERIFY(view->db_tree->topLevelItem(0)->text(0).contains("127.0.0.1"));
        QCOMPARE(view->db_tree->topLevelItem(0)->childIndicatorPolicy(),
                 QTreeWidgetItem::ShowIndicator);

        if (action == "run")
            QTest::mouseClick(view->exec_btn, Qt::LeftButton);
        else if (action == "expand")
            view->db_tree->topLevelItem(0)->setExpanded(true);
        else
            view->refresh_action->trigger();
        QVERIFY(!view->connection_deferred());
        if (server) {
            QTRY_VERIFY(server->connected());
            // It hangs up without a word: the attempt fails as against a server that is away.
            server.reset();
        }
        // A server that is away is reported once the user asked for it, and only once.
        {
            QTRY_COMPARE(finished.size(), 1);
            QVERIFY(!finished.front().second);
            QCOMPARE(boxes.size(), 1);
            QVERIFY2(boxes.front().startsWith("Connection Error: "), qPrintable(boxes.front()));
        }
    }
};

QTEST_MAIN(TstWorkspaceDeferredConnect)
#include "tst_workspace_deferred_connect.moc"
