// Finds the folder reports a shell sends with OSC 7 (ESC ] 7 ; file://host/path, ended by BEL
// or ST) in its output as it arrives, also when a report is split between chunks. Pure; used
// on the UI thread by the SSH view, beside (not inside) the terminals' own parsers, so both
// terminal modes report alike.
#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace corvane {

class Osc7Reader
{
public:
    // The last folder that `text` completes a report of, if any.
    std::optional<QString> feed(QStringView text);

    // The absolute path of an OSC 7 body ("file://host/path", percent-encoded); nothing for
    // another scheme, a relative path or an empty one.
    static std::optional<QString> folder_of(QStringView body);

    // Longer reports are not folders a shell would send; they are skipped.
    static constexpr qsizetype MAX_REPORT = 4096;

private:
    QString pending_; // the start of a report that the next chunk may finish
};

} // namespace corvane
