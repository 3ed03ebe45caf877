// Full-screen terminal throughput. One recorded stream of about 32 MB (plain lines,
// colour-heavy lines and full-screen redraws recorded from real top and vim sessions, made by
// scripts/terminal/make_screen_stream.py and kept in the temp folder between runs) goes, in
// 64 KiB pieces as a connection delivers it, to:
//   - our screen model (TerminalScreen), in this process;
//   - @xterm/headless, the terminal core of xterm.js, in node (its own clock, start-up excluded);
//   - end to end, `cat` of the same file over SSH shown on screen by our screen-mode SSH view,
//     by xterm and by alacritty under one X display (see below);
// then the interrupt latency: while `yes` floods the 120x40 screen, the time from pressing
// Ctrl+C until the shell's output after the interrupt is shown, for our view, xterm and alacritty
// (see "interrupt" below); and then the CPU a connected screen-mode tab uses while it sits idle
// at the prompt.
// Each peer is one function returning its seconds for one run (or nothing when it cannot run);
// the runs are interleaved and the medians compared. Last line: our time divided by each
// peer's, "n/a" where a peer was not measured.
#include "own_xvfb.h"
#include "run_events.h"

#include "core/ssh/host_key_check.h"
#include "core/ssh/ssh_config.h"
#include "core/terminal/terminal_screen.h"
#include "ui/ssh/ssh_terminal.h"
#include "ui/ssh/terminal_mode.h"
#include "ui/ssh/terminal_screen_widget.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

using namespace corvane;

namespace {

constexpr int COLUMNS = 120;
constexpr int ROWS = 40;
constexpr qsizetype CHUNK = 64 * 1024;
constexpr int ROUNDS = 5;
constexpr int IDLE_SECONDS = 5;
const QString SOURCE_DIR = QStringLiteral(CORVANE_SOURCE_DIR);

using Peer
    = std::function<std::optional<double>(const QString &stream_path, const QByteArray &stream)>;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

QString stream_path()
{
    const QString from_env = qEnvironmentVariable("CORVANE_SCREEN_STREAM");
    if (!from_env.isEmpty())
        return from_env;
    return QDir::temp().filePath(QStringLiteral("corvane-terminal-screen-stream.bin"));
}

bool ensure_stream(const QString &path)
{
    if (QFileInfo(path).size() > 0)
        return true;
    std::printf("recording the stream (top and vim sessions in tmux) into %s ...\n",
                qPrintable(path));
    std::fflush(stdout);
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral("python3"),
            {SOURCE_DIR + "/scripts/terminal/make_screen_stream.py", path});
    return p.waitForFinished(-1) && p.exitCode() == 0;
}

// Ours: the screen model as the view uses it, damage taken after every piece.
std::optional<double> model_seconds(const QString &, const QByteArray &stream)
{
    TerminalScreen screen(COLUMNS, ROWS);
    screen.set_reply_handler([](const QByteArray &) {});
    QElapsedTimer timer;
    timer.start();
    for (qsizetype at = 0; at < stream.size(); at += CHUNK) {
        screen.feed(QByteArrayView(stream).sliced(at, std::min(CHUNK, stream.size() - at)));
        (void)screen.take_damage();
    }
    return double(timer.nsecsElapsed()) / 1e9;
}

std::optional<double> xterm_js_headless_seconds(const QString &path, const QByteArray &)
{
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    const QString modules = SOURCE_DIR + "/.deps/xterm-headless/node_modules";
    if (node.isEmpty() || !QDir(modules + "/@xterm/headless").exists())
        return std::nullopt;
    QProcess p;
    p.start(node, {SOURCE_DIR + "/scripts/terminal/xterm_bench.mjs", modules, path,
                   QString::number(COLUMNS), QString::number(ROWS)});
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
        std::fprintf(stderr, "xterm.js headless failed: %s\n",
                     p.readAllStandardError().constData());
        return std::nullopt;
    }
    bool ok = false;
    const double seconds = p.readAllStandardOutput().trimmed().toDouble(&ok);
    return ok ? std::optional<double>(seconds) : std::nullopt;
}

// ---------------------------------------------------------------- end to end
//
// `cat` of the stream over SSH to the harness's sshd, shown on one X display (the one given in
// DISPLAY, or an Xvfb this program starts) by our screen-mode SSH view, by xterm and by
// alacritty, each at 120x40 cells. The remote side is the same for all three: a pseudo-terminal
// on the server (ours: the shell's, requested as xterm-256color; the peers': `ssh -t`), so the
// server's output processing is the same. The peers' ssh uses a private copy of the test key
// and a known_hosts file of our own, never the account's.
//
// When the last byte is on screen:
//   - xterm and alacritty run `ssh ... cat FILE` as their command and exit when it ends; the
//     clock runs from starting the terminal until its process has exited, which it does only
//     after it has consumed all that ssh wrote (they draw what they have consumed; how much
//     of the last screen they flush before exiting is theirs to decide).
//   - ours: the view is connected and sits at the shell's prompt; `cat FILE; printf ...` is
//     typed and the clock runs until the view has painted a screen that shows the printf's
//     marker, which the shell prints only after cat has written the last byte, followed by a
//     round trip to the X server so that the painted image has reached it.
// Start-up: each figure is the run with the stream minus the same run with an empty file,
// measured right before it in the same way. That takes out, for every peer alike, what does
// not depend on the output: the terminals' process start and window, the SSH connection and
// login, and for ours the typed command's round trip.

constexpr auto WAIT_LIMIT = std::chrono::minutes(5); // a run that hangs is a failed run

struct SshTarget
{
    QString host;
    QString user;
    QString key;         // private copy, mode 600
    QString known_hosts; // trusts the harness's host key only
    QString stream;      // the stream, as a file the remote user can read
    QString empty;       // an empty file next to it
    QString flood;       // the interrupt runs' remote script (see "interrupt")
    QTemporaryDir dir;

    ~SshTarget()
    {
        if (!stream.isEmpty())
            QFile::remove(stream);
        if (!empty.isEmpty())
            QFile::remove(empty);
        if (!flood.isEmpty())
            QFile::remove(flood);
    }
};

// Set in main: the display and the sshd, or nothing when the end-to-end runs cannot be made.
std::unique_ptr<SshTarget> ssh_target;

std::unique_ptr<SshTarget> make_ssh_target(const QString &stream_path)
{
    const QString host = qEnvironmentVariable("CORVANE_TEST_SSH_HOST");
    const QString user = qEnvironmentVariable("CORVANE_TEST_SSH_USER");
    const QString key = qEnvironmentVariable("CORVANE_TEST_SSH_KEY");
    const QString host_key_pub = qEnvironmentVariable("CORVANE_TEST_SSH_HOST_KEY_PUB");
    const QString remote_home = qEnvironmentVariable("CORVANE_TEST_SSH_HOME");
    if (host.isEmpty() || user.isEmpty() || key.isEmpty() || host_key_pub.isEmpty()
        || remote_home.isEmpty()) {
        std::printf("end to end: no test sshd (run through scripts/with-test-services.sh)\n");
        return nullptr;
    }
    auto target = std::make_unique<SshTarget>();
    if (!target->dir.isValid())
        return nullptr;
    target->host = host;
    target->user = user;
    target->key = target->dir.filePath(QStringLiteral("key"));
    target->known_hosts = target->dir.filePath(QStringLiteral("known_hosts"));
    QFile pub(host_key_pub);
    QFile known(target->known_hosts);
    if (!QFile::copy(key, target->key) || !pub.open(QIODevice::ReadOnly)
        || !known.open(QIODevice::WriteOnly))
        return nullptr;
    QFile::setPermissions(target->key, QFile::ReadOwner | QFile::WriteOwner);
    const QList<QByteArray> fields = pub.readAll().trimmed().split(' ');
    known.write(host.toUtf8() + ' ' + fields.value(0) + ' ' + fields.value(1) + '\n');
    known.close();
    // In the remote user's home, whatever the permissions of the folder the stream was made in.
    target->stream = remote_home + QStringLiteral("/corvane-screen-stream.bin");
    target->empty = remote_home + QStringLiteral("/corvane-screen-empty.bin");
    target->flood = remote_home + QStringLiteral("/corvane-screen-flood.sh");
    for (const QString &file : {target->stream, target->empty, target->flood})
        QFile::remove(file);
    QFile empty(target->empty);
    QFile flood(target->flood);
    if (!QFile::copy(stream_path, target->stream) || !empty.open(QIODevice::WriteOnly)
        || !flood.open(QIODevice::WriteOnly))
        return nullptr;
    empty.close();
    // SIGINT reaches sh and yes alike (one process group on the pty); yes dies of it and sh's
    // trap then prints the marker, where an interactive shell would print its prompt.
    flood.write("trap 'printf \"\\030END%s\\n\" \"$1\"; exit 0' INT\nyes\n");
    flood.close();
    for (const QString &file : {target->stream, target->empty, target->flood})
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                        | QFile::ReadOther);
    KnownHostsStore::set_default_path(target->known_hosts);
    SshConfig::set_default_path(target->known_hosts + QStringLiteral(".config"));
    return target;
}

// ---- ours

QString screen_text(const TerminalScreen &screen)
{
    QString text;
    for (int row = 0; row < screen.rows(); ++row)
        text += screen.line(row).to_string() + u'\n';
    return text;
}

// Notes the first paint of the view's screen that shows `marker`.
class MarkerWatch : public QObject
{
public:
    MarkerWatch(TerminalScreenWidget *widget, QString marker)
        : widget_(widget)
        , marker_(std::move(marker))
    {
        widget_->viewport()->installEventFilter(this);
    }
    ~MarkerWatch() override { widget_->viewport()->removeEventFilter(this); }
    bool painted() const { return painted_; }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // The paint that follows this filter draws the screen as it is now.
        if (event->type() == QEvent::Paint && !painted_ && widget_->scrolled_back() == 0)
            painted_ = screen_text(widget_->screen()).contains(marker_);
        return false;
    }

private:
    TerminalScreenWidget *widget_;
    QString marker_;
    bool painted_ = false;
};

// Sizes the view so that its screen has exactly columns x rows cells.
bool fit_view(SSHTerminalWidget &view, int columns, int rows)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        QCoreApplication::processEvents();
        const QSize cells = view.screen->size_in_cells();
        if (cells == QSize(columns, rows))
            return true;
        const QSize cell = view.screen->cell_size();
        const QSize wanted(columns * cell.width(), rows * cell.height());
        const QSize area = view.screen->viewport()->size();
        view.resize(view.size() + (wanted - area));
    }
    return view.screen->size_in_cells() == QSize(columns, rows);
}

std::unique_ptr<SSHTerminalWidget> connected_view()
{
    TerminalMode::set_screen(true);
    auto view = std::make_unique<SSHTerminalWidget>();
    view->setWindowTitle(QStringLiteral("Corvane SSH view"));
    view->resize(1400, 800);
    view->show();
    if (!fit_view(*view, COLUMNS, ROWS)) {
        std::fprintf(stderr, "our view: cannot size the screen to %dx%d\n", COLUMNS, ROWS);
        return nullptr;
    }
    static bool size_told = false;
    if (!std::exchange(size_told, true)) {
        const QSize cell = view->screen->cell_size();
        std::printf("our view: %dx%d cells of %dx%d pixels\n", COLUMNS, ROWS, cell.width(),
                    cell.height());
    }
    Json params = Json::object();
    params["host"] = ssh_target->host.toStdString();
    params["user"] = ssh_target->user.toStdString();
    params["password"] = "";
    params["key_file"] = ssh_target->key.toStdString();
    view->connect_with_params(params);
    if (!bench::run_events_until([&] { return screen_text(view->screen->screen()).contains(u'$'); },
                                 WAIT_LIMIT)) {
        std::fprintf(stderr, "our view did not connect:\n%s\n",
                     qPrintable(screen_text(view->screen->screen())));
        return nullptr;
    }
    return view;
}

// Seconds from typing `command` until the screen showing what the shell prints after it was
// painted and has reached the X server.
std::optional<double> view_command_seconds(SSHTerminalWidget &view, const QString &command)
{
    static int serial = 0;
    const QString token
        = QStringLiteral("%1X%2").arg(QCoreApplication::applicationPid()).arg(++serial);
    // The echo of the typed line shows "END%s" and the token apart; only the output joins them.
    // CAN first: a stream cut inside an escape sequence must not swallow the marker.
    const QString marker = QStringLiteral("END") + token;
    MarkerWatch watch(view.screen, marker);
    QElapsedTimer timer;
    timer.start();
    view.send_data(command + QStringLiteral("; printf '\\030END%s\\n' ") + token + u'\r');
    if (!bench::run_events_until([&] { return watch.painted(); }, WAIT_LIMIT)) {
        std::fprintf(stderr, "our view: no marker after %s\n", qPrintable(command));
        return std::nullopt;
    }
    QGuiApplication::sync();
    return double(timer.nsecsElapsed()) / 1e9;
}

std::optional<double> view_end_to_end_seconds(const QString &, const QByteArray &)
{
    if (!ssh_target)
        return std::nullopt;
    const std::unique_ptr<SSHTerminalWidget> view = connected_view();
    if (!view)
        return std::nullopt;
    const auto empty = view_command_seconds(*view, QStringLiteral("cat ") + ssh_target->empty);
    const auto full = empty
                          ? view_command_seconds(*view, QStringLiteral("cat ") + ssh_target->stream)
                          : std::nullopt;
    if (!full)
        return std::nullopt;
    return *full - *empty;
}

// Percent of one core the process uses while a connected screen-mode tab sits at the prompt.
std::optional<double> idle_cpu_percent()
{
    if (!ssh_target)
        return std::nullopt;
    const std::unique_ptr<SSHTerminalWidget> view = connected_view();
    if (!view)
        return std::nullopt;
    view->screen->setFocus();
    // Let the prompt's output and the first paints settle.
    QEventLoop settle;
    QTimer::singleShot(1000, &settle, &QEventLoop::quit);
    settle.exec();
    const auto cpu_seconds = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
               + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    const double cpu_before = cpu_seconds();
    QElapsedTimer timer;
    timer.start();
    QEventLoop idle;
    QTimer::singleShot(IDLE_SECONDS * 1000, &idle, &QEventLoop::quit);
    idle.exec();
    const double used = cpu_seconds() - cpu_before;
    return 100.0 * used / (double(timer.nsecsElapsed()) / 1e9);
}

// ---- the terminals

// The process environment of a terminal: our display, a home and configuration of its own.
QProcessEnvironment terminal_environment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), ssh_target->dir.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"),
               ssh_target->dir.filePath(QStringLiteral("config")));
    // Mesa's software renderer: Xvfb has no GPU.
    env.insert(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1"));
    return env;
}

// Called once the terminal runs; may restart the clock. False fails the run.
using WhileRunning = std::function<bool(QProcess &terminal, QElapsedTimer &clock)>;

// Seconds from starting the terminal (or from when `while_running` restarted the clock) until
// it exited, with `ssh -t ... REMOTE` as its command; nothing if ssh did not succeed.
std::optional<double> terminal_run_seconds(const QString &program, const QStringList &options,
                                           const QStringList &remote,
                                           const WhileRunning &while_running = {})
{
    const QString status = ssh_target->dir.filePath(QStringLiteral("status"));
    QFile::remove(status);
    // sh records ssh's exit status, which the terminals do not pass on.
    const QStringList command{QStringLiteral("sh"),
                              QStringLiteral("-c"),
                              QStringLiteral("ssh \"$@\"; echo $? > ") + status,
                              QStringLiteral("sh"),
                              QStringLiteral("-F"),
                              QStringLiteral("/dev/null"),
                              QStringLiteral("-o"),
                              QStringLiteral("UserKnownHostsFile=") + ssh_target->known_hosts,
                              QStringLiteral("-o"),
                              QStringLiteral("GlobalKnownHostsFile=/dev/null"),
                              QStringLiteral("-o"),
                              QStringLiteral("StrictHostKeyChecking=yes"),
                              QStringLiteral("-o"),
                              QStringLiteral("BatchMode=yes"),
                              QStringLiteral("-o"),
                              QStringLiteral("IdentitiesOnly=yes"),
                              QStringLiteral("-o"),
                              QStringLiteral("LogLevel=ERROR"),
                              QStringLiteral("-i"),
                              ssh_target->key,
                              QStringLiteral("-t"),
                              ssh_target->user + u'@' + ssh_target->host};
    QProcess terminal;
    terminal.setProcessEnvironment(terminal_environment());
    terminal.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    terminal.start(program, options + QStringList{QStringLiteral("-e")} + command + remote);
    if (!terminal.waitForStarted(-1)) {
        std::fprintf(stderr, "%s did not start\n", qPrintable(program));
        return std::nullopt;
    }
    if (while_running && !while_running(terminal, timer)) {
        terminal.kill();
        terminal.waitForFinished(-1);
        return std::nullopt;
    }
    terminal.waitForFinished(int(std::chrono::milliseconds(WAIT_LIMIT).count()));
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (terminal.state() != QProcess::NotRunning) {
        terminal.kill();
        terminal.waitForFinished(-1);
        std::fprintf(stderr, "%s did not end\n", qPrintable(program));
        return std::nullopt;
    }
    QFile result(status);
    if (!result.open(QIODevice::ReadOnly) || result.readAll().trimmed() != "0") {
        std::fprintf(stderr, "%s: ssh did not succeed (exit status: %s)\n", qPrintable(program),
                     result.isOpen() ? "not 0" : "none");
        return std::nullopt;
    }
    return seconds;
}

std::optional<double> terminal_end_to_end_seconds(const char *program, const QStringList &options)
{
    if (!ssh_target || QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
        return std::nullopt;
    const QString cat = QStringLiteral("cat");
    const auto empty
        = terminal_run_seconds(QString::fromLatin1(program), options, {cat, ssh_target->empty});
    const auto full = empty ? terminal_run_seconds(QString::fromLatin1(program), options,
                                                   {cat, ssh_target->stream})
                            : std::nullopt;
    if (!full)
        return std::nullopt;
    return *full - *empty;
}

QStringList xterm_options()
{
    return {QStringLiteral("-geometry"), QStringLiteral("%1x%2").arg(COLUMNS).arg(ROWS)};
}

QStringList alacritty_options()
{
    return {QStringLiteral("-o"), QStringLiteral("window.dimensions.columns=%1").arg(COLUMNS),
            QStringLiteral("-o"), QStringLiteral("window.dimensions.lines=%1").arg(ROWS)};
}

std::optional<double> xterm_end_to_end_seconds(const QString &, const QByteArray &)
{
    return terminal_end_to_end_seconds("xterm", xterm_options());
}

std::optional<double> alacritty_end_to_end_seconds(const QString &, const QByteArray &)
{
    return terminal_end_to_end_seconds("alacritty", alacritty_options());
}

// ---------------------------------------------------------------- interrupt
//
// The remote side is the same for all three: `sh corvane-screen-flood.sh TOKEN` on a pty of the
// harness's sshd runs `yes` until SIGINT, then prints "END" TOKEN (after CAN, as above) and
// exits, where an interactive shell would print its prompt. After FLOOD_MS of flooding, Ctrl+C
// is pressed through the X server (xdotool, XTEST: the key reaches the focused window as a
// user's does; xterm ignores synthetic events) and the clock runs:
//   - ours: until a painted screen shows the marker and has reached the X server (as above);
//   - xterm and alacritty: until the terminal has exited, which it does once ssh has written
//     all the output that came before the marker and exited.
// A terminal that read far ahead of what it has drawn shows the interrupt late; one that reads
// only as fast as it draws lets the pty and the SSH window hold the server back.

constexpr int FLOOD_MS = 2000;

// Runs xdotool with `arguments`; its output, or nothing if it failed or hung.
std::optional<QByteArray> xdotool(const QStringList &arguments)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("xdotool"), arguments);
    if (!p.waitForFinished(30'000)) {
        p.kill();
        p.waitForFinished(-1);
        std::fprintf(stderr, "xdotool %s did not end\n", qPrintable(arguments.join(u' ')));
        return std::nullopt;
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    return p.readAllStandardOutput();
}

bool can_interrupt()
{
    return ssh_target && !QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty();
}

QString next_token()
{
    static int serial = 0;
    return QStringLiteral("%1X%2").arg(QCoreApplication::applicationPid()).arg(++serial);
}

void run_events_for(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

std::optional<double> view_interrupt_seconds()
{
    if (!can_interrupt())
        return std::nullopt;
    const std::unique_ptr<SSHTerminalWidget> view = connected_view();
    if (!view)
        return std::nullopt;
    const QString token = next_token();
    view->send_data(QStringLiteral("sh ") + ssh_target->flood + u' ' + token + u'\r');
    run_events_for(FLOOD_MS);
    view->screen->setFocus();
    if (!xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                  QString::number(view->winId())}))
        return std::nullopt;
    MarkerWatch watch(view->screen, QStringLiteral("END") + token);
    QElapsedTimer timer;
    timer.start();
    // Started, not waited for: the key must find this process's event loop running.
    QProcess key;
    key.start(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+c")});
    if (!bench::run_events_until([&] { return watch.painted(); }, WAIT_LIMIT)) {
        std::fprintf(stderr, "our view: no marker after Ctrl+C\n");
        return std::nullopt;
    }
    QGuiApplication::sync();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    key.waitForFinished(-1);
    return seconds;
}

std::optional<double> terminal_interrupt_seconds(const char *program, const QStringList &options)
{
    if (!can_interrupt() || QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
        return std::nullopt;
    const auto press = [](QProcess &terminal, QElapsedTimer &clock) {
        const auto window = xdotool({QStringLiteral("search"), QStringLiteral("--sync"),
                                     QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                     QString::number(terminal.processId())});
        const QByteArray first = window ? window->split('\n').value(0).trimmed() : QByteArray();
        if (first.isEmpty()) {
            std::fprintf(stderr, "no window of the terminal found\n");
            return false;
        }
        if (!xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                      QString::fromLatin1(first)}))
            return false;
        QThread::msleep(FLOOD_MS);
        clock.restart();
        return bool(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+c")}));
    };
    return terminal_run_seconds(QString::fromLatin1(program), options,
                                {QStringLiteral("sh"), ssh_target->flood, next_token()}, press);
}

std::optional<double> xterm_interrupt_seconds()
{
    return terminal_interrupt_seconds("xterm", xterm_options());
}

std::optional<double> alacritty_interrupt_seconds()
{
    return terminal_interrupt_seconds("alacritty", alacritty_options());
}

struct Measured
{
    const char *name;
    Peer run;
    std::vector<double> times;
};

QString median_ms_text(const std::vector<double> &seconds)
{
    return seconds.empty()
               ? QStringLiteral("n/a")
               : QString::number(median(seconds) * 1000.0, 'f', 0) + QStringLiteral(" ms");
}

QString ratio_text(const std::vector<double> &ours, const std::vector<double> &peer)
{
    if (ours.empty() || peer.empty())
        return QStringLiteral("n/a");
    return QString::number(median(ours) / median(peer), 'f', 2);
}

} // namespace

int main(int argc, char *argv[])
{
    // One display for every end-to-end peer: the one given, or an Xvfb of our own.
    OwnXvfb xvfb;
    bool display = !qEnvironmentVariableIsEmpty("DISPLAY");
    if (!display) {
        display = xvfb.start();
        if (!display)
            std::printf("end to end: no DISPLAY and Xvfb did not start\n");
    }
    qputenv("QT_QPA_PLATFORM", display ? "xcb" : "offscreen");
    QApplication app(argc, argv);
    const QString path = stream_path();
    if (!ensure_stream(path)) {
        std::fprintf(stderr, "could not make the stream\n");
        return 1;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray stream = file.readAll();
    std::printf("stream: %s, %.1f MB, %dx%d\n", qPrintable(path), double(stream.size()) / 1e6,
                COLUMNS, ROWS);
    if (display) {
        ssh_target = make_ssh_target(path);
        std::printf("display %s\n", qgetenv("DISPLAY").constData());
    }
    std::fflush(stdout);

    Measured model{"screen model", model_seconds, {}};
    Measured view{"screen view (end to end)", view_end_to_end_seconds, {}};
    std::vector<Measured> peers{{"xterm.js headless", xterm_js_headless_seconds, {}},
                                {"xterm (end to end)", xterm_end_to_end_seconds, {}},
                                {"alacritty (end to end)", alacritty_end_to_end_seconds, {}}};
    for (int round = 0; round < ROUNDS; ++round) {
        for (Measured *ours : {&model, &view}) {
            if (auto t = ours->run(path, stream))
                ours->times.push_back(*t);
        }
        for (Measured &peer : peers) {
            if (auto t = peer.run(path, stream))
                peer.times.push_back(*t);
        }
        std::printf("round %d:", round + 1);
        for (const Measured *m : {&model, &peers[0], &view, &peers[1], &peers[2]}) {
            if (int(m->times.size()) == round + 1)
                std::printf(" %s %.3f s;", m->name, m->times.back());
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    struct Interrupt
    {
        const char *name;
        std::optional<double> (*run)();
        std::vector<double> times;
    };
    std::vector<Interrupt> interrupts{{"ours", view_interrupt_seconds, {}},
                                      {"xterm", xterm_interrupt_seconds, {}},
                                      {"alacritty", alacritty_interrupt_seconds, {}}};
    if (!can_interrupt())
        std::printf("interrupt: needs the test sshd, a display and xdotool\n");
    for (int round = 0; round < ROUNDS && can_interrupt(); ++round) {
        std::printf("interrupt round %d:", round + 1);
        for (Interrupt &i : interrupts) {
            if (auto t = i.run()) {
                i.times.push_back(*t);
                std::printf(" %s %.0f ms;", i.name, *t * 1000.0);
            }
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    const std::optional<double> idle = idle_cpu_percent();
    ssh_target.reset();
    const double mb = double(stream.size()) / 1e6;
    for (const Measured *m : {&model, &peers[0], &view, &peers[1], &peers[2]}) {
        if (m->times.empty())
            std::printf("%-24s not measured\n", m->name);
        else
            std::printf("%-24s median %.3f s (%.1f MB/s)\n", m->name, median(m->times),
                        mb / median(m->times));
    }
    if (idle)
        std::printf("idle CPU of a connected screen-mode tab: %.2f%% of a core (over %d s)\n",
                    *idle, IDLE_SECONDS);
    else
        std::printf("idle CPU of a connected screen-mode tab: not measured\n");
    std::printf("interrupt: ours %s, xterm %s, alacritty %s\n",
                qPrintable(median_ms_text(interrupts[0].times)),
                qPrintable(median_ms_text(interrupts[1].times)),
                qPrintable(median_ms_text(interrupts[2].times)));
    std::printf("ratio vs xterm.js headless: %s, vs xterm: %s, vs alacritty: %s\n",
                qPrintable(ratio_text(model.times, peers[0].times)),
                qPrintable(ratio_text(view.times, peers[1].times)),
                qPrintable(ratio_text(view.times, peers[2].times)));
    return 0;
}
