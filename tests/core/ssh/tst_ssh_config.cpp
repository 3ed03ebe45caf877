// SshConfig against OpenSSH's own resolution: for each configuration, `ssh -G -F FILE HOST`
// prints the options as ssh would use them, and our reader must agree on every option it reads.
#include "core/ssh/openssh_names.h"
#include "core/ssh/ssh_config.h"

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;

namespace {

// ssh -G's answer as keyword -> values (IdentityFile comes once per file).
QMultiMap<QString, QString> openssh_resolution(const QString &config_path, const QString &host)
{
    // A missing program, a timeout, a crash or an error exit all end as an empty map, which the
    // caller has to treat as "no answer" and not as "no options set".
    QProcess ssh;
    // -G connects to nothing; stdin closed so it never waits for a terminal.
    ssh.setStandardInputFile(QProcess::nullDevice());
    // The arguments go as a list and not through a shell, so a path with spaces stays one
    // argument. With -F, ssh ignores the system-wide configuration and the user's own, so the
    // machine's settings cannot change the expected values.
    ssh.start(QStringLiteral("ssh"), {"-G", "-F", config_path, host});
    QMultiMap<QString, QString> options;
    if (!ssh.waitForFinished(20000) || ssh.exitStatus() != QProcess::NormalExit
        || ssh.exitCode() != 0)
        return options;
    for (const QString &line : QString::fromUtf8(ssh.readAllStandardOutput()).split(u'\n')) {
        // Only the first space separates, so a value keeps its own: "userknownhostsfile /a /b"
        // gives the value "/a /b". Lines without a space, such as the empty one after the last
        // newline, are skipped.
        const qsizetype space = line.indexOf(u' ');
        if (space > 0)
            options.insert(line.left(space), line.mid(space + 1));
    }
    return options;
}

// ssh logs in under the local account's name when no User line applies, so this is the expected
// user for such rows. If `id` cannot run the result is empty and the user comparison fails.
QString local_user()
{
    QProcess id;
    id.start(QStringLiteral("id"), {"-un"});
    id.waitForFinished(5000);
    return QString::fromUtf8(id.readAllStandardOutput()).trimmed();
}

} // namespace

// The first slot compares the reader with the real ssh. The others pin down what ssh -G cannot
// show: filling a connection, the list of problems, the names offered for import, and files that
// are missing or cannot be read.
class TstSshConfig : public QObject
{
    Q_OBJECT

private slots:
    void matches_openssh_data()
    {
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("host");

        // Six rows ask for different hosts in this one text, so each row shows which blocks apply.
        // The order matters: `Host *` stands last, so its single values only fill what an earlier
        // block left unset, while its identity file is added to theirs.
        const QString patterns = QStringLiteral("Host web* !webx\n"
                                                "  HostName %h.example.com\n"
                                                "  Port 2200\n"
                                                "  IdentityFile ~/.ssh/id_web\n"
                                                "Host Bastion\n"
                                                "  User=ops\n"
                                                "  IdentitiesOnly yes\n"
                                                "Host *\n"
                                                "  User everyone\n"
                                                "  ServerAliveInterval 30\n"
                                                "  IdentityFile \"~/.ssh/id with space\"\n"
                                                "  UserKnownHostsFile ~/.ssh/kh1 /tmp/kh2\n"
                                                "  ProxyJump jump1,jump2:2222\n");
        // For web1 the first block gives web1.example.com and port 2200, `Host *` adds the user
        // everyone, and both identity files apply, id_web first.
        QTest::newRow("wildcard, token, first value wins") << patterns << "web1";
        // `!webx` cancels the match of `web*` on the same line, so only `Host *` applies and the
        // port stays 22.
        QTest::newRow("negated pattern") << patterns << "webx";
        QTest::newRow("patterns are case-sensitive") << patterns << "WEB1";
        // The user is ops and not everyone, since the Bastion block comes first. `User=ops` also
        // checks the equals sign without spaces around it.
        QTest::newRow("exact name") << patterns << "Bastion";
        QTest::newRow("lower case does not match Bastion") << patterns << "bastion";
        QTest::newRow("only the catch-all") << patterns << "other";

        // Port 7 and the user first win although the block for a names others, because they come
        // earlier in the file.
        QTest::newRow("lines before any Host apply to all")
            << "Port 7\nUser first\nHost a\n  Port 2\n  User second\n"
            << "a";
        // `none` has to count as a value already set; if it were read as unset, the later `far`
        // would fill the gap.
        QTest::newRow("ProxyJump none stops later ones")
            << "Host b\n  ProxyJump none\nHost *\n  ProxyJump far\n"
            << "b";
        // The host is the second name on its line, so every name of a Host line has to be tried,
        // not just the first.
        QTest::newRow("keyword case, = and tabs, comments")
            << "# comment\nHOST\tone two\n\tHOSTNAME = one.internal\n\tport=2022\n"
               "\tIdentitiesOnly no\n"
            << "two";
        // The interval is compared in seconds, so 2m has to come out as 120, and a%%b has to
        // become a%b.
        QTest::newRow("interval with a unit, %% in HostName")
            << "Host t\n  ServerAliveInterval 2m\n  HostName a%%b\n"
            << "t";
        // Both blocks match k, so their files are collected in file order. ~/.ssh/one is named
        // twice, which also checks that a repeated path is treated as ssh treats it.
        QTest::newRow("several identity files add up")
            << "Host k\n  IdentityFile ~/.ssh/one\nHost k*\n  IdentityFile /keys/two\n"
               "  IdentityFile ~/.ssh/one\n"
            << "k";
        // With no matching block every option of ours is unset, so the comparison rests on the
        // fallbacks alone: the host as given, port 22, the local user, no and 0.
        QTest::newRow("no match at all: every default") << "Host elsewhere\n  Port 9\n"
                                                        << "here";
    }

    void matches_openssh()
    {
        QFETCH(QString, config);
        QFETCH(QString, host);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("config"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(config.toUtf8());
        // Closing writes out the buffered bytes. ssh reads the file from another process and could
        // find it empty while it is still open here.
        file.close();

        const QMultiMap<QString, QString> expected = openssh_resolution(path, host);
        QVERIFY2(!expected.isEmpty(), "ssh -G (OpenSSH client) is needed");

        const SshHostOptions ours = SshConfig::load(path).resolve(host);
        // Our reader leaves an option unset when the file does not give it, while ssh prints its
        // default, so each comparison supplies that default. The host is lowered because ssh
        // lowers the name it was given: WEB1 is printed as web1.
        QCOMPARE(ours.host_name.value_or(host.toLower()), expected.value("hostname"));
        QCOMPARE(QString::number(ours.port.value_or(22)), expected.value("port"));
        QCOMPARE(ours.user.value_or(local_user()), expected.value("user"));
        // A keyword missing from ssh's output gives an empty string here, which equals our unset
        // value.
        QCOMPARE(ours.proxy_jump.value_or(QString()), expected.value("proxyjump"));
        QCOMPARE(QString(ours.identities_only.value_or(false) ? "yes" : "no"),
                 expected.value("identitiesonly"));
        QCOMPARE(QString::number(ours.server_alive_interval.value_or(0)),
                 expected.value("serveraliveinterval"));
        // Without an IdentityFile line ssh lists its built-in key files and our list is empty, so
        // there is nothing to compare. The known hosts files below are skipped for the same
        // reason.
        if (!ours.identity_files.isEmpty()) {
            // QMultiMap keeps the values of one key newest first.
            QStringList theirs = expected.values("identityfile");
            std::reverse(theirs.begin(), theirs.end());
            QCOMPARE(ours.identity_files, theirs);
        }
        if (!ours.user_known_hosts_files.isEmpty()) {
            QStringList expanded;
            for (const QString &known : ours.user_known_hosts_files)
                expanded << expand_home(known);
            // ssh prints all known hosts files on one line with the home folder written out, so
            // ours are expanded and joined with spaces before comparing.
            QCOMPARE(expanded.join(u' '), expected.value("userknownhostsfile"));
        }
    }

    // The fields the user filled win; a key file comes from the file only when nothing else
    // would log in, and only one that exists.
    void filling_the_connection()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString key = dir.filePath(QStringLiteral("id_present"));
        QFile file(key);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file stays empty: it only has to exist to be chosen.
        file.close();
        SshHostOptions options;
        options.host_name = QStringLiteral("real.lan");
        options.port = 2200;
        options.user = QStringLiteral("ops");
        // The missing file comes first, so taking the first entry without looking at the disk
        // would fail the test.
        options.identity_files = {dir.filePath(QStringLiteral("id_missing")), key};
        options.user_known_hosts_files = {"~/kh_first", "/kh_second"};

        // Port 22 counts as not filled in, so the file's 2200 replaces it, just as ops replaces
        // the empty user. The host is always looked up, so alias becomes real.lan.
        const SshTarget empty = apply_ssh_config(options, {"alias", 22, "", "", "", ""}, false);
        QCOMPARE((QStringList{empty.host, QString::number(empty.port), empty.user, empty.key_file}),
                 (QStringList{"real.lan", "2200", "ops", key}));
        // Here the port differs from 22, and the user and key are given, so all three stay; only
        // the host changes.
        const SshTarget typed
            = apply_ssh_config(options, {"alias", 2022, "me", "/k", "", ""}, false);
        QCOMPARE((QStringList{typed.host, QString::number(typed.port), typed.user, typed.key_file}),
                 (QStringList{"real.lan", "2022", "me", "/k"}));
        // The same empty fields with the last argument true give no key file, although id_present
        // exists.
        QVERIFY(apply_ssh_config(options, {"alias", 22, "", "", "", ""}, true).key_file.isEmpty());
        // Two known hosts files are configured but the target holds one: the first, with ~
        // expanded.
        QCOMPARE(empty.known_hosts_file, account_home_folder() + "/kh_first");
        const SshTarget untouched
            = apply_ssh_config(SshHostOptions{}, {"h", 22, "u", "", "", ""}, false);
        QCOMPARE((QStringList{untouched.host, QString::number(untouched.port), untouched.user,
                              untouched.key_file}),
                 (QStringList{"h", "22", "u", ""}));
    }

    void what_is_not_read_is_said()
    {
        const SshConfig config = SshConfig::parse(QStringLiteral("Include ~/.ssh/more\n"
                                                                 "Host a\n"
                                                                 "  Port 2\n"
                                                                 "Match host a\n"
                                                                 "  User m\n"
                                                                 "Host b\n"
                                                                 "  User\n"));
        // Lines are counted from 1 over the whole text, and the keyword in the last message is in
        // lower case although the file writes User.
        QCOMPARE(config.problems(),
                 QStringList({"line 1: Include is not read", "line 4: Match blocks are not read",
                              "line 7: user has no value"}));
        // The Match block's lines apply to nothing; the Host line after it starts afresh.
        QVERIFY(!config.resolve("a").user);
        // Port 2 stands before the Match line, so it still belongs to host a.
        QCOMPARE(config.resolve("a").port, std::optional<int>(2));
    }

    void concrete_hosts_for_import()
    {
        // Names come in file order without repeats. Patterns with a wildcard are left out, and a
        // negated name drops its whole line, so bastion is not offered either.
        const SshConfig config = SshConfig::parse(QStringLiteral("Host web1 web1.lan\n"
                                                                 "Host db*\n"
                                                                 "Host *\n"
                                                                 "Host bastion !bad\n"
                                                                 "Host web1\n"
                                                                 "Host db2\n"));
        QCOMPARE(config.concrete_hosts(), QStringList({"web1", "web1.lan", "db2"}));
    }

    void missing_and_unreadable_files()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Having no configuration file is normal, so it gives no problem and no options.
        const SshConfig missing = SshConfig::load(dir.filePath(QStringLiteral("none")));
        QVERIFY(missing.problems().isEmpty());
        QVERIFY(missing.resolve("a").empty());
        // A folder where the file should be cannot be read as one.
        const SshConfig unreadable = SshConfig::load(dir.path());
        // A path that exists but cannot be read is reported once, and the result can still be
        // resolved, to nothing.
        QCOMPARE(unreadable.problems().size(), 1);
        QVERIFY(unreadable.resolve("a").empty());
    }
};

// The class is declared in a .cpp file, so the moc output has to be included after it or the test
// does not link. The guiless main creates a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TstSshConfig)
#include "tst_ssh_config.moc"
