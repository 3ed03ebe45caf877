// SSHTerminalWidget's file actions: the dialogs that each explorer action needs, the operation
// threads that carry them out, and the transfer list that uploads and downloads go through.
#include "core/ssh/ssh_worker.h"
#include "ui/ssh/file_choosers.h"
#include "ui/ssh/plain_message_box.h"
#include "ui/ssh/remote_file_explorer.h"
#include "ui/ssh/ssh_terminal.h"
#include "ui/ssh/transfer_list.h"

#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QLocale>
#include <QMessageBox>

namespace corvane {

namespace {

// The remote name in an explorer record, or an empty string when the payload holds no object or
// its "name" is missing or not a string. The empty result is the only sign of a malformed record,
// so a caller that has to tell the cases apart must test for it.
QString entry_name(const QVariant &payload)
{
    const Json record = payload.canConvert<Json>() ? payload.value<Json>() : Json();
    if (!record.is_object())
        return {};
    const auto it = record.find("name");
    return it != record.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                 : QString();
}

// Reads as false for anything but an object whose "is_dir" is the boolean true: a record without
// the flag is handled as a file, both when downloading and when deleting.
bool entry_is_dir(const QVariant &payload)
{
    const Json record = payload.canConvert<Json>() ? payload.value<Json>() : Json();
    if (!record.is_object())
        return false;
    const auto it = record.find("is_dir");
    // The order of the tests matters: the iterator may be read only once it is known not to be
    // end(), and get<bool>() throws on a value of another type.
    return it != record.end() && it->is_boolean() && it->get<bool>();
}

} // namespace

// Carries out a batch that the transfer list hands over through its runner. The thread's closure
// holds shared pointers to the transfers, so they stay alive until the batch is through, whatever
// the list does with its rows.
void SSHTerminalWidget::_run_transfers(std::vector<std::shared_ptr<SftpTransfer>> transfers)
{
    if (!worker) {
        // Retry in a tab whose session was replaced by none: nothing can carry it.
        for (const auto &transfer : transfers)
            transfer_list->finish(transfer->id, SftpTransfer::Failed,
                                  QStringLiteral("Not connected"));
        return;
    }
    // One thread for the whole batch: the files go one after the other.
    _start_operation([transfers = std::move(transfers)](SSHWorker &w) {
        // No result is looked at between two files, so a transfer that reports failure does not
        // keep the next one from being tried.
        for (const auto &transfer : transfers)
            w.run_transfer(*transfer);
    });
}

// Adds one row per local path, a file or a folder, and starts them together as a single batch, so
// that they share one operation thread instead of taking one each.
void SSHTerminalWidget::_upload(const QStringList &local_paths, const QString &remote_dir)
{
    std::vector<std::shared_ptr<SftpTransfer>> transfers;
    for (const QString &local : local_paths) {
        // The remote entry takes the last component of the local path: "/home/me/a.txt" is
        // uploaded as the child "a.txt" of remote_dir. A path ending in "/" has an empty
        // fileName() and is left out.
        const QString name = QFileInfo(local).fileName();
        if (name.isEmpty())
            continue;
        transfers.push_back(transfer_list->add(SftpTransfer::Direction::Upload, local,
                                               RemoteFileExplorer::child_path(remote_dir, name)));
    }
    transfer_list->start(transfers);
}

// Callers check `worker` first, since the body receives it as a reference. The body runs on
// another thread after the caller has returned, so it must capture its values by copy and touch no
// widget.
void SSHTerminalWidget::_start_operation(std::function<void(SSHWorker &)> body)
{
    WorkerThreads::start(worker, std::move(body));
}

// Each branch asks its questions here on the UI thread, then hands plain copied values to an
// operation thread or the transfer list. The payload's form depends on the action: a folder path
// for navigate, upload, upload_folder and new_folder, one record for rename and delete, a record
// or an array of them for download.
void SSHTerminalWidget::_handle_explorer_action(const QString &action, const QVariant &payload)
{
    // Null means that there is no connection to work with. A worker is kept after its session
    // ended, so passing this test does not mean that the session is still up.
    if (!worker)
        return;
    // Copied before any dialog opens: a modal dialog keeps processing events, so a listing may
    // arrive meanwhile and move the panel, while the names in the payload belong to the folder
    // shown now.
    const QString directory = explorer->current_path;

    if (action == QLatin1String("navigate")) {
        const QString target = payload.toString();
        _start_operation([target](SSHWorker &w) { w.list_remote_dir(target); });
    } else if (action == QLatin1String("upload")) {
        const QStringList files
            = FileChoosers::open_files(this, QStringLiteral("Select Files to Upload"));
        if (files.isEmpty())
            return;
        _upload(files, payload.toString());
    } else if (action == QLatin1String("upload_folder")) {
        const QString folder
            = FileChoosers::existing_directory(this, QStringLiteral("Select Folder to Upload"));
        if (folder.isEmpty())
            return;
        _upload({folder}, payload.toString());
    } else if (action == QLatin1String("upload_paths")) {
        const Json request = payload.canConvert<Json>() ? payload.value<Json>() : Json();
        // Checked before anything is read: value() throws on a non-object, get<std::string>()
        // throws on another type, and operator[] on a const object needs the key to exist. A
        // missing key yields the null default and so fails the type test as well.
        if (!request.is_object() || !request.value("dir", Json()).is_string()
            || !request.value("paths", Json()).is_array())
            return;
        QStringList paths;
        for (const Json &path : request["paths"])
            if (path.is_string())
                paths << QString::fromStdString(path.get<std::string>());
        _upload(paths, QString::fromStdString(request["dir"].get<std::string>()));
    } else if (action == QLatin1String("download")) {
        const Json selection = payload.canConvert<Json>() ? payload.value<Json>() : Json();
        // Only a single record that is no folder gets a save dialog with a free choice of name. An
        // array goes the other way even with one file in it, and so does a single folder.
        const bool one_file = selection.is_object() && !entry_is_dir(payload);
        std::vector<std::shared_ptr<SftpTransfer>> transfers;
        if (one_file) {
            // Two names are in play: local_name_for() gives the one suggested for this machine,
            // while the remote path is built from the server's own spelling, without which the
            // file would not be found.
            const QString name = entry_name(payload);
            const QString local = FileChoosers::save_file(this, QStringLiteral("Save File"),
                                                          RemoteFileExplorer::local_name_for(name));
            if (local.isEmpty())
                return;
            transfers.push_back(
                transfer_list->add(SftpTransfer::Direction::Download, local,
                                   RemoteFileExplorer::child_path(directory, name)));
        } else {
            // A folder, or several entries: all go into one local folder, under their names.
            Json records = selection.is_array() ? selection : Json::array({selection});
            const QString target
                = FileChoosers::existing_directory(this, QStringLiteral("Download To"));
            if (target.isEmpty())
                return;
            for (const Json &record : records) {
                // entry_name() takes a QVariant, as the actions deliver it, so each record is
                // wrapped again.
                const QVariant item = QVariant::fromValue(record);
                const QString name = entry_name(item);
                const QString local = RemoteFileExplorer::local_name_for(name);
                // An entry for which no local name can be given is skipped, and the rest of the
                // selection is still fetched.
                if (local.isEmpty())
                    continue;
                transfers.push_back(transfer_list->add(
                    SftpTransfer::Direction::Download, QDir(target).filePath(local),
                    RemoteFileExplorer::child_path(directory, name)));
            }
        }
        transfer_list->start(transfers);
    } else if (action == QLatin1String("drag_out")) {
        _drag_out(payload.canConvert<Json>() ? payload.value<Json>() : Json());
    } else if (action == QLatin1String("new_folder")) {
        bool ok = false;
        const QString name
            = QInputDialog::getText(this, QStringLiteral("New Folder"),
                                    QStringLiteral("Folder Name:"), QLineEdit::Normal, {}, &ok);
        if (!ok || name.isEmpty())
            return;
        // The parent is the folder carried in the payload, not the `directory` copied above.
        const QString path = RemoteFileExplorer::child_path(payload.toString(), name);
        _start_operation([path](SSHWorker &w) { w.make_remote_dir(path); });
    } else if (action == QLatin1String("rename")) {
        const QString name = entry_name(payload);
        const QString old_path = RemoteFileExplorer::child_path(directory, name);
        bool ok = false;
        const QString new_name
            = QInputDialog::getText(this, QStringLiteral("Rename"), QStringLiteral("New Name:"),
                                    QLineEdit::Normal, name, &ok);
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
        // No is the default button, so pressing Enter at once deletes nothing; closing the box
        // does not count as Yes either.
        const auto answer
            = plain_message_box(this, QMessageBox::Question, QStringLiteral("Delete"),
                                QStringLiteral("Are you sure you want to delete %1?").arg(name),
                                QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
        _start_operation([path, is_dir](SSHWorker &w) { w.delete_remote(path, is_dir); });
    }
}

} // namespace corvane
