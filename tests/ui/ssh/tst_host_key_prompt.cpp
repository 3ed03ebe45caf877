// HostKeyPrompt: the real question box, asked from a session thread, answered by the user.
#include "core/ssh/host_key_check.h"
#include "ui/ssh/host_key_prompt.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <QFile>
#include <QProcess>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

using namespace corvane;

namespace {

// A real ed25519 public key blob (any key will do; only its bytes matter here).
const QByteArray KEY_BASE64
    = "AAAAC3NzaC1lZDI1NTE5AAAAIOBmh5GJ3MSJR+4NYKf6L8kXYgyoHLof82aEpio1mNE9";

} // namespace

// Drives the host key question from both sides: verify_host_key() runs on a session thread and
// blocks there, while the main thread shows the message box and a timer plays the user. The
// wording of the question and of the refusal is checked without opening a box. The case where the
// application object is already gone needs a process of its own, so the test starts its own
// executable again with a flag that main() recognises. Known hosts are kept in temporary
// directories.
class TstHostKeyPrompt : public QObject
{
    Q_OBJECT

private slots:
    // Installed once for all tests, so a test that swaps in another question has to put this one
    // back.
    void initTestCase() { HostKeyPrompt::install(); }

    // The hosts contain text that looks like QString::arg() markers. Filling "host %1 (port %2)"
    // in two chained steps would turn "fe80::1%2" with port 22 into "fe80::122", because the
    // second step would also replace the %2 that came from the host.
    void texts_show_the_host_as_given_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("scoped IPv6 address") << "fe80::1%2" << 22;
        QTest::newRow("scoped address, other port") << "fe80::1%2" << 2222;
        QTest::newRow("placeholders") << "%1%3%4.example" << 2200;
    }
    void texts_show_the_host_as_given()
    {
        QFETCH(QString, host);
        QFETCH(int, port);
        const HostKey key = HostKey::from_base64(KEY_BASE64);
        const HostKeyDetails details{host, port, key.type, key.fingerprint()};
        const QString text = HostKeyPrompt::question_text(details);
        // The two-argument arg() replaces both markers in one pass, so the expected text keeps the
        // host's own percent signs.
        QVERIFY2(
            text.contains(QStringLiteral("host %1 (port %2)").arg(host, QString::number(port))),
            qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Key type: ssh-ed25519\nFingerprint: ")
                               + key.fingerprint()),
                 qPrintable(text));

        // The refusal names the host unchanged too.
        QTemporaryDir dir;
        // Refuses at once in place of the real box, so the call below can run on the main thread
        // without waiting for a user.
        set_host_key_question([](const HostKeyDetails &) { return false; });
        // The directory is new and holds no known_hosts file, so the key is unknown and the
        // question gets asked.
        const HostKeyVerdict verdict
            = verify_host_key(host, port, key, KnownHostsStore(dir.path() + "/known_hosts"));
        // Put back before the comparison, because a failing QCOMPARE leaves the function at once
        // and the later tests need the real box.
        HostKeyPrompt::install();
        // The refusal leaves out the default port: port 22 gives the bare host, 2200 gives "host
        // (port 2200)".
        const QString shown
            = port == 22 ? host : QStringLiteral("%1 (port %2)").arg(host, QString::number(port));
        QCOMPARE(verdict.message,
                 QStringLiteral("The host key of %1 was not accepted.").arg(shown));
    }

    // The process that closes its window while a session is still being set up: the session
    // thread reaches the question only after the application object is gone.
    void question_after_the_application_ended_is_refused()
    {
        QProcess child;
        // Runs this same executable; the flag leads main() to question_after_exit() instead of the
        // tests.
        child.start(QCoreApplication::applicationFilePath(), {"--question-after-exit"});
        QVERIFY(child.waitForFinished(-1));
        const QByteArray output = child.readAllStandardOutput();
        // A crash shows as an abnormal exit, and exit code 1 means that a known_hosts file was
        // written despite the refusal.
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 child.readAllStandardError().constData());
        QCOMPARE(output, QByteArray("refused: The host key of late.example was not accepted.\n"));
    }

    void answer_data()
    {
        QTest::addColumn<QString>("answer"); // "yes", "no", "escape", "enter"
        QTest::addColumn<bool>("accepted");
        QTest::newRow("yes") << "yes" << true;
        QTest::newRow("no") << "no" << false;
        QTest::newRow("closed with escape") << "escape" << false;
        QTest::newRow("enter takes the default, No") << "enter" << false;
    }

    void answer()
    {
        QFETCH(QString, answer);
        QFETCH(bool, accepted);
        QTemporaryDir dir;
        // The .ssh directory does not exist yet, so the accepted case also needs it to be created
        // when the key is saved.
        const KnownHostsStore store(dir.path() + "/.ssh/known_hosts");
        const HostKey key = HostKey::from_base64(KEY_BASE64);

        QString shown_text;
        QString default_button;
        bool on_main_thread = false;
        QTimer timer;
        timer.setInterval(10);
        // The box is created inside the question, so the test cannot hold it beforehand. The timer
        // looks for it every 10 ms and keeps firing while the modal box runs its own event loop.
        connect(&timer, &QTimer::timeout, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (box == nullptr)
                return;
            // Stopped before answering, so that a further tick cannot answer the same box twice.
            timer.stop();
            on_main_thread = QThread::currentThread() == box->thread();
            shown_text = box->text();
            default_button = box->defaultButton() ? box->defaultButton()->text() : QString();
            if (answer == "yes")
                box->button(QMessageBox::Yes)->click();
            else if (answer == "no")
                box->button(QMessageBox::No)->click();
            else if (answer == "escape")
                QTest::keyClick(box, Qt::Key_Escape);
            else
                QTest::keyClick(box, Qt::Key_Return);
        });
        timer.start();

        bool done = false;
        HostKeyVerdict verdict;
        // The question blocks its caller until it is answered, so it is asked from a second thread
        // while this one stays free to show the box.
        std::thread session([&] {
            verdict = verify_host_key(QStringLiteral("box.example.org"), 2222, key, store);
            done = true;
        });
        // Keeps processing events while it waits, which lets the box open and the timer fire.
        // Joining right here instead would block the main thread and the box could not appear.
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        session.join();

        QVERIFY(on_main_thread);
        QVERIFY(shown_text.contains("box.example.org"));
        QVERIFY(shown_text.contains("2222"));
        QVERIFY(shown_text.contains("ssh-ed25519"));
        QVERIFY(shown_text.contains(key.fingerprint()));
        // Looks the label up in the translations, so the check holds in any language; the
        // ampersand marks the shortcut key and is part of the text.
        QCOMPARE(default_button, QApplication::translate("QPlatformTheme", "&No"));
        QCOMPARE(verdict.accepted, accepted);
        // Only a yes may store the key; each other answer must leave the host without an entry.
        QCOMPARE(store.lookup(QStringLiteral("box.example.org"), 2222).keys.size(),
                 std::size_t(accepted ? 1 : 0));
    }
};

namespace {

// Run in a child process: an application that ends while another thread is about to check a
// new host, which asks only after the application object is gone.
int question_after_exit(int argc, char *argv[])
{
    QTemporaryDir dir;
    const KnownHostsStore store(dir.path() + "/known_hosts");
    // Atomic because the main thread sets it while the session thread polls it.
    std::atomic<bool> application_gone{false};
    HostKeyVerdict verdict;
    // Declared outside the inner block, like the verdict and the store, because the thread
    // outlives the application object.
    std::thread session;
    {
        QApplication app(argc, argv);
        // Installed while the application exists, so the handler is in place and has to notice by
        // itself that the application has ended.
        HostKeyPrompt::install();
        session = std::thread([&] {
            // Holds the check back until the flag is set, so the question cannot be asked too
            // early.
            while (!application_gone.load())
                std::this_thread::yield();
            verdict = verify_host_key(QStringLiteral("late.example"), 22,
                                      HostKey::from_base64(KEY_BASE64), store);
        });
    }
    // The closing brace above has already destroyed the application, so the thread is released
    // only after that.
    application_gone = true;
    // The verdict is written by the thread and may be read only once it has finished.
    session.join();
    std::printf("%s: %s\n", verdict.accepted ? "accepted" : "refused",
                verdict.message.toUtf8().constData());
    // A refused key must not be stored, so an existing file turns into exit code 1 for the parent
    // to see.
    return QFile::exists(store.path()) ? 1 : 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // Decided before the QApplication below is made, because the child run creates and destroys
    // its own and only one may exist at a time.
    if (argc > 1 && std::strcmp(argv[1], "--question-after-exit") == 0)
        return question_after_exit(argc, argv);
    QApplication app(argc, argv);
    TstHostKeyPrompt test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_host_key_prompt.moc"
