// TerminalEmulator::append_text against a bare QPlainTextEdit fed the same 4096-byte chunks:
// 32 MB of plain text, 8 MB of colour-heavy output and 200,000 distinct 24-bit colours (an
// image or a gradient drawn in the terminal); then, when the test sshd is there, the
// CPU use of a connected idle session over 30 s. Prints medians and, last, the ratios.
#include "core/ssh/host_key_check.h"
#include "core/ssh/ssh_config.h"
#include "core/ssh/ssh_worker.h"
#include "core/terminal/utf8_stream_decoder.h"
#include "ui/ssh/terminal_emulator.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

using namespace corvane;

namespace {

constexpr int CHUNK = 4096;
// With an odd count the median is a time that was really measured, not a value between two runs.
constexpr int ROUNDS = 3;

// One decoder runs through all the chunks, because a cut after 4096 bytes can fall inside a
// multi-byte character such as the three-byte blocks of true_colour_text. The last chunk may be
// short: 32,000,000 bytes give 7812 full chunks and one of 2048 bytes.
std::vector<QString> chunks_of(const QByteArray &bytes)
{
    std::vector<QString> chunks;
    Utf8StreamDecoder decoder;
    for (qsizetype at = 0; at < bytes.size(); at += CHUNK)
        chunks.push_back(decoder.decode(bytes.mid(at, CHUNK)));
    return chunks;
}

QByteArray plain_text(qsizetype size)
{
    QByteArray out;
    // The loop stops only after passing size, so the spare 200 bytes hold the overshoot of the
    // last line and spare a reallocation before truncate.
    out.reserve(size + 200);
    for (int line = 0; out.size() < size; ++line)
        out += "line " + QByteArray::number(line)
               + ": the quick brown fox jumps over the lazy dog, 0123456789 ABCDEF\r\n";
    out.truncate(size);
    return out;
}

QByteArray colour_text(qsizetype size)
{
    // Like ls --color and git diff: a style change every few words.
    static const char *const pieces[] = {
        "\x1b[01;34mdirectory\x1b[0m  ",      "\x1b[01;32mprogram\x1b[0m  ",
        "\x1b[01;36mlink\x1b[0m  ",           "plain.txt  ",
        "\x1b[31m-removed line\x1b[m ",       "\x1b[32m+added line\x1b[m ",
        "\x1b[38;5;208mpalette\x1b[39m ",     "\x1b[1mbold\x1b[22m ",
        "\x1b[38;2;10;200;30mrgb\x1b[0m\r\n",
    };
    QByteArray out;
    out.reserve(size + 200);
    // The ninth piece ends in a line break, so one pass through the table makes one terminal line.
    for (int i = 0; out.size() < size; ++i)
        out += pieces[i % 9];
    // The cut is made by byte count and may land inside an escape sequence, so the stream can end
    // with an unfinished one.
    out.truncate(size);
    return out;
}

// Two cells per colour, each of the 200,000 colours different, 40 colours to a line.
QByteArray true_colour_text()
{
    constexpr int COLOURS = 200000;
    QByteArray out;
    // An estimate: one colour takes at most 25 bytes (7 of prefix, 9 digits, 2 semicolons, the m
    // and 6 of blocks), and shorter numbers bring the average down.
    out.reserve(COLOURS * 24);
    for (int i = 0; i < COLOURS; ++i) {
        // A stride coprime to 2^24 visits distinct colours spread over the whole cube.
        const quint32 rgb = quint32(i) * 2654435761u % 0x1000000u;
        out += "\x1b[38;2;" + QByteArray::number(rgb >> 16) + ';'
               + QByteArray::number((rgb >> 8) & 0xff) + ';' + QByteArray::number(rgb & 0xff)
               + "m\xe2\x96\x88\xe2\x96\x88";
        // Forty colours of two cells fill 80 columns. 200,000 is a multiple of 40, so the text
        // ends with a reset and a line break.
        if (i % 40 == 39)
            out += "\x1b[0m\r\n";
    }
    return out;
}

double seconds_ours(const std::vector<QString> &chunks)
{
    TerminalEmulator terminal;
    terminal.resize(900, 600);
    terminal.show();
    // Events from showing the widget are handled before the clock starts. The same call after the
    // loop is inside the measurement, so work the widget put off while appending is counted too.
    QCoreApplication::processEvents();
    QElapsedTimer timer;
    timer.start();
    for (const QString &chunk : chunks)
        terminal.append_text(chunk);
    QCoreApplication::processEvents();
    return double(timer.nsecsElapsed()) / 1e9;
}

double seconds_bare(const std::vector<QString> &chunks)
{
    QPlainTextEdit edit;
    edit.resize(900, 600);
    edit.show();
    QCoreApplication::processEvents();
    QElapsedTimer timer;
    timer.start();
    for (const QString &chunk : chunks) {
        // The insertion happens at the cursor, so it is moved to the end for each chunk. Escape
        // sequences go in as ordinary characters, which makes this the cost of the text widget
        // without any parsing.
        edit.moveCursor(QTextCursor::End);
        edit.insertPlainText(chunk);
    }
    QCoreApplication::processEvents();
    return double(timer.nsecsElapsed()) / 1e9;
}

// Takes a copy, so sorting leaves the caller's order of rounds alone. The list must not be empty;
// {2.0, 1.5, 3.0} gives index 1 of the sorted values, 2.0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// This clock adds up the CPU time of all threads in the process, so the session thread is
// included.
double process_cpu_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Percent of one core used by a connected session left idle for 30 s; negative if no sshd.
double idle_session_cpu_percent()
{
    const QString host = qEnvironmentVariable("CORVANE_TEST_SSH_HOST");
    const QString key = qEnvironmentVariable("CORVANE_TEST_SSH_KEY");
    const QString pub = qEnvironmentVariable("CORVANE_TEST_SSH_HOST_KEY_PUB");
    if (host.isEmpty() || key.isEmpty() || pub.isEmpty())
        return -1;
    QTemporaryDir home;
    QDir().mkpath(home.path() + "/.ssh");
    // Both paths are redirected before the worker is made, so the run uses the temporary folder
    // and not the user's own SSH files.
    KnownHostsStore::set_default_path(home.path() + "/.ssh/known_hosts");
    SshConfig::set_default_path(home.path() + "/.ssh/config");
    {
        // The inner scope closes both files, which puts the known_hosts line on disk before the
        // session starts.
        QFile file(pub);
        file.open(QIODevice::ReadOnly);
        // A public key file reads "type key comment"; the first two fields behind the host name
        // form a known_hosts line.
        const QList<QByteArray> fields = file.readAll().trimmed().split(' ');
        QFile known(home.path() + "/.ssh/known_hosts");
        known.open(QIODevice::WriteOnly);
        known.write(host.toUtf8() + ' ' + fields[0] + ' ' + fields[1] + '\n');
    }
    SSHWorker worker(host, qEnvironmentVariable("CORVANE_TEST_SSH_USER"), QString(), key);
    TerminalEmulator terminal;
    // The terminal lives in the main thread, so a signal emitted from the session thread is queued
    // and its text arrives only while this thread processes events.
    QObject::connect(&worker, &SSHWorker::data_received, &terminal, &TerminalEmulator::append_text);
    std::thread session([&] { worker.connect_and_listen(); });
    QElapsedTimer wait;
    wait.start();
    // A dollar sign in the terminal is taken as the shell prompt, the sign that login is over; the
    // wait ends after 20 s.
    while (!terminal.toPlainText().contains(u'$') && wait.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
    if (!terminal.toPlainText().contains(u'$')) {
        worker.stop();
        // The thread must be joined on this path too, since destroying a joinable std::thread
        // terminates the program.
        session.join();
        return -1;
    }
    // Read after the prompt has appeared, so the cost of connecting stays out of the result.
    const double start = process_cpu_seconds();
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    const double used = process_cpu_seconds() - start;
    // Divides by the time that really passed, not by a fixed 30 s. For example, 0.15 s of CPU time
    // over 30 s is 0.5 percent.
    const double percent = 100.0 * used / (double(timer.nsecsElapsed()) / 1e9);
    worker.stop();
    session.join();
    return percent;
}

} // namespace

int main(int argc, char *argv[])
{
    // Qt reads this variable when the application object is constructed, so it has to be set
    // first. A platform chosen by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    // The inputs are built and decoded once, outside the timed code, so both widgets get the same
    // strings in each round.
    const std::vector<QString> plain = chunks_of(plain_text(32 * 1000 * 1000));
    const std::vector<QString> colour = chunks_of(colour_text(8 * 1000 * 1000));
    const std::vector<QString> true_colour = chunks_of(true_colour_text());
    std::vector<double> ours_plain, bare_plain, ours_colour, bare_colour, ours_true, bare_true;
    // The two widgets take turns within a round, so a slow change in machine load touches both
    // sides of a ratio.
    for (int round = 0; round < ROUNDS; ++round) {
        ours_plain.push_back(seconds_ours(plain));
        bare_plain.push_back(seconds_bare(plain));
        ours_colour.push_back(seconds_ours(colour));
        bare_colour.push_back(seconds_bare(colour));
        ours_true.push_back(seconds_ours(true_colour));
        bare_true.push_back(seconds_bare(true_colour));
        std::printf("round %d: plain ours %.2f s, bare %.2f s; colour ours %.2f s, bare %.2f s; "
                    "200,000 true colours ours %.2f s, bare %.2f s\n",
                    round + 1, ours_plain.back(), bare_plain.back(), ours_colour.back(),
                    bare_colour.back(), ours_true.back(), bare_true.back());
        std::fflush(stdout);
    }

    const double idle = idle_session_cpu_percent();
    if (idle < 0)
        std::printf("idle session CPU: not measured (no test sshd; run through "
                    "scripts/with-test-services.sh)\n");
    else
        std::printf("idle session CPU over 30 s: %.2f%% of one core (goal < 1%%)\n", idle);

    // Medians of 3.0 s and 2.0 s give 1.50; below 1 the terminal was faster than the bare widget.
    // A missed goal does not change the exit code.
    const double plain_ratio = median(ours_plain) / median(bare_plain);
    const double colour_ratio = median(ours_colour) / median(bare_colour);
    const double true_ratio = median(ours_true) / median(bare_true);
    std::printf("ratio vs bare QPlainTextEdit (time, lower is better): plain %.2f (goal <= 1.5), "
                "colour-heavy %.2f (goal <= 3), 200,000 true colours %.2f (goal <= 3)\n",
                plain_ratio, colour_ratio, true_ratio);
    return 0;
}
