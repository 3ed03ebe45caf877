// The SSH view's progress bar for file transfers: shows its text exactly as given, where
// QProgressBar would replace %p, %v and %m inside file names. UI thread.
#pragma once

#include <QProgressBar>
#include <QString>

namespace corvane {

class TransferBar : public QProgressBar
{
public:
    using QProgressBar::QProgressBar;

    void set_text(const QString &text);
    QString text() const override;

private:
    QString text_;
};

} // namespace corvane
