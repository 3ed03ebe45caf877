// The workspace survives kill -9: a child process restores a window with one tab of each kind
// that holds text (API request, database editor, a plain text tab), types into all of them and
// is killed with SIGKILL at seeded random moments. Each time, a new window restores from what
// the child left: the file is whole, every tab is there, and each text is what was typed up to
// one moment (the same moment for every tab), never more than was typed.
#include "core/config/config_manager.h"
#include "core/config/secret_store.h"
#include "core/history/atomic_file_writer.h"
#include "support/test_env.h"
#include "ui/api/api_tester.h"
#include "ui/db/db_viewer.h"
#include "ui/editor/code_editor.h"
#include "ui/main_window.h"
#include "ui/theme_manager.h"
#include "ui/workspace/workspace_tabs.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRandomGenerator>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <cstdio>

using namespace corvane;

namespace {

const char *CHILD_ENV = "CORVANE_WORKSPACE_TYPIST";
const char *SEED_ENV = "CORVANE_WORKSPACE_TYPIST_SEED";
const char *URL_START = "http://127.0.0.1/";
constexpr int TYPED_CHARS = 4000;
constexpr int TYPE_INTERVAL_MS = 3;

// What the child types, the same in parent and child for one seed: letters, digits, spaces
// and characters outside ASCII.
QString typed_text(quint32 seed)
{
    static const QString alphabet = QString::fromUtf8("abcdefghijklmnopqrstuvwxyz0123456789 éü€");
    QRandomGenerator random(seed);
    QString text;
    for (int i = 0; i < TYPED_CHARS; ++i)
        text += alphabet[int(random.bounded(quint32(alphabet.size())))];
    return text;
}

// One clock for parent and child.
qint64 monotonic_ms()
{
    QElapsedTimer clock;
    clock.start();
    return clock.msecsSinceReference();
}

void use_store(const QString &folder)
{
    set_config_manager(
        std::make_unique<ConfigManager>(std::make_unique<MemorySecretStore>(), folder));
    set_theme_manager(std::make_unique<ThemeManager>());
}

struct Tabs
{
    ApiTesterWidget *api = nullptr;
    DbViewerWidget *db = nullptr;
    OrphanTextTab *text = nullptr;
};

// Shows every tab once, so each is built, and finds the three views.
Tabs build_all(MainWindow &window)
{
    Tabs found;
    for (int i = window.tabs->count() - 1; i >= 0; --i) {
        window.tabs->setCurrentIndex(i);
        QWidget *view = window.tabs->widget(i);
        if (auto *api = qobject_cast<ApiTesterWidget *>(view))
            found.api = api;
        else if (auto *db = qobject_cast<DbViewerWidget *>(view))
            found.db = db;
        else if (auto *text = qobject_cast<OrphanTextTab *>(view))
            found.text = text;
    }
    return found;
}

// The child: types one character into each tab every few milliseconds until it is killed,
// printing how many it has typed.
int run_typist(int argc, char *argv[], const QString &folder, quint32 seed)
{
    QApplication app(argc, argv);
    use_store(folder);
    MainWindow window;
    window.restore_workspace();
    window.show();
    const Tabs tabs = build_all(window);
    if (!tabs.api || !tabs.db || !tabs.text)
        return 2;
    const QString text = typed_text(seed);
    int typed = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, &window, [&] {
        if (typed == text.size())
            return;
        const QString c = text.mid(typed, 1);
        tabs.api->url_input->end(false);
        tabs.api->url_input->insert(c);
        for (QPlainTextEdit *editor :
             {static_cast<QPlainTextEdit *>(tabs.api->body_json_edit),
              static_cast<QPlainTextEdit *>(tabs.db->query_edit), tabs.text->editor}) {
            editor->moveCursor(QTextCursor::End);
            editor->insertPlainText(c);
        }
        ++typed;
        std::printf("%d %lld\n", typed, static_cast<long long>(monotonic_ms()));
        std::fflush(stdout);
    });
    timer.start(TYPE_INTERVAL_MS);
    return QApplication::exec();
}

int kill_runs()
{
    const int runs = qEnvironmentVariableIntValue("CORVANE_WORKSPACE_KILL_RUNS");
    return runs > 0 ? runs : 24;
}

} // namespace

class TstWorkspaceKill : public QObject
{
    Q_OBJECT

    QTemporaryDir dir_;
    Json db_record_;

    // The config and workspace every child starts from: a database record and three tabs.
    void reset_files()
    {
        Json config = Json::object();
        config["resources"] = Json::array({db_record_});
        QFile file(dir_.filePath("config.json"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::fromStdString(config.dump()));
        file.close();
        Json workspace = Json::object();
        workspace["tabs"] = Json::array(
            {Json{{"tool", "api"},
                  {"title", "API Trigger"},
                  {"state", Json{{"url", URL_START}, {"body_kind", "json"}, {"body", ""}}}},
             Json{{"tool", "database"},
                  {"title", "Orders DB"},
                  {"record", db_record_["id"]},
                  {"state", Json{{"editor", ""}}}},
             Json{{"tool", "text"}, {"title", "Notes"}, {"state", Json{{"text", ""}}}}});
        QVERIFY(AtomicFileWriter::write_atomically(dir_.filePath("workspace.json"),
                                                   QByteArray::fromStdString(workspace.dump())));
    }

private slots:
    void initTestCase()
    {
        CORVANE_REQUIRE_SERVICE(pg_host, "CORVANE_TEST_PG_HOST");
        CORVANE_REQUIRE_SERVICE(pg_port, "CORVANE_TEST_PG_PORT");
        CORVANE_REQUIRE_SERVICE(pg_user, "CORVANE_TEST_PG_USER");
        CORVANE_REQUIRE_SERVICE(pg_password, "CORVANE_TEST_PG_PASSWORD");
        CORVANE_REQUIRE_SERVICE(pg_db, "CORVANE_TEST_PG_DB");
        // The file carries the password in the clear; the child's first rewrite moves it into
        // its in-memory secret store.
        db_record_ = Json{{"id", "0123456789abcdef0123456789abcdef"},
                          {"name", "Orders DB"},
                          {"type", "database"},
                          {"group", "Work"},
                          {"params", Json{{"type", "PostgreSQL"},
                                          {"host", pg_host.toStdString()},
                                          {"port", pg_port.toStdString()},
                                          {"dbname", pg_db.toStdString()},
                                          {"user", pg_user.toStdString()},
                                          {"password", pg_password.toStdString()},
                                          {"sslmode", "prefer"},
                                          {"use_ssh", false}}}};
    }

    void killed_typist_leaves_a_consistent_workspace()
    {
        QRandomGenerator random(4242);
        const int runs = kill_runs();
        qint64 worst_lag_ms = 0;
        for (int run = 0; run < runs; ++run) {
            reset_files();
            const quint32 seed = 1000 + quint32(run);
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(CHILD_ENV, dir_.path());
            env.insert(SEED_ENV, QString::number(seed));
            env.insert("QT_QPA_PLATFORM", "offscreen");
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::SeparateChannels);
            child.start(QCoreApplication::applicationFilePath(), {});
            QVERIFY(child.waitForStarted());
            // Killed while it types: anywhere from its first key to several saves later.
            QVERIFY(child.waitForReadyRead(-1));
            QThread::msleep(random.bounded(3500));
            const qint64 killed_at = monotonic_ms();
            ::kill(pid_t(child.processId()), SIGKILL);
            QVERIFY(child.waitForFinished(-1));
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);

            // (count, time) of every key the child typed.
            std::vector<std::pair<int, qint64>> keys;
            for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
                const QList<QByteArray> fields = line.split(' ');
                if (fields.size() == 2)
                    keys.emplace_back(fields[0].toInt(), fields[1].toLongLong());
            }
            QVERIFY(!keys.empty());
            const int typed = keys.back().first;

            const QString text = typed_text(seed);
            use_store(dir_.path());
            MainWindow window;
            window.restore_workspace();
            QCOMPARE(window.tabs->count(), 3);
            const Tabs tabs = build_all(window);
            QVERIFY(tabs.api && tabs.db && tabs.text);
            const QString url = tabs.api->url_input->text();
            QVERIFY2(url.startsWith(URL_START), qPrintable(url.left(80)));
            const QString in_url = url.mid(int(qstrlen(URL_START)));
            const int kept = int(in_url.size());
            const QByteArray where = "run " + QByteArray::number(run) + ": kept "
                                     + QByteArray::number(kept) + " of "
                                     + QByteArray::number(typed);
            QVERIFY2(kept <= typed, where.constData());
            QCOMPARE(in_url, text.left(kept));
            // One snapshot: every tab at the same key.
            QCOMPARE(tabs.api->body_json_edit->toPlainText(), text.left(kept));
            QCOMPARE(tabs.db->query_edit->toPlainText(), text.left(kept));
            QCOMPARE(tabs.text->editor->toPlainText(), text.left(kept));

            // How far behind the kill the kept text was: the time of the first key it lacks.
            if (kept < typed) {
                const qint64 lag = killed_at - keys[std::size_t(kept)].second;
                worst_lag_ms = std::max(worst_lag_ms, lag);
            }
            set_theme_manager(nullptr);
            set_config_manager(nullptr);
        }
        qInfo("%d kills; the restored text was at most %lld ms behind the kill", runs,
              static_cast<long long>(worst_lag_ms));
    }
};

int main(int argc, char *argv[])
{
    const QString folder = qEnvironmentVariable(CHILD_ENV);
    if (!folder.isEmpty())
        return run_typist(argc, argv, folder, qEnvironmentVariable(SEED_ENV).toUInt());
    QApplication app(argc, argv);
    TstWorkspaceKill test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_workspace_kill.moc"
