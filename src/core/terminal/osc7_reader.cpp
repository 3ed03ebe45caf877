#include "core/terminal/osc7_reader.h"

#include <QUrl>

namespace corvane {

namespace {

constexpr QStringView INTRODUCER = u"\x1b]7;";

} // namespace

std::optional<QString> Osc7Reader::folder_of(QStringView body)
{
    const QUrl url = QUrl::fromEncoded(body.toUtf8(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("file"))
        return std::nullopt;
    const QString path = url.path(QUrl::FullyDecoded);
    if (!path.startsWith(u'/'))
        return std::nullopt;
    return path;
}

std::optional<QString> Osc7Reader::feed(QStringView chunk)
{
    QString joined;
    QStringView text = chunk;
    if (!pending_.isEmpty()) {
        joined = pending_;
        joined.append(chunk);
        pending_.clear();
        text = joined;
    }
    std::optional<QString> found;
    qsizetype from = 0;
    while (true) {
        const qsizetype start = text.indexOf(INTRODUCER, from);
        if (start < 0)
            break;
        const qsizetype body = start + INTRODUCER.size();
        qsizetype end = body;
        qsizetype after = -1;
        for (; end < text.size() && end - body <= MAX_REPORT; ++end) {
            if (text[end] == u'\x07') {
                after = end + 1;
                break;
            }
            if (text[end] == u'\x1b') {
                if (end + 1 < text.size())
                    after = end + 2; // ST, or an escape that cuts the report short
                break;
            }
        }
        if (after < 0) {
            if (end - body > MAX_REPORT) {
                from = end; // no folder is this long: skip it
                continue;
            }
            // Unfinished (or its ESC is the chunk's last character): the next chunk decides.
            pending_ = text.mid(start).toString();
            return found;
        }
        const bool bel = text[end] == u'\x07';
        if (bel || text[end + 1] == u'\\') {
            if (std::optional<QString> folder = folder_of(text.mid(body, end - body)))
                found = std::move(folder);
        }
        // An escape that is no ST may start the next report.
        from = !bel && text[end + 1] != u'\\' ? end : after;
    }
    // The chunk may end inside the introducer itself.
    for (qsizetype keep = INTRODUCER.size() - 1; keep > 0; --keep) {
        if (text.size() >= keep && text.right(keep) == INTRODUCER.left(keep)) {
            pending_ = text.right(keep).toString();
            break;
        }
    }
    return found;
}

} // namespace corvane
