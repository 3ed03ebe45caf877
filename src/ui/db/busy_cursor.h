// The application's busy cursor for the span of one blocking piece of database work; restored
// on every way out of the scope, exceptions included. UI thread.
#pragma once

#include <QApplication>

namespace corvane {

class BusyCursor
{
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }

    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};

} // namespace corvane
