// The local side of a download: written to a temporary file beside the target and moved over
// it only once complete, so a failed or cancelled download never destroys the file it would
// replace nor leaves a part of itself under the target's name. Unlike QSaveFile it does not
// force the file to the disk before the move: a download's source stays on the server, and
// waiting for the disk (a second or more for a large file on a busy disk) is what OpenSSH's
// sftp, scp and cp do not make their users wait for either. Any thread; one at a time.
#pragma once

#include <QFile>
#include <QString>

namespace corvane {

class DownloadFile
{
public:
    explicit DownloadFile(QString target);
    // Removes the temporary file unless committed.
    ~DownloadFile();
    DownloadFile(const DownloadFile &) = delete;
    DownloadFile &operator=(const DownloadFile &) = delete;

    // Creates the temporary file (with the permissions of the file it will replace, if any).
    bool open();
    bool write(const char *data, qint64 size);
    // Moves the complete file over the target.
    bool commit();
    // Drops what was written; the target stays as it was.
    void cancel();
    QString errorString() const { return error_; }

private:
    QString target_;
    QFile temporary_;
    QString error_;
    bool committed_ = false;
};

} // namespace corvane
