// verify_host_key and KnownHostsStore against files that OpenSSH's own tools write and read.
#include "core/ssh/host_key_check.h"
#include "support/ssh_fixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <thread>

#include <unistd.h>

using namespace corvane;

namespace {

using corvane::test::read_file;
using corvane::test::write_file;

// Runs an OpenSSH tool; returns its exit code (-1 when it could not run).
int run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    // waitForFinished is false both when the program could not start and when it runs past 20
    // seconds; either way the result is -1.
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(20000))
        return -1;
    if (output)
        *output = process.readAllStandardOutput();
    // After a crash exitCode() means nothing, so that counts as -1 too and can't pass for success.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace

// The keys are made once in initTestCase and shared; init runs before every test and every data
// row, and gives each an absent store and a fresh question handler.
class TstHostKeyCheck : public QObject
{
    Q_OBJECT

private:
    // Holds the key files and the store folder; all of it is deleted when the test object goes.
    QTemporaryDir dir_;
    QByteArray key_line_;   // "ssh-ed25519 AAAA..." of a fresh key
    QByteArray other_line_; // another key of the same type
    QByteArray rsa_line_;
    QString key_fingerprint_;
    // Counts calls of the question handler. Tests compare it with 0 to show that a verdict came
    // without asking.
    int questions_ = 0;
    // What the handler replies. Tests of a refusal set it to true so that a question asked by
    // mistake would lead to acceptance and be noticed.
    bool answer_ = false;
    // Written by the handler on each question; init does not reset it, so the test that reads it
    // clears it first.
    bool asked_on_main_thread_ = false;

    // Has ssh-keygen make a key pair and returns the "type base64" part of its public half, or an
    // empty array when the tool fails, which initTestCase checks for.
    QByteArray new_key(const QString &name, const QString &type, QString *fingerprint = nullptr)
    {
        const QString path = dir_.path() + u'/' + name;
        QStringList arguments{"-q", "-t", type, "-N", "", "-f", path};
        if (type == QLatin1String("rsa"))
            arguments << "-b"
                      << "2048";
        if (run(QStringLiteral("ssh-keygen"), arguments) != 0)
            return {};
        if (fingerprint) {
            QByteArray out;
            // The -l listing reads "256 SHA256:... comment (ED25519)", so the field at index 1 is
            // the fingerprint.
            run(QStringLiteral("ssh-keygen"), {"-lf", path + ".pub"}, &out);
            *fingerprint = QString::fromUtf8(out).section(u' ', 1, 1);
        }
        // The .pub file holds type, base64 and comment. The comment is dropped so that tests can
        // put a host field in front and their own text behind.
        const QList<QByteArray> fields = read_file(path + ".pub").split(' ');
        return fields[0] + ' ' + fields[1];
    }
    // Only the base64 field is handed over, so the type that HostKey reports has to come out of
    // the key blob itself.
    static HostKey key_of(const QByteArray &line)
    {
        return HostKey::from_base64(line.split(' ')[1]);
    }
    // The store sits in a subfolder that a fresh dir_ lacks; tests that write the store themselves
    // call mkpath first.
    QString store_path() const { return dir_.path() + QStringLiteral("/ssh/known_hosts"); }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        key_line_ = new_key("key", "ed25519", &key_fingerprint_);
        other_line_ = new_key("other", "ed25519");
        rsa_line_ = new_key("rsa", "rsa");
        // A failure here makes QtTest skip the other tests, which could not work without keys.
        QVERIFY2(!key_line_.isEmpty() && !other_line_.isEmpty() && !rsa_line_.isEmpty(),
                 "ssh-keygen (OpenSSH) is needed");
    }

    void init()
    {
        // Removes the file only; the ssh folder stays from one test to the next.
        QFile::remove(store_path());
        questions_ = 0;
        answer_ = false;
        // Setting the handler anew each time also undoes a test that took it away.
        set_host_key_question([this](const HostKeyDetails &) {
            ++questions_;
            asked_on_main_thread_
                = QThread::currentThread() == QCoreApplication::instance()->thread();
            return answer_;
        });
    }

    void default_store_is_in_the_account_home_not_in_HOME()
    {
        // OpenSSH's own answer: the home field of the account in the password database.
        QByteArray account;
        QCOMPARE(run(QStringLiteral("getent"), {"passwd", QString::number(getuid())}, &account), 0);
        // A passwd line is name:password:uid:gid:comment:home:shell, so
        // "root:x:0:0:root:/root:/bin/bash" gives "/root" at index 5.
        const QString home = QString::fromUtf8(account.trimmed()).section(u':', 5, 5);
        QVERIFY(!home.isEmpty());
        const QByteArray saved = qgetenv("HOME");
        qputenv("HOME", dir_.path().toUtf8());
        const QString path = KnownHostsStore::default_path();
        // HOME is put back before the comparison, because a failing QCOMPARE returns from the
        // function and would leave the false value to later tests.
        qputenv("HOME", saved);
        QCOMPARE(path, home + QStringLiteral("/.ssh/known_hosts"));

        KnownHostsStore::set_default_path(store_path());
        QCOMPARE(KnownHostsStore::default_path(), store_path());
        // A null path takes the override away, and the account's own file is the default again.
        KnownHostsStore::set_default_path(QString());
        QCOMPARE(KnownHostsStore::default_path(), home + QStringLiteral("/.ssh/known_hosts"));
    }

    void key_type_and_fingerprint_match_openssh()
    {
        const HostKey key = key_of(key_line_);
        QCOMPARE(key.type, QStringLiteral("ssh-ed25519"));
        QCOMPARE(key.fingerprint(), key_fingerprint_);
        // OpenSSH prints the SHA-256 digest in base64 without padding: 32 bytes make 44
        // characters, the last of them '=', and 43 remain.
        QVERIFY(!key.fingerprint().endsWith(u'='));
        QCOMPARE(key_of(rsa_line_).type, QStringLiteral("ssh-rsa"));
    }

    // Each row is a host field as it stands in known_hosts, and whether a lookup of host and port
    // should match it.
    void lookup_data()
    {
        QTest::addColumn<QString>("hosts_field");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("found");
        QTest::newRow("plain") << "server.example.org"
                               << "server.example.org" << 22 << true;
        QTest::newRow("other host") << "server.example.org"
                                    << "other.example.org" << 22 << false;
        QTest::newRow("host case ignored") << "Server.Example.ORG"
                                           << "server.EXAMPLE.org" << 22 << true;
        QTest::newRow("list") << "alpha,10.0.0.7,beta"
                              << "10.0.0.7" << 22 << true;
        QTest::newRow("wildcard") << "*.example.org"
                                  << "db.example.org" << 22 << true;
        QTest::newRow("question mark") << "db?.example.org"
                                       << "db1.example.org" << 22 << true;
        // The wildcard matches the host as well, yet a matching negated pattern rules out the
        // whole line.
        QTest::newRow("negation wins") << "!bad.example.org,*.example.org"
                                       << "bad.example.org" << 22 << false;
        QTest::newRow("other port bracketed") << "[server]:2222"
                                              << "server" << 2222 << true;
        // Ports other than 22 are stored as "[host]:port", while a name without brackets stands
        // for port 22. The next two rows check that neither form answers for the other.
        QTest::newRow("plain name is port 22 only") << "server"
                                                    << "server" << 2222 << false;
        QTest::newRow("bracketed is not port 22") << "[server]:2222"
                                                  << "server" << 22 << false;
        // The address has colons and a scope of its own, so the port is only what follows the
        // closing bracket.
        QTest::newRow("scoped address with another port") << "[fe80::1%2]:2222"
                                                          << "fe80::1%2" << 2222 << true;
    }

    void lookup()
    {
        QFETCH(QString, hosts_field);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(bool, found);
        // The marked line carries other_line_ for the same hosts: were it read as a plain entry, a
        // match would give two keys instead of one. The tab and the trailing comment test the
        // field splitting.
        const QByteArray content = "# comment\n\n@cert-authority " + hosts_field.toUtf8() + ' '
                                   + other_line_ + "\n" + hosts_field.toUtf8() + '\t' + key_line_
                                   + " comment here\n";
        QDir().mkpath(dir_.path() + "/ssh");
        QVERIFY(write_file(store_path(), content));
        const KnownHostsStore::Match match = KnownHostsStore(store_path()).lookup(host, port);
        // QCOMPARE needs the same type on both sides, hence the size_t.
        QCOMPARE(match.keys.size(), std::size_t(found ? 1 : 0));
        if (found)
            QCOMPARE(match.keys.front(), key_of(key_line_).blob);
    }

    void reads_entries_hashed_by_openssh()
    {
        QDir().mkpath(dir_.path() + "/ssh");
        QVERIFY(write_file(store_path(), "server.example.org " + key_line_
                                             + "\n[server.example.org]:2200 " + other_line_
                                             + "\n"));
        // With -H the tool rewrites the file in place and replaces each host name by a salted
        // hash.
        QCOMPARE(run(QStringLiteral("ssh-keygen"), {"-q", "-H", "-f", store_path()}), 0);
        QVERIFY(read_file(store_path()).startsWith("|1|"));
        const KnownHostsStore store(store_path());
        // Hashed names can't be read back, so a lookup has to hash the wanted name with the salt
        // of each entry and compare the results.
        QCOMPARE(store.lookup("server.example.org", 22).keys, std::vector{key_of(key_line_).blob});
        // What was hashed is the bracketed text, so port 2200 must find the other key and port 22
        // must not.
        QCOMPARE(store.lookup("server.example.org", 2200).keys,
                 std::vector{key_of(other_line_).blob});
        QVERIFY(store.lookup("other.example.org", 22).keys.empty());
    }

    void known_key_is_accepted_without_a_question()
    {
        QDir().mkpath(dir_.path() + "/ssh");
        // The host has two keys of different types, the RSA one first. It is enough that one of
        // them equals the offered key.
        const QByteArray content = "server " + rsa_line_ + "\nserver " + key_line_ + "\n";
        QVERIFY(write_file(store_path(), content));
        const HostKeyVerdict verdict
            = verify_host_key("server", 22, key_of(key_line_), KnownHostsStore(store_path()));
        QVERIFY(verdict.accepted);
        QCOMPARE(questions_, 0);
        QCOMPARE(read_file(store_path()), content);
    }

    void changed_key_is_refused_and_the_store_kept()
    {
        QDir().mkpath(dir_.path() + "/ssh");
        const QByteArray content = "server " + other_line_ + "\n";
        QVERIFY(write_file(store_path(), content));
        // A yes is ready, so the refusal can't be due to the answer: a known host with another key
        // of the same type must not even lead to a question.
        answer_ = true;
        const HostKeyVerdict verdict
            = verify_host_key("server", 22, key_of(key_line_), KnownHostsStore(store_path()));
        QVERIFY(!verdict.accepted);
        QVERIFY(verdict.message.contains("server"));
        QVERIFY(verdict.message.contains("differs"));
        QVERIFY(verdict.message.contains("refused"));
        QCOMPARE(questions_, 0);
        QCOMPARE(read_file(store_path()), content);
    }

    void revoked_key_is_refused()
    {
        QDir().mkpath(dir_.path() + "/ssh");
        // The same key is listed both as revoked for all hosts and as a plain entry for this one;
        // the revocation has to win.
        QVERIFY(
            write_file(store_path(), "@revoked * " + key_line_ + "\nserver " + key_line_ + "\n"));
        QVERIFY(!verify_host_key("server", 22, key_of(key_line_), KnownHostsStore(store_path()))
                     .accepted);
        // answer_ is false here, so only the count tells a refusal by the store from a question
        // answered with no.
        QCOMPARE(questions_, 0);
    }

    void new_host_accepted_is_written_for_openssh_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("openssh_name");
        QTest::newRow("port 22") << 22 << "new.example.org";
        QTest::newRow("other port") << 2222 << "[new.example.org]:2222";
    }

    void new_host_accepted_is_written_for_openssh()
    {
        QFETCH(int, port);
        QFETCH(QString, openssh_name);
        // An existing last line without its line feed must stay intact.
        QDir().mkpath(dir_.path() + "/ssh");
        QVERIFY(write_file(store_path(), "old.example.org " + other_line_));
        answer_ = true;
        const KnownHostsStore store(store_path());
        QVERIFY(verify_host_key("new.example.org", port, key_of(key_line_), store).accepted);
        QCOMPARE(questions_, 1);
        // The second check finds the entry that the first one wrote, so the count stays at 1.
        QVERIFY(verify_host_key("new.example.org", port, key_of(key_line_), store).accepted);
        QCOMPARE(questions_, 1);

        QByteArray found;
        // ssh-keygen -F exits with 0 only when it finds the name, so OpenSSH itself confirms that
        // the entry is readable and filed under the right host and port.
        QCOMPARE(
            run(QStringLiteral("ssh-keygen"), {"-F", openssh_name, "-f", store_path()}, &found), 0);
        QVERIFY(found.contains(key_line_.split(' ')[1]));
        QCOMPARE(run(QStringLiteral("ssh-keygen"), {"-F", "old.example.org", "-f", store_path()}),
                 0);
        const QList<QByteArray> lines = read_file(store_path()).trimmed().split('\n');
        // Trimming removes the last line feed, which would otherwise give an empty extra element.
        // Two lines mean that the old entry was not glued to the new one and the second check
        // added nothing.
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[1].startsWith("|1|")); // hashed, as Debian's ssh client writes
    }

    void store_and_folder_are_created_private()
    {
        // Earlier tests may have made the folder with ordinary permissions; it has to go so that
        // the store creates it itself.
        QDir(dir_.path() + "/ssh").removeRecursively();
        answer_ = true;
        QVERIFY(
            verify_host_key("h", 22, key_of(key_line_), KnownHostsStore(store_path())).accepted);
        // In Qt's permission flags the last two hex digits are group and other, so 0x0077 covers
        // all access by anyone but the owner.
        QCOMPARE(QFile::permissions(store_path()) & 0x0077, QFileDevice::Permissions());
        QVERIFY(
            !(QFile::permissions(dir_.path() + "/ssh") & (QFile::ReadOther | QFile::WriteOther)));
    }

    void new_host_refused_leaves_no_trace()
    {
        answer_ = false;
        const HostKeyVerdict verdict = verify_host_key("new.example.org", 22, key_of(key_line_),
                                                       KnownHostsStore(store_path()));
        QVERIFY(!verdict.accepted);
        QVERIFY(verdict.message.contains("new.example.org"));
        QVERIFY(verdict.message.contains("not accepted"));
        QCOMPARE(questions_, 1);
        // init removed the store, so a file here could only come from the refused check.
        QVERIFY(!QFile::exists(store_path()));
    }

    void without_a_question_new_hosts_are_refused()
    {
        // With no handler there is nobody to ask, and an unknown host counts as refused. init sets
        // a handler again for the next test.
        set_host_key_question({});
        QVERIFY(
            !verify_host_key("h", 22, key_of(key_line_), KnownHostsStore(store_path())).accepted);
        QVERIFY(!QFile::exists(store_path()));
    }

    void unreadable_store_refuses()
    {
        QDir().mkpath(store_path()); // a folder where the file should be
        // A store that can't be read must not pass for an empty one: then the host would seem new,
        // and this yes would accept it.
        answer_ = true;
        const HostKeyVerdict verdict
            = verify_host_key("h", 22, key_of(key_line_), KnownHostsStore(store_path()));
        QVERIFY(!verdict.accepted);
        QVERIFY(verdict.message.contains(store_path()));
        QCOMPARE(questions_, 0);
        // QFile::remove in init does not delete a folder, so it is cleared here for the tests that
        // follow.
        QDir(store_path()).removeRecursively();
    }

    void question_from_another_thread_runs_on_the_main_thread()
    {
        answer_ = true;
        asked_on_main_thread_ = false;
        bool done = false;
        HostKeyVerdict verdict;
        std::thread session([&] {
            // init removed the store, so the host is unknown and the session thread has to ask.
            verdict = verify_host_key("t", 22, key_of(key_line_), KnownHostsStore(store_path()));
            done = true;
        });
        // This wait keeps the main thread's event loop running, which the question needs to be
        // delivered. Joining at once would block the main thread while the session waits for its
        // answer.
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        session.join();
        QVERIFY(verdict.accepted);
        QVERIFY(asked_on_main_thread_);
    }
};

// The guiless main creates a QCoreApplication, whose thread the question handler compares with.
QTEST_GUILESS_MAIN(TstHostKeyCheck)
#include "tst_host_key_check.moc"
