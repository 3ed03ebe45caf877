// TerminalScreen against vttest and a reference emulator: recorded vttest sessions
// (tests/data/terminal/vttest, made by scripts/terminal/record_vttest.py) and short sessions of
// vim, less and top (tests/data/terminal/programs, scripts/terminal/record_programs.py) go to
// the screen model
// and, in the same run, to @xterm/headless; at every pause (vttest waiting for Return, a
// program waiting for the next key) the two screens must agree
// cell by cell (text, width, colours, renditions) and in the cursor position. Where they may
// not, KNOWN_DIFFERENCES names the screen, the cells, what our screen must show there, and why
// the reference is wrong. The report tests run live: vttest on a pseudo-terminal asks our
// screen for its reports, and the screen shows vttest's verdict on the answers.
#include "core/terminal/terminal_screen.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace corvane;

namespace {

const QString DATA_DIR = QStringLiteral(CORVANE_SOURCE_DIR "/tests/data/terminal");
const QString XTERM_MODULES
    = QStringLiteral(CORVANE_SOURCE_DIR "/.deps/xterm-headless/node_modules");
const QString XTERM_SCRIPT
    = QStringLiteral(CORVANE_SOURCE_DIR "/scripts/terminal/xterm_screens.mjs");
constexpr int COLUMNS = 80;
constexpr int ROWS = 24;

const QStringList RECORDINGS = {"vttest/menu1", "vttest/menu2", "vttest/menu3",  "vttest/menu6",
                                "vttest/menu8", "programs/vim", "programs/less", "programs/top"};

// A screen on which the reference emulator is known to be wrong. The listed cells are not
// compared with it; our screen must show `ours` there instead (cell texts joined). A pause or
// row of -1 stands for all of them.
struct KnownDifference
{
    const char *recording;
    int pause;
    int row;
    int first_column;
    int last_column;
    const char *ours;
    const char *reason;
};

// DEC Special Graphics maps 0x5f to a blank on the VT100 (its user guide, table 3-9) and in
// xterm (seen in xterm 379); xterm.js has no entry for it and shows '_'.
const char *const GRAPHICS_BLANK = "0x5f in DEC Special Graphics is a blank; xterm.js keeps '_'";

// Erase in line with the wrap pending: on the VT100 and in xterm the cursor is on the last
// column and the erase starts there (seen in xterm 379); xterm.js keeps its cursor past the
// edge and erases nothing. top ends every full-width line of its table so.
const char *const ERASE_AT_EDGE = "EL with the wrap pending erases the last column (VT100, "
                                  "xterm); xterm.js erases nothing";

const KnownDifference KNOWN_DIFFERENCES[] = {
    {"programs/top", -1, -1, 79, 79, " ", ERASE_AT_EDGE},
    // vttest's character-set table, the '_' of the G0 and of the G1 column
    {"vttest/menu3", 1, 12, 40, 40, " ", GRAPHICS_BLANK},
    {"vttest/menu3", 1, 12, 78, 78, " ", GRAPHICS_BLANK},
};

struct Recording
{
    QByteArray bytes;
    QList<qsizetype> pauses;
    QJsonArray reference; // one screen per pause
};

QString describe_cell(const QJsonArray &c)
{
    return QStringLiteral("'%1' w%2 fg%3 bg%4 a%5")
        .arg(c[0].toString())
        .arg(c[1].toInt())
        .arg(QString::number(qint64(c[2].toDouble()), 16))
        .arg(QString::number(qint64(c[3].toDouble()), 16))
        .arg(c[4].toInt());
}

QJsonArray model_cell(const TerminalLine &line, int column)
{
    const TerminalCell &cell = line.cells[std::size_t(column)];
    const std::uint16_t renditions = cell.attrs & 0xff;
    QString text = line.text(column);
    return QJsonArray{text, int(cell.width), double(cell.fg), double(cell.bg), int(renditions)};
}

const KnownDifference *known_difference(const QString &recording, int pause, int row, int column)
{
    for (const KnownDifference &k : KNOWN_DIFFERENCES) {
        if (recording == QLatin1String(k.recording) && (k.pause == -1 || pause == k.pause)
            && (k.row == -1 || row == k.row) && column >= k.first_column && column <= k.last_column)
            return &k;
    }
    return nullptr;
}

QString screen_text(const TerminalScreen &screen)
{
    QString out;
    for (int row = 0; row < screen.rows(); ++row)
        out += screen.line(row).to_string() + u'\n';
    return out;
}

// vttest on a pseudo-terminal whose terminal is a TerminalScreen: output goes to the screen,
// the screen's answers and our key presses go back to vttest.
class LiveVttest
{
public:
    LiveVttest()
        : screen_(COLUMNS, ROWS)
    {
        screen_.set_reply_handler([this](const QByteArray &b) { process_.write(b); });
        process_.start(QStringLiteral("python3"),
                       {QStringLiteral(CORVANE_SOURCE_DIR "/scripts/terminal/pty_run.py"),
                        QString::number(COLUMNS), QString::number(ROWS), QStringLiteral("vttest"),
                        QStringLiteral("24x80.80")});
    }
    ~LiveVttest()
    {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000))
            process_.kill();
        process_.waitForFinished(5000);
    }

    // Feeds output until the screen shows `text`; false if it never does.
    bool wait_for(const QString &text)
    {
        QElapsedTimer timer;
        timer.start();
        while (!screen_text(screen_).contains(text)) {
            if (timer.elapsed() > 20000 || process_.state() == QProcess::NotRunning)
                return false;
            process_.waitForReadyRead(100);
            screen_.feed(process_.readAllStandardOutput());
        }
        return true;
    }
    void type(const QByteArray &keys) { process_.write(keys); }
    QString text() const { return screen_text(screen_); }

private:
    QProcess process_;
    TerminalScreen screen_;
};

} // namespace

class TestTerminalVttest : public QObject
{
    Q_OBJECT

private:
    QMap<QString, Recording> recordings_;

private slots:
    void initTestCase()
    {
        const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
        QVERIFY2(!node.isEmpty(), "node is needed for the reference emulator");
        QVERIFY2(QDir(XTERM_MODULES + "/@xterm/headless").exists(),
                 "@xterm/headless is missing: run scripts/install-deps.sh");
        for (const QString &name : RECORDINGS) {
            Recording r;
            QFile bin(DATA_DIR + '/' + name + ".bin");
            QFile pauses(DATA_DIR + '/' + name + ".pauses");
            QVERIFY2(bin.open(QIODevice::ReadOnly) && pauses.open(QIODevice::ReadOnly),
                     qPrintable(name));
            r.bytes = bin.readAll();
            QStringList args{XTERM_SCRIPT, XTERM_MODULES, bin.fileName(), QString::number(COLUMNS),
                             QString::number(ROWS)};
            for (const QByteArray &l : pauses.readAll().split('\n')) {
                if (!l.isEmpty()) {
                    r.pauses << l.toLongLong();
                    args << QString::fromLatin1(l);
                }
            }
            QVERIFY(r.pauses.size() >= 2);
            QProcess p;
            p.start(node, args);
            QVERIFY(p.waitForFinished(120000));
            QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
            r.reference = QJsonDocument::fromJson(p.readAllStandardOutput()).array();
            QCOMPARE(r.reference.size(), r.pauses.size());
            recordings_.insert(name, r);
        }
    }

    void reports_pass_vttest_live_data()
    {
        QTest::addColumn<QByteArray>("choice"); // in vttest's menu 6
        QTest::addColumn<QStringList>("verdicts");

        QTest::newRow("device status")
            << QByteArray("3") << QStringList{"TERMINAL OK", "<27> [ 0 n", "R  -- OK"};
        QTest::newRow("primary attributes")
            << QByteArray("4") << QStringList{"<27> [ ? 1 ; 2 c", "VT100 with AVO"};
        QTest::newRow("secondary attributes")
            << QByteArray("5") << QStringList{"<27> [ > 0 ; 2 7 6 ; 0 c"};
        QTest::newRow("terminal parameters")
            << QByteArray("7")
            << QStringList{"<27> [ 2 ; 1 ; 1 ; 1 2 8 ; 1 2 8 ; 1 ; 0 x",
                           "<27> [ 3 ; 1 ; 1 ; 1 2 8 ; 1 2 8 ; 1 ; 0 x"};
    }

    void reports_pass_vttest_live()
    {
        QFETCH(QByteArray, choice);
        QFETCH(QStringList, verdicts);
        LiveVttest vttest;
        QVERIFY2(vttest.wait_for(QStringLiteral("Enter choice number (0 - 12)")),
                 qPrintable(vttest.text()));
        vttest.type("6\r");
        QVERIFY2(vttest.wait_for(QStringLiteral("Enter choice number (0 - 7)")),
                 qPrintable(vttest.text()));
        vttest.type(choice + "\r");
        QVERIFY2(vttest.wait_for(QStringLiteral("Push <RETURN>")), qPrintable(vttest.text()));
        for (const QString &verdict : verdicts)
            QVERIFY2(vttest.text().contains(verdict), qPrintable(vttest.text()));
        QVERIFY2(!vttest.text().contains(QStringLiteral("not ok"), Qt::CaseInsensitive),
                 qPrintable(vttest.text()));
    }

    void screen_matches_reference_data()
    {
        QTest::addColumn<QString>("recording");
        QTest::addColumn<int>("pause");
        // Every pause of every recording; the count is fixed by the committed recordings.
        for (const QString &name : RECORDINGS) {
            QFile pauses(DATA_DIR + '/' + name + ".pauses");
            if (!pauses.open(QIODevice::ReadOnly))
                continue;
            const int n = int(pauses.readAll().count('\n'));
            for (int i = 0; i < n; ++i)
                QTest::addRow("%s/%d", qPrintable(name), i) << name << i;
        }
    }

    void screen_matches_reference()
    {
        QFETCH(QString, recording);
        QFETCH(int, pause);
        const Recording &r = recordings_[recording];
        TerminalScreen screen(COLUMNS, ROWS);
        // Fed in uneven pieces: the result must not depend on where the stream is cut.
        const QByteArray bytes = r.bytes.left(r.pauses[pause]);
        for (qsizetype at = 0, step = 1; at < bytes.size(); at += step, step = step % 7 + 1)
            screen.feed(QByteArrayView(bytes).sliced(at, std::min(step, bytes.size() - at)));

        const QJsonObject reference = r.reference[pause].toObject();
        const QJsonArray lines = reference["lines"].toArray();
        QStringList mismatches;
        for (int row = 0; row < ROWS; ++row) {
            const QJsonArray ref_line = lines[row].toArray();
            for (int col = 0; col < COLUMNS; ++col) {
                const QJsonArray ours = model_cell(screen.line(row), col);
                const QJsonArray theirs = ref_line[col].toArray();
                if (const KnownDifference *k = known_difference(recording, pause, row, col)) {
                    const QString expected
                        = QString::fromUtf8(k->ours).mid(col - k->first_column, 1);
                    if (ours[0].toString() != expected)
                        mismatches
                            << QStringLiteral("row %1 col %2: ours %3, expected '%4' (%5)")
                                   .arg(row)
                                   .arg(col)
                                   .arg(describe_cell(ours), expected, QLatin1String(k->reason));
                    continue;
                }
                if (ours != theirs)
                    mismatches << QStringLiteral("row %1 col %2: ours %3, reference %4")
                                      .arg(row)
                                      .arg(col)
                                      .arg(describe_cell(ours), describe_cell(theirs));
            }
        }
        const QJsonArray ref_cursor = reference["cursor"].toArray();
        const TerminalCursor cursor = screen.cursor();
        if (cursor.row != ref_cursor[0].toInt() || cursor.column != ref_cursor[1].toInt())
            mismatches << QStringLiteral("cursor: ours %1,%2, reference %3,%4")
                              .arg(cursor.row)
                              .arg(cursor.column)
                              .arg(ref_cursor[0].toInt())
                              .arg(ref_cursor[1].toInt());
        if (!mismatches.isEmpty()) {
            QString shown;
            for (int row = 0; row < ROWS; ++row)
                shown += screen.line(row).to_string() + u'\n';
            QFAIL(qPrintable(QStringLiteral("%1 differences, first: %2\nour screen:\n%3")
                                 .arg(mismatches.size())
                                 .arg(mismatches.mid(0, 8).join(QStringLiteral("\n  ")), shown)));
        }
    }
};

QTEST_GUILESS_MAIN(TestTerminalVttest)
#include "tst_terminal_vttest.moc"
