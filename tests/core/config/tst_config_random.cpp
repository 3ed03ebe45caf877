// Random sequences of store operations never put a secret into config.json, and a restart gives
// back every record with its secrets.
#include "support/config_random.h"

class TstConfigRandom : public QObject
{
    Q_OBJECT

private slots:
    void random_walks_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed : {1u, 2u, 3u, 42u, 2026u, 90210u})
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
    }

    void random_walks()
    {
        QFETCH(quint32, seed);
        corvane::test::ConfigFixture fx;
        QVERIFY(corvane::test::run_random_walk(fx, nullptr, seed, 150));
        QVERIFY(fx.notices.empty());
    }
};

QTEST_GUILESS_MAIN(TstConfigRandom)
#include "tst_config_random.moc"
