// SSHTerminalWidget's file actions: the dialogs that each explorer action needs, the operation
// threads that carry them out, and the transfer bar that follows uploads and downloads.
#include "core/ssh/ssh_worker.h"
#include "ui/ssh/file_choosers.h"
#include "ui/ssh/plain_message_box.h"
#include "ui/ssh/remote_file_explorer.h"
#include "ui/ssh/ssh_terminal.h"
#include "ui/ssh/transfer_bar.h"

#include <QFileInfo>
#include <QInputDialog>
#include <QLocale>
#include <QMessageBox>

namespace corvane {

namespace {

// Returns an empty name for a payload that holds no Json, for a record that is no object and for a
// "name" that is no string.
QString entry_name(const QVariant &payload)
{
    const Json record = payload.canConvert<Json>() ? payload.value<Json>() : Json();
    if (!record.is_object())
        return {};
    const auto it = record.find("name");
    return it != record.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                 : QString();
}

// Only a boolean true counts as a folder; a missing flag or another type, such as the number 1, is
// treated as a file.
bool entry_is_dir(const QVariant &payload)
{
    const Json record = payload.canConvert<Json>() ? payload.value<Json>() : Json();
    if (!record.is_object())
        return false;
    const auto it = record.find("is_dir");
    return it != record.end() && it->is_boolean() && it->get<bool>();
}

} // namespace

// Needs a worker, which _handle_explorer_action checks first. The body runs on another thread
// after the handler has returned, so it must capture by value; it gets the worker as its argument
// and need not capture the view.
void SSHTerminalWidget::_start_operation(std::function<void(SSHWorker &)> body)
{
    WorkerThreads::start(worker, std::move(body));
}

void SSHTerminalWidget::_handle_explorer_action(const QString &action, const QVariant &payload)
{
    if (!worker)
        return;
    // Copied before a dialog opens: a listing that arrives meanwhile changes current_path, but the
    // entry clicked still belongs to this directory.
    const QString directory = explorer->current_path;

    if (action == QLatin1String("navigate")) {
        // Only asks for the listing. The panel moves when file_list_ready brings the answer to the
        // explorer, so a failed request leaves the old folder in view.
        const QString target = payload.toString();
        _start_operation([target](SSHWorker &w) { w.list_remote_dir(target); });
    } else if (action == QLatin1String("upload")) {
        const QStringList files
            = FileChoosers::open_files(this, QStringLiteral("Select Files to Upload"));
        if (files.isEmpty())
            return;
        // The target comes with the request and need not be the folder shown. For "/srv" and a
        // local "/home/me/a.txt" the job's remote path is "/srv/a.txt".
        const QString target_dir = payload.toString();
        std::vector<std::pair<QString, QString>> jobs;
        for (const QString &local : files)
            jobs.emplace_back(
                local, RemoteFileExplorer::child_path(target_dir, QFileInfo(local).fileName()));
        // One thread for the whole choice: the files go one after the other.
        _start_operation([jobs = std::move(jobs)](SSHWorker &w) {
            for (const auto &[local, remote] : jobs)
                w.upload_file(local, remote);
        });
    } else if (action == QLatin1String("download")) {
        const QString name = entry_name(payload);
        const QString remote = RemoteFileExplorer::child_path(directory, name);
        // The name comes from the server: it may propose a file name, never a folder.
        QString proposed = name.section(u'/', -1);
        // The cut keeps what follows the last slash, so "a/b.txt" proposes "b.txt". A bare ".."
        // has no slash to cut and would name a folder, so the dialog then opens without a
        // proposal. The remote path above keeps the name unchanged.
        if (proposed == QLatin1String(".") || proposed == QLatin1String(".."))
            proposed.clear();
        const QString local = FileChoosers::save_file(this, QStringLiteral("Save File"), proposed);
        if (local.isEmpty())
            return;
        _start_operation([remote, local](SSHWorker &w) { w.download_file(remote, local); });
    } else if (action == QLatin1String("rename")) {
        const QString name = entry_name(payload);
        const QString old_path = RemoteFileExplorer::child_path(directory, name);
        bool ok = false;
        const QString new_name
            = QInputDialog::getText(this, QStringLiteral("Rename"), QStringLiteral("New Name:"),
                                    QLineEdit::Normal, name, &ok);
        // Cancel leaves ok false; an empty name is treated the same way and starts nothing.
        if (!ok || new_name.isEmpty())
            return;
        // Taken as typed: a name with "/" moves the entry.
        const QString new_path = RemoteFileExplorer::child_path(directory, new_name);
        _start_operation(
            [old_path, new_path](SSHWorker &w) { w.rename_remote(old_path, new_path); });
    } else if (action == QLatin1String("delete")) {
        const QString name = entry_name(payload);
        const bool is_dir = entry_is_dir(payload);
        const QString path = RemoteFileExplorer::child_path(directory, name);
        // No is the default button, so pressing Enter by reflex deletes nothing. Closing the box
        // with any answer but Yes also ends here.
        const auto answer = plain_message_box(
            this, QMessageBox::Question, QStringLiteral("Delete"),
            QStringLiteral("Are you sure you want to delete %1?").arg(name),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
        _start_operation([path, is_dir](SSHWorker &w) { w.delete_remote(path, is_dir); });
    }
}

// Updates the bar from one progress report. The rate is the average since the transfer's first
// report, not since the last one: from 1,000,000 bytes to 3,000,000 in 2000 ms gives 1,000,000
// bytes per second.
void SSHTerminalWidget::_on_transfer_progress(const QString &name, qint64 done, qint64 total)
{
    // A new name starts a new measurement, and so does a hidden bar: the same file sent a second
    // time is counted afresh. Bytes already done at the first report are left out of the rate.
    if (name != transfer_name_ || transfer_bar->isHidden()) {
        transfer_name_ = name;
        transfer_start_bytes_ = done;
        transfer_clock_.start();
    }
    const qint64 elapsed_ms = transfer_clock_.elapsed();
    // The first report usually comes with 0 ms elapsed, which would divide by zero; it shows a
    // rate of 0.
    const double rate
        = elapsed_ms > 0 ? double(done - transfer_start_bytes_) * 1000.0 / double(elapsed_ms) : 0;
    const QString rate_text = QLocale::c().formattedDataSize(qint64(rate)) + QStringLiteral("/s");
    transfer_bar->setRange(0, 100);
    if (total > 0) {
        // Multiplies first, as whole-number division would otherwise give 0 until the end: 512 of
        // 2048 is 51200 / 2048 = 25. The rest is cut off, so 999 of 1000 shows 99.
        const int percent = int(done * 100 / total);
        transfer_bar->setValue(percent);
        // All three values go into one arg() call. With chained calls a file name containing "%2"
        // would itself be filled in.
        transfer_bar->set_text(
            QStringLiteral("%1  %2%  %3").arg(name, QString::number(percent), rate_text));
    } else {
        // Size unknown: the bytes moved so far instead of a share (a busy bar shows no text).
        transfer_bar->setValue(0);
        transfer_bar->set_text(QStringLiteral("%1  %2  %3")
                                   .arg(name, QLocale::c().formattedDataSize(done), rate_text));
    }
    transfer_bar->show();
}

// Hides the bar only for the file it shows; the end of another transfer leaves it alone.
void SSHTerminalWidget::_end_transfer(const QString &name)
{
    if (name == transfer_name_)
        transfer_bar->hide();
}

} // namespace corvane
