// SSHTerminalWidget's drags out of the file panel. The platforms' drag and drop (XDND, the
// Wayland data device) hands a drop target URLs of files that must exist when it reads them, so
// the dragged entries are fetched through the transfer list into a fresh staging folder while
// the button is still held, and the drag starts once they are all complete. Each file there was
// itself written under a temporary name and renamed when whole, so a target never sees part of
// one. A drag that is let go early, cancelled or not taken by anyone removes its folder.
#include "core/ssh/ssh_worker.h"
#include "ui/ssh/plain_message_box.h"
#include "ui/ssh/remote_file_explorer.h"
#include "ui/ssh/ssh_terminal.h"
#include "ui/ssh/transfer_list.h"

#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLocale>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QStandardPaths>

#include <set>

namespace corvane {

namespace {

// While the entries are fetched the button is still down and the drag has not begun: letting
// go or Esc gives up, and nothing else reaches the window meanwhile (a closed tab or another
// action would pull the ground from under the waiting drag).
class HeldButtonWait : public QObject
{
public:
    bool given_up = false;
    std::function<void()> on_give_up;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonRelease:
            give_up();
            return true;
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape)
                give_up();
            return true;
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::Close:
        case QEvent::Wheel:
            return true;
        default:
            return false;
        }
    }

private:
    void give_up()
    {
        if (given_up)
            return;
        given_up = true;
        if (on_give_up)
            on_give_up();
    }
};

qint64 known_file_bytes(const Json &records)
{
    qint64 total = 0;
    for (const Json &record : records) {
        if (!record.is_object() || record.value("is_dir", false))
            continue;
        const Json size = record.value("size", Json());
        if (size.is_number())
            total += size.get<qint64>();
    }
    return total;
}

} // namespace

QString SSHTerminalWidget::drag_out_root()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation)
           + QStringLiteral("/drag-out");
}

void SSHTerminalWidget::_drag_out(const Json &records)
{
    if (!worker || !records.is_array() || records.empty())
        return;
    const qint64 bytes = known_file_bytes(records);
    if (bytes > DRAG_OUT_LIMIT) {
        plain_message_box(this, QMessageBox::Information, QStringLiteral("Drag Out"),
                          QStringLiteral("The selection holds %1, more than %2 can be dragged "
                                         "out. Use Download to save it.")
                              .arg(QLocale::c().formattedDataSize(bytes),
                                   QLocale::c().formattedDataSize(DRAG_OUT_LIMIT)),
                          QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    QDir().mkpath(drag_out_root());
    auto staging
        = std::make_unique<QTemporaryDir>(drag_out_root() + QStringLiteral("/drag-XXXXXX"));
    if (!staging->isValid()) {
        plain_message_box(
            this, QMessageBox::Warning, QStringLiteral("Drag Out"),
            QStringLiteral("No folder to fetch the entries into: %1").arg(staging->errorString()),
            QMessageBox::Ok, QMessageBox::Ok);
        return;
    }

    const QString directory = explorer->current_path;
    std::vector<std::shared_ptr<SftpTransfer>> transfers;
    QStringList local_paths;
    for (const Json &record : records) {
        if (!record.is_object() || !record.value("name", Json()).is_string())
            continue;
        const QString name = QString::fromStdString(record["name"].get<std::string>());
        const QString local = RemoteFileExplorer::local_name_for(name);
        if (local.isEmpty())
            continue;
        local_paths << staging->filePath(local);
        transfers.push_back(transfer_list->add(SftpTransfer::Direction::Download,
                                               local_paths.last(),
                                               RemoteFileExplorer::child_path(directory, name)));
    }
    if (transfers.empty())
        return;
    std::set<quint64> waiting;
    for (const auto &transfer : transfers)
        waiting.insert(transfer->id);

    QEventLoop loop;
    HeldButtonWait wait;
    wait.on_give_up = [&] {
        for (const auto &transfer : transfers)
            transfer_list->cancel(transfer->id);
    };
    const QMetaObject::Connection ended
        = connect(transfer_list, &TransferList::transfer_ended, &loop, [&](quint64 id) {
              waiting.erase(id);
              if (waiting.empty())
                  loop.quit();
          });
    qApp->installEventFilter(&wait);
    transfer_list->start(transfers);
    if (!waiting.empty())
        loop.exec();
    qApp->removeEventFilter(&wait);
    disconnect(ended);

    bool complete = !wait.given_up;
    for (const auto &transfer : transfers)
        complete = complete && transfer_list->state_of(transfer->id) == TransferList::State::Done;
    // The rows of a drag that did not happen: the cancelled go (nothing was asked for in the
    // end), a failure stays to be read; neither can be retried into the removed folder.
    auto settle_rows = [&] {
        for (const auto &transfer : transfers) {
            if (transfer_list->state_of(transfer->id) == TransferList::State::Cancelled)
                transfer_list->remove(transfer->id);
            else
                transfer_list->forbid_retry(transfer->id);
        }
    };
    if (!complete) {
        settle_rows();
        return;
    }

    QDrag drag(explorer);
    drag.setMimeData(explorer->drag_mime(local_paths));
    const Qt::DropAction taken = RemoteFileExplorer::run_drag(drag);
    for (const auto &transfer : transfers)
        transfer_list->forbid_retry(transfer->id);
    if (taken == Qt::IgnoreAction)
        return; // nobody took it: the staging folder goes now
    dropped_dirs_.push_back(std::move(staging));
}

} // namespace corvane
