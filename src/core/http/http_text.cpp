#include "core/http/http_text.h"

#include <QStringDecoder>
#include <QUrl>

#include <algorithm>

namespace corvane {

std::string_view trim(std::string_view s)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool same_name(std::string_view a, std::string_view b)
{
    return QLatin1StringView(a.data(), a.size())
               .compare(QLatin1StringView(b.data(), b.size()), Qt::CaseInsensitive)
           == 0;
}

// One entry per field name (names compare without letter case, the first spelling is kept),
// in the order of first appearance; repeated values joined with ", ".
HeaderFields combine_fields(const HeaderFields &fields)
{
    HeaderFields combined;
    for (const auto &[name, value] : fields) {
        auto it = std::find_if(combined.begin(), combined.end(),
                               [&](const auto &entry) { return same_name(entry.first, name); });
        if (it == combined.end())
            combined.emplace_back(name, value);
        else
            it->second.append(", ").append(value);
    }
    // Field values are meant to be ASCII; bytes that are not UTF-8 are read as Latin-1.
    for (auto &[name, value] : combined) {
        for (std::string *text : {&name, &value}) {
            QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            [[maybe_unused]] const QString decoded = utf8.decode(QByteArrayView(*text));
            if (utf8.hasError())
                *text = QString::fromLatin1(QByteArrayView(*text)).toStdString();
        }
    }
    return combined;
}

// HTML form encoding: both parts percent-encoded, a space as "+", pairs joined with "&".
QByteArray form_encode(const TextMap &pairs)
{
    const auto encode
        = [](const QString &text) { return QUrl::toPercentEncoding(text, " ").replace(' ', '+'); };
    QByteArray out;
    for (const auto &[key, value] : pairs) {
        if (!out.isEmpty())
            out += '&';
        out += encode(key) + '=' + encode(value);
    }
    return out;
}

bool is_token(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool ok = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')
                        || QStringView(u"!#$%&'*+-.^_`|~").contains(c);
        if (!ok)
            return false;
    }
    return true;
}

// The charset parameter of a Content-Type value, or empty.
QByteArray declared_charset(const char *content_type)
{
    if (!content_type)
        return {};
    const QList<QByteArray> parts = QByteArray(content_type).split(';');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray part = parts[i].trimmed();
        const qsizetype eq = part.indexOf('=');
        if (eq < 0 || part.left(eq).trimmed().toLower() != "charset")
            continue;
        QByteArray value = part.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return {};
}

// Text decoded with the declared charset; without one (or with one this system cannot decode)
// UTF-8, ill-formed bytes becoming U+FFFD.
QString decode_text(const std::string &body, const QByteArray &charset)
{
    const QByteArrayView bytes(body);
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid())
            return decoder.decode(bytes);
    }
    return QString::fromUtf8(bytes);
}

QString elapsed_text(curl_off_t microseconds)
{
    const long long ms = (static_cast<long long>(microseconds) + 500) / 1000;
    return QStringLiteral("%1.%2").arg(ms / 1000).arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

} // namespace corvane
