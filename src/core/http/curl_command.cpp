/*
 * Translates between curl command lines and API requests, both ways. For import, shell_words
 * splits the text by bash's quoting rules and an Importer walks the words, looking each option up
 * in the tables and applying it to the request; URL, method, body and default headers are settled
 * after the last word, since options may come in any order. For export, to_curl_command works out
 * body and method first, then writes arguments quoted for bash. What a request cannot hold is
 * listed in not_carried, while input that cannot be used at all throws Error.
 */
#include "core/http/curl_command.h"

#include "core/error.h"
#include "core/http/api_worker.h"
#include "core/http/http_text.h"
#include "core/http/json_body.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <functional>
#include <map>
#include <optional>

namespace corvane {

namespace {

std::string s(const QString &text)
{
    return text.toStdString();
}

// Bash's $'...' escapes.
QString ansi_c_escape(const QString &text, qsizetype &i)
{
    // On entry i is at the character after the backslash; on return it is at the last character
    // used, because the caller's loop steps on by itself.
    const QChar c = text.at(i);
    switch (c.unicode()) {
    case 'n':
        return QStringLiteral("\n");
    case 't':
        return QStringLiteral("\t");
    case 'r':
        return QStringLiteral("\r");
    case 'a':
        return QStringLiteral("\a");
    case 'b':
        return QStringLiteral("\b");
    case 'e':
    case 'E':
        return QString(QChar(0x1b));
    case 'f':
        return QStringLiteral("\f");
    case 'v':
        return QStringLiteral("\v");
    case 'x': {
        qsizetype n = 0;
        QString hex;
        // At most two hex digits are taken, so \x41b gives "A" followed by "b". With no digit at
        // all, the characters \x are kept as typed.
        while (n < 2 && i + 1 < text.size()
               && QStringLiteral("0123456789abcdefABCDEF").contains(text.at(i + 1))) {
            hex += text.at(++i);
            ++n;
        }
        return hex.isEmpty() ? QStringLiteral("\\x") : QString(QChar(hex.toInt(nullptr, 16)));
    }
    default:
        return QString(c); // \\ \' \" and anything else stand for themselves
    }
}

} // namespace

// Pieces are appended to one word until unquoted white space ends it, so a'b c'"d" is the single
// word ab cd. in_word is tracked apart from the text so that '' still yields an empty word. Only
// quoting is interpreted: $HOME, pipes and globs stay as typed.
QStringList shell_words(const QString &command)
{
    QStringList words;
    QString word;
    bool in_word = false;
    for (qsizetype i = 0; i < command.size(); ++i) {
        const QChar c = command.at(i);
        if (c == QLatin1Char('\\')) {
            // A lone backslash at the very end is dropped; the word collected so far is still
            // added after the loop.
            if (i + 1 >= command.size())
                break;
            const QChar next = command.at(++i);
            if (next == QLatin1Char('\n'))
                continue; // a line continuation
            // The same for Windows line ends: backslash, CR and LF vanish together. in_word is
            // left alone, so "ab" before the break and "cd" right after it join to "abcd".
            if (next == QLatin1Char('\r') && i + 1 < command.size()
                && command.at(i + 1) == QLatin1Char('\n')) {
                ++i;
                continue;
            }
            word += next;
            in_word = true;
        } else if (c == QLatin1Char('\'')) {
            // Nothing is special between single quotes, not even a backslash, so the next quote is
            // the end.
            const qsizetype end = command.indexOf(QLatin1Char('\''), i + 1);
            if (end < 0)
                throw Error("The command has an unterminated single quote");
            word += command.mid(i + 1, end - i - 1);
            i = end;
            in_word = true;
        } else if (c == QLatin1Char('$') && i + 1 < command.size()
                   && command.at(i + 1) == QLatin1Char('\'')) {
            // Skips the $ and the opening quote. The loop stops with i on the closing quote, which
            // the outer ++i then passes.
            i += 2;
            for (;; ++i) {
                if (i >= command.size())
                    throw Error("The command has an unterminated $' quote");
                const QChar q = command.at(i);
                if (q == QLatin1Char('\''))
                    break;
                if (q == QLatin1Char('\\') && i + 1 < command.size()) {
                    ++i;
                    word += ansi_c_escape(command, i);
                } else {
                    word += q;
                }
            }
            in_word = true;
        } else if (c == QLatin1Char('"')) {
            for (++i;; ++i) {
                if (i >= command.size())
                    throw Error("The command has an unterminated double quote");
                const QChar q = command.at(i);
                if (q == QLatin1Char('"'))
                    break;
                if (q == QLatin1Char('\\') && i + 1 < command.size()
                    && QStringLiteral("$`\"\\\n").contains(command.at(i + 1))) {
                    if (command.at(++i) != QLatin1Char('\n'))
                        word += command.at(i);
                } else {
                    word += q;
                }
            }
            in_word = true;
        } else if (c.isSpace()) {
            if (in_word)
                words << word;
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word)
        words << word;
    return words;
}

// Tests only the beginning of the text: the word curl must be followed by a space, a tab, a line
// break or a backslash, so "curling" does not match. Since the text is trimmed first, a bare
// "curl" with nothing but spaces after it does not match either. Importer::run makes the real
// check.
bool looks_like_curl(const QString &text)
{
    const QString t = text.trimmed();
    return t.startsWith(QLatin1String("curl ")) || t.startsWith(QLatin1String("curl\t"))
           || t.startsWith(QLatin1String("curl\\")) || t.startsWith(QLatin1String("curl\n"));
}

namespace {

// What an option means for the request, apart from its spelling; several options may share a
// value. Whether an argument is read is decided by OptInfo::takes_arg, not by the WithArg in a
// name here, so the two must agree in the table.
enum class Opt {
    Request,
    Header,
    Data, // -d, --data, --data-ascii
    DataRaw,
    DataBinary,
    DataUrlencode,
    Json,
    Form,
    FormString,
    User,
    UserAgent,
    Referer,
    Cookie,
    Url,
    Get,
    Head,
    Location,
    Insecure,
    Compressed,
    CaCert,
    Cert,
    Key,
    Bearer,
    OutputOnly,        // a flag that changes only what curl prints
    OutputOnlyWithArg, // the same, with an argument
    NotCarried,        // understood, but the request has no place for it
    NotCarriedWithArg,
};

// takes_arg must match curl's own syntax. If it were false for an option with an argument, run
// would take that argument for a URL; if it were true for a plain flag, the flag would swallow the
// next word.
struct OptInfo
{
    Opt opt;
    bool takes_arg;
};

// Keyed by the name without its dashes and matched in full, so shortened names are not found.
// Options that the request has no place for are listed as well: "--proxy host" has to consume
// "host", or it would count as a URL.
const std::map<QString, OptInfo> &long_options()
{
    static const std::map<QString, OptInfo> table{
        {"request", {Opt::Request, true}},
        {"header", {Opt::Header, true}},
        {"data", {Opt::Data, true}},
        {"data-ascii", {Opt::Data, true}},
        {"data-raw", {Opt::DataRaw, true}},
        {"data-binary", {Opt::DataBinary, true}},
        {"data-urlencode", {Opt::DataUrlencode, true}},
        {"json", {Opt::Json, true}},
        {"form", {Opt::Form, true}},
        {"form-string", {Opt::FormString, true}},
        {"user", {Opt::User, true}},
        {"user-agent", {Opt::UserAgent, true}},
        {"referer", {Opt::Referer, true}},
        {"cookie", {Opt::Cookie, true}},
        {"url", {Opt::Url, true}},
        {"get", {Opt::Get, false}},
        {"head", {Opt::Head, false}},
        {"location", {Opt::Location, false}},
        {"insecure", {Opt::Insecure, false}},
        {"compressed", {Opt::Compressed, false}},
        {"cacert", {Opt::CaCert, true}},
        {"cert", {Opt::Cert, true}},
        {"key", {Opt::Key, true}},
        {"oauth2-bearer", {Opt::Bearer, true}},
        {"silent", {Opt::OutputOnly, false}},
        {"show-error", {Opt::OutputOnly, false}},
        {"verbose", {Opt::OutputOnly, false}},
        {"include", {Opt::OutputOnly, false}},
        {"fail", {Opt::OutputOnly, false}},
        {"fail-with-body", {Opt::OutputOnly, false}},
        {"progress-bar", {Opt::OutputOnly, false}},
        {"no-buffer", {Opt::OutputOnly, false}},
        {"globoff", {Opt::OutputOnly, false}},
        {"output", {Opt::OutputOnlyWithArg, true}},
        {"write-out", {Opt::OutputOnlyWithArg, true}},
        {"max-time", {Opt::NotCarriedWithArg, true}},
        {"connect-timeout", {Opt::NotCarriedWithArg, true}},
        {"max-redirs", {Opt::NotCarriedWithArg, true}},
        {"proxy", {Opt::NotCarriedWithArg, true}},
        {"upload-file", {Opt::NotCarriedWithArg, true}},
        {"retry", {Opt::NotCarriedWithArg, true}},
        {"resolve", {Opt::NotCarriedWithArg, true}},
        {"http1.0", {Opt::NotCarried, false}},
        {"http1.1", {Opt::NotCarried, false}},
        {"http2", {Opt::NotCarried, false}},
        {"location-trusted", {Opt::NotCarried, false}},
    };
    return table;
}

// Maps a letter to its long name, so that meaning and arity are kept in one table. Every name here
// must also be a key of long_options(), because run looks it up with at(), which throws when the
// key is absent.
const std::map<QChar, QString> &short_options()
{
    static const std::map<QChar, QString> table{
        {'X', "request"}, {'H', "header"},      {'d', "data"},         {'F', "form"},
        {'u', "user"},    {'A', "user-agent"},  {'e', "referer"},      {'b', "cookie"},
        {'G', "get"},     {'I', "head"},        {'L', "location"},     {'k', "insecure"},
        {'E', "cert"},    {'s', "silent"},      {'S', "show-error"},   {'v', "verbose"},
        {'i', "include"}, {'f', "fail"},        {'#', "progress-bar"}, {'N', "no-buffer"},
        {'g', "globoff"}, {'o', "output"},      {'w', "write-out"},    {'m', "max-time"},
        {'x', "proxy"},   {'T', "upload-file"},
    };
    return table;
}

// One data option's contribution to the body. The pieces are kept apart until all words are read,
// because json decides whether "&" goes before a piece.
struct DataPiece
{
    QByteArray bytes;
    bool json = false;
};

// Holds the state of one import. apply only collects, and run draws the conclusions at the end, so
// an object serves a single command: a second run would add to the first one's headers, data and
// URLs.
class Importer
{
public:
    Importer(const QString &base_dir)
        : base_dir_(base_dir.isEmpty() ? QDir::currentPath() : base_dir)
    {}

    CurlImport run(const QStringList &words);

private:
    // Relative names are resolved against base_dir_, absolute ones are used as they are.
    QByteArray read_file(const QString &name) const
    {
        if (name == QLatin1String("-"))
            throw Error("Reading data from standard input (@-) cannot be imported");
        QFile file(QDir(base_dir_).absoluteFilePath(name));
        if (!file.open(QIODevice::ReadOnly))
            throw Error("Cannot read the file \"" + s(name) + "\": " + s(file.errorString()));
        return file.readAll();
    }

    // Only builds the path; the file need not exist. add_form makes that check itself for uploads.
    QString path_of(const QString &name) const { return QDir(base_dir_).absoluteFilePath(name); }

    void apply(const QString &name, Opt opt, const QString &arg);
    void add_form(const QString &arg, bool literal);
    QByteArray urlencoded_piece(const QString &arg) const;

    QString base_dir_;
    CurlImport out_;
    std::vector<DataPiece> data_;
    std::optional<QString> method_;
    bool get_ = false;
    bool head_ = false;
    bool json_ = false;
    QStringList urls_;
};

// Whichever of "=" and "@" comes first decides the form: "a=b@c" is the name a with the content
// "b@c" and gives a=b%40c, while "a@b=c" reads the file "b=c". Only the content is encoded; the
// name goes out as typed.
QByteArray Importer::urlencoded_piece(const QString &arg) const
{
    // curl's forms: "content", "=content", "name=content", "@file", "name@file".
    const qsizetype eq = arg.indexOf(QLatin1Char('='));
    const qsizetype at = arg.indexOf(QLatin1Char('@'));
    // As curl's own encoder: unreserved characters stay, a space becomes "+".
    const auto enc = [](const QByteArray &b) {
        // Replacing after the encoding keeps spaces and plus signs apart, since a typed "+" is %2B
        // by then: "a b+c" becomes a+b%2Bc.
        return QUrl::toPercentEncoding(QString::fromUtf8(b)).replace("%20", "+");
    };
    if (at >= 0 && (eq < 0 || at < eq)) {
        const QByteArray content = read_file(arg.mid(at + 1));
        const QString name = arg.left(at);
        return name.isEmpty() ? enc(content) : name.toUtf8() + '=' + enc(content);
    }
    if (eq < 0)
        return enc(arg.toUtf8());
    const QString name = arg.left(eq);
    const QByteArray content = enc(arg.mid(eq + 1).toUtf8());
    return name.isEmpty() ? content : name.toUtf8() + '=' + content;
}

// Splits name=content and, unless literal is set, reads curl's small syntax in the content:
// quotes, attributes after ";" and a leading "@" or "<". The value is cut off first and the
// attributes are parsed from what remains, so a ";" inside quotes never starts an attribute.
void Importer::add_form(const QString &arg, bool literal)
{
    const qsizetype eq = arg.indexOf(QLatin1Char('='));
    if (eq < 0)
        throw Error("The form field \"" + s(arg) + "\" has no '='");
    FormPart part;
    part.name = arg.left(eq);
    QString rest = arg.mid(eq + 1);
    // For --form-string the content is text to the last character, even if it begins with "@" or
    // contains ";type=".
    if (literal) {
        part.value = rest;
        out_.request.parts.push_back(part);
        return;
    }
    QString value;
    qsizetype i = 0;
    if (rest.startsWith(QLatin1Char('"'))) {
        // A backslash makes the next character literal, so \" does not end the value. From
        // "x;y";type=text/plain the value is x;y and ;type=text/plain is left over.
        for (i = 1; i < rest.size() && rest.at(i) != QLatin1Char('"'); ++i) {
            if (rest.at(i) == QLatin1Char('\\') && i + 1 < rest.size())
                ++i;
            value += rest.at(i);
        }
        // Without a closing quote i is already at the end; the minimum then leaves no attributes.
        rest = rest.mid(std::min(i + 1, rest.size()));
    } else {
        // ";" ends the value only where one of curl's attributes follows.
        static const QStringList ATTRS{"type=", "filename=", "headers=", "encoder="};
        for (i = 0; i < rest.size(); ++i) {
            if (rest.at(i) == QLatin1Char(';')) {
                const QString after = rest.mid(i + 1).trimmed();
                if (std::any_of(ATTRS.begin(), ATTRS.end(),
                                [&](const QString &a) { return after.startsWith(a); }))
                    break;
            }
        }
        // "@a.csv;type=text/csv" is cut before ";type", whereas "a;b" has no attribute after the
        // ";" and stays whole.
        value = rest.left(i);
        rest = rest.mid(i);
    }
    for (const QString &attr : rest.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString a = attr.trimmed();
        if (a.startsWith(QLatin1String("type=")))
            part.content_type = a.mid(5);
        else if (a.startsWith(QLatin1String("filename=")))
            part.file_name = a.mid(9);
        else
            out_.not_carried << QStringLiteral(
                                    "Form field \"%1\": the attribute \"%2\" is not carried over")
                                    .arg(part.name, a);
    }
    if (value.startsWith(QLatin1Char('@'))) {
        // An upload keeps the path, not the contents, so a missing file is reported at import.
        // With "<" the contents are read now and become the value of an ordinary text field.
        part.is_file = true;
        part.value = path_of(value.mid(1));
        if (!QFileInfo::exists(part.value))
            throw Error("Cannot read the file \"" + s(value.mid(1)) + "\"");
    } else if (value.startsWith(QLatin1Char('<'))) {
        part.value = QString::fromUtf8(read_file(value.mid(1)));
    } else {
        part.value = value;
    }
    out_.request.parts.push_back(part);
}

void Importer::apply(const QString &name, Opt opt, const QString &arg)
{
    ApiRequest &r = out_.request;
    switch (opt) {
    case Opt::Request:
        method_ = arg;
        break;
    case Opt::Header: {
        const qsizetype colon = arg.indexOf(QLatin1Char(':'));
        if (colon < 0) {
            // Three spellings are told apart here: "Name: value" is a field, "Name;" a field sent
            // empty, and "Name:" an instruction to curl to drop a field of its own.
            if (arg.endsWith(QLatin1Char(';'))) { // "Name;" sends the field empty
                r.headers.emplace_back(arg.chopped(1).trimmed(), QString());
                break;
            }
            out_.not_carried
                << QStringLiteral("The header \"%1\" has no ':' and was left out").arg(arg);
            break;
        }
        const QString field = arg.left(colon).trimmed();
        const QString value = arg.mid(colon + 1).trimmed();
        if (value.isEmpty()) {
            out_.not_carried
                << QStringLiteral(
                       "\"%1:\" removes one of curl's own header fields; that is not carried over")
                       .arg(field);
            break;
        }
        r.headers.emplace_back(field, value);
        break;
    }
    case Opt::Data: {
        QByteArray bytes = arg.toUtf8();
        if (arg.startsWith(QLatin1Char('@'))) {
            // As curl does for -d: the file without its line breaks.
            bytes = read_file(arg.mid(1));
            bytes.replace("\r", "").replace("\n", "");
        }
        data_.push_back({bytes});
        break;
    }
    case Opt::DataRaw:
        // Here a leading "@" is data and no file is read, unlike the other data options.
        data_.push_back({arg.toUtf8()});
        break;
    case Opt::DataBinary:
        // Unlike -d, the file keeps its line breaks.
        data_.push_back({arg.startsWith(QLatin1Char('@')) ? read_file(arg.mid(1)) : arg.toUtf8()});
        break;
    case Opt::DataUrlencode:
        data_.push_back({urlencoded_piece(arg)});
        break;
    case Opt::Json:
        // Two separate marks: json_ selects the default headers for the whole request, the flag on
        // the piece controls how it is joined.
        json_ = true;
        data_.push_back(
            {arg.startsWith(QLatin1Char('@')) ? read_file(arg.mid(1)) : arg.toUtf8(), true});
        break;
    case Opt::Form:
    case Opt::FormString:
        add_form(arg, opt == Opt::FormString);
        break;
    case Opt::User: {
        r.auth_kind = ApiRequest::AuthKind::Basic;
        const qsizetype colon = arg.indexOf(QLatin1Char(':'));
        // Split at the first colon, so a password may contain colons: "ann:a:b" is user ann with
        // password a:b.
        r.user = colon < 0 ? arg : arg.left(colon);
        r.password = colon < 0 ? QString() : arg.mid(colon + 1);
        if (colon < 0)
            out_.not_carried << QStringLiteral(
                "No password was given with -u (curl would ask for it); it is empty");
        break;
    }
    case Opt::UserAgent:
        r.headers.emplace_back(QStringLiteral("User-Agent"), arg);
        break;
    case Opt::Referer:
        r.headers.emplace_back(QStringLiteral("Referer"), arg);
        break;
    case Opt::Cookie:
        // curl tells cookies from a cookie file by the "=": "a=1" is sent as cookies, "jar.txt"
        // names a file.
        if (arg.contains(QLatin1Char('=')))
            r.headers.emplace_back(QStringLiteral("Cookie"), arg);
        else
            out_.not_carried << QStringLiteral("The cookie file \"%1\" is not read").arg(arg);
        break;
    case Opt::Url:
        urls_ << arg;
        break;
    case Opt::Get:
        get_ = true;
        break;
    case Opt::Head:
        head_ = true;
        break;
    case Opt::Location:
        r.follow_redirects = true;
        break;
    case Opt::Insecure:
        r.insecure = true;
        break;
    case Opt::Compressed:
        r.compressed = true;
        break;
    case Opt::CaCert:
        r.ca_file = path_of(arg);
        break;
    case Opt::Cert: {
        // "file:password" is curl's way to give the key's pass phrase.
        r.client_cert = path_of(arg);
        break;
    }
    case Opt::Key:
        r.client_key = path_of(arg);
        break;
    case Opt::Bearer:
        r.auth_kind = ApiRequest::AuthKind::Bearer;
        r.token = arg;
        break;
    case Opt::OutputOnly:
    case Opt::OutputOnlyWithArg:
        out_.not_carried << QStringLiteral("%1 only changes what curl prints; ignored").arg(name);
        break;
    case Opt::NotCarried:
    case Opt::NotCarriedWithArg:
        out_.not_carried << QStringLiteral("%1%2 is not carried over")
                                .arg(name, arg.isEmpty() ? QString() : QLatin1Char(' ') + arg);
        break;
    }
}

// Reads all words first, then settles what depends on the combination of options. Throws Error if
// the first word is not exactly curl, an argument or the URL is missing, or -d and -F data are
// mixed.
CurlImport Importer::run(const QStringList &words)
{
    if (words.isEmpty() || words.front() != QLatin1String("curl"))
        throw Error("Not a curl command: it must start with the word curl");
    ApiRequest &r = out_.request;
    // What curl does without the flags: no redirects followed, no compressed answer asked.
    r.follow_redirects = false;
    r.compressed = false;

    // Takes the next word whatever it looks like, even with a leading dash, and moves the caller's
    // index so that the main loop does not see it again.
    const auto take_arg = [&](qsizetype &i, const QString &shown) {
        if (i + 1 >= words.size())
            throw Error("The option " + s(shown) + " needs an argument");
        return words.at(++i);
    };
    bool options_end = false;
    for (qsizetype i = 1; i < words.size(); ++i) {
        const QString &w = words.at(i);
        // After "--" every word is a URL, and a lone "-" is never an option.
        if (options_end || !w.startsWith(QLatin1Char('-')) || w == QLatin1String("-")) {
            urls_ << w;
            continue;
        }
        if (w == QLatin1String("--")) {
            options_end = true;
            continue;
        }
        if (w.startsWith(QLatin1String("--"))) {
            const QString name = w.mid(2);
            const auto it = long_options().find(name);
            if (it == long_options().end()) {
                out_.not_carried << QStringLiteral("The option %1 is not understood").arg(w);
                continue;
            }
            const QString arg = it->second.takes_arg ? take_arg(i, w) : QString();
            apply(w, it->second.opt, arg);
            continue;
        }
        // A cluster of short flags; one that takes an argument ends it ("-XPOST", "-sX POST").
        for (qsizetype k = 1; k < w.size(); ++k) {
            const QChar c = w.at(k);
            const QString shown = QStringLiteral("-") + c;
            const auto it = short_options().find(c);
            // Only this letter is skipped; the rest of the cluster is still read as flags.
            if (it == short_options().end()) {
                out_.not_carried << QStringLiteral("The option %1 is not understood").arg(shown);
                continue;
            }
            const OptInfo info = long_options().at(it->second);
            if (!info.takes_arg) {
                apply(shown, info.opt, QString());
                continue;
            }
            // In "-XPOST" the argument is the rest of the word, POST. In "-sX POST" the X is the
            // last letter, so the next word is taken.
            const QString arg = k + 1 < w.size() ? w.mid(k + 1) : take_arg(i, shown);
            apply(shown, info.opt, arg);
            break;
        }
    }

    if (urls_.isEmpty())
        throw Error("The curl command has no URL");
    QString url = urls_.front();
    for (qsizetype i = 1; i < urls_.size(); ++i)
        out_.not_carried
            << QStringLiteral("Only the first URL is imported; %1 is left out").arg(urls_.at(i));
    // curl's own guess for a URL without a scheme.
    if (!url.contains(QLatin1String("://")))
        url.prepend(QLatin1String("http://"));

    if (!data_.empty()) {
        QByteArray body;
        for (std::size_t k = 0; k < data_.size(); ++k) {
            // "-d a=1 -d b=2" gives a=1&b=2. A --json piece is appended directly, so '{"a":1' and
            // ',"b":2}' join to one JSON object.
            if (k > 0 && !data_[k].json)
                body += '&';
            body += data_[k].bytes;
        }
        if (get_) {
            url += (url.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?'))
                   + QString::fromUtf8(body);
        } else {
            r.body_kind = ApiRequest::BodyKind::Raw;
            r.raw_body = body;
            const auto has = [&](const char *field) {
                return std::any_of(r.headers.begin(), r.headers.end(), [&](const auto &h) {
                    return h.first.compare(QLatin1String(field), Qt::CaseInsensitive) == 0;
                });
            };
            // Headers given with -H win over these defaults, whatever their case. This has to wait
            // for the last word, as -H may follow the data.
            if (json_) {
                if (!has("Content-Type"))
                    r.headers.emplace_back(QStringLiteral("Content-Type"),
                                           QStringLiteral("application/json"));
                if (!has("Accept"))
                    r.headers.emplace_back(QStringLiteral("Accept"),
                                           QStringLiteral("application/json"));
            } else if (!has("Content-Type")) {
                r.headers.emplace_back(QStringLiteral("Content-Type"),
                                       QStringLiteral("application/x-www-form-urlencoded"));
            }
        }
    }
    if (!r.parts.empty()) {
        // data_ is still filled after -G moved it to the query, so -G does not lift this rule.
        if (!data_.empty())
            throw Error("A curl command cannot have both -d and -F data");
        r.body_kind = ApiRequest::BodyKind::Multipart;
    }
    r.url = url;
    // Order of precedence: an explicit -X, then -I, then POST if there is a body, else GET. So "-X
    // PUT -d x" is a PUT and "-d x" alone a POST.
    if (method_)
        r.method = *method_;
    else if (head_)
        r.method = QStringLiteral("HEAD");
    else if (r.body_kind != ApiRequest::BodyKind::None)
        r.method = QStringLiteral("POST");
    else
        r.method = QStringLiteral("GET");
    return out_;
}

QString quote_text(const QString &text)
{
    return shell_quote(text.toUtf8());
}

} // namespace

// A new Importer for each command, so nothing carries over from an earlier one. base_dir is where
// relative file names start; empty means the current directory.
CurlImport parse_curl_command(const QString &command, const QString &base_dir)
{
    return Importer(base_dir).run(shell_words(command));
}

// Gives one bash word that stands for exactly these bytes. Ordinary UTF-8 text goes in single
// quotes, with line breaks and tabs as they are; anything with other control bytes or invalid
// UTF-8 is written as $'...'. An empty word becomes '', so the argument is not lost. Bash words
// cannot hold NUL, which is why to_curl_command handles such bodies separately.
QString shell_quote(const QByteArray &word)
{
    bool plain = true;
    for (const char ch : word) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for control
        // characters without the cast.
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f)
            plain = false;
    }
    // Invalid bytes turn into replacement characters when decoded, so the round trip no longer
    // gives the same bytes.
    if (plain && QString::fromUtf8(word).toUtf8() != word)
        plain = false; // not UTF-8: spelled out byte by byte
    if (plain) {
        QByteArray out = word;
        // A single-quoted string cannot contain its own quote, so it is closed, an escaped quote
        // added, and opened again: it's becomes 'it'\''s'.
        out.replace("'", "'\\''");
        return QString::fromUtf8("'" + out + "'");
    }
    QString out = QStringLiteral("$'");
    for (const char ch : word) {
        const auto c = static_cast<unsigned char>(ch);
        // Only these two have a meaning inside $'...'. Other bytes outside printable ASCII always
        // get two hex digits, so a digit that follows is not read as part of the escape: byte 1
        // and "a" give \x01a.
        if (c == '\\' || c == '\'')
            out += QStringLiteral("\\") + QLatin1Char(ch);
        else if (c >= 0x20 && c < 0x7f)
            out += QLatin1Char(ch);
        else
            out += QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0'));
    }
    return out + QLatin1Char('\'');
}

// Builds a list of arguments that are already quoted and joins them with spaces, so whatever is
// added to args directly must be shell text as it stands; add does the quoting for the rest.
// include_secrets governs the bearer token and the Basic password; the other values are written in
// either case.
QString to_curl_command(const ApiRequest &r, bool include_secrets)
{
    QStringList args{QStringLiteral("curl")};
    const auto add
        = [&](const QString &opt, const QString &value) { args << opt << quote_text(value); };

    // The body as the worker sends it.
    std::optional<QByteArray> body;
    // The type that goes with the body's kind, used when no Content-Type header is set. It stays
    // empty for a raw body, which has no type of its own.
    QString default_type;
    switch (r.body_kind) {
    case ApiRequest::BodyKind::Json:
        // Blank text or a JSON null counts as no body, which is not the same as an empty one: body
        // stays unset.
        if (!r.json_text.trimmed().isEmpty()) {
            const JsonBody json = JsonBody::from_text(r.json_text.trimmed().toStdString());
            if (!json.is_null()) {
                body = QByteArray::fromStdString(json.text());
                default_type = QStringLiteral("application/json");
            }
        }
        break;
    case ApiRequest::BodyKind::Form:
        if (!r.form.empty()) {
            body = form_encode(r.form);
            default_type = QStringLiteral("application/x-www-form-urlencoded");
        }
        break;
    case ApiRequest::BodyKind::Raw:
        body = r.raw_body;
        break;
    default:
        break;
    }
    // Multipart without parts counts as having no body.
    const bool multipart = r.body_kind == ApiRequest::BodyKind::Multipart && !r.parts.empty();

    const QString method = r.method.isEmpty() ? QStringLiteral("GET") : r.method;
    if (method == QLatin1String("HEAD")) {
        // -I and not "-X HEAD", with which curl would still wait for the body the response
        // announces. Data options would conflict with -I, so the body is dropped.
        args << QStringLiteral("-I");
        body.reset();
    } else if (method == QLatin1String("GET") && !body && !multipart) {
        // curl's default
    } else if (method == QLatin1String("POST") && (body || multipart)) {
        // implied by the body
    } else {
        // Needed wherever curl's own choice would differ: a GET with a body, which curl would turn
        // into a POST, a PUT, or a POST without one. The empty body is filled in only after this,
        // so a bare POST is written with both -X POST and --data-raw ''.
        add(QStringLiteral("-X"), method);
    }
    // The worker sends an empty body for methods other than GET and HEAD.
    if (!body && !multipart && method != QLatin1String("GET") && method != QLatin1String("HEAD"))
        body = QByteArray();

    args << quote_text(full_url(r.url, r.params));

    // A copy, as the bearer entry must not end up in the caller's request.
    TextMap headers = r.headers;
    if (r.auth_kind == ApiRequest::AuthKind::Bearer) {
        // Without secrets this entry is only a marker; the loop below writes the placeholder in
        // its place.
        set_entry(headers, QStringLiteral("Authorization"),
                  QStringLiteral("Bearer ") + (include_secrets ? r.token.trimmed() : QString()));
    }
    const auto has_header = [&](const char *field) {
        return std::any_of(headers.begin(), headers.end(), [&](const auto &h) {
            return h.first.compare(QLatin1String(field), Qt::CaseInsensitive) == 0;
        });
    };
    for (const auto &[name, value] : headers) {
        if (r.auth_kind == ApiRequest::AuthKind::Basic
            && name.compare(QLatin1String("Authorization"), Qt::CaseInsensitive) == 0)
            continue; // Basic credentials replace it
        if (!include_secrets && r.auth_kind == ApiRequest::AuthKind::Bearer
            && name == QLatin1String("Authorization")) {
            // Double quotes, and not through add: the single quotes of shell_quote would keep the
            // shell from replacing ${API_TOKEN} with the variable's value.
            args << QStringLiteral("-H")
                 << QStringLiteral("\"Authorization: Bearer ${API_TOKEN}\"");
            continue;
        }
        // curl gives data this type by itself, and (like the worker) drops it with the body
        // on a redirect that turns the request into a GET; typed out it would stay.
        if (body && name.compare(QLatin1String("Content-Type"), Qt::CaseInsensitive) == 0
            && value == QLatin1String("application/x-www-form-urlencoded"))
            continue;
        // curl reads "Name:" as "remove this field", so an empty value needs the form "Name;".
        // Importer::apply reads it back the same way.
        if (value.isEmpty())
            add(QStringLiteral("-H"), name + QLatin1Char(';'));
        else
            add(QStringLiteral("-H"), name + QStringLiteral(": ") + value);
    }
    if (body) {
        // Without a type of its own the body goes as the worker sends it: typed by its kind,
        // or with none at all (curl would call it a form).
        if (!has_header("Content-Type"))
            add(QStringLiteral("-H"), default_type.isEmpty()
                                          ? QStringLiteral("Content-Type:")
                                          : QStringLiteral("Content-Type: ") + default_type);
        // An empty Expect stops curl from announcing larger bodies with "Expect: 100-continue" and
        // waiting for the answer. A header the request sets itself is left in force.
        if (!has_header("Expect"))
            add(QStringLiteral("-H"), QStringLiteral("Expect:"));
        if (body->contains('\0')) {
            // An argument cannot hold a NUL byte; bash's process substitution hands curl the
            // bytes as a file.
            QString escaped;
            // All bytes are escaped, not just NUL, so quotes, backslashes and percent signs in the
            // body need no care: "A" and a NUL become \x41\x00.
            for (const char ch : *body)
                escaped += QStringLiteral("\\x%1").arg(static_cast<unsigned char>(ch), 2, 16,
                                                       QLatin1Char('0'));
            args << QStringLiteral("--data-binary")
                 << QStringLiteral("@<(printf %b '") + escaped + QStringLiteral("')");
        } else {
            // --data-raw: a leading "@" is data, not a file name.
            args << QStringLiteral("--data-raw") << shell_quote(*body);
        }
    }
    if (multipart) {
        for (const FormPart &p : r.parts) {
            // Plain text goes through --form-string, because -F would give a leading "@" or "<"
            // and a ";type=" inside the value a meaning.
            if (!p.is_file && p.content_type.isEmpty() && p.file_name.isEmpty()) {
                add(QStringLiteral("--form-string"), p.name + QLatin1Char('=') + p.value);
                continue;
            }
            // Text with a type or file name has to use -F, so it is put in double quotes to keep a
            // ";" from ending it. Backslashes are doubled before quotes are escaped; in the other
            // order the backslash added for a quote would be doubled too. The value a"b becomes
            // "a\"b".
            QString value = p.is_file ? QLatin1Char('@') + p.value
                                      : QLatin1Char('"')
                                            + QString(p.value)
                                                  .replace(QLatin1Char('\\'), QLatin1String("\\\\"))
                                                  .replace(QLatin1Char('"'), QLatin1String("\\\""))
                                            + QLatin1Char('"');
            if (!p.content_type.isEmpty())
                value += QStringLiteral(";type=") + p.content_type;
            if (!p.file_name.isEmpty())
                value += QStringLiteral(";filename=") + p.file_name;
            add(QStringLiteral("-F"), p.name + QLatin1Char('=') + value);
        }
        if (!has_header("Expect"))
            add(QStringLiteral("-H"), QStringLiteral("Expect:"));
    }
    // With the user name alone curl asks for the password when it runs.
    if (r.auth_kind == ApiRequest::AuthKind::Basic)
        add(QStringLiteral("-u"),
            include_secrets ? r.user + QLatin1Char(':') + r.password : r.user);
    // Redirects and compression are off in curl unless asked for, the same defaults that
    // Importer::run starts from.
    if (r.follow_redirects)
        args << QStringLiteral("-L");
    if (r.compressed)
        args << QStringLiteral("--compressed");
    if (r.insecure)
        args << QStringLiteral("-k");
    if (!r.ca_file.isEmpty())
        add(QStringLiteral("--cacert"), r.ca_file);
    if (!r.client_cert.isEmpty())
        add(QStringLiteral("--cert"), r.client_cert);
    if (!r.client_key.isEmpty())
        add(QStringLiteral("--key"), r.client_key);
    return args.join(QLatin1Char(' '));
}

} // namespace corvane
