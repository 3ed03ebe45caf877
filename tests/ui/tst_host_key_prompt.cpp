// HostKeyPrompt: the real question box, asked from a session thread, answered by the user.
#include "core/ssh/host_key_check.h"
#include "ui/ssh/host_key_prompt.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <thread>

using namespace corvane;

namespace {

// A real ed25519 public key blob (any key will do; only its bytes matter here).
const QByteArray KEY_BASE64
    = "AAAAC3NzaC1lZDI1NTE5AAAAIOBmh5GJ3MSJR+4NYKf6L8kXYgyoHLof82aEpio1mNE9";

} // namespace

// Each row runs one whole question: a timer on the main thread answers the box while a second
// thread waits for the verdict.
class TstHostKeyPrompt : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { HostKeyPrompt::install(); }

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
        // A fresh directory for each row. An accepted key ends up in the store, so with a shared
        // file the rows after "yes" could not find zero keys.
        QTemporaryDir dir;
        const KnownHostsStore store(dir.path() + "/.ssh/known_hosts");
        const HostKey key = HostKey::from_base64(KEY_BASE64);

        QString shown_text;
        QString default_button;
        bool on_main_thread = false;
        QTimer timer;
        timer.setInterval(10);
        // The box runs its own event loop while it is open, and timers keep firing inside it.
        // Ticks that come before the box is up find no modal widget and simply wait for the next
        // one.
        connect(&timer, &QTimer::timeout, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (box == nullptr)
                return;
            // Stopped before the answer is given, so that a later tick cannot answer a second
            // time.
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
        // The call returns only once the question is answered, and the box lives on the main
        // thread. It therefore runs on its own thread while QTRY_VERIFY below keeps the main event
        // loop turning.
        std::thread session([&] {
            verdict = verify_host_key(QStringLiteral("box.example.org"), 2222, key, store);
            done = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        session.join();

        QVERIFY(on_main_thread);
        QVERIFY(shown_text.contains("box.example.org"));
        QVERIFY(shown_text.contains("2222"));
        QVERIFY(shown_text.contains("ssh-ed25519"));
        QVERIFY(shown_text.contains(key.fingerprint()));
        // The button text comes from Qt's own translation context, so the expected text is looked
        // up there too.
        QCOMPARE(default_button, QApplication::translate("QPlatformTheme", "&No"));
        QCOMPARE(verdict.accepted, accepted);
        // Accepting stores exactly one key for this host and port; the other three answers leave
        // the lookup empty.
        QCOMPARE(store.lookup(QStringLiteral("box.example.org"), 2222).keys.size(),
                 std::size_t(accepted ? 1 : 0));
    }
};

QTEST_MAIN(TstHostKeyPrompt)
#include "tst_host_key_prompt.moc"
