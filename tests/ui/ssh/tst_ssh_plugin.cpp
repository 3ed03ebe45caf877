// The SSH tool without a server: the connection dialog, the plug-in's factories and what the
// view does before it has ever connected.
#include "core/ssh/ssh_config.h"
#include "core/ssh/ssh_worker.h"
#include "plugins/ssh_plugin.h"
#include "plugins/tool_table.h"
#include "support/ssh_fixture.h"
#include "ui/ssh/file_choosers.h"
#include "ui/ssh/remote_file_explorer.h"
#include "ui/ssh/ssh_connection_dialog.h"
#include "ui/ssh/ssh_terminal.h"
#include "ui/ssh/terminal_emulator.h"
#include "ui/ssh/transfer_list.h"
#include "ui/ui_fixture.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace corvane;

// Feeds JSON connection records to the dialog and the terminal view, and checks the fields shown,
// the record read back and the text in the terminal. A modal window blocks its caller, so it is
// answered from inside its own event loop, by a timer or a ModalScript set up beforehand. File
// choosers are replaceable functions that tests swap for stubs. These stubs and the configuration
// file in home_ are the state the tests share: initTestCase sets the file's path before any dialog
// exists, and cleanup undoes both after each run.
class TstSshPlugin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The configuration path below is built from this folder, so nothing else can run without
        // it.
        QVERIFY(home_.isValid());
        // Never the account's own file: each test writes the configuration it needs.
        SshConfig::set_default_path(home_.filePath(QStringLiteral("ssh_config")));
    }

    // Qt Test calls this after each row of each test, and after a failed one as well.
    void cleanup()
    {
        // The stubs capture local variables of the test by reference, so none may stay installed
        // once that test has returned.
        FileChoosers::use_qt_dialogs();
        // Most runs write no such file; removing a missing one just returns false, which is
        // ignored.
        QFile::remove(home_.filePath(QStringLiteral("ssh_config")));
    }

    void plugin_is_registered_as_ssh()
    {
        std::unique_ptr<Plugin> plugin = create_plugin("ssh");
        // A cast from null yields null, so an unknown id fails here and is not dereferenced below.
        QVERIFY(dynamic_cast<SshPlugin *>(plugin.get()));
        QCOMPARE(plugin->name(), QStringLiteral("SSH Terminal"));
        QCOMPARE(plugin->category(), QStringLiteral("Tools"));
    }

    void dialog_data()
    {
        QTest::addColumn<QString>("params"); // JSON text, "null" for none
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("fields");
        // Null and an empty object both mean a new connection. The button says "Save" only when
        // the record has something in it.
        QTest::newRow("none") << "null"
                              << "Connect" << QStringList{"", "", "", ""};
        QTest::newRow("empty object") << "{}"
                                      << "Connect" << QStringList{"", "", "", ""};
        // The blank after "h" is kept, so the dialog shows a stored host exactly as it was saved.
        QTest::newRow("stored")
            << "{\"host\":\"h \",\"user\":\"u\",\"password\":\"pw\",\"key_file\":\"/k\"}"
            << "Save" << QStringList{"h ", "u", "pw", "/k"};
        QTest::newRow("missing keys read as empty") << "{\"host\":\"h\"}"
                                                    << "Save" << QStringList{"h", "", "", ""};
    }
    void dialog()
    {
        QFETCH(QString, params);
        QFETCH(QString, button);
        QFETCH(QStringList, fields);
        SshPlugin plugin;
        QWidget parent;
        // Both the unique_ptr and the parent widget could delete the dialog. It is declared after
        // the parent and therefore goes first, taking itself off the parent's list of children.
        std::unique_ptr<ConnectionDialog> base(
            plugin.get_connection_dialog(&parent, Json::parse(params.toStdString())));
        auto *dialog = dynamic_cast<SshConnectionDialog *>(base.get());
        QVERIFY(dialog);
        QCOMPARE(dialog->parentWidget(), &parent);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("SSH Connection"));
        QVERIFY(dialog->isModal());
        QCOMPARE(dialog->connect_btn->text(), button);
        QCOMPARE(dialog->key_btn->text(), QStringLiteral("Browse"));
        QCOMPARE(dialog->pass_input->echoMode(), QLineEdit::Password);
        QCOMPARE((QStringList{dialog->host_input->text(), dialog->user_input->text(),
                              dialog->pass_input->text(), dialog->key_input->text()}),
                 fields);
        auto *form = qobject_cast<QFormLayout *>(dialog->layout());
        QVERIFY(form);
        QStringList labels;
        // Rows that span both columns have no label item and add an empty string, so the list also
        // shows how many rows there are.
        for (int row = 0; row < form->rowCount(); ++row) {
            QLayoutItem *label = form->itemAt(row, QFormLayout::LabelRole);
            labels << (label && label->widget() ? qobject_cast<QLabel *>(label->widget())->text()
                                                : QString());
        }
        // The order is part of the check, because the lines below reach for the fields by row
        // number.
        QCOMPARE(labels, (QStringList{"Host:", "User:", "Password:", "Private Key:", "Jump Hosts:",
                                      "", "", ""}));
        QCOMPARE(form->itemAt(3, QFormLayout::FieldRole)->layout(), dialog->key_layout);
        QCOMPARE(form->itemAt(4, QFormLayout::FieldRole)->widget(), dialog->jump_input);
        QCOMPARE(form->itemAt(5, QFormLayout::SpanningRole)->widget(), dialog->forward_agent_check);
        QCOMPARE(form->itemAt(6, QFormLayout::SpanningRole)->widget(), dialog->config_label);
        QCOMPARE(form->itemAt(7, QFormLayout::SpanningRole)->widget(), dialog->connect_btn);
        QVERIFY(dialog->config_label->isHidden()); // no ~/.ssh/config here

        // Typed text comes back untrimmed; the button accepts.
        dialog->host_input->setText(" host ");
        dialog->user_input->setText("me");
        dialog->pass_input->setText(" secret");
        dialog->key_input->setText("");
        // exec() does not return until the dialog closes. The click is queued beforehand and runs
        // as soon as the dialog's own event loop starts.
        QTimer::singleShot(0, dialog->connect_btn, &QPushButton::click);
        QCOMPARE(dialog->exec(), int(QDialog::Accepted));
        // Empty members are written out, but port, jump hosts and agent forwarding are left out at
        // their defaults. Comparing the dumped text also fixes the order of the members.
        QCOMPARE(dialog->get_params().dump(),
                 std::string("{\"host\":\" host \",\"user\":\"me\",\"password\":\" secret\","
                             "\"key_file\":\"\"}"));
    }

    // Enter in any field presses the dialog's own button; the key chooser never opens.
    void dialog_enter_accepts_data()
    {
        QTest::addColumn<int>("field");
        // The numbers index the array of fields in the test below, so both have to keep the same
        // order.
        QTest::newRow("host") << 0;
        QTest::newRow("user") << 1;
        QTest::newRow("password") << 2;
        QTest::newRow("key file") << 3;
    }

    void dialog_enter_accepts()
    {
        QFETCH(int, field);
        int choosers = 0;
        // Qt lets buttons in a dialog react to Enter, so the Browse button could take the key. The
        // stub counts such calls, and its empty result reads as a cancelled choice.
        FileChoosers::open_file = [&choosers](QWidget *, const QString &) {
            ++choosers;
            return QString();
        };
        SshConnectionDialog dialog;
        QLineEdit *const fields[]
            = {dialog.host_input, dialog.user_input, dialog.pass_input, dialog.key_input};
        QLineEdit *typed = fields[field];
        // The field is the timer's context and the key is sent from within exec(), as the dialog
        // can only close with a result while it is running.
        QTimer::singleShot(0, typed, [typed, &dialog] {
            typed->setFocus();
            QTest::keyClick(typed, Qt::Key_Return);
            // Enter is handled at once: a dialog still open here did not take it.
            if (dialog.isVisible())
                dialog.reject();
        });
        // If Enter had been ignored, the timer would have rejected the dialog, so the test fails
        // here instead of hanging.
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QCOMPARE(choosers, 0);
    }

    // Jump hosts and agent forwarding: kept only where they differ from the default, so that a
    // record without them reads exactly as older versions wrote it; forwarding is off unless
    // the record asks for it.
    void dialog_jump_hosts_and_agent_forwarding_data()
    {
        QTest::addColumn<QString>("params");
        QTest::addColumn<QString>("jump_typed"); // "-": leave as prefilled
        QTest::addColumn<int>("forward_typed");  // -1: leave as prefilled
        QTest::addColumn<QString>("saved");
        // These four members are written even when empty, so each expected record starts with
        // them.
        const QString base = R"("host":"h","user":"u","password":"","key_file":"")";
        QTest::newRow("defaults write nothing") << "{" + base + "}"
                                                << "-" << -1 << "{" + base + "}";
        // The jump hosts come back as the same text, with user, port and comma untouched.
        QTest::newRow("stored values come back")
            << "{" + base + R"(,"proxy_jump":"ops@b:23,c","forward_agent":true})"
            << "-" << -1 << "{" + base + R"(,"proxy_jump":"ops@b:23,c","forward_agent":true})";
        QTest::newRow("typed in") << "{" + base + "}"
                                  << "bastion" << 1
                                  << "{" + base
                                         + R"(,"proxy_jump":"bastion","forward_agent":true})";
        // Blanks alone count as no jump host, and the member disappears instead of being stored as
        // an empty string.
        QTest::newRow("cleared again") << "{" + base + R"(,"proxy_jump":"b","forward_agent":true})"
                                       << "  " << 0 << "{" + base + "}";
        // Only a JSON true turns forwarding on. The text "yes" reads as off, and as off is the
        // default, it is also gone from the saved record.
        QTest::newRow("not a flag reads as off") << "{" + base + R"(,"forward_agent":"yes"})"
                                                 << "-" << -1 << "{" + base + "}";
    }
    void dialog_jump_hosts_and_agent_forwarding()
    {
        QFETCH(QString, params);
        QFETCH(QString, jump_typed);
        QFETCH(int, forward_typed);
        QFETCH(QString, saved);
        SshConnectionDialog dialog(nullptr, Json::parse(params.toStdString()));
        // Checked before anything is typed: a ticked box is allowed only if the record itself
        // contains a true.
        QVERIFY(!dialog.forward_agent_check->isChecked()
                || params.contains(QLatin1String(R"("forward_agent":true)")));
        if (jump_typed != QLatin1String("-"))
            dialog.jump_input->setText(jump_typed);
        if (forward_typed >= 0)
            dialog.forward_agent_check->setChecked(forward_typed == 1);
        // Comparing the whole text catches a member that should have been left out as well as one
        // with a wrong value.
        QCOMPARE(QString::fromStdString(dialog.get_params().dump()), saved);
    }

    // The dialog says what ~/.ssh/config supplies for the host being typed.
    void dialog_shows_ssh_config()
    {
        // Written before the dialog is built, at the path that initTestCase set as the default.
        QVERIFY(test::write_file(home_.filePath(QStringLiteral("ssh_config")),
                                 "Host web1\n  HostName web1.lan\n  Port 2200\n  User ops\n"
                                 "  ProxyJump bastion\n"));
        SshConnectionDialog dialog;
        QVERIFY(dialog.config_label->isHidden());
        dialog.host_input->setText(QStringLiteral("web1"));
        // The dialog is not shown in this test, so isVisible() would be false either way;
        // isHidden() tells whether the label itself was hidden.
        QVERIFY(!dialog.config_label->isHidden());
        QCOMPARE(dialog.config_label->text(),
                 QStringLiteral("From ~/.ssh/config: HostName web1.lan, Port 2200, User ops, "
                                "ProxyJump bastion"));
        dialog.host_input->setText(QStringLiteral("web2"));
        // No block in the file matches "web2", so the hint from the earlier host has to go away.
        QVERIFY(dialog.config_label->isHidden());
        // Only what the user typed is saved; the file keeps supplying the rest.
        dialog.host_input->setText(QStringLiteral("web1"));
        // User "ops" and port 2200 from the file are shown as a hint but not copied into the
        // record. A later change to the file therefore still takes effect.
        QCOMPARE(dialog.get_params().dump(),
                 std::string(R"({"host":"web1","user":"","password":"","key_file":""})"));
    }

    // The port sits on the host's row; the record holds "port" only when it is not 22.
    void dialog_port_data()
    {
        QTest::addColumn<QString>("params");
        QTest::addColumn<int>("shown");
        QTest::addColumn<int>("typed");
        // Holds only what follows the four fixed members, so an empty text means that no port is
        // saved.
        QTest::addColumn<QString>("saved");
        const QString base = "\"host\":\"h\",\"user\":\"u\",\"password\":\"\",\"key_file\":\"\"";
        QTest::newRow("new connection, default port") << "null" << 22 << 22 << "";
        QTest::newRow("new connection on 2222") << "null" << 22 << 2222 << ",\"port\":2222";
        QTest::newRow("record without port stays as it was") << "{" + base + "}" << 22 << 22 << "";
        QTest::newRow("stored port")
            << "{" + base + ",\"port\":2200}" << 2200 << 2200 << ",\"port\":2200";
        // A port stored as text is understood, and the next save turns it into a number.
        QTest::newRow("stored port as text")
            << "{" + base + ",\"port\":\"2201\"}" << 2201 << 2201 << ",\"port\":2201";
        // Removing the member, not writing 22, returns the record to the form it has without a
        // port.
        QTest::newRow("back to 22 drops the member")
            << "{" + base + ",\"port\":2200}" << 2200 << 22 << "";
    }
    void dialog_port()
    {
        QFETCH(QString, params);
        QFETCH(int, shown);
        QFETCH(int, typed);
        QFETCH(QString, saved);
        SshConnectionDialog dialog(nullptr, Json::parse(params.toStdString()));
        QCOMPARE(dialog.port_input->value(), shown);
        // The host's row is a layout of three parts: field, label and number box, in this order.
        QCOMPARE(dialog.host_layout->itemAt(0)->widget(), dialog.host_input);
        QCOMPARE(qobject_cast<QLabel *>(dialog.host_layout->itemAt(1)->widget())->text(),
                 QStringLiteral("Port:"));
        QCOMPARE(dialog.host_layout->itemAt(2)->widget(), dialog.port_input);
        // The rows without a record start with empty fields. Typing the same host and user in all
        // rows lets them share one expected beginning.
        dialog.host_input->setText("h");
        dialog.user_input->setText("u");
        dialog.port_input->setValue(typed);
        QCOMPARE(QString::fromStdString(dialog.get_params().dump()),
                 "{\"host\":\"h\",\"user\":\"u\",\"password\":\"\",\"key_file\":\"\"" + saved
                     + "}");
    }

    void view_takes_the_port_of_the_record_data()
    {
        QTest::addColumn<QString>("port"); // JSON of the member, empty for none
        QTest::addColumn<int>("used");     // 0: refused, no connection
        QTest::addColumn<QString>("shown");
        QTest::newRow("absent") << "" << 22 << "";
        QTest::newRow("number") << "2222" << 2222 << "";
        QTest::newRow("text") << "\"2022\"" << 2022 << "";
        // The message repeats the value as JSON, so the quotes show that it was text and not a
        // number.
        QTest::newRow("not a number") << "\"ssh\"" << 0
                                      << "Error: The port \"ssh\" is not a port number (1 to "
                                         "65535).\n";
        // The largest port is 65535. The value is refused, not cut down to 16 bits, which would
        // make it 4464.
        QTest::newRow("out of range") << "70000" << 0
                                      << "Error: The port 70000 is not a port number (1 to "
                                         "65535).\n";
    }
    void view_takes_the_port_of_the_record()
    {
        QFETCH(QString, port);
        QFETCH(int, used);
        QFETCH(QString, shown);
        // A name that cannot resolve: nothing is ever asked or written.
        QString params = "{\"host\":\"host.invalid\",\"user\":\"u\"";
        // The value is inserted as raw JSON, which lets the same column supply a number or a
        // quoted text.
        if (!port.isEmpty())
            params += ",\"port\":" + port;
        params += "}";
        SshPlugin plugin;
        // Creating a view from a record starts the connection at once, so the worker can be
        // checked without a click.
        std::unique_ptr<QWidget> widget(plugin.create_view(Json::parse(params.toStdString())));
        auto *view = qobject_cast<SSHTerminalWidget *>(widget.get());
        QVERIFY(view);
        if (used == 0) {
            // A bad port stops the attempt before a worker exists, leaving only the message in the
            // terminal.
            QVERIFY(!view->worker);
            QCOMPARE(view->terminal->toPlainText(), shown);
            return;
        }
        QVERIFY(view->worker);
        QCOMPARE(view->worker->port, used);
        // The number box has to agree with the worker, or a later click on Connect would use
        // another port.
        QCOMPARE(view->port_input->value(), used);
    }

    void escape_rejects_the_dialog()
    {
        SshConnectionDialog dialog;
        // Sent from inside exec(), as Escape only means something while the dialog is running.
        QTimer::singleShot(0, &dialog, [&] { QTest::keyClick(&dialog, Qt::Key_Escape); });
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    }

    void key_chooser_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("field");
        QTest::newRow("chosen") << "/keys/id_ed25519"
                                << "/keys/id_ed25519";
        // A chooser reports cancelling as an empty string, which must not overwrite the path
        // already there.
        QTest::newRow("cancelled keeps the text") << ""
                                                  << "/old";
    }
    void key_chooser()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, field);
        QStringList titles;
        // Dialog and view go through the same replaceable function, so one stub serves both and
        // notes each call's title.
        FileChoosers::open_file = [&](QWidget *, const QString &title) {
            titles << title;
            return chosen;
        };
        SshConnectionDialog dialog;
        dialog.key_input->setText("/old");
        dialog.key_btn->click();
        QCOMPARE(dialog.key_input->text(), field);
        SSHTerminalWidget view;
        view.key_path->setText("/old");
        view.key_browse_btn->click();
        QCOMPARE(view.key_path->text(), field);
        // Two entries show that each Browse button asked once.
        QCOMPARE(titles, (QStringList{"Select Private Key", "Select Private Key"}));
    }

    void view_layout()
    {
        SshPlugin plugin;
        // This view is made without a record, so it starts idle with an empty terminal. Passing a
        // null record to create_view, as a later test does, produces an error message instead.
        std::unique_ptr<QWidget> widget(plugin.get_ui_widget());
        auto *view = qobject_cast<SSHTerminalWidget *>(widget.get());
        QVERIFY(view);
        QVERIFY(!view->worker);
        QCOMPARE(view->layout()->contentsMargins(), QMargins(0, 0, 0, 0));
        QCOMPARE(view->host_input->placeholderText(), QStringLiteral("Hostname"));
        QCOMPARE(view->user_input->placeholderText(), QStringLiteral("Username"));
        QCOMPARE(view->pass_input->placeholderText(), QStringLiteral("Password"));
        QCOMPARE(view->pass_input->echoMode(), QLineEdit::Password);
        QCOMPARE(view->key_path->placeholderText(), QStringLiteral("Key File..."));
        QCOMPARE(view->key_browse_btn->text(), QStringLiteral("..."));
        QCOMPARE(view->key_browse_btn->width(), 30);
        QCOMPARE(view->connect_btn->text(), QStringLiteral("Connect"));
        QCOMPARE(view->connect_btn->styleSheet(),
                 QStringLiteral("background-color: #0e639c; color: white;"));
        // The explorer sits somewhere inside the left pane, whereas the terminal is the right pane
        // itself.
        QVERIFY(view->splitter->widget(0)->isAncestorOf(view->explorer));
        QCOMPARE(view->splitter->widget(1), view->terminal);
        // The file panel: its bar above the list, the transfer list below it, hidden until a
        // transfer starts; following the shell's folder waits for the shell to report one.
        QWidget *panel = view->splitter->widget(0);
        for (QWidget *part : std::initializer_list<QWidget *>{
                 view->path_bar, view->refresh_btn, view->new_folder_btn, view->follow_btn,
                 view->transfer_list})
            QVERIFY(panel->isAncestorOf(part));
        // indexOf gives the position in the panel's layout, so a smaller number means further up.
        QVERIFY(panel->layout()->indexOf(view->path_bar)
                < panel->layout()->indexOf(view->explorer));
        QVERIFY(panel->layout()->indexOf(view->explorer)
                < panel->layout()->indexOf(view->transfer_list));
        QVERIFY(view->transfer_list->isHidden());
        QVERIFY(!view->follow_action->isEnabled());
        QVERIFY(!view->follow_action->isChecked());
        // Enter in a field does not connect.
        view->host_input->setText("h");
        view->user_input->setText("u");
        // Host and user are filled in first, so a connection attempt would have created a worker.
        QTest::keyClick(view->user_input, Qt::Key_Return);
        QVERIFY(!view->worker);
        // An empty terminal also rules out an attempt that was started and failed.
        QVERIFY(view->terminal->toPlainText().isEmpty());
    }

    void missing_host_or_user_data()
    {
        QTest::addColumn<QString>("params");
        // All four rows must end in the same message, however much of the record is absent.
        QTest::newRow("no parameters at all") << "null";
        QTest::newRow("empty object") << "{}";
        QTest::newRow("host without user") << "{\"host\":\"h\"}";
        QTest::newRow("user without host") << "{\"user\":\"u\"}";
    }
    void missing_host_or_user()
    {
        QFETCH(QString, params);
        SshPlugin plugin;
        std::unique_ptr<QWidget> widget(plugin.create_view(Json::parse(params.toStdString())));
        auto *view = qobject_cast<SSHTerminalWidget *>(widget.get());
        QVERIFY(view);
        // Without both values no worker is made, so there is nothing to stop or wait for.
        QVERIFY(!view->worker);
        QCOMPARE(view->terminal->toPlainText(), QStringLiteral("Error: Host and User required.\n"));
        // Again: the transcript is not cleared.
        view->connect_btn->click();
        // Each attempt appends one line that ends in a newline, so two attempts give the message
        // twice.
        QCOMPARE(
            view->terminal->toPlainText(),
            QStringLiteral("Error: Host and User required.\nError: Host and User required.\n"));
        // A failed check must not leave the button disabled, or the user could not correct the
        // fields and try again.
        QVERIFY(view->connect_btn->isEnabled());
    }

    void download_proposes_only_a_file_name_data()
    {
        QTest::addColumn<QString>("name"); // as a server may list it
        QTest::addColumn<QString>("proposed");
        QTest::newRow("plain") << "report.pdf"
                               << "report.pdf";
        // Only what follows the last slash is kept, so the proposal cannot lead out of the folder
        // the user picks. The leading dot belongs to the name and stays.
        QTest::newRow("climbs out of the folder") << "../../.bashrc"
                                                  << ".bashrc";
        QTest::newRow("absolute path") << "/etc/passwd"
                                       << "passwd";
        // This is a folder reference and not a file name, so nothing is proposed and the user has
        // to type one.
        QTest::newRow("dot dot") << ".."
                                 << "";
        QTest::newRow("dot") << "."
                             << "";
        // The last part is checked after the cut: "a/.." becomes "..", which is then dropped like
        // the plain one.
        QTest::newRow("ends in dot dot") << "a/.."
                                         << "";
        // Nothing follows the last slash, so the proposal is empty and does not fall back to
        // "dir".
        QTest::newRow("ends in a slash") << "dir/"
                                         << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void download_proposes_only_a_file_name()
    {
        QFETCH(QString, name);
        QFETCH(QString, proposed);
        SSHTerminalWidget view;
        // A worker that never connected: the dialog opens, the operation would do nothing.
        view.worker = std::make_shared<SSHWorker>("h", "u");
        view.explorer->current_path = QStringLiteral("/home/ann");
        QStringList asked;
        // The empty result counts as cancelled, so the download ends here and the worker is given
        // nothing to do.
        FileChoosers::save_file = [&](QWidget *, const QString &title, const QString &offered) {
            asked << title << offered;
            return QString();
        };
        Json record = Json::object();
        record["name"] = name.toStdString();
        record["is_dir"] = false;
        // Called directly with a record shaped like those of a listing, so the name is not limited
        // to what a list could show.
        view._handle_explorer_action("download", QVariant::fromValue(record));
        // Exactly one title and one name, so the dialog was opened once.
        QCOMPARE(asked, (QStringList{"Save File", proposed}));
    }

    void delete_question_defaults_to_no_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("plain name") << "precious.db";
        // Names come from the server: shown as they are, never as markup.
        QTest::newRow("name that looks like markup") << "<b>f</b>";
        // Interpreted as markup this would read "a&b" with a line break, so the user would be
        // asked about a name that does not exist.
        QTest::newRow("name with an entity") << "a&amp;b<br>";
    }
    void delete_question_defaults_to_no()
    {
        QFETCH(QString, name);
        SSHTerminalWidget view;
        // With no worker the view ignores the action and the question would not appear.
        view.worker = std::make_shared<SSHWorker>("h", "u");
        view.explorer->current_path = QStringLiteral("/home/ann");
        QString default_button;
        test::ModalScript modals;
        // The step runs while the question is open. It has to read the default button before
        // closing the box, as the box may not be used afterwards.
        modals.then([&](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (box && box->defaultButton())
                default_button
                    = box->defaultButton() == box->button(QMessageBox::No) ? "No" : "other";
            w->close();
        });
        Json record = Json::object();
        record["name"] = name.toStdString();
        record["is_dir"] = false;
        view._handle_explorer_action("delete", QVariant::fromValue(record));
        // Confirms that the question did appear; otherwise the recorded values would just be
        // empty.
        QVERIFY(modals.done());
        // The name is expected letter for letter, so escaping or interpreting it would both fail.
        QCOMPARE(modals.seen_lines(),
                 QStringList{"Delete|Are you sure you want to delete " + name + "?|"});
        QCOMPARE(default_button, QStringLiteral("No"));
    }

    void end_of_session_drops_a_cut_sequence()
    {
        SSHTerminalWidget view;
        // Output whose last escape sequence the end of the stream cut off.
        view.terminal->append_text(QStringLiteral("last line\x1b[01;3"));
        // The terminal still waits for the rest of the colour sequence. If it were not dropped,
        // the start of the next text would be taken for that rest, and "[" is a character that can
        // end such a sequence.
        view.on_disconnected();
        QCOMPARE(view.terminal->toPlainText(), QStringLiteral("last line\n[Disconnected]\n"));
        // A title sequence runs until its own terminator, so left open it could swallow the whole
        // error message.
        view.terminal->append_text(QStringLiteral("more\x1b]0;title"));
        view.on_error(QStringLiteral("Connection lost"));
        // Both messages start on a new line although the output before them ended in the middle of
        // one.
        QCOMPARE(view.terminal->toPlainText(),
                 QStringLiteral("last line\n[Disconnected]\nmore\nConnection Error: Connection "
                                "lost\n"));
    }

    void actions_before_any_connection_do_nothing_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("navigate") << "navigate";
        QTest::newRow("upload") << "upload";
        QTest::newRow("download") << "download";
        QTest::newRow("rename") << "rename";
        QTest::newRow("delete") << "delete";
    }
    void actions_before_any_connection_do_nothing()
    {
        QFETCH(QString, action);
        int dialogs = 0;
        // Upload and download would ask through these choosers, so a count above 0 means that an
        // action got through without a connection.
        FileChoosers::open_files = [&](QWidget *, const QString &) {
            ++dialogs;
            return QStringList{};
        };
        FileChoosers::save_file = [&](QWidget *, const QString &, const QString &) {
            ++dialogs;
            return QString();
        };
        test::ModalScript modals;
        // Rename and delete would open a modal window. The step rejects one that appears by
        // mistake, so that the test fails instead of blocking.
        modals.then(test::reject_dialog());
        SSHTerminalWidget view;
        Json record = Json::parse("{\"name\":\"f\",\"is_dir\":false,\"size\":1,\"mtime\":1}");
        // The payloads match what the explorer sends: a path for actions on a folder, a record for
        // those on an entry.
        view._handle_explorer_action(action, action == "navigate" || action == "upload"
                                                 ? QVariant(QStringLiteral("/"))
                                                 : QVariant::fromValue(record));
        // Gives a window that was queued and not opened at once the time to appear.
        QTest::qWait(50);
        QCOMPARE(dialogs, 0);
        // Asks whether anything was seen, and not whether the script is done, because here the
        // step must stay unused.
        QVERIFY(modals.seen.empty());
    }

private:
    // The folder is deleted with this object, so the configuration path stays usable for the whole
    // run.
    QTemporaryDir home_;
};

// Supplies the QApplication and runs the slots. The meta-object code for the class above is
// included after it, since the class has no header.
QTEST_MAIN(TstSshPlugin)
#include "tst_ssh_plugin.moc"
