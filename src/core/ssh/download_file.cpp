#include "core/ssh/download_file.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <filesystem>
#include <system_error>

namespace corvane {

DownloadFile::DownloadFile(QString target)
    : target_(std::move(target))
{}

DownloadFile::~DownloadFile()
{
    cancel();
}

bool DownloadFile::open()
{
    const QFileInfo existing(target_);
    const bool replaces = existing.exists();
    // Named as QSaveFile names its own: beside the target, so the move stays on one file system.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString suffix = QString::number(QRandomGenerator::global()->bounded(0x1000000), 16)
                                   .rightJustified(6, u'0');
        temporary_.setFileName(target_ + u'.' + suffix);
        // A file that replaces another is nobody else's to read until it has the old one's
        // permissions; a new one gets the usual ones.
        const QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::NewOnly;
        const bool opened
            = replaces ? temporary_.open(mode, QFileDevice::ReadOwner | QFileDevice::WriteOwner)
                       : temporary_.open(mode);
        if (opened) {
            if (replaces && !temporary_.setPermissions(existing.permissions())) {
                error_ = temporary_.errorString();
                cancel();
                return false;
            }
            return true;
        }
        // Only a name already taken is worth another try.
        if (!QFileInfo::exists(temporary_.fileName()))
            break;
    }
    error_ = temporary_.errorString();
    temporary_.setFileName(QString());
    return false;
}

bool DownloadFile::write(const char *data, qint64 size)
{
    if (temporary_.write(data, size) == size)
        return true;
    error_ = temporary_.errorString();
    return false;
}

bool DownloadFile::commit()
{
    if (!temporary_.isOpen())
        return false;
    if (!temporary_.flush()) {
        error_ = temporary_.errorString();
        cancel();
        return false;
    }
    temporary_.close();
    std::error_code failed;
    std::filesystem::rename(QFile::encodeName(temporary_.fileName()).toStdString(),
                            QFile::encodeName(target_).toStdString(), failed);
    if (failed) {
        error_ = QString::fromStdString(failed.message());
        cancel();
        return false;
    }
    committed_ = true;
    return true;
}

void DownloadFile::cancel()
{
    if (committed_ || temporary_.fileName().isEmpty())
        return;
    if (temporary_.isOpen())
        temporary_.close();
    QFile::remove(temporary_.fileName());
    temporary_.setFileName(QString());
}

} // namespace corvane
