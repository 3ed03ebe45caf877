// A process killed in the middle of rewrites never leaves a partial or empty config.json:
// the file always parses and is exactly one of the states the writer produced.
#include "support/config_fixture.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

#include <csignal>

using corvane::ConfigManager;
using corvane::Json;

namespace {

// The writer's state after step n: a counter and a payload large enough that a write takes
// several system calls.
Json state(int n)
{
    Json config = Json::object();
    config["counter"] = n;
    config["payload"] = std::string(static_cast<size_t>(4096 + (n % 7) * 1000), 'a' + n % 26);
    return config;
}

int run_writer(const QString &folder)
{
    ConfigManager m(std::make_unique<corvane::MemorySecretStore>(), folder);
    for (int n = 1;; ++n) {
        const Json s = state(n);
        m.set("counter", s["counter"]);
        m.set("payload", s["payload"]);
    }
}

} // namespace

class TstConfigCrash : public QObject
{
    Q_OBJECT

private slots:
    void killed_writer_leaves_a_whole_file()
    {
        corvane::test::ConfigFixture fx;
        auto *rng = QRandomGenerator::global();
        for (int round = 0; round < 300; ++round) {
            QFile::remove(fx.file()); // each writer starts from an empty configuration
            QProcess writer;
            writer.start(QCoreApplication::applicationFilePath(),
                         {QStringLiteral("--writer"), fx.folder()});
            QVERIFY(writer.waitForStarted());
            QTest::qSleep(static_cast<int>(rng->bounded(5, 40)));
            ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
            QVERIFY(writer.waitForFinished());

            const QByteArray bytes = fx.read();
            if (bytes.isEmpty() && !QFile::exists(fx.file()))
                continue; // killed before its first rewrite
            const auto parsed = corvane::parse_json_text(bytes.toStdString());
            QVERIFY2(parsed.value.has_value(), "config.json does not parse after a kill");
            const Json &config = *parsed.value;
            QVERIFY(config.contains("counter"));
            const int n = config["counter"].get<int>();
            // Either both settings of step n landed, or only the counter (payload of n - 1).
            Json full = state(n);
            Json half = state(n);
            half["payload"] = n > 1 ? state(n - 1)["payload"] : Json();
            if (n == 1)
                half.erase("payload");
            QVERIFY2(bytes == QByteArray::fromStdString(corvane::to_config_text(full))
                         || bytes == QByteArray::fromStdString(corvane::to_config_text(half)),
                     "config.json holds a state the writer never produced");
        }
    }
};

int main(int argc, char *argv[])
{
    if (argc == 3 && QByteArray(argv[1]) == "--writer")
        return run_writer(QString::fromLocal8Bit(argv[2]));
    QCoreApplication app(argc, argv);
    TstConfigCrash test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_config_crash.moc"
