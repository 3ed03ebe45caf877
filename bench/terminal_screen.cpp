// Full-screen terminal throughput. One recorded stream of about 32 MB (plain lines,
// colour-heavy lines and full-screen redraws recorded from real top and vim sessions, made by
// scripts/terminal/make_screen_stream.py and kept in the temp folder between runs) goes, in
// 64 KiB pieces as a connection delivers it, to:
//   - our screen model (TerminalScreen), in this process;
//   - @xterm/headless, the terminal core of xterm.js, in node (its own clock, start-up excluded);
//   - end to end, shown on screen in our view, in xterm and in alacritty: not measured here yet.
// Each peer is one function returning its seconds for one run (or nothing when it cannot run);
// the runs are interleaved and the medians compared. Last line: our time divided by each
// peer's, "n/a" where a peer was not measured.
#include "core/terminal/terminal_screen.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

using namespace corvane;

namespace {

constexpr int COLUMNS = 120;
constexpr int ROWS = 40;
constexpr qsizetype CHUNK = 64 * 1024;
constexpr int ROUNDS = 5;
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

// End to end under Xvfb: `cat` of the stream over SSH, shown by our screen-mode view and by the
// terminals, until the last byte is on screen. Not part of this program yet.
std::optional<double> view_end_to_end_seconds(const QString &, const QByteArray &)
{
    return std::nullopt;
}

std::optional<double> xterm_end_to_end_seconds(const QString &, const QByteArray &)
{
    return std::nullopt;
}

std::optional<double> alacritty_end_to_end_seconds(const QString &, const QByteArray &)
{
    return std::nullopt;
}

struct Measured
{
    const char *name;
    Peer run;
    std::vector<double> times;
};

QString ratio_text(const std::vector<double> &ours, const std::vector<double> &peer)
{
    if (ours.empty() || peer.empty())
        return QStringLiteral("n/a");
    return QString::number(median(ours) / median(peer), 'f', 2);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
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
    }
    const double mb = double(stream.size()) / 1e6;
    for (const Measured *m : {&model, &peers[0], &view, &peers[1], &peers[2]}) {
        if (m->times.empty())
            std::printf("%-24s not measured\n", m->name);
        else
            std::printf("%-24s median %.3f s (%.1f MB/s)\n", m->name, median(m->times),
                        mb / median(m->times));
    }
    std::printf("ratio vs xterm.js headless: %s, vs xterm: %s, vs alacritty: %s\n",
                qPrintable(ratio_text(model.times, peers[0].times)),
                qPrintable(ratio_text(view.times, peers[1].times)),
                qPrintable(ratio_text(view.times, peers[2].times)));
    return 0;
}
