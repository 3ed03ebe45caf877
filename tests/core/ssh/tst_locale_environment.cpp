// locale_environment: which local variables a shell session offers the server (OpenSSH's
// default SendEnv LANG LC_*).
#include "core/ssh/locale_environment.h"

#include <QTest>

using namespace corvane;

// Each row builds an environment of its own, so the locale of the machine running the test has no
// influence.
class TstLocaleEnvironment : public QObject
{
    Q_OBJECT

private slots:
    void picks_lang_and_lc_variables_data()
    {
        QTest::addColumn<QStringList>("local"); // NAME=value
        QTest::addColumn<QStringList>("offered");
        QTest::newRow("none") << QStringList{"HOME=/root", "PATH=/bin"} << QStringList{};
        QTest::newRow("LANG only")
            << QStringList{"LANG=de_DE.UTF-8", "TERM=xterm"} << QStringList{"LANG=de_DE.UTF-8"};
        // The input is out of order on purpose: the result is compared as a list, so the order by
        // name is part of what is checked.
        QTest::newRow("LANG and LC_*, sorted")
            << QStringList{"LC_TIME=en_GB.UTF-8", "LANG=C.UTF-8", "LC_ALL=fr_FR.UTF-8",
                           "LC_CTYPE=C.UTF-8"}
            << QStringList{"LANG=C.UTF-8", "LC_ALL=fr_FR.UTF-8", "LC_CTYPE=C.UTF-8",
                           "LC_TIME=en_GB.UTF-8"};
        // LANG has to match as a whole name and LC_ only at the start, in capitals: LANGUAGE and
        // XLC_X come close but fail.
        QTest::newRow("LANGUAGE and lower case are not locale variables")
            << QStringList{"LANGUAGE=de:en", "lc_all=C", "XLC_X=1", "LANG=C"}
            << QStringList{"LANG=C"};
        QTest::newRow("empty values say nothing")
            << QStringList{"LANG=", "LC_ALL=C"} << QStringList{"LC_ALL=C"};
    }
    void picks_lang_and_lc_variables()
    {
        QFETCH(QStringList, local);
        QFETCH(QStringList, offered);
        QProcessEnvironment environment;
        // The name ends at the first '='; the value is all the rest, including any further '='.
        for (const QString &entry : local)
            environment.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
        QStringList got;
        for (const auto &[name, value] : locale_environment(environment))
            got << QString::fromUtf8(name + '=' + value);
        QCOMPARE(got, offered);
    }
};

QTEST_GUILESS_MAIN(TstLocaleEnvironment)
#include "tst_locale_environment.moc"
