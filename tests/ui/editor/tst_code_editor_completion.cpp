// Completion in the code editor, driven by real key events on a shown editor with a completer
// over a word list. Keys go where the application would deliver them: to the open popup
// while there is one (which hands most of them on to the editor), otherwise to the editor.
#include "ui/editor/code_editor.h"
#include "ui/ui_fixture.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QStringListModel>
#include <QtTest>

using namespace corvane;
using namespace corvane::test;

namespace {

// The order matters: matches are listed in it and the first one becomes current, so "s" gives
// SELECT, SET, sessions. The mixed case lets the rows show that matching ignores case while
// completion keeps what was typed.
const QStringList WORDS{"SELECT", "SET", "sessions", "FROM", "users", "user_id", "orders"};

// One key of a script: a plain character, or a name in angle brackets such as <Return>,
// <Ctrl+Space>, <Alt+x>, <Keypad+1>.
void press_key(QWidget *editor, const QString &token)
{
    // Looked up again for each key, because the key before it may have opened or closed the popup.
    QWidget *target = QApplication::activePopupWidget();
    if (!target)
        target = editor;
    if (!token.startsWith(QLatin1Char('<'))) {
        QTest::keyClick(target, token.at(0).toLatin1());
        return;
    }
    static const QHash<QString, Qt::Key> NAMED{
        {"Return", Qt::Key_Return}, {"Enter", Qt::Key_Enter},     {"Esc", Qt::Key_Escape},
        {"Tab", Qt::Key_Tab},       {"Backtab", Qt::Key_Backtab}, {"Space", Qt::Key_Space},
        {"Left", Qt::Key_Left},     {"Home", Qt::Key_Home},       {"End", Qt::Key_End},
        {"Down", Qt::Key_Down},
    };
    static const QHash<QString, Qt::KeyboardModifier> MODIFIERS{
        {"Ctrl", Qt::ControlModifier}, {"Alt", Qt::AltModifier},       {"Meta", Qt::MetaModifier},
        {"Shift", Qt::ShiftModifier},  {"Keypad", Qt::KeypadModifier},
    };
    // "<Ctrl+Space>" loses its brackets and splits into "Ctrl" and "Space". Plus is the separator,
    // so it cannot be the key itself.
    const QStringList parts = token.mid(1, token.size() - 2).split(QLatin1Char('+'));
    Qt::KeyboardModifiers modifiers;
    // All parts but the last are modifiers. A name missing from the table adds no modifier and
    // raises no error, so a misspelt one presses the bare key.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i)
        modifiers |= MODIFIERS.value(parts[i]);
    const QString key = parts.last();
    // A key that is not in the table is sent as its first character: "x" for <Alt+x>, but also "R"
    // for a misspelt <Retrun>.
    if (NAMED.contains(key))
        QTest::keyClick(target, NAMED.value(key), modifiers);
    else
        QTest::keyClick(target, key.at(0).toLatin1(), modifiers);
}

// "se<Down><Return>" -> "s", "e", "<Down>", "<Return>"
QStringList tokens(const QString &script)
{
    QStringList result;
    for (qsizetype i = 0; i < script.size(); ++i) {
        if (script[i] == QLatin1Char('<')) {
            // Each '<' needs its '>': without one, indexOf() gives -1 and the scan would start
            // over from the beginning.
            const qsizetype end = script.indexOf(QLatin1Char('>'), i + 1);
            // "<>" alone would be the characters themselves; scripts here never need that.
            result << script.mid(i, end - i + 1);
            // Leaves i on the '>', and the loop's own increment steps past it. In
            // "se<Down><Return>" the first name runs from 2 to 7, and the scan goes on at 8.
            i = end;
        } else {
            result << QString(script[i]);
        }
    }
    return result;
}

} // namespace

class TstCodeEditorCompletion : public QObject
{
    Q_OBJECT

private:
    // Member order sets lifetimes: the fixture comes first and is destroyed last, while the editor
    // goes before the completer it uses, and the completer before its model. The completer gets
    // nothing but its model here; ignoring case, which Qt does not do by default, is not set in
    // this struct.
    struct Setup
    {
        AppFixture fx;
        QStringListModel model{WORDS};
        QCompleter completer{&model};
        CodeEditor editor;

        Setup()
        {
            editor.setCompleter(&completer);
            editor.resize(500, 300);
            editor.show();
            editor.activateWindow();
            // The completer closes its popup when the editor loses focus to another window.
            active = QTest::qWaitForWindowActive(&editor);
            editor.setFocus();
        }

        // Result of the wait in the constructor, kept so that a test can stop with QVERIFY before
        // it types into a window that never became active.
        bool active = false;

        // popup() creates the list view on first use, so this answers false, with no null pointer,
        // even if nothing has been typed.
        bool popup_shown() const { return completer.popup()->isVisible(); }
        // Reads the completion model, which holds the matches for the current prefix, not the
        // whole word list. It says nothing about whether the popup is visible.
        QStringList listed() const
        {
            QStringList entries;
            for (int row = 0; row < completer.completionModel()->rowCount(); ++row)
                entries << completer.completionModel()->index(row, 0).data().toString();
            return entries;
        }
        // Without a current entry the index is invalid and its data turns into an empty string,
        // which is what the rows expect in that case.
        QString current_entry() const
        {
            return completer.popup()->currentIndex().data().toString();
        }
        void type(const QString &script)
        {
            for (const QString &token : tokens(script))
                press_key(&editor, token);
        }
    };

private slots:
    // An empty list in a row means that the popup must be hidden; the current entry is then not
    // compared and is left blank.
    void completion_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("text");       // the editor's text afterwards
        QTest::addColumn<int>("cursor");         // the cursor position afterwards
        QTest::addColumn<QStringList>("listed"); // the popup's entries, empty when hidden
        QTest::addColumn<QString>("current");    // the popup's current entry

        const QStringList s_words{"SELECT", "SET", "sessions"};
        QTest::newRow("letter opens, first match current") << "s"
                                                           << "s" << 1 << s_words << "SELECT";
        QTest::newRow("more letters narrow") << "sel"
                                             << "sel" << 3 << QStringList{"SELECT"} << "SELECT";
        QTest::newRow("shift is typing") << "<Shift+U>s"
                                         << "Us" << 2 << QStringList{"users", "user_id"} << "users";
        QTest::newRow("space hides") << "sel<Space>"
                                     << "sel " << 4 << QStringList() << "";
        QTest::newRow("nothing matches") << "xyz"
                                         << "xyz" << 3 << QStringList() << "";
        // After the dot there is no word yet, so the popup offers the whole list with its first
        // entry current. Ctrl+Space on an empty editor, in the next row, lists the same words but
        // makes none of them current.
        QTest::newRow("dot keeps completing") << "users."
                                              << "users." << 6 << WORDS << "SELECT";
        QTest::newRow("ctrl+space on nothing lists all") << "<Ctrl+Space>"
                                                         << "" << 0 << WORDS << "";
        // Escape closes the popup and leaves "se" in place; Ctrl+Space opens it again for that
        // word and inserts no space.
        QTest::newRow("ctrl+space after closing") << "se<Esc><Ctrl+Space>"
                                                  << "se" << 2 << s_words << "SELECT";
        // The toolkit still inserts the letter; the word "sex" would match nothing anyway, so
        // these rows use a word that "sess" would still match.
        QTest::newRow("alt hides") << "ses<Alt+s>"
                                   << "sess" << 4 << QStringList() << "";
        QTest::newRow("meta hides") << "ses<Meta+s>"
                                    << "sess" << 4 << QStringList() << "";
        // The counterpart of the two rows above: the same text, typed without a modifier, keeps
        // the popup open.
        QTest::newRow("plain letter keeps it")
            << "sess"
            << "sess" << 4 << QStringList{"sessions"} << "sessions";
        // The digit is inserted like any other, but the keypad modifier that comes with it closes
        // the popup.
        QTest::newRow("keypad digit hides") << "se<Keypad+1>"
                                            << "se1" << 3 << QStringList() << "";
        // The cursor moves while the popup stays as it was: the list still belongs to "se", not to
        // the "s" now left of the cursor.
        QTest::newRow("arrow leaves it open") << "se<Left>"
                                              << "se" << 1 << s_words << "SELECT";
        QTest::newRow("home leaves it open") << "se<Home>"
                                             << "se" << 0 << s_words << "SELECT";
        QTest::newRow("end leaves it closed") << "se<Space><End>"
                                              << "se " << 3 << QStringList() << "";
        // Only the part still missing is added: "SELECT" without its first three letters is "ECT",
        // so "sel" becomes "selECT".
        QTest::newRow("return completes in typed case") << "sel<Return>"
                                                        << "selECT" << 6 << QStringList() << "";
        QTest::newRow("enter completes") << "us<Enter>"
                                         << "users" << 5 << QStringList() << "";
        QTest::newRow("tab completes") << "Fr<Tab>"
                                       << "FrOM" << 4 << QStringList() << "";
        // SELECT is current at first, so one Down reaches SET, and its last letter is added to
        // "se".
        QTest::newRow("down picks the next entry") << "se<Down><Return>"
                                                   << "seT" << 3 << QStringList() << "";
        QTest::newRow("escape closes") << "sel<Esc>"
                                       << "sel" << 3 << QStringList() << "";
        QTest::newRow("backtab closes") << "sel<Backtab>"
                                        << "sel" << 3 << QStringList() << "";
        // All six letters are typed already, so nothing is added. Return is still used up by the
        // popup and no line break appears.
        QTest::newRow("complete word, other case") << "sElEcT<Return>"
                                                   << "sElEcT" << 6 << QStringList() << "";
        // "u" matches users first and gains "sers"; the keys after Return go to the editor as
        // plain text again, which makes 11 characters.
        QTest::newRow("completion mid-line") << "x = u<Return> y"
                                             << "x = users y" << 11 << QStringList() << "";
    }

    void completion()
    {
        QFETCH(QString, keys);
        QFETCH(QString, text);
        QFETCH(int, cursor);
        QFETCH(QStringList, listed);
        QFETCH(QString, current);
        Setup setup;
        QVERIFY(setup.active);
        setup.type(keys);
        QCOMPARE(setup.editor.toPlainText(), text);
        QCOMPARE(setup.editor.textCursor().position(), cursor);
        // Visibility is checked for each row, whereas the entries are compared just for an open
        // popup, since the model can keep its matches after the popup closes.
        QCOMPARE(setup.popup_shown(), !listed.isEmpty());
        if (!listed.isEmpty()) {
            QCOMPARE(setup.listed(), listed);
            QCOMPARE(setup.current_entry(), current);
        }
    }

    void word_under_cursor()
    {
        Setup setup;
        setup.editor.setPlainText(QStringLiteral("select name from users"));
        QTextCursor cursor = setup.editor.textCursor();
        // "from" covers positions 12 to 15, so the cursor stands between "r" and "o". The whole
        // word is expected, not just the part before the cursor.
        cursor.setPosition(14); // inside "from"
        setup.editor.setTextCursor(cursor);
        QCOMPARE(setup.editor.textUnderCursor(), QStringLiteral("from"));
    }

    void keys_without_completer_only_edit()
    {
        Setup setup;
        setup.editor.setCompleter(nullptr);
        setup.type("sel<Return><Tab>");
        // Return and Tab fall through to plain editing, as a line break and a tab character.
        QCOMPARE(setup.editor.toPlainText(), QStringLiteral("sel\n\t"));
        QVERIFY(!setup.popup_shown());
    }

    void replaced_completer_is_deaf()
    {
        Setup setup;
        // This model and its completer are destroyed before setup, so the editor outlives the
        // completer it holds at the end of the test.
        QStringListModel other_words(QStringList{"settings"});
        QCompleter other(&other_words);
        setup.editor.setCompleter(&other);
        QCOMPARE(other.widget(), &setup.editor);
        setup.type("se");
        QVERIFY(other.popup()->isVisible());
        QVERIFY(!setup.popup_shown());
        // The old completer's choice no longer reaches the editor; the new one's does.
        emit setup.completer.activated(QStringLiteral("SELECT"));
        QCOMPARE(setup.editor.toPlainText(), QStringLiteral("se"));
        // The popup of the new completer is open and receives the key; "se" gains "ttings".
        press_key(&setup.editor, "<Return>");
        QCOMPARE(setup.editor.toPlainText(), QStringLiteral("settings"));
    }

    void deleted_completer_is_forgotten()
    {
        Setup setup;
        // Without a parent, so the test can delete it halfway through a word while its popup is
        // open.
        auto *owned = new QCompleter(WORDS);
        setup.editor.setCompleter(owned);
        setup.type("s");
        QVERIFY(owned->popup()->isVisible());
        delete owned;
        // The popup went with its completer, so these keys reach the editor itself and Return
        // makes a line break.
        setup.type("e<Return>");
        QCOMPARE(setup.editor.toPlainText(), QStringLiteral("se\n"));
        // Nobody called setCompleter(nullptr): the editor's pointer has to clear itself when the
        // completer is deleted.
        QVERIFY(!setup.editor.completer);
    }

    void completer_follows_focus()
    {
        Setup setup;
        CodeEditor second;
        // A completer serves one widget at a time, so attaching it here takes it away from the
        // first editor, which still refers to it.
        second.setCompleter(&setup.completer);
        QCOMPARE(setup.completer.widget(), &second);
        // A choice made for one editor does nothing in the other.
        setup.editor.insertCompletion(QStringLiteral("SELECT"));
        QCOMPARE(setup.editor.toPlainText(), QString());
        // Sent by hand, so the outcome does not depend on the window system moving the focus.
        // sendEvent() delivers it before returning, and the first editor must have claimed the
        // completer back by the next line.
        QFocusEvent focus_in(QEvent::FocusIn, Qt::MouseFocusReason);
        QApplication::sendEvent(&setup.editor, &focus_in);
        QCOMPARE(setup.completer.widget(), &setup.editor);
    }
};

QTEST_MAIN(TstCodeEditorCompletion)
#include "tst_code_editor_completion.moc"
