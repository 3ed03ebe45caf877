// A real drag and drop in the resource tree: the mouse presses on a record, moves and is
// released over a target while QDrag runs its own event loop, as it does for a user. The
// offscreen platform ends every drag at once without a drop, so this test brings its own X
// server (Xvfb) and runs on the xcb platform.
#include "support/test_env.h"
#include "ui/resource_tree.h"
#include "ui/ui_fixture.h"

#include <QApplication>
#include <QTimer>
#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

using namespace corvane;
using namespace corvane::test;

namespace {

// An Xvfb of our own for the life of the process; DISPLAY names it once it is up.
class PrivateXServer
{
public:
    PrivateXServer()
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            // The child keeps only the write end, under a number Xvfb can be told.
            dup2(fds[1], 3);
            const int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            dup2(devnull, 2);
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten",
                   "tcp", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (pid_ > 0 && !number.empty()) {
            display_ = ":" + number;
            setenv("DISPLAY", display_.c_str(), 1);
            setenv("QT_QPA_PLATFORM", "xcb", 1);
        }
    }

    ~PrivateXServer()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    bool running() const { return !display_.empty(); }

private:
    pid_t pid_ = -1;
    std::string display_;
};

PrivateXServer *x_server = nullptr;

// Tells whether the view is inside its drag, that is inside QDrag's own event loop.
class DragTree : public ResourceTree
{
public:
    bool dragging() const { return state() == DraggingState; }
};

QByteArray js(const char *text)
{
    return QByteArray(text).replace('\'', '"');
}

const QByteArray R1
    = js("{'id':'r1','name':'one','type':'ssh','group':'alpha','params':{'host':'h1'}}");
const QByteArray R2 = js("{'id':'r2','name':'two','type':'ssh','group':'beta','params':{}}");

QByteArray config(const QByteArray &first, const QByteArray &second)
{
    return "{\"groups\":[\"alpha\",\"beta\"],\"resources\":[" + first + "," + second + "]}";
}

} // namespace

class TstResourceTreeDrag : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!x_server->running()) {
            const QByteArray why = "Xvfb could not be started (package xvfb)";
            if (running_in_ci())
                QFAIL(why.constData());
            QSKIP(why.constData());
        }
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    }

    void drag_and_drop_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("tree");
        QTest::addColumn<QByteArray>("written"); // null: the file is not rewritten

        QTest::newRow("record dropped on another group moves there")
            << "Connections/beta"
            << "Connections+{alpha,beta+{two,one}}"
            << config(R2, QByteArray(R1).replace("alpha", "beta"));
        QTest::newRow("record dropped on a record of another group moves there")
            << "Connections/beta/two"
            << "Connections+{alpha,beta+{two,one}}"
            << config(R2, QByteArray(R1).replace("alpha", "beta"));
        QTest::newRow("record dropped on its own group stays")
            << "Connections/alpha"
            << "Connections+{alpha+{one},beta+{two}}" << QByteArray();
    }

    void drag_and_drop()
    {
        QFETCH(QString, target);
        QFETCH(QString, tree);
        QFETCH(QByteArray, written);
        AppFixture fx(config(R1, R2));
        DragTree view;
        view.resize(400, 500);
        view.show();
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        fx.forget_file();

        QTreeWidgetItem *source
            = find_item(&view, QStringLiteral("Connections/alpha/one").split('/'));
        QTreeWidgetItem *over = find_item(&view, target.split('/'));
        QVERIFY(source && over);
        const QPoint from = view.visualItemRect(source).center();
        const QPoint to = view.visualItemRect(over).center();
        QWidget *viewport = view.viewport();

        // Once the drag runs its own loop, move over the target and release there.
        bool drag_started = false;
        QTimer driver;
        driver.setInterval(10);
        connect(&driver, &QTimer::timeout, &view, [&] {
            if (!view.dragging())
                return;
            driver.stop();
            drag_started = true;
            QTest::mouseMove(viewport, to - QPoint(0, 3));
            QTest::qWait(50);
            QTest::mouseMove(viewport, to);
            QTest::qWait(50);
            QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
        });
        driver.start();
        QTest::mousePress(viewport, Qt::LeftButton, {}, from);
        const int step = QApplication::startDragDistance() + 5;
        QTest::mouseMove(viewport, from + QPoint(step, 0));
        QTest::mouseMove(viewport, from + QPoint(2 * step, 0));
        QTRY_VERIFY(drag_started);
        QTRY_COMPARE(dump_tree(&view).section(' ', 0, 0), tree);
        if (written.isNull())
            QVERIFY2(!fx.exists(), fx.bytes().constData());
        else
            QCOMPARE(fx.bytes(), AppFixture::layout_of(written));
    }
};

int main(int argc, char **argv)
{
    PrivateXServer server;
    x_server = &server;
    QApplication app(argc, argv);
    TstResourceTreeDrag test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_resource_tree_drag.moc"
