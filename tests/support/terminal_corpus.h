// Real terminal output captured from a pseudo-terminal (ls --color, git diff --color, an
// interactive bash 5.2 session with prompts and window titles, UTF-8 text), for tests that
// feed it in pieces.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <utility>
#include <vector>

namespace corvane::test {

inline std::vector<std::pair<QString, QByteArray>> terminal_corpus()
{
    std::vector<std::pair<QString, QByteArray>> corpus;
    const QDir folder(QStringLiteral(CORVANE_SOURCE_DIR "/tests/data/terminal"));
    for (const QString &name :
         folder.entryList({QStringLiteral("*.bin")}, QDir::Files, QDir::Name)) {
        QFile file(folder.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            corpus.emplace_back(name, file.readAll());
    }
    return corpus;
}

} // namespace corvane::test
