// The API tester view with bodies of megabytes, which reach the body pane in slices after the
// result: a new Send in the middle of a fill, and a tab closed in the middle of one.
#include "plugins/tool_table.h"
#include "support/test_env.h"
#include "ui/api/api_tester.h"
#include "ui/editor/code_editor.h"
#include "ui/main_window.h"
#include "ui/ui_fixture.h"

#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QtTest>

using namespace corvane;
using namespace corvane::test;

namespace {

constexpr int RESULT_TIMEOUT_MS = 60000;
const QRegularExpression STATUS_TEXT(QStringLiteral("^Status: (\\d+) \\| Time: \\d+\\.\\d{3}s$"));

int status_of(const ApiTesterWidget &view)
{
    const QRegularExpressionMatch match = STATUS_TEXT.match(view.status_label->text());
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

} // namespace

class TstApiTesterLarge : public QObject
{
    Q_OBJECT

    QString http_;

    QString url(const char *path) const { return http_ + QString::fromLatin1(path); }

private slots:
    void initTestCase()
    {
        CORVANE_REQUIRE_SERVICE(http, "CORVANE_TEST_HTTP_URL");
        http_ = http;
    }

    // A second Send while a large body is still going into the pane: the pane ends up with the
    // second body alone, Copy Body gives the second body whole while it fills, and the gutter
    // keeps the width of the final line count throughout each fill.
    void resend_while_a_large_body_fills()
    {
        ApiTesterWidget view;
        view.resize(900, 700);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.url_input->setText(url("/json/2000000"));
        QTest::mouseClick(view.send_btn, Qt::LeftButton);

        bool first_pending = false;
        int first_lines = 0;
        QString second_copied;
        int margin_at_second_result = -1;
        bool second_pending = false;
        int second_status = -1;
        connect(view.worker, &ApiWorker::result_ready, this, [&] {
            first_pending = view.body_pending();
            first_lines = view.resp_body->blockCount();
            view.url_input->setText(url("/json/1500000"));
            QTest::mouseClick(view.send_btn, Qt::LeftButton);
            // The pane is emptied with the next frame; meanwhile its body is already none.
            QTest::mouseClick(view.copy_btn, Qt::LeftButton);
            QVERIFY(QApplication::clipboard()->text().isEmpty());
            connect(view.worker, &ApiWorker::result_ready, this, [&] {
                second_pending = view.body_pending();
                second_status = status_of(view);
                margin_at_second_result = view.resp_body->viewport()->geometry().left();
                QTest::mouseClick(view.copy_btn, Qt::LeftButton);
                second_copied = QApplication::clipboard()->text();
            });
        });
        QTRY_VERIFY_WITH_TIMEOUT(!second_copied.isEmpty() && !view.body_pending(),
                                 RESULT_TIMEOUT_MS);
        QVERIFY(first_pending);
        QVERIFY(first_lines > 0);
        QVERIFY(second_pending);
        QCOMPARE(second_status, 200);
        QCOMPARE(view.status_label->text(), QStringLiteral("Response copied to clipboard!"));

        const QString shown = view.resp_body->toPlainText();
        QCOMPARE(shown.size(), second_copied.size());
        QVERIFY(shown == second_copied);
        const Json items = Json::parse(shown.toStdString());
        // About 1.5 MB of items of some 70 bytes each; the first body had some 2 MB.
        QVERIFY(items.size() > 15000 && items.size() < 25000);
        QCOMPARE(items.front().at("id").get<int>(), 0);
        QCOMPARE(items.back().at("id").get<std::size_t>(), items.size() - 1);
        QCOMPARE(view.resp_body->blockCount(), int(shown.count(QLatin1Char('\n'))) + 1);
        QCOMPARE(view.resp_body->viewport()->geometry().left(), margin_at_second_result);
        QCOMPARE(view.resp_body->line_number_area_width(),
                 margin_at_second_result - view.resp_body->contentsRect().left());

        QVERIFY(view.resp_body->isReadOnly());
        QVERIFY(!view.resp_body->document()->isUndoRedoEnabled());

        // What the pane shows is coloured by the same rules as a small body.
        view.resp_body->viewport()->repaint();
        const QTextBlock member = view.resp_body->document()->findBlockByNumber(2);
        QVERIFY(!member.layout()->formats().isEmpty());
    }

    // Closing the tab while a large body is still going into the pane returns at once and
    // leaves nothing behind that runs later: the event loop goes on, nothing touches the
    // closed view. A second request's discarded body may still be freed in the background.
    void close_tab_while_a_large_body_fills()
    {
        AppFixture fx;
        MainWindow window;
        window.handle_create_resource(QStringLiteral("api"));
        QPointer<ApiTesterWidget> view = qobject_cast<ApiTesterWidget *>(window.tabs->widget(0));
        QVERIFY(view);
        window.show();
        view->url_input->setText(url("/json/2000000"));
        QTest::mouseClick(view->send_btn, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(view->send_btn->isEnabled(), RESULT_TIMEOUT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(!view->body_pending(), RESULT_TIMEOUT_MS);

        // Again, and close the tab in the middle of this fill.
        QTest::mouseClick(view->send_btn, Qt::LeftButton);
        bool was_pending = false;
        bool closed = false;
        connect(view->worker, &ApiWorker::result_ready, this, [&] {
            was_pending = view->body_pending();
            QTimer::singleShot(0, &window, [&] {
                emit window.tabs->tabCloseRequested(0);
                closed = true;
            });
        });
        QTRY_VERIFY_WITH_TIMEOUT(closed, RESULT_TIMEOUT_MS);
        QVERIFY(was_pending);
        QCOMPARE(window.tabs->count(), 0);
        QTRY_VERIFY(!view);

        // Later events still run; a fill slice left behind would hit freed memory meanwhile.
        bool later = false;
        QTimer::singleShot(0, this, [&] { later = true; });
        QTRY_VERIFY(later);
        window.handle_create_resource(QStringLiteral("api"));
        QCOMPARE(window.tabs->count(), 1);
    }
};

QTEST_MAIN(TstApiTesterLarge)
#include "tst_api_tester_large.moc"
