// Texts of the database explorer's status line. UI thread (any, really: pure).
#pragma once

#include <QString>

namespace corvane {

// "12 ms" below a tenth of a second, "0.84 s" below a second, "4.1 s" from there on.
QString elapsed_text(qint64 ms);

// A count with "," between thousands ("200,000"), whatever the system's locale.
QString count_text(qint64 count);

} // namespace corvane
