// The local file dialogs of the SSH tool, behind replaceable functions so that tests can answer
// them without a platform dialog. UI thread.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QLineEdit;
class QWidget;

namespace corvane {

class FileChoosers
{
public:
    // Several existing files; empty when cancelled.
    static std::function<QStringList(QWidget *parent, const QString &title)> open_files;
    // One existing file; empty when cancelled.
    static std::function<QString(QWidget *parent, const QString &title)> open_file;
    // A file to write, proposing `proposed`; empty when cancelled.
    static std::function<QString(QWidget *parent, const QString &title, const QString &proposed)>
        save_file;
    // One existing folder; empty when cancelled.
    static std::function<QString(QWidget *parent, const QString &title)> existing_directory;

    // Puts the right back to Qt's file dialogs.
    static void use_qt_dialogs();

    // "Select Private Key": a chosen file replaces the field's text; cancelling keeps it.
    static void choose_private_key(QWidget *parent, QLineEdit *field);
};

} // namespace corvane
