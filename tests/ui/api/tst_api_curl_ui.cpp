// curl in the API tab: a command pasted into the URL field (one line or several) fills the
// request and lists what it could not carry; "Copy as curl" asks before a secret leaves for
// the clipboard.
#include "ui/api/api_tester.h"
#include "ui/common_widgets/key_value_table.h"
#include "ui/editor/code_editor.h"
#include "ui/ui_fixture.h"

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

using namespace corvane;
using namespace corvane::test;

// Drives ApiTesterWidget through both directions of curl: text coming in by paste or by
// import_curl(), and a command going out by copy_as_curl(). Each test builds its own widget and
// reads the result from its child widgets or the clipboard. QtTest runs a slot once per row of the
// matching _data slot. The clipboard is shared by the whole process, so tests that read it put
// known text there first.
class TstApiCurlUi : public QObject
{
    Q_OBJECT

private slots:
    void paste_fills_the_request_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("one line")
            << "curl -X PUT -H 'X-One: 1' -d 'a=b c' --max-time 5 http://h.test/x";
        // Each "\\\n" is a backslash and a real newline, so the clipboard holds five lines that
        // mean the same as the row above and must give the same result.
        QTest::newRow("line continuations") << "curl -X PUT \\\n  -H 'X-One: 1' \\\n  -d 'a=b c' "
                                               "\\\n  --max-time 5 \\\n  http://h.test/x";
    }

    void paste_fills_the_request()
    {
        QFETCH(QString, command);
        ApiTesterWidget view;
        QApplication::clipboard()->setText(command);
        view.url_input->setFocus();
        view.url_input->paste();
        QCOMPARE(view.method_combo->currentText(), QStringLiteral("PUT"));
        QCOMPARE(view.url_input->text(), QStringLiteral("http://h.test/x"));
        // The command names only X-One; the content type comes from -d, which implies a form body
        // when no such header is given.
        QCOMPARE(view.headers_table->get_data(),
                 TextMap({{"X-One", "1"}, {"Content-Type", "application/x-www-form-urlencoded"}}));
        QCOMPARE(view.body_type_group->checkedId(), 3);
        QCOMPARE(view.body_raw_edit->toPlainText(), QStringLiteral("a=b c"));
        QVERIFY(!view.import_notes_label->isHidden());
        // The option that cannot be carried is reported with its value, while the rest of the
        // command is still imported.
        QVERIFY(view.import_notes_label->text().contains(
            QLatin1String("--max-time 5 is not carried over")));
    }

    void broken_command_changes_nothing()
    {
        ApiTesterWidget view;
        view.url_input->setText(QStringLiteral("http://kept.test/"));
        // The quote before X never closes and swallows the URL, so parsing fails and the old URL
        // must survive.
        QVERIFY(!view.import_curl(QStringLiteral("curl -H 'X: unterminated http://h.test/")));
        QCOMPARE(view.url_input->text(), QStringLiteral("http://kept.test/"));
        QVERIFY(
            view.import_notes_label->text().contains(QLatin1String("unterminated single quote")));
    }

    void copy_asks_before_a_secret_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("clipboard"); // "" when nothing is copied
        QTest::newRow("yes") << "yes"
                             << "curl 'http://h.test/' -u 'ann:pw'";
        // "No" still copies, but without the password: 'ann:pw' becomes 'ann'.
        QTest::newRow("no") << "no"
                            << "curl 'http://h.test/' -u 'ann'";
        QTest::newRow("cancel") << "cancel"
                                << "";
    }

    void copy_asks_before_a_secret()
    {
        QFETCH(QString, answer);
        QFETCH(QString, clipboard);
        ApiTesterWidget view;
        ApiRequest r;
        r.url = QStringLiteral("http://h.test/");
        r.auth_kind = ApiRequest::AuthKind::Basic;
        r.user = QStringLiteral("ann");
        r.password = QStringLiteral("pw");
        r.follow_redirects = false;
        r.compressed = false;
        view.set_request(r);
        // A known text shows that Cancel left the clipboard alone; the empty column is compared
        // with it below.
        QApplication::clipboard()->setText(QStringLiteral("before"));
        ModalScript modals;
        // The answer is queued first because the question comes up inside copy_as_curl().
        modals.then(answer == "cancel" ? press(QMessageBox::Cancel) : answer_from_word(answer));
        view.copy_as_curl();
        QVERIFY(modals.done());
        QCOMPARE(QApplication::clipboard()->text(),
                 clipboard.isEmpty() ? QStringLiteral("before") : clipboard);
    }
};

QTEST_MAIN(TstApiCurlUi)
#include "tst_api_curl_ui.moc"
