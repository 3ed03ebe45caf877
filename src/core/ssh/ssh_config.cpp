/*
 * Turns the text of a client configuration into blocks of keyword lines, then answers questions
 * about one host from them. Parsing keeps the lines in file order and does not judge their values;
 * resolve walks the matching blocks and interprets the values, which is why order decides between
 * competing lines. The resulting options are then either merged into a typed target by
 * apply_ssh_config or put into words by describe_ssh_config. Lines that cannot be read go to a
 * list of problems instead of stopping the parse.
 */
#include "core/ssh/ssh_config.h"

#include "core/ssh/openssh_names.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <limits>

namespace corvane {

namespace {

// Shared by the whole process, so a path set through set_default_path affects later default loads
// on any thread.
SshUserFile &config_file()
{
    static SshUserFile file(QStringLiteral("config"));
    return file;
}

// OpenSSH's argument splitting: white space separates, double or single quotes group, and a
// backslash takes the next quote or backslash as it is.
QStringList split_arguments(QStringView text)
{
    QStringList out;
    QString current;
    // Tells an empty quoted argument from no argument: "" sets it and yields an empty string,
    // while repeated spaces yield nothing. For example, "a b" c with its quotes gives the two
    // arguments a b and c.
    bool in_word = false;
    QChar quote;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\\' && i + 1 < text.size()
            && (text[i + 1] == u'"' || text[i + 1] == u'\'' || text[i + 1] == u'\\')) {
            current += text[++i];
            in_word = true;
        } else if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            else
                current += c;
        } else if (c == u'"' || c == u'\'') {
            quote = c;
            in_word = true;
        } else if (c.isSpace()) {
            if (in_word)
                out << current;
            current.clear();
            in_word = false;
        } else {
            current += c;
            in_word = true;
        }
    }
    // The last argument has no white space after it to end it. An unclosed quote also ends here,
    // with the rest of the line as its text.
    if (in_word)
        out << current;
    return out;
}

// No value for anything but the four known words, so the caller decides what other text means.
std::optional<bool> flag(const QString &value)
{
    const QString lower = value.toLower();
    if (lower == u"yes" || lower == u"true")
        return true;
    if (lower == u"no" || lower == u"false")
        return false;
    return std::nullopt;
}

// OpenSSH's time format for intervals: seconds, or a number with s, m, h, d or w.
std::optional<int> seconds(const QString &value)
{
    if (value.isEmpty())
        return std::nullopt;
    int unit = 1;
    QString digits = value;
    const QChar last = value.back().toLower();
    if (!last.isDigit()) {
        static const std::pair<char16_t, int> UNITS[]
            = {{u's', 1}, {u'm', 60}, {u'h', 3600}, {u'd', 86400}, {u'w', 604800}};
        // Zero marks an unknown letter. With a known one, "10m" becomes digits "10" and unit 60,
        // so 600 seconds; a bare "m" leaves no digits and fails the conversion below.
        unit = 0;
        for (const auto &[letter, factor] : UNITS)
            if (last == QChar(letter))
                unit = factor;
        if (unit == 0)
            return std::nullopt;
        digits.chop(1);
    }
    bool ok = false;
    const qlonglong number = digits.toLongLong(&ok, 10);
    // Negative numbers and results beyond the range of int count as no value, so the cast below
    // does not truncate.
    if (!ok || number < 0 || number * unit > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(number * unit);
}

// Replaces %h and %%, taking both characters at once so that "%%h" becomes "%h" and is not
// expanded again. With host web, "%h.lan" becomes "web.lan". Other tokens and a trailing percent
// sign are copied as they are.
QString expand_host_token(const QString &value, const QString &host)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == u'%' && i + 1 < value.size()) {
            const QChar token = value[i + 1];
            if (token == u'h') {
                out += host;
                ++i;
                continue;
            }
            if (token == u'%') {
                out += u'%';
                ++i;
                continue;
            }
        }
        out += value[i];
    }
    return out;
}

bool has_wildcard(const QString &pattern)
{
    return pattern.contains(u'*') || pattern.contains(u'?') || pattern.startsWith(u'!');
}

} // namespace

// An option added to the struct must be added here too, or a configuration setting only that one
// would count as empty.
bool SshHostOptions::empty() const
{
    return !host_name && !port && !user && identity_files.isEmpty() && !proxy_jump
           && user_known_hosts_files.isEmpty() && !identities_only && !server_alive_interval
           && !forward_agent;
}

SshConfig SshConfig::parse(const QString &text)
{
    SshConfig config;
    // Takes the lines before the first Host and, having no patterns, applies to every host. It
    // also guarantees that blocks_.back() below exists.
    config.blocks_.push_back(Block{});
    const QStringList lines = text.split(u'\n');
    // Counts from 1 so that the number can go straight into the problem text; the list is indexed
    // with one less.
    for (qsizetype number = 1; number <= lines.size(); ++number) {
        QStringView line = QStringView(lines[number - 1]).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        // The keyword ends at white space or at one '=' (with white space around it or not).
        qsizetype end = 0;
        while (end < line.size() && !line[end].isSpace() && line[end] != u'=')
            ++end;
        const QString keyword = line.left(end).toString().toLower();
        QStringView rest = line.mid(end).trimmed();
        // Drops a single equals sign, so "Port 2200", "Port=2200" and "Port = 2200" all leave
        // "2200" here.
        if (rest.startsWith(u'='))
            rest = rest.mid(1).trimmed();
        const QStringList arguments = split_arguments(rest);
        const QString where = QStringLiteral("line %1: ").arg(number);

        if (keyword == u"host") {
            Block block;
            block.patterns = arguments;
            config.blocks_.push_back(std::move(block));
        } else if (keyword == u"match") {
            Block block;
            // The block is still added although it is skipped: the lines under Match land in it,
            // where otherwise they would join the Host block before it.
            block.usable = false;
            config.blocks_.push_back(std::move(block));
            config.problems_ << where + QStringLiteral("Match blocks are not read");
        } else if (keyword == u"include") {
            config.problems_ << where + QStringLiteral("Include is not read");
        } else if (arguments.isEmpty()) {
            // Keeps lines without arguments out of the blocks; resolve relies on this when it
            // takes the front of a line's arguments.
            config.problems_ << where + QStringLiteral("%1 has no value").arg(keyword);
        } else {
            config.blocks_.back().lines.push_back({keyword, arguments});
        }
    }
    return config;
}

SshConfig SshConfig::load(const QString &path)
{
    QFile file(path);
    // Tested apart from opening, so that a user without the file gets no problem message while an
    // unreadable one is reported.
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        SshConfig config;
        config.problems_ << QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString());
        return config;
    }
    return parse(QString::fromUtf8(file.readAll()));
}

QString SshConfig::default_path()
{
    return config_file().path();
}

void SshConfig::set_default_path(const QString &path)
{
    config_file().set_path(path);
}

SshHostOptions SshConfig::resolve(const QString &host) const
{
    SshHostOptions options;
    // Needed beside the option itself because "none" leaves proxy_jump unset but must still stop
    // later ProxyJump lines from supplying a value.
    bool proxy_jump_set = false;
    for (const Block &block : blocks_) {
        if (!block.usable)
            continue;
        if (!block.patterns.isEmpty()) {
            bool positive = false;
            bool negative = false;
            for (const QString &pattern : block.patterns) {
                if (pattern.startsWith(u'!'))
                    negative = negative || ssh_pattern_matches(host, QStringView(pattern).mid(1));
                else
                    positive = positive || ssh_pattern_matches(host, pattern);
            }
            // One match among the plain patterns is required and any matching negation rules the
            // block out. With "Host *.lan !db.lan", web.lan matches and db.lan does not; a line of
            // negations alone matches nothing.
            if (!positive || negative)
                continue;
        }
        for (const Line &line : block.lines) {
            const QString &value = line.arguments.front();
            if (line.keyword == u"hostname") {
                if (!options.host_name)
                    options.host_name = expand_host_token(value, host);
            } else if (line.keyword == u"port") {
                bool ok = false;
                const int port = value.toInt(&ok, 10);
                // A port that is not a number or lies outside 1 to 65535 is passed over, leaving
                // the option open for a later matching line.
                if (!options.port && ok && port >= 1 && port <= 65535)
                    options.port = port;
            } else if (line.keyword == u"user") {
                if (!options.user)
                    options.user = value;
            } else if (line.keyword == u"identityfile") {
                // Adds up across blocks instead of stopping at the first; a repeated path keeps
                // its first position.
                if (!options.identity_files.contains(value))
                    options.identity_files << value;
            } else if (line.keyword == u"proxyjump") {
                if (!proxy_jump_set && value.compare(u"none", Qt::CaseInsensitive) != 0)
                    options.proxy_jump = value;
                proxy_jump_set = true;
            } else if (line.keyword == u"userknownhostsfile") {
                // The first line wins with its whole list of files; later lines are not appended.
                if (options.user_known_hosts_files.isEmpty())
                    options.user_known_hosts_files = line.arguments;
            } else if (line.keyword == u"identitiesonly") {
                if (!options.identities_only)
                    options.identities_only = flag(value);
            } else if (line.keyword == u"serveraliveinterval") {
                // Text that seconds() cannot read leaves the option unset, so a later matching
                // line can still fill it.
                if (!options.server_alive_interval)
                    options.server_alive_interval = seconds(value);
            } else if (line.keyword == u"forwardagent") {
                // Anything but no is a socket to forward to, which still means forwarding.
                if (!options.forward_agent)
                    options.forward_agent = flag(value).value_or(true);
            }
        }
    }
    return options;
}

QStringList SshConfig::concrete_hosts() const
{
    QStringList hosts;
    for (const Block &block : blocks_) {
        // One wildcard or negation drops the whole line: "Host web1 *.lan" offers nothing, not
        // even web1. Blocks without patterns name no host and are skipped too.
        if (!block.usable || block.patterns.isEmpty()
            || std::any_of(block.patterns.begin(), block.patterns.end(), has_wildcard))
            continue;
        for (const QString &name : block.patterns)
            if (!hosts.contains(name))
                hosts << name;
    }
    return hosts;
}

SshTarget apply_ssh_config(const SshHostOptions &options, SshTarget typed, bool has_password)
{
    // Conditions below test typed and changes go to target, so each decision rests on what the
    // user entered and not on a value just filled in.
    SshTarget target = typed;
    if (options.host_name)
        target.host = *options.host_name;
    if (typed.port == 22 && options.port)
        target.port = *options.port;
    if (typed.user.isEmpty() && options.user)
        target.user = *options.user;
    // A given password also keeps the configuration's keys out. Otherwise the first path that is a
    // regular file after expanding the tilde is taken; if none is, the key file stays as typed.
    if (typed.key_file.trimmed().isEmpty() && !has_password) {
        for (const QString &file : options.identity_files) {
            const QString path = expand_home(file);
            if (QFileInfo(path).isFile()) {
                target.key_file = path;
                break;
            }
        }
    }
    if (!options.user_known_hosts_files.isEmpty())
        target.known_hosts_file = expand_home(options.user_known_hosts_files.front());
    // White space alone counts as no jump host, as it does for the key file above.
    if (typed.proxy_jump.trimmed().isEmpty() && options.proxy_jump)
        target.proxy_jump = *options.proxy_jump;
    return target;
}

// Lists only the options that are set, so empty options give an empty string. Values appear as the
// configuration wrote them, with the tilde unexpanded, except that intervals are in seconds and %h
// is already replaced.
QString describe_ssh_config(const SshHostOptions &options)
{
    QStringList parts;
    if (options.host_name)
        parts << QStringLiteral("HostName %1").arg(*options.host_name);
    if (options.port)
        parts << QStringLiteral("Port %1").arg(*options.port);
    if (options.user)
        parts << QStringLiteral("User %1").arg(*options.user);
    for (const QString &file : options.identity_files)
        parts << QStringLiteral("IdentityFile %1").arg(file);
    // Read so that the user sees them, but a connection does not act on them.
    const QString unused = QStringLiteral(" (not used)");
    if (options.proxy_jump)
        parts << QStringLiteral("ProxyJump %1").arg(*options.proxy_jump);
    if (!options.user_known_hosts_files.isEmpty())
        parts << QStringLiteral("UserKnownHostsFile %1")
                     .arg(options.user_known_hosts_files.join(u' '));
    // Only the one key file is ever offered, so IdentitiesOnly holds either way.
    if (options.identities_only)
        parts << QStringLiteral("IdentitiesOnly %1").arg(*options.identities_only ? "yes" : "no");
    if (options.server_alive_interval)
        parts << QStringLiteral("ServerAliveInterval %1").arg(*options.server_alive_interval)
                     + unused;
    if (options.forward_agent)
        parts << QStringLiteral("ForwardAgent %1").arg(*options.forward_agent ? "yes" : "no")
                     + unused;
    return parts.join(QStringLiteral(", "));
}

} // namespace corvane
