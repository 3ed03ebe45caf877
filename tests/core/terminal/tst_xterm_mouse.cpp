// xterm_mouse_report: the bytes of mouse reports under each tracking mode and encoding, as
// xterm sends them (its ctlseqs: X10, normal, button-event and any-event tracking; SGR).
#include "core/terminal/xterm_mouse.h"

#include <QTest>

using namespace corvane;
using Kind = MouseReport::Kind;

// Checks which mouse events produce a report and with what bytes. The table test sets the tracking
// mode and the encoding by hand in a TerminalModes, while the last test lets a TerminalScreen
// derive them from escape sequences fed to it. Tracking decides whether an event is reported at
// all; the SGR flag only chooses how it is written. The result is optional, and no value means
// nothing is sent.
Q_DECLARE_METATYPE(MouseReport)

class TstXtermMouse : public QObject
{
    Q_OBJECT

private slots:
    void reports_data()
    {
        QTest::addColumn<int>("tracking");
        QTest::addColumn<bool>("sgr");
        QTest::addColumn<MouseReport>("event");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QByteArray>("bytes");
        // Columns and rows count from 0 here but from 1 in the reports: cell 4, 2 is sent as 5;3.
        const auto ev
            = [](Kind kind, int button, int column, int row, Qt::KeyboardModifiers mods = {}) {
                  return MouseReport{kind, button, column, row, mods};
              };
        QTest::newRow("off") << 0 << true << ev(Kind::Press, 0, 1, 1) << false << QByteArray();
        QTest::newRow("SGR left press")
            << 1000 << true << ev(Kind::Press, 0, 4, 2) << true << QByteArray("\x1b[<0;5;3M");
        // A release ends in a small m instead of M, which lets SGR keep the button number.
        QTest::newRow("SGR right release")
            << 1000 << true << ev(Kind::Release, 2, 0, 0) << true << QByteArray("\x1b[<2;1;1m");
        // Ctrl adds 16 to the button: 1 + 16 = 17. In the same way alt adds 8 and shift 4.
        QTest::newRow("SGR middle with ctrl")
            << 1000 << true << ev(Kind::Press, 1, 9, 9, Qt::ControlModifier) << true
            << QByteArray("\x1b[<17;10;10M");
        QTest::newRow("SGR alt") << 1000 << true << ev(Kind::Press, 0, 0, 0, Qt::AltModifier)
                                 << true << QByteArray("\x1b[<8;1;1M");
        // The wheel has no button, hence -1; the code 64 or 65 comes from the kind of event.
        QTest::newRow("SGR wheel up")
            << 1000 << true << ev(Kind::WheelUp, -1, 2, 3) << true << QByteArray("\x1b[<64;3;4M");
        QTest::newRow("SGR wheel down")
            << 1000 << true << ev(Kind::WheelDown, -1, 2, 3) << true << QByteArray("\x1b[<65;3;4M");
        QTest::newRow("SGR far cell") << 1000 << true << ev(Kind::Press, 0, 299, 99) << true
                                      << QByteArray("\x1b[<0;300;100M");
        QTest::newRow("1000 reports no motion")
            << 1000 << true << ev(Kind::Motion, 0, 1, 1) << false << QByteArray();
        QTest::newRow("1002 drag")
            << 1002 << true << ev(Kind::Motion, 0, 6, 1) << true << QByteArray("\x1b[<32;7;2M");
        QTest::newRow("1002 no motion without a button")
            << 1002 << true << ev(Kind::Motion, -1, 6, 1) << false << QByteArray();
        // Motion adds 32 and "no button" is 3, so 35; a drag with button 0 is 32.
        QTest::newRow("1003 motion without a button")
            << 1003 << true << ev(Kind::Motion, -1, 6, 1) << true << QByteArray("\x1b[<35;7;2M");
        // After ESC [ M come three single bytes, each raised by 32: button 0 is 20 hex, column 5
        // is 25, row 3 is 23.
        QTest::newRow("legacy press") << 1000 << false << ev(Kind::Press, 0, 4, 2) << true
                                      << QByteArray("\x1b[M\x20\x25\x23");
        // The right button's 2 is lost: a release is written as 3, and 3 + 32 is 23 hex.
        QTest::newRow("legacy release says no button")
            << 1000 << false << ev(Kind::Release, 2, 0, 0) << true
            << QByteArray("\x1b[M\x23\x21\x21");
        QTest::newRow("legacy wheel") << 1000 << false << ev(Kind::WheelUp, -1, 0, 0) << true
                                      << QByteArray("\x1b[M\x60\x21\x21");
        // 0 for the button, 32 for motion, 4 for shift and the offset 32 make 68, which is 44 hex.
        QTest::newRow("legacy drag with shift")
            << 1002 << false << ev(Kind::Motion, 0, 1, 1, Qt::ShiftModifier) << true
            << QByteArray("\x1b[M\x44\x22\x22");
        // 222 + 1 + 32 = 255, the largest value a byte holds. One column further nothing is sent,
        // rather than a wrapped position.
        QTest::newRow("legacy last cell it can carry")
            << 1000 << false << ev(Kind::Press, 0, 222, 0) << true
            << QByteArray("\x1b[M\x20\xff\x21");
        QTest::newRow("legacy beyond its cells")
            << 1000 << false << ev(Kind::Press, 0, 223, 0) << false << QByteArray();
        // Ctrl is left out in this mode: 2 + 32 is 22 hex, where adding 16 would give 32 hex.
        QTest::newRow("X10 press without modifiers")
            << 9 << false << ev(Kind::Press, 2, 0, 0, Qt::ControlModifier) << true
            << QByteArray("\x1b[M\x22\x21\x21");
        QTest::newRow("X10 no release")
            << 9 << false << ev(Kind::Release, 0, 0, 0) << false << QByteArray();
    }
    void reports()
    {
        QFETCH(int, tracking);
        QFETCH(bool, sgr);
        QFETCH(MouseReport, event);
        QFETCH(bool, sent);
        QFETCH(QByteArray, bytes);
        TerminalModes modes;
        modes.mouse_tracking = tracking;
        modes.mouse_sgr = sgr;
        const std::optional<QByteArray> report = xterm_mouse_report(event, modes);
        QCOMPARE(report.has_value(), sent);
        if (sent)
            QCOMPARE(*report, bytes);
    }

    // The modes come from the program's own requests on the screen.
    void modes_follow_the_program()
    {
        TerminalScreen screen;
        screen.feed("\x1b[?1002h\x1b[?1006h");
        QCOMPARE(*xterm_mouse_report({Kind::Press, 0, 0, 0, {}}, screen.modes()),
                 QByteArray("\x1b[<0;1;1M"));
        // Turns off only the SGR encoding; tracking stays on, so the same press now comes in the
        // legacy form.
        screen.feed("\x1b[?1006l");
        QCOMPARE(*xterm_mouse_report({Kind::Press, 0, 0, 0, {}}, screen.modes()),
                 QByteArray("\x1b[M\x20\x21\x21"));
        screen.feed("\x1b[?1002l");
        QVERIFY(!xterm_mouse_report({Kind::Press, 0, 0, 0, {}}, screen.modes()));
    }
};

QTEST_GUILESS_MAIN(TstXtermMouse)
#include "tst_xterm_mouse.moc"
