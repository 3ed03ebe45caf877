// The database connection dialog: what it shows for new and saved records, the engine
// defaults, the tunnel switch, the file pickers and the parameters it hands back.
#include "ui/db/db_connection_dialog.h"
#include "ui/ssh/file_choosers.h"
#include "ui/ui_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <array>

using namespace corvane;
using corvane::test::ModalScript;

namespace {

using Dialog = GenericDbConnectionDialog;

Json parse(const QString &text)
{
    return Json::parse(text.toStdString());
}

// Every visible value of the dialog, in the order of the pages.
QStringList shown(const Dialog &d)
{
    return {d.type_combo->currentText(),
            d.host_input->text(),
            d.port_input->text(),
            d.db_input->text(),
            d.user_input->text(),
            d.pass_input->text(),
            d.db_label->text(),
            d.db_desc->isHidden() ? "hidden" : "shown",
            d.ssl_mode->currentText(),
            d.ssl_cert.input->text(),
            d.ssl_key.input->text(),
            d.ssl_root.input->text(),
            d.ssh_enabled->isChecked() ? "on" : "off",
            d.ssh_host->text(),
            QString::number(d.ssh_port->value()),
            d.ssh_user->text(),
            d.ssh_pass->text(),
            d.ssh_key.input->text(),
            d.ssh_host->isEnabled() ? "enabled" : "disabled",
            d.connect_btn->text()};
}

QStringList form_labels(QWidget *page)
{
    auto *form = qobject_cast<QFormLayout *>(page->layout());
    QStringList labels;
    for (int row = 0; form && row < form->rowCount(); ++row) {
        QLayoutItem *label = form->itemAt(row, QFormLayout::LabelRole);
        QLayoutItem *field = form->itemAt(row, QFormLayout::FieldRole);
        QLayoutItem *spanning = form->itemAt(row, QFormLayout::SpanningRole);
        if (spanning)
            labels << "[" + qobject_cast<QCheckBox *>(spanning->widget())->text() + "]";
        else
            labels << (label ? qobject_cast<QLabel *>(label->widget())->text() : "?") + " "
                          + field->widget()->metaObject()->className();
    }
    return labels;
}

const QString NEW_RESULT = R"({"type":"PostgreSQL","host":"localhost","port":"5432",)"
                           R"("dbname":"postgres","user":"postgres","password":"",)"
                           R"("sslmode":"prefer","use_ssh":false})";

} // namespace

class TstDbConnectionDialog : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { FileChoosers::use_qt_dialogs(); }

    void builds_its_pages()
    {
        QWidget parent;
        Dialog dialog(&parent);
        QCOMPARE(dialog.parentWidget(), &parent);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Connect to Database Server"));
        QVERIFY(dialog.isModal());
        QCOMPARE(dialog.size(), QSize(350, 300));
        QCOMPARE(dialog.tabs->count(), 3);
        QCOMPARE((QStringList{dialog.tabs->tabText(0), dialog.tabs->tabText(1),
                              dialog.tabs->tabText(2)}),
                 (QStringList{"Basic", "SSL / Advanced", "SSH Tunnel"}));
        QCOMPARE(dialog.tabs->widget(0), dialog.basic_tab);
        QCOMPARE(dialog.tabs->widget(1), dialog.ssl_tab);
        QCOMPARE(dialog.tabs->widget(2), dialog.ssh_tab);
        QCOMPARE(form_labels(dialog.basic_tab),
                 (QStringList{"Database Type: QComboBox", "Host: QLineEdit", "? QLabel",
                              "Port: QLineEdit", "Maintenance DB: QLineEdit", " QLabel",
                              "User: QLineEdit", "Password: QLineEdit"}));
        QCOMPARE(form_labels(dialog.ssl_tab),
                 (QStringList{"SSL Mode: QComboBox", "Client Cert: QWidget", "Client Key: QWidget",
                              "Root CA: QWidget"}));
        QCOMPARE(form_labels(dialog.ssh_tab),
                 (QStringList{"[Use SSH Tunnel]", "SSH Host: QLineEdit", "SSH Port: QSpinBox",
                              "Jump Hosts: QLineEdit", "SSH User: QLineEdit", "SSH Key: QWidget",
                              "SSH Pass: QLineEdit"}));
        auto items = [](QComboBox *combo) {
            QStringList texts;
            for (int i = 0; i < combo->count(); ++i)
                texts << combo->itemText(i);
            return texts;
        };
        QCOMPARE(items(dialog.type_combo), (QStringList{"PostgreSQL", "MySQL", "MongoDB"}));
        QCOMPARE(items(dialog.ssl_mode), (QStringList{"prefer", "disable", "allow", "require",
                                                      "verify-ca", "verify-full"}));
        QCOMPARE(dialog.db_desc->text(), QStringLiteral("(Default: postgres)"));
        QCOMPARE(dialog.pass_input->echoMode(), QLineEdit::Password);
        QCOMPARE(dialog.ssh_pass->echoMode(), QLineEdit::Password);
        QCOMPARE(dialog.ssh_host->placeholderText(), QStringLiteral("Bastion Host/IP"));
        QCOMPARE(dialog.ssh_user->placeholderText(), QStringLiteral("SSH Username"));
        QCOMPARE(dialog.ssh_pass->placeholderText(), QStringLiteral("SSH Password"));
        QCOMPARE(dialog.ssh_port->minimum(), 1);
        QCOMPARE(dialog.ssh_port->maximum(), 65535);
        for (const auto *picker :
             {&dialog.ssl_cert, &dialog.ssl_key, &dialog.ssl_root, &dialog.ssh_key}) {
            auto *row = qobject_cast<QHBoxLayout *>(picker->container->layout());
            QVERIFY(row);
            QCOMPARE(row->contentsMargins(), QMargins());
            QCOMPARE(row->count(), 2);
            QCOMPARE(row->itemAt(0)->widget(), picker->input);
            auto *browse = qobject_cast<QPushButton *>(row->itemAt(1)->widget());
            QVERIFY(browse);
            QCOMPARE(browse->text(), QStringLiteral("Browse"));
        }
        // The button row below the pages: "Test Connection", a stretch, then the one button
        // that closes the dialog; the test's outcome line below it, hidden until a test ran.
        auto *buttons = qobject_cast<QHBoxLayout *>(dialog.layout()->itemAt(1)->layout());
        QVERIFY(buttons);
        QCOMPARE(buttons->count(), 3);
        QCOMPARE(buttons->itemAt(0)->widget(), dialog.test_btn);
        QCOMPARE(dialog.test_btn->text(), QStringLiteral("Test Connection"));
        QVERIFY(!dialog.test_btn->autoDefault());
        QVERIFY(buttons->itemAt(1)->spacerItem());
        QCOMPARE(buttons->itemAt(2)->widget(), dialog.connect_btn);
        QCOMPARE(dialog.layout()->itemAt(2)->widget(), dialog.test_status);
        QVERIFY(dialog.test_status->isHidden());
    }

    void shows_records_data()
    {
        QTest::addColumn<QString>("params"); // JSON, "null" for none
        QTest::addColumn<QStringList>("expected");
        const QStringList fresh{
            "PostgreSQL", "localhost", "5432", "postgres", "postgres", "",       "Maintenance DB:",
            "shown",      "prefer",    "",     "",         "",         "off",    "",
            "22",         "",          "",     "",         "disabled", "Connect"};
        QTest::newRow("none") << "null" << fresh;
        QTest::newRow("empty object opens as new") << "{}" << fresh;
        QTest::newRow("saved MySQL keeps its values")
            << R"({"type":"MySQL","host":" db ","port":"3307","dbname":"mysql","user":"admin",)"
               R"("password":"pw","sslmode":"require","use_ssh":false})"
            << QStringList{"MySQL", " db ",    "3307", "mysql", "admin",    "pw",  "System DB:",
                           "shown", "require", "",     "",      "",         "off", "",
                           "22",    "",        "",     "",      "disabled", "Save"};
        QTest::newRow("saved MongoDB with empty user")
            << R"({"type":"MongoDB","host":"m","port":"27018","dbname":"app","user":"",)"
               R"("password":"","sslmode":"prefer","use_ssh":false})"
            << QStringList{"MongoDB", "m",      "27018", "app", "",         "",    "Auth DB:",
                           "hidden",  "prefer", "",      "",    "",         "off", "",
                           "22",      "",       "",      "",    "disabled", "Save"};
        QTest::newRow("tunnel with port as decimal text")
            << R"({"type":"PostgreSQL","use_ssh":true,"ssh_host":"b","ssh_port":"2222",)"
               R"("ssh_user":"u","ssh_pass":"sp","ssh_key":"/k","sslcert":"/c",)"
               R"("sslkey":"/ck","sslrootcert":"/ca","sslmode":"verify-full"})"
            << QStringList{"PostgreSQL",
                           "",
                           "",
                           "",
                           "",
                           "",
                           "Maintenance DB:",
                           "shown",
                           "verify-full",
                           "/c",
                           "/ck",
                           "/ca",
                           "on",
                           "b",
                           "2222",
                           "u",
                           "sp",
                           "/k",
                           "enabled",
                           "Save"};
        QTest::newRow("unknown type and sslmode fall back, missing members empty")
            << R"({"type":"Oracle","host":"o","sslmode":"paranoid"})"
            << QStringList{"PostgreSQL", "o",      "", "", "",         "",    "Maintenance DB:",
                           "shown",      "prefer", "", "", "",         "off", "",
                           "22",         "",       "", "", "disabled", "Save"};
        QTest::newRow("port stored as a JSON number")
            << R"({"type":"MySQL","host":"h","port":3307,"dbname":"d","user":"u"})"
            << QStringList{
                   "MySQL", "h", "3307", "d", "u",  "", "System DB:", "shown", "prefer",   "",
                   "",      "",  "off",  "",  "22", "", "",           "",      "disabled", "Save"};
        QTest::newRow("record without type is PostgreSQL")
            << R"({"host":"h","port":"1","dbname":"d","user":"u"})"
            << QStringList{"PostgreSQL", "h",      "1", "d", "u",        "",    "Maintenance DB:",
                           "shown",      "prefer", "",  "",  "",         "off", "",
                           "22",         "",       "",  "",  "disabled", "Save"};
    }
    void shows_records()
    {
        QFETCH(QString, params);
        QFETCH(QStringList, expected);
        Dialog dialog(nullptr, parse(params));
        QCOMPARE(shown(dialog), expected);
        QCOMPARE(dialog.ssh_key.container->isEnabled(), dialog.ssh_enabled->isChecked());
    }

    void reads_ssh_port_data()
    {
        QTest::addColumn<QString>("stored"); // JSON value of "ssh_port"; empty: absent
        QTest::addColumn<int>("shown");
        QTest::newRow("absent") << "" << 22;
        QTest::newRow("integer") << "2200" << 2200;
        QTest::newRow("decimal text") << "\"2201\"" << 2201;
        QTest::newRow("text with blanks and sign") << "\" +2202 \"" << 2202;
        QTest::newRow("above the range") << "70000" << 65535;
        QTest::newRow("text above the range") << "\"99999999999999999999999\"" << 65535;
        QTest::newRow("zero") << "0" << 1;
        QTest::newRow("negative text") << "\"-5\"" << 1;
        QTest::newRow("whole float") << "2203.0" << 2203;
        QTest::newRow("fraction unreadable") << "22.5" << 22;
        QTest::newRow("words unreadable") << "\"ssh\"" << 22;
        QTest::newRow("empty text unreadable") << "\"\"" << 22;
        QTest::newRow("boolean unreadable") << "true" << 22;
        QTest::newRow("null unreadable") << "null" << 22;
    }
    void reads_ssh_port()
    {
        QFETCH(QString, stored);
        QFETCH(int, shown);
        const QString text = stored.isEmpty()
                                 ? QStringLiteral(R"({"use_ssh":true})")
                                 : QStringLiteral(R"({"use_ssh":true,"ssh_port":%1})").arg(stored);
        Dialog dialog(nullptr, parse(text));
        QCOMPARE(dialog.ssh_port->value(), shown);
        QCOMPARE(QString::fromStdString(dialog.get_params()["ssh_port"].dump()),
                 QString::number(shown));
    }

    void save_returns_the_record_data()
    {
        QTest::addColumn<QString>("record");
        QTest::newRow("MySQL, no tunnel")
            << R"({"type":"MySQL","host":"db","port":"3307","dbname":"mysql","user":"admin",)"
               R"("password":"p@ss","sslmode":"prefer","use_ssh":false})";
        QTest::newRow("MongoDB through the tunnel")
            << R"({"type":"MongoDB","host":"localhost","port":"27017","dbname":"admin","user":"",)"
               R"("password":"","sslmode":"prefer","use_ssh":true,"ssh_host":"bastion",)"
               R"("ssh_port":2222,"ssh_user":"me","ssh_pass":"","ssh_key":""})";
        QTest::newRow("PostgreSQL through a tunnel behind jump hosts")
            << R"({"type":"PostgreSQL","host":"db","port":"5432","dbname":"postgres",)"
               R"("user":"postgres","password":"","sslmode":"prefer","use_ssh":true,)"
               R"("ssh_host":"inner","ssh_port":22,"ssh_user":"me","ssh_pass":"","ssh_key":"",)"
               R"("ssh_proxy_jump":"me@gate:2200,hop2"})";
        QTest::newRow("PostgreSQL with SSL files")
            << R"({"type":"PostgreSQL","host":"h","port":"5432","dbname":"postgres",)"
               R"("user":"postgres","password":"x","sslmode":"verify-ca","use_ssh":false,)"
               R"("sslcert":"/c.pem","sslkey":"/k.pem","sslrootcert":"/ca.pem"})";
    }
    void save_returns_the_record()
    {
        QFETCH(QString, record);
        Dialog dialog(nullptr, parse(record));
        QCOMPARE(dialog.connect_btn->text(), QStringLiteral("Save"));
        QCOMPARE(QString::fromStdString(dialog.get_params().dump()),
                 QString::fromStdString(parse(record).dump()));
    }

    // "port" is text in every record the dialog writes; a number stored by other means shows
    // as its digits and goes back as text.
    void numeric_port_saved_as_text_data()
    {
        QTest::addColumn<QString>("stored"); // JSON value of "port"
        QTest::addColumn<QString>("shown");
        QTest::newRow("integer") << "5433"
                                 << "5433";
        QTest::newRow("whole float") << "5434.0"
                                     << "5434";
        QTest::newRow("text stays as typed") << "\" 5435\""
                                             << " 5435";
        QTest::newRow("fraction shows nothing") << "5432.5"
                                                << "";
        QTest::newRow("boolean shows nothing") << "true"
                                               << "";
    }
    void numeric_port_saved_as_text()
    {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        Dialog dialog(nullptr,
                      parse(QStringLiteral(R"({"type":"PostgreSQL","port":%1})").arg(stored)));
        QCOMPARE(dialog.port_input->text(), shown);
        const Json saved = dialog.get_params()["port"];
        QVERIFY(saved.is_string());
        QCOMPARE(QString::fromStdString(saved.get<std::string>()), shown);
    }

    void get_params_members_data()
    {
        QTest::addColumn<QStringList>("edits"); // "field=value"
        QTest::addColumn<QString>("expected");
        QTest::newRow("new dialog unchanged") << QStringList{} << NEW_RESULT;
        const QString ssh_prefix = NEW_RESULT.chopped(6) + "true,";
        QTest::newRow("tunnel on, key picker empty")
            << QStringList{"ssh=on"}
            << ssh_prefix
                   + R"("ssh_host":"","ssh_port":22,"ssh_user":"","ssh_pass":"","ssh_key":""})";
        QTest::newRow("tunnel fields filled")
            << QStringList{"ssh=on",     "ssh_host=b ", "ssh_port=2200",
                           "ssh_user=u", "ssh_pass=s",  "ssh_key=/id"}
            << ssh_prefix
                   + R"("ssh_host":"b ","ssh_port":2200,"ssh_user":"u","ssh_pass":"s","ssh_key":"/id"})";
        QTest::newRow("jump hosts typed with spaces around")
            << QStringList{"ssh=on", "ssh_jump= gate,hop2 "}
            << ssh_prefix
                   + R"("ssh_host":"","ssh_port":22,"ssh_user":"","ssh_pass":"","ssh_key":"",)"
                     R"("ssh_proxy_jump":"gate,hop2"})";
        QTest::newRow("jump hosts only spaces: no member")
            << QStringList{"ssh=on", "ssh_jump=  "}
            << ssh_prefix
                   + R"("ssh_host":"","ssh_port":22,"ssh_user":"","ssh_pass":"","ssh_key":""})";
        QTest::newRow("tunnel filled, then off: no ssh members")
            << QStringList{"ssh=on", "ssh_host=b", "ssh=off"} << NEW_RESULT;
        QTest::newRow("certificate typed then erased")
            << QStringList{"cert=/c.pem", "cert="} << NEW_RESULT;
        QTest::newRow("only the root CA, appended last")
            << QStringList{"root=/ca.pem"}
            << NEW_RESULT.chopped(1) + R"(,"sslrootcert":"/ca.pem"})";
        QTest::newRow("all three SSL files after the tunnel")
            << QStringList{"root=/r", "key=/k", "cert=/c", "ssh=on"}
            << ssh_prefix
                   + R"("ssh_host":"","ssh_port":22,"ssh_user":"","ssh_pass":"","ssh_key":"",)"
                     R"("sslcert":"/c","sslkey":"/k","sslrootcert":"/r"})";
        QTest::newRow("texts kept as typed")
            << QStringList{"host= h ", "port=abc", "password= p "}
            << R"({"type":"PostgreSQL","host":" h ","port":"abc","dbname":"postgres",)"
               R"("user":"postgres","password":" p ","sslmode":"prefer","use_ssh":false})";
    }
    void get_params_members()
    {
        QFETCH(QStringList, edits);
        QFETCH(QString, expected);
        Dialog dialog;
        for (const QString &edit : edits) {
            const QString field = edit.section('=', 0, 0);
            const QString value = edit.section('=', 1);
            if (field == "ssh")
                dialog.ssh_enabled->setChecked(value == "on");
            else if (field == "ssh_port")
                dialog.ssh_port->setValue(value.toInt());
            else {
                QLineEdit *box = field == "host"       ? dialog.host_input
                                 : field == "port"     ? dialog.port_input
                                 : field == "password" ? dialog.pass_input
                                 : field == "ssh_host" ? dialog.ssh_host
                                 : field == "ssh_jump" ? dialog.ssh_jump
                                 : field == "ssh_user" ? dialog.ssh_user
                                 : field == "ssh_pass" ? dialog.ssh_pass
                                 : field == "ssh_key"  ? dialog.ssh_key.input
                                 : field == "cert"     ? dialog.ssl_cert.input
                                 : field == "key"      ? dialog.ssl_key.input
                                 : field == "root"     ? dialog.ssl_root.input
                                                       : nullptr;
                QVERIFY2(box, qPrintable(field));
                box->setText(value);
            }
        }
        QCOMPARE(QString::fromStdString(dialog.get_params().dump()),
                 QString::fromStdString(parse(expected).dump()));
    }

    void engine_defaults_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QStringList>("expected"); // port, db, user, label, description
        QTest::newRow("MongoDB") << "MongoDB"
                                 << QStringList{"27017", "admin", "", "Auth DB:", "hidden"};
        QTest::newRow("MySQL") << "MySQL"
                               << QStringList{"3306", "sys", "root", "System DB:", "shown"};
        QTest::newRow("PostgreSQL again")
            << "PostgreSQL"
            << QStringList{"5432", "postgres", "postgres", "Maintenance DB:", "shown"};
    }
    void engine_defaults()
    {
        QFETCH(QString, engine);
        QFETCH(QStringList, expected);
        Dialog dialog;
        // Away first, so that every row really changes the selection.
        dialog.type_combo->setCurrentText(engine == "MongoDB" ? "MySQL" : "MongoDB");
        dialog.host_input->setText("typed host");
        dialog.pass_input->setText("typed password");
        for (QLineEdit *box : {dialog.port_input, dialog.db_input, dialog.user_input})
            box->setText("typed");
        dialog.type_combo->setCurrentText(engine);
        QCOMPARE((QStringList{dialog.port_input->text(), dialog.db_input->text(),
                              dialog.user_input->text(), dialog.db_label->text(),
                              dialog.db_desc->isHidden() ? "hidden" : "shown"}),
                 expected);
        QCOMPARE(dialog.host_input->text(), QStringLiteral("typed host"));
        QCOMPARE(dialog.pass_input->text(), QStringLiteral("typed password"));
        QCOMPARE(dialog.db_desc->text(), QStringLiteral("(Default: postgres)"));
        QVERIFY(!dialog.db_input->isHidden());

        // A name that is no engine changes nothing.
        const QStringList before = shown(dialog);
        dialog.on_type_changed("Oracle");
        QCOMPARE(shown(dialog), before);
    }

    void toggles_ssh_fields()
    {
        Dialog dialog;
        const QList<QWidget *> ssh_inputs{
            dialog.ssh_host, dialog.ssh_jump,      dialog.ssh_port,         dialog.ssh_user,
            dialog.ssh_pass, dialog.ssh_key.input, dialog.ssh_key.container};
        for (const bool on : {true, false, true}) {
            dialog.ssh_enabled->setChecked(on);
            for (QWidget *input : ssh_inputs)
                QCOMPARE(input->isEnabled(), on);
            QVERIFY(dialog.ssh_enabled->isEnabled());
            QVERIFY(dialog.ssl_cert.container->isEnabled());
        }
        dialog._toggle_ssh_fields(false);
        for (QWidget *input : ssh_inputs)
            QVERIFY(!input->isEnabled());
        QVERIFY(dialog.ssh_enabled->isChecked()); // the check box itself is left alone
    }

    void browse_fills_its_own_picker_data()
    {
        QTest::addColumn<int>("picker");     // 0 cert, 1 key, 2 root, 3 ssh key
        QTest::addColumn<QString>("chosen"); // empty: cancelled
        QTest::addColumn<QString>("expected");
        for (int picker = 0; picker < 4; ++picker) {
            QTest::addRow("picker %d chosen", picker) << picker << "/tmp/chosen file.pem"
                                                      << "/tmp/chosen file.pem";
            QTest::addRow("picker %d cancelled", picker) << picker << ""
                                                         << "before";
        }
    }
    void browse_fills_its_own_picker()
    {
        QFETCH(int, picker);
        QFETCH(QString, chosen);
        QFETCH(QString, expected);
        Dialog dialog;
        dialog.ssh_enabled->setChecked(true);
        const std::array<Dialog::FilePicker *, 4> pickers{&dialog.ssl_cert, &dialog.ssl_key,
                                                          &dialog.ssl_root, &dialog.ssh_key};
        for (auto *p : pickers)
            p->input->setText("before");
        QStringList titles;
        QWidget *asked_parent = nullptr;
        FileChoosers::open_file = [&](QWidget *parent, const QString &title) {
            asked_parent = parent;
            titles << title;
            return chosen;
        };
        pickers[picker]->container->findChild<QPushButton *>()->click();
        QCOMPARE(titles, QStringList{"Select File"});
        QCOMPARE(asked_parent, &dialog);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(pickers[i]->input->text(), i == picker ? expected : QStringLiteral("before"));
    }

    void browse_drives_the_real_file_dialog()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("root.crt");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        Dialog dialog;
        ModalScript modals;
        modals.then([&](QWidget *w) {
            auto *files = qobject_cast<QFileDialog *>(w);
            if (!files) {
                w->close();
                return;
            }
            files->selectFile(path);
            static_cast<QDialog *>(files)->accept();
        });
        dialog.ssl_root.container->findChild<QPushButton *>()->click();
        QVERIFY(modals.done());
        QCOMPARE(modals.seen.front().title, QStringLiteral("Select File"));
        QCOMPARE(dialog.ssl_root.input->text(), path);
    }

    void button_accepts_and_escape_rejects_data()
    {
        QTest::addColumn<bool>("click");
        QTest::addColumn<int>("result");
        QTest::newRow("button") << true << int(QDialog::Accepted);
        QTest::newRow("escape") << false << int(QDialog::Rejected);
    }
    void button_accepts_and_escape_rejects()
    {
        QFETCH(bool, click);
        QFETCH(int, result);
        Dialog dialog;
        ModalScript modals;
        modals.then([click](QWidget *w) {
            auto *d = qobject_cast<Dialog *>(w);
            if (d && click)
                d->connect_btn->click();
            else
                QTest::keyClick(w, Qt::Key_Escape);
        });
        QCOMPARE(dialog.exec(), result);
        QVERIFY(modals.done());
    }

    // Enter in any field presses Connect; the Browse buttons never take it.
    void enter_in_a_field_accepts()
    {
        int choosers = 0;
        FileChoosers::open_file = [&choosers](QWidget *, const QString &) {
            ++choosers;
            return QString();
        };
        Dialog dialog;
        const QList<QLineEdit *> fields
            = {dialog.host_input, dialog.port_input,     dialog.user_input,
               dialog.pass_input, dialog.ssl_cert.input, dialog.ssl_root.input};
        for (QLineEdit *field : fields) {
            QTimer::singleShot(0, field, [field, &dialog] {
                field->setFocus();
                QTest::keyClick(field, Qt::Key_Return);
                // Enter is handled at once: a dialog still open here did not take it.
                if (dialog.isVisible())
                    dialog.reject();
            });
            QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        }
        QCOMPARE(choosers, 0);
    }

    // An address pasted into the host field fills the fields it names; the engine's defaults
    // stay for the rest, and what a record cannot hold is named under the host.
    void pasted_address_fills_the_fields()
    {
        Dialog dialog;
        QVERIFY(dialog.uri_note->isHidden());
        dialog.host_input->setText(
            QStringLiteral("mysql://app:s%3Acret@db.lan:3307/shop?ssl-mode=REQUIRED&x=1"));
        QCOMPARE(dialog.type_combo->currentText(), QStringLiteral("MySQL"));
        QCOMPARE((QStringList{dialog.host_input->text(), dialog.port_input->text(),
                              dialog.db_input->text(), dialog.user_input->text(),
                              dialog.pass_input->text(), dialog.ssl_mode->currentText()}),
                 (QStringList{"db.lan", "3307", "shop", "app", "s:cret", "require"}));
        QVERIFY(!dialog.uri_note->isHidden());
        QCOMPARE(dialog.uri_note->text(),
                 QStringLiteral("Filled in from the address. Not carried over: x=1"));

        // Typed one key at a time, the address is read once the field is left.
        dialog.host_input->clear();
        QTest::keyClicks(dialog.host_input, QStringLiteral("mariadb://typist@h2:3308/t"));
        QCOMPARE(dialog.host_input->text(), QStringLiteral("mariadb://typist@h2:3308/t"));
        emit dialog.host_input->editingFinished();
        QCOMPARE((QStringList{dialog.host_input->text(), dialog.port_input->text(),
                              dialog.user_input->text()}),
                 (QStringList{"h2", "3308", "typist"}));

        // Without a user the engine's default stays; a bad address changes nothing.
        dialog.host_input->setText(QStringLiteral("postgresql://pg.lan/"));
        QCOMPARE((QStringList{dialog.type_combo->currentText(), dialog.host_input->text(),
                              dialog.port_input->text(), dialog.user_input->text()}),
                 (QStringList{"PostgreSQL", "pg.lan", "5432", "postgres"}));
        dialog.host_input->setText(QStringLiteral("mongodb+srv://cluster.example.com/"));
        QCOMPARE(dialog.type_combo->currentText(), QStringLiteral("PostgreSQL"));
        QVERIFY(dialog.uri_note->text().contains(QStringLiteral("DNS record")));
    }
};

QTEST_MAIN(TstDbConnectionDialog)
#include "tst_db_connection_dialog.moc"
