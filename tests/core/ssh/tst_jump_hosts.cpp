// Reading jump host lists ("[user@]host[:port],..."): OpenSSH's own -J check (`ssh -G -J`) is
// the oracle for which texts are valid; the hops read are compared with what each one names.
#include "core/ssh/jump_chain.h"

#include <QProcess>
#include <QTest>

using namespace corvane;

namespace {

// Whether OpenSSH takes `jump_text` as a -J argument (ssh -G connects to nothing).
bool openssh_accepts(const QString &jump_text)
{
    // With the null device as input, ssh can't wait for anything typed at the terminal.
    QProcess ssh;
    ssh.setStandardInputFile(QProcess::nullDevice());
    // With /dev/null as the configuration file neither the user's nor the system's settings count,
    // so the exit code depends on the jump text.
    ssh.start(QStringLiteral("ssh"), {"-G", "-F", "/dev/null", "-J", jump_text, "target"});
    return ssh.waitForFinished(20000) && ssh.exitStatus() == QProcess::NormalExit
           && ssh.exitCode() == 0;
}

} // namespace

class TstJumpHosts : public QObject
{
    Q_OBJECT

private slots:
    void reads_what_openssh_reads_data()
    {
        QTest::addColumn<QString>("jump_text");
        // A missing user shows as nothing before the "@" and a missing port as 22, so "a,ops@b:23"
        // reads as "@a:22|ops@b:23".
        QTest::addColumn<QString>("hops"); // "user@host:port" each, "|"-separated; "-": invalid
        QTest::newRow("host") << "bastion"
                              << "@bastion:22";
        QTest::newRow("user and port") << "ops@bastion:2200"
                                       << "ops@bastion:2200";
        QTest::newRow("chain of three") << "a,ops@b:23,c:2222"
                                        << "@a:22|ops@b:23|@c:2222";
        // The brackets only separate the address from the port; the hop's host is expected without
        // them.
        QTest::newRow("IPv6 in brackets") << "u@[::1]:2022"
                                          << "u@::1:2022";
        QTest::newRow("ssh address") << "ssh://u@h:23"
                                     << "u@h:23";
        QTest::newRow("empty user") << "@h"
                                    << "-";
        QTest::newRow("user without host") << "u@"
                                           << "-";
        // Valid ports run from 1 to 65535; this row and the next lie just outside either end.
        QTest::newRow("port zero") << "a:0"
                                   << "-";
        QTest::newRow("port too large") << "a:65536"
                                        << "-";
        QTest::newRow("port not a number or service") << "a:no-such-service"
                                                      << "-";
        QTest::newRow("empty entry") << "a,,b"
                                     << "-";
    }

    void reads_what_openssh_reads()
    {
        QFETCH(QString, jump_text);
        QFETCH(QString, hops);
        const bool valid = hops != QLatin1String("-");
        // The expectation is checked against the installed ssh first, so a wrong row fails here
        // before the parser is judged.
        QCOMPARE(openssh_accepts(jump_text), valid);
        QString read;
        // parse_proxy_jump reports invalid text by throwing. That becomes "-", so that valid and
        // invalid rows share one comparison.
        try {
            QStringList parts;
            for (const JumpHop &hop : parse_proxy_jump(jump_text))
                parts << QStringLiteral("%1@%2:%3").arg(hop.user, hop.host).arg(hop.port);
            read = parts.join(u'|');
        } catch (const std::exception &) {
            read = QStringLiteral("-");
        }
        QCOMPARE(read, hops);
    }

    void none_and_empty_mean_no_jump_host_data()
    {
        QTest::addColumn<QString>("jump_text");
        QTest::newRow("empty") << "";
        QTest::newRow("blank") << "   ";
        QTest::newRow("none") << "none";
        QTest::newRow("None") << "None";
    }
    void none_and_empty_mean_no_jump_host()
    {
        QFETCH(QString, jump_text);
        // These texts give an empty list and no exception, unlike an empty entry inside a list
        // such as "a,,b". "None" shows that case does not matter.
        QVERIFY(parse_proxy_jump(jump_text).empty());
    }

    // OpenSSH chains any number; a connection here takes at most three, and says so.
    void more_than_three_hops_are_refused()
    {
        // Three hops are the upper limit and must still be read; the fourth makes the call throw.
        QCOMPARE(parse_proxy_jump(QStringLiteral("a,b,c")).size(), std::size_t(3));
        try {
            parse_proxy_jump(QStringLiteral("a,b,c,d"));
            // Reached only when nothing was thrown; QFAIL records the failure and returns, so the
            // catch block does not see it.
            QFAIL("four hops were read");
        } catch (const std::exception &error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains(QLatin1String("At most 3")),
                     error.what());
        }
    }

    void text_form_reads_back_data()
    {
        QTest::addColumn<QString>("jump_text");
        QTest::newRow("plain") << "a";
        QTest::newRow("full") << "ops@b:23,c";
        QTest::newRow("IPv6") << "u@[::1]:2022";
    }
    void text_form_reads_back()
    {
        QFETCH(QString, jump_text);
        // The writer has to leave out what was not given: "a" is read as port 22 without a user
        // and must come back as "a", not "@a:22". IPv6 addresses need their brackets again.
        QCOMPARE(proxy_jump_text(parse_proxy_jump(jump_text)), jump_text);
    }
};

QTEST_GUILESS_MAIN(TstJumpHosts)
#include "tst_jump_hosts.moc"
