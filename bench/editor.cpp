// What the code editor costs over a plain QPlainTextEdit on a 20,000-line SQL script: loading the
// text (every block coloured) and one keystroke with the completer attached. Medians of
// interleaved runs; the last line is the worst ratio measured against its goal.
#include "core/config/config_manager.h"
#include "core/config/secret_store.h"
#include "ui/editor/code_editor.h"
#include "ui/editor/sql_highlighter.h"
#include "ui/theme_manager.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace corvane;

namespace {

constexpr int LINES = 20000;
constexpr int LOAD_RUNS = 9;
constexpr int KEY_RUNS = 201;
// Upper limits for the CodeEditor time divided by the QPlainTextEdit time. They shape the report
// only: main() returns 0 even when a ratio exceeds its goal.
constexpr double LOAD_GOAL = 3.0;
constexpr double KEY_GOAL = 2.0;

QString script()
{
    const QStringList templates{
        "SELECT u.id, u.name, o.total FROM users u INNER JOIN orders o ON o.user_id = u.id",
        "WHERE o.total > %1 AND u.name LIKE 'a%' OR u.email IS NOT NULL -- filter %1",
        "GROUP BY u.id, u.name HAVING count(*) > 2 ORDER BY o.total DESC LIMIT 10 OFFSET %1;",
        "INSERT INTO orders (id, user_id, total, note) VALUES (%1, 42, 3.5, \"gift\");",
        "UPDATE users SET name = 'user %1', active = TRUE WHERE id = %1;",
        "-- section %1: housekeeping",
        "DELETE FROM sessions WHERE created_at < '2024-01-01' AND id BETWEEN %1 AND 99999;",
        "",
        "SELECT CASE WHEN total > 100 THEN 'big' ELSE 'small' END AS size FROM orders;",
        "CREATE TABLE IF NOT EXISTS t%1 (id INT PRIMARY KEY, payload TEXT DEFAULT NULL);",
    };
    QStringList lines;
    lines.reserve(LINES);
    for (int i = 0; i < LINES; ++i) {
        QString line = templates[i % templates.size()];
        // arg() prints a warning for a string that has no place marker, hence the check. It
        // replaces every %1 in a line, so templates with two of them need just one call.
        lines << (line.contains(QLatin1String("%1")) ? line.arg(i) : line);
    }
    return lines.join(QLatin1Char('\n'));
}

// The SQL keywords plus 404 names. Some must begin with the letter that keystroke_once() types,
// such as "sessions" and "status", or the popup would have nothing to offer.
QStringList completion_words()
{
    QStringList words = SqlHighlighter::KEYWORDS;
    for (int i = 0; i < 200; ++i)
        words << QStringLiteral("table_%1").arg(i) << QStringLiteral("column_%1").arg(i);
    words << "sessions"
          << "status"
          << "users"
          << "orders";
    return words;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double elapsed_ms(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

// Gives both kinds of widget the same size, so they lay out and paint the same area, and handles
// the pending show events before any timing starts.
void show(QPlainTextEdit &edit)
{
    edit.resize(900, 700);
    edit.show();
    QCoreApplication::processEvents();
}

// Setting the text and letting the widget settle (layout, colouring, the first paint).
double load_once(QPlainTextEdit &edit, const QString &text)
{
    show(edit);
    return elapsed_ms([&] {
        // setPlainText() alone would leave out work that the widget posts for later, such as
        // painting, so the event loop is drained inside the timed part.
        edit.setPlainText(text);
        QCoreApplication::processEvents();
    });
}

// Looks for the format ranges that a syntax highlighter leaves in each block's layout. Empty lines
// have none and are skipped; every other template must therefore contain something the highlighter
// colours, or the benchmark stops with an error.
bool every_block_coloured(const QTextDocument *document)
{
    for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next())
        if (!block.text().isEmpty() && block.layout()->formats().isEmpty())
            return false;
    return true;
}

// An empty line in the middle of the script with the cursor on it, so that the typed letter
// starts a word and the completer opens on it.
void prepare_for_typing(QPlainTextEdit &edit, const QString &text)
{
    show(edit);
    edit.setPlainText(text);
    // Block numbers start at 0, so this is block 10000; the empty line inserted after it becomes
    // block 10001.
    QTextCursor cursor(edit.document()->findBlockByNumber(LINES / 2));
    cursor.movePosition(QTextCursor::EndOfBlock);
    cursor.insertBlock();
    // The cursor is a separate object, and moving it does not move the widget's own until it is
    // set here.
    edit.setTextCursor(cursor);
    // Brings the line into the viewport, so that painting the typed letter is part of what is
    // measured.
    edit.centerCursor();
    QCoreApplication::processEvents();
}

// Types one "s" and returns the milliseconds until the widget has handled it and the event queue
// is drained. The letter is then removed, so each run meets the same document and cursor position.
double keystroke_once(QPlainTextEdit &edit)
{
    const double ms = elapsed_ms([&] {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_S, Qt::NoModifier, QStringLiteral("s"));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_S, Qt::NoModifier, QStringLiteral("s"));
        // sendEvent() calls the widget directly and returns when it is done, so the result does
        // not depend on which window has the focus.
        QCoreApplication::sendEvent(&edit, &press);
        QCoreApplication::sendEvent(&edit, &release);
        QCoreApplication::processEvents();
    });
    // Back to the same state for the next run, outside the measurement.
    QTextCursor cursor = edit.textCursor();
    cursor.deletePreviousChar();
    edit.setTextCursor(cursor);
    QCoreApplication::processEvents();
    return ms;
}

// The offscreen platform warns about every popup it cannot raise; that noise is not ours.
void quiet(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Critical and fatal messages still reach stderr.
    if (type != QtDebugMsg && type != QtWarningMsg && type != QtInfoMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

int main(int argc, char **argv)
{
    qInstallMessageHandler(quiet);
    // Qt reads the platform when the application object is built, so this has to come before
    // QApplication. A value set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A private store so the benchmark never touches the user's configuration or keyring.
    QTemporaryDir config_dir;
    set_config_manager(
        std::make_unique<ConfigManager>(std::make_unique<MemorySecretStore>(), config_dir.path()));
    set_theme_manager(std::make_unique<ThemeManager>());
    QApplication app(argc, argv);
    get_theme_manager().set_theme(QStringLiteral("Dark Slate"));

    const QString text = script();

    std::vector<double> plain_load, editor_load;
    bool coloured = true;
    for (int run = 0; run < LOAD_RUNS; ++run) {
        // New widgets for every run, so each load starts from an empty document and includes a
        // first paint.
        auto plain = std::make_unique<QPlainTextEdit>();
        auto editor = std::make_unique<CodeEditor>();
        if (run % 2 == 0) {
            plain_load.push_back(load_once(*plain, text));
            editor_load.push_back(load_once(*editor, text));
        } else {
            editor_load.push_back(load_once(*editor, text));
            plain_load.push_back(load_once(*plain, text));
        }
        // Checked outside the timed part, as walking 20,000 blocks would otherwise count against
        // the editor.
        coloured = coloured && every_block_coloured(editor->document());
    }
    // An editor that skipped or postponed colouring would post a flattering load time, so the run
    // is rejected.
    if (!coloured) {
        std::printf("error: the code editor left blocks uncoloured after loading\n");
        return 1;
    }

    QPlainTextEdit plain;
    CodeEditor editor;
    // Declared before the completer, and so destroyed after it, because the completer holds a
    // plain pointer to this model.
    QStringListModel model(completion_words());
    QCompleter completer(&model);
    editor.setCompleter(&completer);
    prepare_for_typing(plain, text);
    prepare_for_typing(editor, text);
    // Unrecorded keystrokes, so that one-time costs such as the first showing of the popup stay
    // out of the medians.
    for (int warm = 0; warm < 5; ++warm) {
        keystroke_once(plain);
        keystroke_once(editor);
        completer.popup()->hide();
    }
    std::vector<double> plain_key, editor_key;
    bool popup_opened = true;
    for (int run = 0; run < KEY_RUNS; ++run) {
        // With the popup still open from the last run, the editor would merely update it; hiding
        // it makes each keystroke pay for opening it.
        completer.popup()->hide();
        if (run % 2 == 0) {
            plain_key.push_back(keystroke_once(plain));
            editor_key.push_back(keystroke_once(editor));
        } else {
            editor_key.push_back(keystroke_once(editor));
            plain_key.push_back(keystroke_once(plain));
        }
        // By now keystroke_once() has deleted the letter again, so the popup must survive that
        // deletion for this check to pass.
        popup_opened = popup_opened && completer.popup()->isVisible();
    }
    if (!popup_opened) {
        std::printf("error: the keystroke did not open the completion popup\n");
        return 1;
    }

    const double load_ratio = median(editor_load) / median(plain_load);
    const double key_ratio = median(editor_key) / median(plain_key);
    std::printf("bench_editor: %d-line SQL script, medians of interleaved runs\n", LINES);
    std::printf("load (%d runs):       QPlainTextEdit %8.3f ms  CodeEditor %8.3f ms  "
                "ratio %.2f (goal <= %.0f)\n",
                LOAD_RUNS, median(plain_load), median(editor_load), load_ratio, LOAD_GOAL);
    std::printf("keystroke (%d runs): QPlainTextEdit %8.3f ms  CodeEditor %8.3f ms  "
                "ratio %.2f (goal <= %.0f, popup opens)\n",
                KEY_RUNS, median(plain_key), median(editor_key), key_ratio, KEY_GOAL);
    // Compares each ratio as a share of its goal, as the goals differ. A load ratio of 2.4 is 0.80
    // of its goal and a keystroke ratio of 1.7 is 0.85, so the keystroke is reported although its
    // number is smaller. A tie goes to the load.
    const bool load_worse = load_ratio / LOAD_GOAL >= key_ratio / KEY_GOAL;
    std::printf("worst ratio against its goal: %.2f (%s, goal %.0f)\n",
                load_worse ? load_ratio : key_ratio, load_worse ? "load" : "keystroke",
                load_worse ? LOAD_GOAL : KEY_GOAL);
    return 0;
}
