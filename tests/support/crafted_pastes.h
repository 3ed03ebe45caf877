// Clipboards crafted to escape a bracketed paste and run a command, shared by the tests that
// paste them into a real bash in each terminal mode. "@" stands for the marker file's path:
// the paste is safe when that file is never created.
#pragma once

#include <QString>
#include <QTest>

namespace corvane::test {

inline void add_crafted_paste_rows()
{
    QTest::addColumn<QString>("clipboard");
    QTest::newRow("end marker") << "x\x1b[201~touch @\n";
    QTest::newRow("end marker rebuilt by a one-pass removal") << "\x1b[20\x1b[201~1~touch @\n";
    QTest::newRow("end marker rebuilt from the start marker") << "\x1b[201\x1b[200~~touch @\n";
    QTest::newRow("interrupt through the pty") << "true \x03touch @\n";
    QTest::newRow("end marker after CR LF") << "echo a\r\n\x1b[201~touch @\r\n";
}

} // namespace corvane::test
