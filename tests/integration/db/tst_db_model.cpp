// The randomized model test of the database view's transactions: seeded sequences of BEGIN
// variants, inserts (some refused as duplicates of a '2013-05-01' row), updates, savepoints,
// COMMIT, ROLLBACK, cancelled sleeps, sessions killed by the server, database switches and
// closed tabs run through the real view (worker thread and all), and the same steps run on a
// plain client connection in autocommit mode (as psql and mariadb run them) with the same
// drops applied. After every step psql / mariadb read both tables, which must be equal, and
// the view's words (its box, its status line, "transaction open") must match the oracle's
// transaction state. CI runs a few fixed seeds; CORVANE_MODEL_STEPS (steps per seed) and
// CORVANE_MODEL_SEEDS (how many seeds) make a longer run.
#include "integration/db/db_viewer_fixture.h"
#include "support/db_fixture.h"
#include "ui/db/db_viewer.h"
#include "ui/editor/code_editor.h"

#include <QComboBox>
#include <QLabel>
#include <QTest>

#include <map>
#include <random>

using namespace corvane;
using namespace corvane::test;

namespace {

// Compared for equality with both the view's status line and its box text, so a change of wording
// in the view has to be made here too.
const QString LOST_WITH_TRANSACTION
    = "The connection was lost with a transaction open: its changes were not committed.";

// An unset variable, text that is no number, zero and negative values all give the fallback, so
// "0" or "abc" for the steps still runs the default 100.
int env_number(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

// Begin to Rollback become a statement that both sides run; Cancel, Kill, Switch and Reopen have
// their own branches in model(). A new kind also needs an entry in the weights there, or it is
// never drawn.
enum class Kind {
    Begin,
    Insert,
    Duplicate,
    Update,
    Savepoint,
    RollbackTo,
    Commit,
    Rollback,
    Cancel,
    Kill,
    Switch,
    Reopen
};

// The oracle: one connection of the plain client library in autocommit mode.
class Oracle
{
public:
    explicit Oracle(bool pg)
        : pg_(pg)
    {
        reconnect();
    }

    // Also stands for the oracle's share of a killed session: the new connection has no
    // transaction, so state() is "idle" again afterwards.
    void reconnect()
    {
        if (pg_) {
            pg_conn_ = pg_oracle();
            // psql prints them; here they would only clutter the test's output.
            PQsetNoticeProcessor(
                pg_conn_.get(), [](void *, const char *) {}, nullptr);
        } else {
            my_conn_ = my_oracle();
        }
    }

    // Runs one statement; true when it failed, or (PostgreSQL) when a COMMIT was answered
    // with ROLLBACK.
    bool run(const QString &statement)
    {
        // Kept in a local so that the pointer from constData() stays valid during the client call.
        const QByteArray sql = statement.toUtf8();
        if (pg_) {
            PgResult result(PQexec(pg_conn_.get(), sql.constData()));
            const ExecStatusType status = PQresultStatus(result.get());
            if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
                return true;
            // PostgreSQL accepts COMMIT in an aborted transaction and reports success, but with
            // the command tag ROLLBACK. The test on the statement is needed because a plain
            // ROLLBACK and a ROLLBACK TO SAVEPOINT carry the same tag and are no failures.
            return statement.startsWith("COMMIT")
                   && std::string_view(PQcmdStatus(result.get())) == "ROLLBACK";
        }
        if (mysql_query(my_conn_.get(), sql.constData()) != 0)
            return true;
        // A result set has to be fetched before the next statement, or the client library refuses
        // that one as out of sync. For statements without rows the pointer is null.
        MysqlResult result(mysql_store_result(my_conn_.get()));
        return false;
    }

    // "idle", "open" or "aborted".
    QString state() const
    {
        // MySQL has no aborted state: a failed statement leaves the transaction open, so "aborted"
        // comes from PostgreSQL alone.
        if (!pg_)
            return my_in_transaction(my_conn_.get()) ? "open" : "idle";
        switch (PQtransactionStatus(pg_conn_.get())) {
        case PQTRANS_INTRANS:
            return "open";
        case PQTRANS_INERROR:
            return "aborted";
        default:
            return "idle";
        }
    }

private:
    // Decides which of the two connections below is in use; the other is never opened.
    bool pg_;
    PgConn pg_conn_;
    MysqlConn my_conn_;
};

} // namespace

// Qt Test runs initTestCase() first, then model() once for each row of model_data(). Rows share
// the servers and the table names, so model() rebuilds the tables at its start.
class TstDbModel : public QObject
{
    Q_OBJECT

private:
    DbServers s_;

    // Runs in a client session of its own, apart from the view's and the oracle's, and therefore
    // sees committed data only. A change that one side has committed too early or not at all shows
    // up as a difference.
    QStringList server_sql(const QString &engine, const QString &sql) const
    {
        return engine == "PostgreSQL" ? psql(s_, sql) : mariadb(s_, "USE corvane_test; " + sql);
    }

    // Both tables as "id:v,..." read by the engine's own client: {view's, oracle's}.
    QStringList contents(const QString &engine) const
    {
        // A table holding (1, v 0) and (2, v 1) yields "m_view=1:0,2:1". The coalesce and IFNULL
        // turn an empty table into "m_view=" instead of NULL. The date column is not compared.
        const bool pg = engine == "PostgreSQL";
        const auto of = [&](const char *table) {
            return pg ? QStringLiteral("SELECT '%1=' || coalesce(string_agg(id || ':' || v, ',' "
                                       "ORDER BY id), '') FROM %1")
                            .arg(table)
                      : QStringLiteral("SELECT CONCAT('%1=', IFNULL(GROUP_CONCAT(CONCAT(id, ':', "
                                       "v) ORDER BY id), '')) FROM %1")
                            .arg(table);
        };
        QStringList lines = server_sql(engine, of("m_view") + " UNION ALL " + of("m_oracle"));
        // UNION ALL promises no row order. Sorting by the name prefix puts m_oracle before m_view,
        // so index 0 is the oracle's content; the prefix is then cut off so that the two can be
        // compared.
        lines.sort();
        for (QString &line : lines)
            line = line.section('=', 1);
        return lines;
    }

    // The view's session is gone from the server.
    bool session_gone(const QString &engine, qint64 id) const
    {
        // Only the single answer "0" counts as gone; a query that fails or prints anything else
        // reads as still there.
        return server_sql(engine, engine == "PostgreSQL"
                                      ? QStringLiteral("SELECT count(*) FROM pg_stat_activity "
                                                       "WHERE pid = %1")
                                            .arg(id)
                                      : QStringLiteral("SELECT COUNT(*) FROM "
                                                       "information_schema.PROCESSLIST WHERE "
                                                       "ID = %1")
                                            .arg(id))
               == QStringList{"0"};
    }

    // The server's own number for the view's session. It has to be read while the view still
    // exists, since the handle goes with it.
    static qint64 session_id(const QString &engine, DbViewerWidget &view)
    {
        // No session has the id -1, so session_gone() is true for it at once and a wait on it ends
        // without delay.
        if (!view.current_conn)
            return -1;
        return engine == "PostgreSQL"
                   ? qint64(PQbackendPID(view.current_conn->postgres()->handle()))
                   : qint64(mysql_thread_id(view.current_conn->mysql()->handle()));
    }

    // Both tables start with the same row 1, which the Duplicate step collides with through the
    // primary key. Dropping them first removes what an earlier seed left behind.
    void reset_tables(const QString &engine)
    {
        for (const char *table : {"m_view", "m_oracle"})
            server_sql(engine, QStringLiteral("DROP TABLE IF EXISTS %1; CREATE TABLE %1 (id int "
                                              "PRIMARY KEY, d date, v int); INSERT INTO %1 "
                                              "VALUES (1, '2013-05-01', 0)")
                                   .arg(table));
    }

private slots:
    // m_other is the target of the Switch step. PostgreSQL has no CREATE DATABASE IF NOT EXISTS,
    // hence the drop before it; MariaDB can do it in one statement.
    void initTestCase()
    {
        CORVANE_REQUIRE_DB_SERVERS(s_);
        psql(s_, "DROP DATABASE IF EXISTS m_other");
        psql(s_, "CREATE DATABASE m_other");
        mariadb(s_, "CREATE DATABASE IF NOT EXISTS m_other");
    }

    // The defaults give six rows, from "PostgreSQL seed 1" to "MySQL seed 3". A failing one can be
    // run alone by passing model:"PostgreSQL seed 2" to the test program.
    void model_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<int>("seed");
        const int seeds = env_number("CORVANE_MODEL_SEEDS", 3);
        for (const QString engine : {"PostgreSQL", "MySQL"})
            for (int seed = 1; seed <= seeds; ++seed)
                QTest::newRow(qPrintable(QStringLiteral("%1 seed %2").arg(engine).arg(seed)))
                    << engine << seed;
    }

    void model()
    {
        QFETCH(QString, engine);
        QFETCH(int, seed);
        const bool pg = engine == "PostgreSQL";
        const int steps = env_number("CORVANE_MODEL_STEPS", 100);
        reset_tables(engine);
        // The seed is the only source of chance, so one more or one fewer call of pick() changes
        // every later step of that seed. The standard fixes the generator's numbers but not the
        // distribution's, so another standard library may give another sequence.
        std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
        const auto pick
            = [&](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(random)); };

        BoxRecorder boxes;
        Oracle oracle(pg);
        auto view = open_view(s_.record(engine, "corvane_test"));
        QVERIFY(view && view->current_conn);
        // The installed callback reads this by reference, so a step sets it before the action that
        // raises the question. The callback belongs to one view object and has to be installed
        // again after a reopen.
        OpenTransactionAnswer answer = OpenTransactionAnswer::Cancel;
        const auto install_question
            = [&] { view->transaction_question = [&](QWidget *) { return answer; }; };
        install_question();

        // Inside a READ ONLY transaction MySQL refuses the inserts and updates; the oracle is
        // refused as well, so a box is then expected.
        const QStringList begins
            = pg ? QStringList{"BEGIN", "begin", "START TRANSACTION", "BEGIN WORK",
                               "BEGIN ISOLATION LEVEL REPEATABLE READ"}
                 : QStringList{"BEGIN", "begin", "START TRANSACTION", "BEGIN WORK",
                               "START TRANSACTION READ ONLY"};
        // The weights add up to 25, so an Insert is drawn 5 times in 25, before the replacements
        // made further down.
        const std::vector<std::pair<Kind, int>> weights = {
            {Kind::Begin, 4},     {Kind::Insert, 5},     {Kind::Duplicate, 2}, {Kind::Update, 2},
            {Kind::Savepoint, 1}, {Kind::RollbackTo, 1}, {Kind::Commit, 3},    {Kind::Rollback, 2},
            {Kind::Cancel, 1},    {Kind::Kill, 1},       {Kind::Switch, 2},    {Kind::Reopen, 1}};
        int total = 0;
        for (const auto &[kind, weight] : weights)
            total += weight;

        // Row 1 exists from the start. The number moves on even when an insert is refused or
        // rolled back, so a later insert never collides by accident; the table may have gaps.
        int next_id = 2;
        // Only steers the choice of steps and may be out of date: BEGIN inside an open MySQL
        // transaction commits it and drops s1 while this stays true. The ROLLBACK TO then fails on
        // both sides, and the oracle's answer makes the box expected.
        bool savepoint = false;
        bool lost_pending = false; // the view's transaction died with its connection
        QStringList history;
        std::map<QString, int> seen; // what the run met, for its closing line
        for (int step = 0; step < steps; ++step) {
            // The state before the step. An aborted transaction counts as open, since it still has
            // to be ended.
            const QString state = oracle.state();
            const bool open = state != "idle";
            Kind kind = Kind::Insert;
            // Walks the weights until the roll falls below zero. A roll of 10 goes to 6 after
            // Begin, 1 after Insert and -1 after Duplicate, which is chosen. As the roll is below
            // the total, the walk ends inside the list.
            for (int roll = pick(total), k = 0;; ++k) {
                roll -= weights[k].second;
                if (roll < 0) {
                    kind = weights[k].first;
                    break;
                }
            }
            // A step that needs an open transaction begins one instead; right after a drop comes
            // an ordinary statement.
            if ((kind == Kind::Savepoint || kind == Kind::Switch) && !open)
                kind = Kind::Begin;
            // Without a savepoint to return to, the step sets one, or begins the transaction that
            // a savepoint needs.
            if (kind == Kind::RollbackTo && !savepoint)
                kind = open ? Kind::Savepoint : Kind::Begin;
            // A kill needs a live session. While a loss is still to be reported, the next step has
            // to be a statement, because the statement branch is where the report is checked and
            // the flag cleared.
            if ((kind == Kind::Kill && !view->current_conn)
                || (lost_pending
                    && (kind == Kind::Cancel || kind == Kind::Kill || kind == Kind::Reopen
                        || kind == Kind::Switch)))
                kind = Kind::Commit;

            // Stays empty for the steps that are more than one statement, which sends them to
            // their own branches below. {t} becomes m_view for the view and m_oracle for the
            // oracle.
            QString text;
            switch (kind) {
            case Kind::Begin:
                text = begins[pick(int(begins.size()))];
                break;
            case Kind::Insert:
                text = QStringLiteral("INSERT INTO {t} VALUES (%1, '2013-05-0%2', 0)")
                           .arg(next_id++)
                           .arg(1 + pick(9));
                break;
            case Kind::Duplicate:
                text = "INSERT INTO {t} VALUES (1, '2013-05-01', 0)";
                break;
            case Kind::Update:
                // Picks from 1 to next_id - 1, so only id 1 before the first insert. An id that
                // was refused or rolled back matches no row, which is a success on both sides.
                // With RETURNING the PostgreSQL update also hands back rows.
                text = QStringLiteral("UPDATE {t} SET v = v + 1 WHERE id = %1%2")
                           .arg(1 + pick(next_id - 1))
                           .arg(pg ? " RETURNING id, v" : "");
                break;
            case Kind::Savepoint:
                text = "SAVEPOINT s1";
                break;
            case Kind::RollbackTo:
                text = "ROLLBACK TO SAVEPOINT s1";
                break;
            case Kind::Commit:
                text = "COMMIT";
                break;
            case Kind::Rollback:
                text = "ROLLBACK";
                break;
            case Kind::Cancel:
                // An aborted transaction refuses the sleep at once: nothing to cancel.
                if (state == "aborted")
                    text = "SELECT pg_sleep(30)";
                break;
            default:
                break;
            }
            // The boxes are counted per step, as the difference from this number.
            const std::size_t boxes_before = boxes.boxes.size();
            QString label;
            bool expect_box = false;
            bool check_status = true;

            if (!text.isEmpty()) {
                label = text;
                view->query_edit->setPlainText(QString(text).replace("{t}", "m_view"));
                view->execute_query();
                QVERIFY(settle(*view));
                // The view spends this statement on reporting the loss, so the oracle must not run
                // it either, or its table would get a change that the view's lacks.
                if (lost_pending) {
                    // Told instead of run; the oracle's transaction went with its drop too.
                    QCOMPARE(boxes.boxes.size(), boxes_before + 1);
                    QCOMPARE(boxes.boxes.back().text, LOST_WITH_TRANSACTION);
                    lost_pending = false;
                    check_status = false;
                } else {
                    // The expected outcome is never worked out here: whatever the oracle is
                    // refused, the view must show a box for.
                    expect_box = oracle.run(QString(text).replace("{t}", "m_oracle"));
                    if (kind == Kind::Savepoint && !expect_box)
                        savepoint = true;
                }
            } else if (kind == Kind::Cancel) {
                label = "cancel of a sleep";
                view->query_edit->setPlainText(pg ? "SELECT pg_sleep(30)" : "SELECT SLEEP(30)");
                view->execute_query();
                // Cancelling before the server has started the sleep would test something else, so
                // the loop waits until the sleep is visible. It asks for exactly one sleeper, so a
                // second one on the same server would hold it up until the view's work ends by
                // itself.
                const QString sleeping
                    = pg ? "SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep' "
                           "AND usename = current_user"
                         : "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE STATE = "
                           "'User sleep'";
                while (server_sql(engine, sleeping) != QStringList{"1"} && view->work_running())
                    QTest::qWait(10);
                view->cancel_work();
                QVERIFY(settle(*view));
                QVERIFY2(table_lines(*view) == QStringList({"Info", "Query cancelled."}),
                         qPrintable("status: " + view->status_line->text() + "\nlast box: "
                                    + (boxes.boxes.size() > boxes_before ? boxes.boxes.back().text
                                                                         : QString())
                                    + "\n" + history.mid(history.size() - 4).join('\n')));
                // A cancelled statement fails inside the transaction as any failing one does.
                oracle.run(pg ? "SELECT 1 / 0" : "SELECT * FROM m_missing");
            } else if (kind == Kind::Kill) {
                label = "server ends both sessions";
                kill_view_session(s_, engine, *view);
                // Gives the oracle the same loss: its uncommitted changes disappear with the old
                // session.
                oracle.reconnect();
                savepoint = false;
                // Uses the state from before the kill, as the oracle's new connection is idle by
                // now. The view notices the loss in its event loop, hence the retrying comparison.
                if (open) {
                    lost_pending = true;
                    QTRY_COMPARE_WITH_TIMEOUT(view->status_line->text(), LOST_WITH_TRANSACTION,
                                              WAIT_MS);
                }
                check_status = false;
            } else if (kind == Kind::Switch) {
                // The cast relies on the three answers having the values 0 to 2. A switch without
                // an open transaction was turned into a Begin above, so there is one to ask about
                // here.
                answer = OpenTransactionAnswer(pick(3));
                label = QStringLiteral("switch database, answer %1").arg(int(answer));
                view->db_selector->setCurrentIndex(view->db_selector->findText("m_other"));
                QVERIFY(settle(*view));
                // After Cancel the selector must be back on the old database and the transaction
                // goes on, so the oracle does nothing.
                if (answer == OpenTransactionAnswer::Cancel) {
                    QCOMPARE(view->db_selector->currentText(), QStringLiteral("corvane_test"));
                } else {
                    // A Commit answer in an aborted PostgreSQL transaction ends in a rollback,
                    // which run() reports as true, so the view owes a box for it.
                    expect_box = oracle.run(answer == OpenTransactionAnswer::Commit ? "COMMIT"
                                                                                    : "ROLLBACK");
                    savepoint = false;
                    QCOMPARE(view->db_selector->currentText(), QStringLiteral("m_other"));
                    // The following steps need m_view, which is in corvane_test. The transaction
                    // has ended by now, so the way back has none to ask about.
                    view->db_selector->setCurrentIndex(view->db_selector->findText("corvane_test"));
                    QVERIFY(settle(*view));
                }
                check_status = false;
            } else if (kind == Kind::Reopen) {
                answer = OpenTransactionAnswer(pick(3));
                label = QStringLiteral("close and reopen the tab, answer %1").arg(int(answer));
                const qint64 id = session_id(engine, *view);
                if (view->confirm_close()) {
                    if (open) {
                        // Nobody is left to show a failed COMMIT.
                        oracle.run(answer == OpenTransactionAnswer::Commit ? "COMMIT" : "ROLLBACK");
                        savepoint = false;
                    }
                    // The server ends a closed session in its own time. Waiting for that keeps a
                    // leftover session's locks and unfinished rollback out of the later steps. If
                    // the deadline passes, the run simply goes on to the comparisons.
                    view.reset();
                    QDeadlineTimer deadline(WAIT_MS);
                    while (!session_gone(engine, id) && !deadline.hasExpired())
                        QTest::qWait(10);
                    view = open_view(s_.record(engine, "corvane_test"));
                    QVERIFY(view && view->current_conn);
                    install_question();
                } else {
                    // Refusing to close is right only when the answer was Cancel; the transaction
                    // and the savepoint then live on.
                    QCOMPARE(answer, OpenTransactionAnswer::Cancel);
                }
                check_status = false;
            }
            history << QStringLiteral("%1: %2").arg(step).arg(label);
            // Counts under the first word of the label, so ROLLBACK TO SAVEPOINT falls under
            // "ROLLBACK", while "begin" and "BEGIN" are kept apart. A duplicate insert appears as
            // "INSERT (refused)".
            ++seen[label.section(' ', 0, 0) + (expect_box ? " (refused)" : "")];
            const QString where
                = QStringLiteral("%1 seed %2 after:\n%3")
                      .arg(engine)
                      .arg(seed)
                      .arg(history.mid(std::max(0, int(history.size()) - 8)).join('\n'));
            // Savepoints end with their transaction, whichever step ended it.
            if (oracle.state() == "idle")
                savepoint = false;

            // The same data on both sides, as the engine's own client reads it.
            const QStringList both = contents(engine);
            // The size is tested first, so a client call that returned too few lines fails here
            // instead of being indexed.
            QVERIFY2(both.size() == 2 && both[0] == both[1],
                     qPrintable(where + "\ncontents (oracle, view): " + both.join(" | ")));
            // The view's words match the server's state.
            const QString now = oracle.state();
            // Between a kill and the next statement the view may still call its transaction open
            // while the oracle's new session is idle.
            QVERIFY2(view->transaction_open() == (now != "idle") || lost_pending,
                     qPrintable(where + "\noracle: " + now));
            // One box for a refusal and none otherwise. The step that was told of the lost
            // connection has expect_box false and yet one box, which the second alternative admits
            // by its text. Kill and Cancel are not held to a count.
            if (kind != Kind::Kill && kind != Kind::Cancel && !(check_status && lost_pending))
                QVERIFY2(boxes.boxes.size() == boxes_before + (expect_box ? 1 : 0)
                             || (!check_status && boxes.boxes.size() == boxes_before + 1
                                 && boxes.boxes.back().text == LOST_WITH_TRANSACTION),
                         qPrintable(where + "\nboxes: " + boxes.texts().join(" / ")));
            // Each phrase must be present exactly when its state holds: "aborted" wants the second
            // without the first, and "idle" wants neither.
            if (check_status) {
                const QString line = view->status_line->text();
                QVERIFY2(line.contains("transaction open: COMMIT or ROLLBACK ends it")
                                 == (now == "open")
                             && line.contains("transaction aborted: ROLLBACK ends it")
                                    == (now == "aborted"),
                         qPrintable(where + "\nstatus: " + line + "\noracle: " + now));
            }
        }
        // The closing line shows which steps a seed really reached, for instance whether any
        // COMMIT was refused, which a plain pass would not tell.
        QStringList met;
        for (const auto &[what, count] : seen)
            met << QStringLiteral("%1 %2").arg(what).arg(count);
        qInfo("%s seed %d: %d steps, %d boxes: %s", qPrintable(engine), seed, steps,
              int(boxes.boxes.size()), qPrintable(met.join(", ")));
    }
};

// The class with Q_OBJECT is defined in this source file, so the moc output has to be included
// after it.
QTEST_MAIN(TstDbModel)
#include "tst_db_model.moc"
