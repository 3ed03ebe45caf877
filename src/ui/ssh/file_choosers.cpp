/*
 * Supplies Qt's static file dialogs as the initial targets of the replaceable choosers, so callers
 * go through the std::function members and not through QFileDialog.
 */
#include "ui/ssh/file_choosers.h"

#include <QFileDialog>
#include <QLineEdit>

namespace corvane {

namespace {

QStringList qt_open_files(QWidget *parent, const QString &title)
{
    return QFileDialog::getOpenFileNames(parent, title);
}

QString qt_open_file(QWidget *parent, const QString &title)
{
    return QFileDialog::getOpenFileName(parent, title);
}

QString qt_save_file(QWidget *parent, const QString &title, const QString &proposed)
{
    return QFileDialog::getSaveFileName(parent, title, proposed);
}

QString qt_existing_directory(QWidget *parent, const QString &title)
{
    return QFileDialog::getExistingDirectory(parent, title);
}

} // namespace

// Static initialisation sets the Qt dialogs, so the choosers work without a call to
// use_qt_dialogs.
std::function<QStringList(QWidget *, const QString &)> FileChoosers::open_files = qt_open_files;
std::function<QString(QWidget *, const QString &)> FileChoosers::open_file = qt_open_file;
std::function<QString(QWidget *, const QString &, const QString &)> FileChoosers::save_file
    = qt_save_file;
std::function<QString(QWidget *, const QString &)> FileChoosers::existing_directory
    = qt_existing_directory;

// Resets all four, so a test that replaced any of them can undo it with one call.
void FileChoosers::use_qt_dialogs()
{
    open_files = qt_open_files;
    open_file = qt_open_file;
    save_file = qt_save_file;
    existing_directory = qt_existing_directory;
}

// Goes through open_file, so a replacement set there answers here too; `field` must not be null.
void FileChoosers::choose_private_key(QWidget *parent, QLineEdit *field)
{
    const QString path = open_file(parent, QStringLiteral("Select Private Key"));
    if (!path.isEmpty())
        field->setText(path);
}

} // namespace corvane
