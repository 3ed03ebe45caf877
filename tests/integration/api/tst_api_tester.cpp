// The API tester view driven through its real widgets against the harness's HTTP(S) server:
// what each combination of tables, authentication and body puts on the wire, how results and
// failures are shown, and that the view never waits for the network (busy button, closed tab).
#include "plugins/tool_table.h"
#include "support/test_env.h"
#include "ui/api/api_tester.h"
#include "ui/common_widgets/key_value_table.h"
#include "ui/editor/code_editor.h"
#include "ui/main_window.h"
#include "ui/ui_fixture.h"

#include <QButtonGroup>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextDocument>
#include <QtTest>

#include <optional>

using namespace corvane;
using namespace corvane::test;

namespace {

constexpr int RESULT_TIMEOUT_MS = 60000;
const QRegularExpression STATUS_TEXT(QStringLiteral("^Status: (\\d+) \\| Time: \\d+\\.\\d{3}s$"));
const QString ABSENT = QStringLiteral("<absent>");

// Rows as "key=value" words; a leading "!" makes the row inactive.
void fill(KeyValueTable *table, const QStringList &rows)
{
    table->clear_rows();
    for (const QString &row : rows) {
        const bool active = !row.startsWith(QLatin1Char('!'));
        const QString pair = active ? row : row.mid(1);
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        table->add_row(pair.left(eq), pair.mid(eq + 1), QString(), active);
    }
}

// A click as the user makes it, also while the Body tab is hidden.
void choose_body(ApiTesterWidget &view, int id)
{
    view.body_type_group->button(id)->click();
}

// Clicks "Send" and waits for the queued result and for the response area to show it.
void send(ApiTesterWidget &view)
{
    QTest::mouseClick(view.send_btn, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(view.send_btn->isEnabled() && !view.body_pending(), RESULT_TIMEOUT_MS);
}

// The value of the first echoed request header of that name, or ABSENT.
QString echoed_header(const Json &echo, const QString &name)
{
    for (const auto &pair : echo.at("headers"))
        if (QString::fromStdString(pair[0].get<std::string>()).compare(name, Qt::CaseInsensitive)
            == 0)
            return QString::fromStdString(pair[1].get<std::string>());
    return ABSENT;
}

// The Headers tab's text as the user sees it on opening that tab.
QString headers_pane(ApiTesterWidget &view)
{
    view.resp_tabs->setCurrentWidget(view.resp_headers);
    return view.resp_headers->toPlainText();
}

// Counts the layout requests that reach a widget holding `inner` (its layout would place
// `inner` again) while installed on the application.
class LayoutRequests : public QObject
{
public:
    explicit LayoutRequests(QWidget *inner)
        : inner_(inner)
    {}
    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::LayoutRequest && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->isAncestorOf(inner_))
            ++count;
        return false;
    }

private:
    QWidget *inner_;
};

// Counts the paint events of one widget.
class Paints : public QObject
{
public:
    explicit Paints(QWidget *widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

int status_of(const ApiTesterWidget &view)
{
    const QRegularExpressionMatch match = STATUS_TEXT.match(view.status_label->text());
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

} // namespace

class TstApiTester : public QObject
{
    Q_OBJECT

    QString http_;
    QString https_;

    QString url(const char *path) const { return http_ + QString::fromLatin1(path); }

    // Runs a successful request first so that the panes and the status have something to lose.
    void prime(ApiTesterWidget &view)
    {
        view.url_input->setText(url("/status/201"));
        send(view);
        QCOMPARE(status_of(view), 201);
        QVERIFY(!headers_pane(view).isEmpty());
    }

private slots:
    void initTestCase()
    {
        CORVANE_REQUIRE_SERVICE(http, "CORVANE_TEST_HTTP_URL");
        CORVANE_REQUIRE_SERVICE(https, "CORVANE_TEST_HTTPS_URL");
        http_ = http;
        https_ = https;
    }

    void initial_state_and_pages()
    {
        ApiTesterWidget view;
        QStringList methods;
        for (int i = 0; i < view.method_combo->count(); ++i)
            methods << view.method_combo->itemText(i);
        QCOMPARE(methods,
                 QStringList({"GET", "POST", "PUT", "DELETE", "PATCH", "HEAD", "OPTIONS"}));
        QCOMPARE(view.method_combo->currentText(), QStringLiteral("GET"));
        QCOMPARE(view.url_input->placeholderText(), QStringLiteral("Enter Request URL"));
        QCOMPARE(view.send_btn->text(), QStringLiteral("Send"));
        QStringList tabs;
        for (int i = 0; i < view.req_tabs->count(); ++i)
            tabs << view.req_tabs->tabText(i);
        QCOMPARE(tabs, QStringList({"Params", "Auth", "Headers", "Body", "Settings", "Resolved"}));
        QCOMPARE(view.req_tabs->widget(0), view.params_table);
        QCOMPARE(view.req_tabs->widget(2), view.headers_table);
        QCOMPARE(view.resp_tabs->tabText(0), QStringLiteral("Response Body"));
        QCOMPARE(view.resp_tabs->tabText(1), QStringLiteral("Headers"));
        QVERIFY(view.resp_body->isReadOnly() && view.resp_headers->isReadOnly());
        QVERIFY(!view.body_json_edit->isReadOnly());
        QCOMPARE(view.status_label->text(), QStringLiteral("Ready"));
        QCOMPARE(view.copy_btn->text(), QStringLiteral("Copy Body"));
        QVERIFY(view.rb_none->isChecked());
        QCOMPARE(view.body_type_group->checkedId(), 0);
        QVERIFY(view.body_type_group->exclusive());
        QCOMPARE(view.auth_type_combo->currentText(), QStringLiteral("No Auth"));
        QVERIFY(!view.worker);

        // Each authentication type and body type shows its page; typed text survives.
        view.auth_token->setText(QStringLiteral("kept"));
        for (int index : {2, 1, 0, 2}) {
            view.auth_type_combo->setCurrentIndex(index);
            QCOMPARE(view.auth_stack->currentIndex(), index);
        }
        QCOMPARE(view.auth_token->text(), QStringLiteral("kept"));
        QCOMPARE(view.auth_pass->echoMode(), QLineEdit::Password);
        for (int id : {1, 2, 0, 1}) {
            choose_body(view, id);
            QCOMPARE(view.body_stack->currentIndex(), id);
            QCOMPARE(view.body_type_group->checkedId(), id);
        }
        QCOMPARE(view.body_stack->widget(1), view.body_json_edit);
        QCOMPARE(view.body_stack->widget(2), view.body_form_table);
    }

    void url_required()
    {
        ApiTesterWidget view;
        view.show();
        view.url_input->setText(QStringLiteral("   "));
        QTest::mouseClick(view.send_btn, Qt::LeftButton);
        QCOMPARE(view.status_label->text(), QStringLiteral("Error: URL is required"));
        QVERIFY(view.send_btn->isEnabled());
        QVERIFY(!view.worker);
    }

    // Enter in the URL field sends as a click on "Send" does, and only while it is enabled.
    void enter_in_the_url_sends_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter") << int(Qt::Key_Enter);
    }

    void enter_in_the_url_sends()
    {
        QFETCH(int, key);
        ApiTesterWidget view;
        view.show();
        view.url_input->setText(url("/delay/1"));
        view.url_input->setFocus();
        QTest::keyClick(view.url_input, Qt::Key(key));
        QVERIFY(view.worker);
        QVERIFY(!view.send_btn->isEnabled());
        QCOMPARE(view.status_label->text(), QStringLiteral("Sending..."));
        const QPointer<ApiWorker> first = view.worker;
        QTest::keyClick(view.url_input, Qt::Key(key));
        QCOMPARE(view.worker, first);
        QTRY_VERIFY_WITH_TIMEOUT(view.send_btn->isEnabled(), RESULT_TIMEOUT_MS);
        QCOMPARE(status_of(view), 200);
    }

    // What reaches the server for each combination; the echo route reflects the request.
    void request_on_the_wire_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("params");
        QTest::addColumn<QStringList>("headers");
        QTest::addColumn<int>("auth");
        QTest::addColumn<QStringList>("auth_fields"); // user, password, token
        QTest::addColumn<int>("body");
        QTest::addColumn<QString>("json_text");
        QTest::addColumn<QStringList>("form");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected_headers"); // name, value (or ABSENT) pairs
        QTest::addColumn<QString>("expected_body");

        const QStringList none;
        const QStringList no_auth{"", "", ""};
        const QString json_junk = QStringLiteral("{\"not\": \"sent\"}");
        const QStringList no_body_headers{"Content-Type", ABSENT, "Authorization", ABSENT};

        QTest::newRow("get without anything") << "GET"
                                              << "/echo" << none << none << 0 << no_auth << 0 << ""
                                              << none << "" << no_body_headers << "";
        // The table is the URL's query: its checked rows are sent as typed (the worker escapes
        // spaces and non-ASCII characters), each '&' of a value escaped.
        QTest::newRow("params and headers tables, inactive rows left out")
            << "DELETE"
            << "/echo"
            << QStringList{"q=a b", "!skip=1", "amp=x&y=z",
                           QString::fromUtf8("k\xC3\xA9=\xE2\x82\xAC")}
            << QStringList{"X-Test=yes", "!X-Off=no", "User-Agent=custom/1"} << 0 << no_auth << 0
            << "" << none << "q=a%20b&amp=x%26y=z&k%c3%a9=%e2%82%ac"
            << QStringList{"X-Test", "yes", "X-Off", ABSENT, "User-Agent", "custom/1"} << "";
        QTest::newRow("bearer token trimmed, replaces the table's entry")
            << "GET"
            << "/echo" << none << QStringList{"Authorization=Basic old"} << 2
            << QStringList{"", "", "  tok en \t"} << 0 << "" << none << ""
            << QStringList{"Authorization", "Bearer tok en"} << "";
        QTest::newRow("bearer with empty token")
            << "GET"
            << "/echo" << none << none << 2 << no_auth << 0 << "" << none << ""
            << QStringList{"Authorization", "Bearer "} << "";
        QTest::newRow("basic not trimmed, replaces the table's entry")
            << "GET"
            << "/echo" << none << QStringList{"Authorization=Bearer old"} << 1
            << QStringList{" us er", "p:w ", "ignored"} << 0 << "" << none << ""
            << QStringList{"Authorization", "Basic " + QByteArray(" us er:p:w ").toBase64()} << "";
        QTest::newRow("basic with both fields empty")
            << "GET"
            << "/echo" << none << none << 1 << no_auth << 0 << "" << none << ""
            << QStringList{"Authorization", "Basic " + QByteArray(":").toBase64()} << "";
        QTest::newRow("raw json parsed and sent compact")
            << "POST"
            << "/echo" << none << none << 0 << no_auth << 1
            << QString::fromUtf8("  {\"b\": [1, 2.5, \"\xC3\xA9\"],\n \"a\": null}  ") << none << ""
            << QStringList{"Content-Type", "application/json"}
            << QString::fromUtf8("{\"b\":[1,2.5,\"\xC3\xA9\"],\"a\":null}");
        QTest::newRow("raw json numbers sent as typed")
            << "POST"
            << "/echo" << none << none << 0 << no_auth << 1
            << "{\"id\": 123456789012345678901, \"x\": [0.1, 1.50, 1e400, 1e-400]}" << none << ""
            << QStringList{"Content-Type", "application/json"}
            << "{\"id\":123456789012345678901,\"x\":[0.1,1.50,1e400,1e-400]}";
        QTest::newRow("raw json empty editor sends nothing")
            << "POST"
            << "/echo" << none << none << 0 << no_auth << 1 << " \n " << none << ""
            << no_body_headers << "";
        QTest::newRow("raw json null sends nothing")
            << "PUT"
            << "/echo" << none << none << 0 << no_auth << 1 << "null" << none << ""
            << no_body_headers << "";
        QTest::newRow("json typed but body none")
            << "PUT"
            << "/echo" << none << none << 0 << no_auth << 0 << json_junk << none << ""
            << no_body_headers << "";
        QTest::newRow("form encoded, json editor ignored")
            << "PATCH"
            << "/echo" << none << none << 0 << no_auth << 2 << json_junk
            << QStringList{"a=1 2", "b=x+y", "!c=off", QString::fromUtf8("\xC3\xBC=&=")} << ""
            << QStringList{"Content-Type", "application/x-www-form-urlencoded"}
            << "a=1+2&b=x%2By&%C3%BC=%26%3D";
        QTest::newRow("form without active rows sends nothing")
            << "POST"
            << "/echo" << none << none << 0 << no_auth << 2 << "" << QStringList{"!a=1"} << ""
            << no_body_headers << "";
    }

    void request_on_the_wire()
    {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QStringList, params);
        QFETCH(QStringList, headers);
        QFETCH(int, auth);
        QFETCH(QStringList, auth_fields);
        QFETCH(int, body);
        QFETCH(QString, json_text);
        QFETCH(QStringList, form);
        QFETCH(QString, query);
        QFETCH(QStringList, expected_headers);
        QFETCH(QString, expected_body);

        ApiTesterWidget view;
        view.method_combo->setCurrentText(method);
        view.url_input->setText(QStringLiteral("  ") + http_ + path + QStringLiteral(" "));
        fill(view.params_table, params);
        fill(view.headers_table, headers);
        view.auth_type_combo->setCurrentIndex(auth);
        view.auth_user->setText(auth_fields[0]);
        view.auth_pass->setText(auth_fields[1]);
        view.auth_token->setText(auth_fields[2]);
        view.body_json_edit->setPlainText(json_text);
        fill(view.body_form_table, form);
        choose_body(view, body);

        send(view);
        QCOMPARE(status_of(view), 200);
        const Json echo = Json::parse(view.resp_body->toPlainText().toStdString());
        QCOMPARE(QString::fromStdString(echo.at("method").get<std::string>()), method);
        QCOMPARE(QString::fromStdString(echo.at("query").get<std::string>()), query);
        for (qsizetype i = 0; i + 1 < expected_headers.size(); i += 2)
            QCOMPARE(echoed_header(echo, expected_headers[i]), expected_headers[i + 1]);
        QCOMPARE(QString::fromStdString(echo.at("body").get<std::string>()), expected_body);

        // The headers pane holds the response's fields as pretty JSON.
        const Json fields = Json::parse(headers_pane(view).toStdString());
        QVERIFY(fields.is_object());
        QCOMPARE(fields.value("Content-Type", ""), std::string("application/json"));
    }

    void status_texts_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::newRow("2xx") << "/status/204" << 204 << "";
        QTest::newRow("4xx") << "/status/404" << 404 << "{\n    \"status\": 404\n}";
        QTest::newRow("5xx") << "/status/503" << 503 << "{\n    \"status\": 503\n}";
        QTest::newRow("redirected") << "/redirect/2" << 200 << "";
        QTest::newRow("not json, declared charset")
            << "/charset/iso-8859-1" << 200 << QString::fromUtf8("caf\xC3\xA9 \xC3\xBC");
    }

    void status_texts()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QString, body);
        ApiTesterWidget view;
        view.url_input->setText(http_ + path);
        send(view);
        QCOMPARE(status_of(view), status);
        if (path.startsWith(QLatin1String("/redirect")))
            QVERIFY(view.resp_body->toPlainText().contains(QLatin1String("\"path\": \"/echo\"")));
        else if (status != 204) // a 204 may not carry the small body
            QCOMPARE(view.resp_body->toPlainText(), body);
        QVERIFY(headers_pane(view).startsWith(QLatin1String("{\n    \"")));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("target"); // "https" stands for the self-signed server
        QTest::newRow("connection refused") << "http://127.0.0.1:1/";
        QTest::newRow("unknown host") << "http://no-such-host.invalid/";
        QTest::newRow("no scheme or host") << "just words";
        QTest::newRow("self-signed certificate") << "https";
    }

    void failures()
    {
        QFETCH(QString, target);
        ApiTesterWidget view;
        prime(view);
        view.url_input->setText(target == QLatin1String("https") ? https_ + "/echo" : target);
        send(view);
        QCOMPARE(view.status_label->text(), QStringLiteral("Error"));
        const QString shown = view.resp_body->toPlainText();
        QVERIFY2(shown.startsWith(QLatin1String("Request Failed:\n")), qPrintable(shown));
        QVERIFY(shown.size() > QStringLiteral("Request Failed:\n").size());
        QVERIFY(headers_pane(view).isEmpty());
    }

    // The Headers pane takes the latest response's fields whenever it is shown, however many
    // responses arrived while it was hidden, and shows none after a failure.
    void hidden_headers_pane_shows_latest_response()
    {
        ApiTesterWidget view;
        view.method_combo->setCurrentText(QStringLiteral("PUT"));
        view.url_input->setText(url("/echo"));
        send(view);
        QCOMPARE(view.resp_tabs->currentWidget(), view.resp_body);
        const Json first = Json::parse(headers_pane(view).toStdString());
        QCOMPARE(first.value("X-Method", std::string()), std::string("PUT"));

        view.resp_tabs->setCurrentWidget(view.resp_body);
        for (const char *method : {"DELETE", "PATCH"}) {
            view.method_combo->setCurrentText(QString::fromLatin1(method));
            send(view);
        }
        const Json latest = Json::parse(headers_pane(view).toStdString());
        QCOMPARE(latest.value("X-Method", std::string()), std::string("PATCH"));
        // Shown, the pane follows each response at once.
        view.method_combo->setCurrentText(QStringLiteral("POST"));
        send(view);
        QCOMPARE(Json::parse(view.resp_headers->toPlainText().toStdString())
                     .value("X-Method", std::string()),
                 std::string("POST"));

        view.resp_tabs->setCurrentWidget(view.resp_body);
        view.url_input->setText(QStringLiteral("http://127.0.0.1:1/unreachable"));
        send(view);
        QCOMPARE(view.status_label->text(), QStringLiteral("Error"));
        QCOMPARE(headers_pane(view), QString());
    }

    void json_error_sends_nothing()
    {
        ApiTesterWidget view;
        prime(view);
        const QString headers_before = headers_pane(view);
        QTRY_VERIFY_WITH_TIMEOUT(!view.worker, RESULT_TIMEOUT_MS); // the primer's thread ended

        view.url_input->setText(url("/echo"));
        view.method_combo->setCurrentText(QStringLiteral("POST"));
        choose_body(view, 1);
        view.body_json_edit->setPlainText(QStringLiteral("{\"a\": }"));
        QTest::mouseClick(view.send_btn, Qt::LeftButton);

        const QString shown = view.resp_body->toPlainText();
        QVERIFY2(shown.startsWith(QLatin1String("JSON Error: ")), qPrintable(shown));
        QVERIFY2(shown.contains(QLatin1String("parse error")), qPrintable(shown));
        QVERIFY(!view.worker);
        QCOMPARE(status_of(view), 201);
        QVERIFY(view.send_btn->isEnabled());
        QCOMPARE(headers_pane(view), headers_before);
    }

    void copy_body()
    {
        ApiTesterWidget view;
        QApplication::clipboard()->setText(QStringLiteral("stale"));
        QTest::mouseClick(view.copy_btn, Qt::LeftButton);
        QCOMPARE(QApplication::clipboard()->text(), QString());
        QCOMPARE(view.status_label->text(), QStringLiteral("Response copied to clipboard!"));

        view.url_input->setText(url("/echo?x=1"));
        send(view);
        const QString body = view.resp_body->toPlainText();
        QVERIFY(body.contains(QLatin1String("\"query\": \"x=1\"")));
        QTest::mouseClick(view.copy_btn, Qt::LeftButton);
        QCOMPARE(QApplication::clipboard()->text(), body);
        QCOMPARE(view.status_label->text(), QStringLiteral("Response copied to clipboard!"));
    }

    // A response changes the texts of the status row, never its layout: a label that resized
    // with its text would lay the whole tab out again, several times per request. Every text
    // still shows whole, also one longer than the room kept for the usual ones.
    void response_row_keeps_its_layout()
    {
        ApiTesterWidget view;
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.url_input->setText(url("/echo/warm"));
        send(view);
        QCOMPARE(status_of(view), 200);
        QCoreApplication::processEvents();
        const QSize kept = view.status_label->size();

        LayoutRequests requests(view.status_label);
        qApp->installEventFilter(&requests);
        for (const char *path : {"/echo/a", "/echo/b", "/echo/c"}) {
            view.url_input->setText(url(path));
            send(view);
            QCOMPARE(status_of(view), 200);
            QCoreApplication::processEvents();
        }
        qApp->removeEventFilter(&requests);
        QCOMPARE(requests.count, 0);
        QVERIFY(view.size_label->text().startsWith(QLatin1String("Size: ")));
        QVERIFY(view.timing_label->text().startsWith(QLatin1String("DNS ")));
        for (QLabel *label : {view.status_label, view.size_label})
            QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));

        // An undefined variable's error is longer than a status: the label grows to show it,
        // and takes the kept room again with the next status.
        view.url_input->setText(QStringLiteral("{{a_variable_nobody_has_defined_anywhere}}/x"));
        QTest::mouseClick(view.send_btn, Qt::LeftButton);
        QVERIFY(view.status_label->text().contains(
            QLatin1String("a_variable_nobody_has_defined_anywhere")));
        QVERIFY(view.status_label->sizeHint().width() > kept.width());
        QCOMPARE(view.status_label->width(), view.status_label->sizeHint().width());
        view.url_input->setText(url("/echo/d"));
        send(view);
        QCOMPARE(status_of(view), 200);
        QCOMPARE(view.status_label->size(), kept);
    }

    // Responses that arrive within one frame: the status and "Send" follow each at once; the
    // panes show the first at once and then only the latest, with the next frame; Copy Body
    // takes the latest meanwhile.
    void responses_within_a_frame_show_the_latest_once()
    {
        ApiTesterWidget view;
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.resp_tabs->setCurrentWidget(view.resp_headers);
        // Every text each pane held.
        QStringList bodies_shown;
        QStringList headers_shown;
        connect(view.resp_body->document(), &QTextDocument::contentsChanged, this,
                [&] { bodies_shown << view.resp_body->toPlainText(); });
        connect(view.resp_headers->document(), &QTextDocument::contentsChanged, this,
                [&] { headers_shown << view.resp_headers->toPlainText(); });
        const auto fields = [](int n) { return QStringLiteral("{\n    \"n\": %1\n}").arg(n); };

        const QStringList bodies{"first", "second", "third"};
        for (int i = 0; i < bodies.size(); ++i) {
            view.send_btn->setEnabled(false);
            view.on_request_finished(200 + i, QStringLiteral("0.00%1").arg(i), bodies[i], fields(i),
                                     QString());
            QVERIFY(view.send_btn->isEnabled());
            QCOMPARE(status_of(view), 200 + i);
            QCOMPARE(view.body_pending(), i > 0);
            view.copy_response();
            QCOMPARE(QApplication::clipboard()->text(), bodies[i]);
        }
        QCOMPARE(bodies_shown.filter(QStringLiteral("i")), QStringList{"first"});
        QTRY_VERIFY(!view.body_pending());
        QCOMPARE(view.resp_body->toPlainText(), QStringLiteral("third"));
        QCOMPARE(view.resp_headers->toPlainText(), fields(2));
        QCOMPARE(bodies_shown.filter(QStringLiteral("i")), QStringList({"first", "third"}));
        QCOMPARE(headers_shown.filter(QStringLiteral("\"n\"")),
                 QStringList({fields(0), fields(2)}));

        // A JSON error within a frame: the response it follows is shown with it, and the
        // status and "Send" are painted again with their latest state.
        view.url_input->setText(QStringLiteral("http://127.0.0.1:1/"));
        choose_body(view, 1);
        view.body_json_edit->setPlainText(QStringLiteral("{"));
        QTRY_VERIFY(!view.body_pending());
        QTest::qWait(3 * 16); // the frame closes
        Paints status_paints(view.status_label);
        Paints send_paints(view.send_btn);
        for (const int status : {298, 299})
            view.on_request_finished(status, QStringLiteral("0.009"), QStringLiteral("kept"),
                                     QStringLiteral("{}"), QString());
        view.send_request();
        QVERIFY(view.resp_body->toPlainText().startsWith(QLatin1String("JSON Error: ")));
        QCOMPARE(view.resp_headers->toPlainText(), QStringLiteral("{}"));
        QCOMPARE(status_of(view), 299);
        status_paints.count = send_paints.count = 0;
        QTRY_VERIFY(status_paints.count > 0 && send_paints.count > 0);
        choose_body(view, 0);

        // A failure leaves the error text and no header fields.
        view.on_request_finished(0, QStringLiteral("0"), QString(), QString(),
                                 QStringLiteral("broken"));
        QCOMPARE(view.status_label->text(), QStringLiteral("Error"));
        QTRY_VERIFY(!view.body_pending());
        QCOMPARE(view.resp_body->toPlainText(), QStringLiteral("Request Failed:\nbroken"));
        QCOMPARE(view.resp_headers->toPlainText(), QString());
    }

    // Results coming one after the other for several frames: "Send" and the status are still
    // painted once per frame, never left blank until the results stop.
    void quick_results_keep_the_row_painted()
    {
        ApiTesterWidget view;
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        Paints status_paints(view.status_label);
        Paints send_paints(view.send_btn);
        QElapsedTimer clock;
        clock.start();
        int results = 0;
        while (clock.elapsed() < 10 * 16) {
            view.send_btn->setEnabled(false);
            view.on_request_finished(200, QStringLiteral("0.001"), QStringLiteral("{}"),
                                     QStringLiteral("{}"), QString());
            ++results;
            QCoreApplication::processEvents();
        }
        QVERIFY2(send_paints.count > 1 && status_paints.count > 1,
                 qPrintable(QStringLiteral("%1 and %2 paints for %3 results")
                                .arg(send_paints.count)
                                .arg(status_paints.count)
                                .arg(results)));
        QVERIFY(send_paints.count < results);
    }

    void send_disabled_while_running()
    {
        ApiTesterWidget view;
        prime(view);
        view.url_input->setText(url("/delay/1"));
        QTest::mouseClick(view.send_btn, Qt::LeftButton);
        QVERIFY(!view.send_btn->isEnabled());
        QCOMPARE(view.status_label->text(), QStringLiteral("Sending..."));
        // The panes are emptied with the next frame, long before the delayed answer.
        QTRY_VERIFY(!view.body_pending());
        QVERIFY(!view.send_btn->isEnabled());
        QVERIFY(view.resp_body->toPlainText().isEmpty());
        QVERIFY(headers_pane(view).isEmpty());
        const QPointer<ApiWorker> running = view.worker;
        QVERIFY(running);

        // A second click on the disabled button starts nothing.
        QTest::mouseClick(view.send_btn, Qt::LeftButton);
        QCOMPARE(view.worker, running);

        QTRY_VERIFY_WITH_TIMEOUT(view.send_btn->isEnabled() && !view.body_pending(),
                                 RESULT_TIMEOUT_MS);
        QCOMPARE(status_of(view), 200);
        QVERIFY(view.resp_body->toPlainText().contains(QLatin1String("\"delayed\": 1")));
        QTRY_VERIFY_WITH_TIMEOUT(!running, RESULT_TIMEOUT_MS); // deleted once its thread ended
    }

    // A large body reaches the pane in slices after the result; Copy Body meanwhile copies the
    // whole body, and a new request meanwhile stops the old fill.
    void large_body_fills_the_pane()
    {
        ApiTesterWidget view;
        view.url_input->setText(url("/json/2000000"));
        bool pending_at_result = false;
        int status = -1;
        QString copied;
        auto on_result = [&] {
            pending_at_result = view.body_pending();
            status = status_of(view);
            QTest::mouseClick(view.copy_btn, Qt::LeftButton);
            copied = QApplication::clipboard()->text();
        };
        QTest::mouseClick(view.send_btn, Qt::LeftButton);
        // Connected after the view's own slot, so it runs right after that one.
        connect(view.worker, &ApiWorker::result_ready, this, on_result);
        QTRY_VERIFY_WITH_TIMEOUT(view.send_btn->isEnabled() && !view.body_pending(),
                                 RESULT_TIMEOUT_MS);
        QVERIFY(pending_at_result);
        QCOMPARE(status, 200);
        QCOMPARE(view.status_label->text(), QStringLiteral("Response copied to clipboard!"));
        const QString shown = view.resp_body->toPlainText();
        QVERIFY(shown.startsWith(QLatin1String("[\n    {\n        \"id\": 0,")));
        QVERIFY(shown.endsWith(QLatin1String("\n    }\n]")));
        QCOMPARE(copied.size(), shown.size());
        QVERIFY(copied == shown);
        const Json items = Json::parse(shown.toStdString());
        QVERIFY(items.size() > 20000);
        QCOMPARE(view.resp_body->textCursor().position(), 0);
        QVERIFY(!view.resp_body->textCursor().hasSelection());

        // Send again while the pane is still filling: the new result alone ends up there.
        bool resent = false;
        bool pending_at_resend = false;
        view.url_input->setText(url("/json/2000000"));
        QTest::mouseClick(view.send_btn, Qt::LeftButton);
        connect(view.worker, &ApiWorker::result_ready, this, [&] {
            resent = true;
            pending_at_resend = view.body_pending();
            view.url_input->setText(url("/echo?second=1"));
            QTest::mouseClick(view.send_btn, Qt::LeftButton);
        });
        QTRY_VERIFY_WITH_TIMEOUT(resent && view.send_btn->isEnabled() && !view.body_pending(),
                                 RESULT_TIMEOUT_MS);
        QVERIFY(pending_at_resend);
        QTest::qWait(100); // slices of the old fill would land now
        const Json echo = Json::parse(view.resp_body->toPlainText().toStdString());
        QCOMPARE(echo.at("query").get<std::string>(), std::string("second=1"));
        // Each body replaced the one before without leaving it selected.
        QCOMPARE(view.resp_body->textCursor().position(), 0);
        QVERIFY(!view.resp_body->textCursor().hasSelection());
        view.url_input->setText(url("/echo?third=1"));
        send(view);
        QCOMPARE(view.resp_body->textCursor().position(), 0);
        QVERIFY(!view.resp_body->textCursor().hasSelection());
    }

    // The tab closes at once; the worker finishes on its own and its result goes nowhere.
    void close_tab_during_request()
    {
        AppFixture fx;
        MainWindow window;
        window.handle_create_resource(QStringLiteral("api"));
        QCOMPARE(window.tabs->count(), 1);
        QPointer<ApiTesterWidget> view = qobject_cast<ApiTesterWidget *>(window.tabs->widget(0));
        QVERIFY(view);
        view->url_input->setText(url("/delay/2"));
        QTest::mouseClick(view->send_btn, Qt::LeftButton);
        const QPointer<ApiWorker> running = view->worker;
        QVERIFY(running);

        emit window.tabs->tabCloseRequested(0);
        QCOMPARE(window.tabs->count(), 0);
        QTRY_VERIFY(!view);
        QVERIFY(running && running->isRunning()); // closing did not wait for the server
        QTRY_VERIFY_WITH_TIMEOUT(!running, RESULT_TIMEOUT_MS);
    }
};

QTEST_MAIN(TstApiTester)
#include "tst_api_tester.moc"
