// SshTunnel's forwarding speed against the harness's sshd: 64 MB from a local sender through
// the tunnel, against the same bytes read straight from the sender over loopback and through
// OpenSSH's `ssh -N -L` to the same sshd, in the same run. A forwarding loop that waits between
// chunks (a sleep, a poll that times out instead of waking) is many times slower than the plain
// copy; an honest one, whose cost is the SSH cipher, stays within a generous factor of it.
#include "core/ssh/host_key_check.h"
#include "core/ssh/tunnel/ssh_tunnel.h"
#include "support/ssh_fixture.h"
#include "support/test_env.h"

#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace corvane;

namespace {

constexpr std::size_t PAYLOAD = 64 * 1024 * 1024;
// How many times slower than the plain copy, and than OpenSSH's own forwarding through the same
// sshd, the tunnel may be in bulk. Measured in the sanitizer build: about 8x the plain copy (the
// cost of the SSH cipher) and 1.7x OpenSSH.
constexpr double BOUND = 20.0;
constexpr double PEER_BOUND = 3.0;
// Round trips of small messages, against OpenSSH's: measured 1.1x; a millisecond's sleep per
// chunk makes it well over 2x.
constexpr double ROUND_TRIP_BOUND = 2.0;

// Sends the payload to every connection it accepts, then closes it. Its own thread.
class Sender
{
public:
    Sender()
        : payload_(PAYLOAD)
    {
        for (std::size_t i = 0; i < payload_.size(); ++i)
            payload_[i] = char((i * 2654435761U) >> 13);
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
            && ::listen(listener_, 8) == 0
            && ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }

    ~Sender()
    {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }

    int port() const { return port_; }
    const std::vector<char> &payload() const { return payload_; }

private:
    void serve()
    {
        while (!stopping_) {
            pollfd watched{listener_, POLLIN, 0};
            if (::poll(&watched, 1, 200) <= 0)
                continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            std::size_t sent = 0;
            while (sent < payload_.size()) {
                const ssize_t n
                    = ::send(fd, payload_.data() + sent, payload_.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += std::size_t(n);
            }
            ::close(fd);
        }
    }

    std::vector<char> payload_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Sends back what each connection sends, until that connection ends. Its own thread; one
// connection at a time.
class Echo
{
public:
    Echo()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
            && ::listen(listener_, 8) == 0
            && ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }

    ~Echo()
    {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }

    int port() const { return port_; }

private:
    void serve()
    {
        while (!stopping_) {
            pollfd watched{listener_, POLLIN, 0};
            if (::poll(&watched, 1, 200) <= 0)
                continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            char buffer[4096];
            for (;;) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0 || ::send(fd, buffer, std::size_t(n), MSG_NOSIGNAL) != n)
                    break;
            }
            ::close(fd);
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Seconds for ROUND_TRIPS exchanges of one small message with the echo behind 127.0.0.1:port,
// each waiting for its answer; -1 when an answer is not what was sent.
constexpr int ROUND_TRIPS = 200;
double timed_round_trips(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(uint16_t(port));
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&target), sizeof target) != 0) {
        ::close(fd);
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::vector<char> message(1024), answer(1024);
    const auto start = std::chrono::steady_clock::now();
    bool same = true;
    for (int round = 0; round < ROUND_TRIPS && same; ++round) {
        std::fill(message.begin(), message.end(), char('a' + round % 26));
        if (::send(fd, message.data(), message.size(), MSG_NOSIGNAL) != ssize_t(message.size()))
            same = false;
        std::size_t got = 0;
        while (same && got < answer.size()) {
            const ssize_t n = ::recv(fd, answer.data() + got, answer.size() - got, 0);
            if (n <= 0)
                same = false;
            else
                got += std::size_t(n);
        }
        same = same && answer == message;
    }
    const double seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(fd);
    return same ? seconds : -1;
}

// Seconds to read everything from 127.0.0.1:port until the peer closes; -1 when the bytes are
// not the payload.
double timed_read(int port, const std::vector<char> &expected)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(uint16_t(port));
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto start = std::chrono::steady_clock::now();
    if (::connect(fd, reinterpret_cast<sockaddr *>(&target), sizeof target) != 0) {
        ::close(fd);
        return -1;
    }
    std::vector<char> buffer(256 * 1024);
    std::size_t received = 0;
    bool same = true;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            break;
        if (received + std::size_t(n) > expected.size()
            || !std::equal(buffer.begin(), buffer.begin() + n, expected.begin() + received))
            same = false;
        received += std::size_t(n);
    }
    const double seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(fd);
    return same && received == expected.size() ? seconds : -1;
}

// A port on 127.0.0.1 that nothing listens on at the moment.
int free_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(uint16_t(port));
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&target), sizeof target) == 0;
    ::close(fd);
    return ok;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

class TstSshTunnelThroughput : public QObject
{
    Q_OBJECT

private:
    QString host_, user_, key_, known_hosts_;
    std::unique_ptr<QTemporaryDir> home_;

    std::unique_ptr<SshTunnel> tunnel_to(int port) const
    {
        TunnelSettings settings;
        settings.ssh_host = host_.toStdString();
        settings.ssh_user = user_.toStdString();
        settings.key_file = key_.toStdString();
        settings.target_host = "127.0.0.1";
        settings.target_port = port;
        auto tunnel = std::make_unique<SshTunnel>(settings);
        tunnel->start();
        return tunnel;
    }

    // OpenSSH's own forwarding to 127.0.0.1:port through the same sshd, with the test's own
    // files only; its local port, or 0 when it did not come up.
    int openssh_to(QProcess &openssh, int port) const
    {
        const int local = free_port();
        openssh.start(QStringLiteral("ssh"),
                      {"-F", "/dev/null", "-N", "-i", key_, "-o", "IdentitiesOnly=yes", "-o",
                       "BatchMode=yes", "-o", "UserKnownHostsFile=" + known_hosts_, "-o",
                       "StrictHostKeyChecking=yes", "-o", "ExitOnForwardFailure=yes", "-L",
                       QStringLiteral("127.0.0.1:%1:127.0.0.1:%2").arg(local).arg(port),
                       user_ + "@" + host_});
        if (!openssh.waitForStarted())
            return 0;
        while (!accepts(local)) {
            if (openssh.state() != QProcess::Running) {
                qWarning("ssh -L: %s", openssh.readAllStandardError().constData());
                return 0;
            }
            QTest::qWait(50);
        }
        return local;
    }

    static void stop(QProcess &openssh)
    {
        openssh.terminate();
        openssh.waitForFinished();
    }

private slots:
    void initTestCase()
    {
        CORVANE_REQUIRE_SERVICE(host, "CORVANE_TEST_SSH_HOST");
        CORVANE_REQUIRE_SERVICE(user, "CORVANE_TEST_SSH_USER");
        CORVANE_REQUIRE_SERVICE(key, "CORVANE_TEST_SSH_KEY");
        CORVANE_REQUIRE_SERVICE(host_key_pub, "CORVANE_TEST_SSH_HOST_KEY_PUB");
        host_ = host;
        user_ = user;
        key_ = key;
        home_ = std::make_unique<QTemporaryDir>();
        qputenv("HOME", home_->path().toUtf8());
        known_hosts_ = home_->path() + "/.ssh/known_hosts";
        KnownHostsStore::set_default_path(known_hosts_);
        QDir().mkpath(home_->path() + "/.ssh");
        QVERIFY(test::write_file(known_hosts_, test::known_hosts_line(host, host_key_pub)));
    }

    // 64 MB down: the cipher's cost is most of it.
    void keeps_up_with_a_plain_copy()
    {
        Sender sender;
        QVERIFY(sender.port() > 0);
        const std::unique_ptr<SshTunnel> tunnel = tunnel_to(sender.port());
        QProcess openssh;
        const int openssh_port = openssh_to(openssh, sender.port());
        const auto stop_openssh = qScopeGuard([&] { stop(openssh); });
        QVERIFY(openssh_port > 0);

        // Interleaved, so that a busy machine slows all alike; the medians are compared.
        std::vector<double> plain, tunnelled, peer;
        for (int round = 0; round < 3; ++round) {
            plain.push_back(timed_read(sender.port(), sender.payload()));
            tunnelled.push_back(timed_read(tunnel->local_port(), sender.payload()));
            peer.push_back(timed_read(openssh_port, sender.payload()));
            QVERIFY2(plain.back() > 0, "the plain copy did not deliver the payload");
            QVERIFY2(tunnelled.back() > 0, "the tunnel did not deliver the payload");
            QVERIFY2(peer.back() > 0, "OpenSSH did not deliver the payload");
        }
        const double ratio = median(tunnelled) / median(plain);
        const double peer_ratio = median(tunnelled) / median(peer);
        qInfo("64 MB: plain copy %.3f s, tunnel %.3f s (%.1fx), ssh -L %.3f s (tunnel %.2fx)",
              median(plain), median(tunnelled), ratio, median(peer), peer_ratio);
        QVERIFY2(ratio <= BOUND,
                 qPrintable(QStringLiteral("the tunnel is %1x slower than the plain copy")
                                .arg(ratio, 0, 'f', 1)));
        QVERIFY2(
            peer_ratio <= PEER_BOUND,
            qPrintable(
                QStringLiteral("the tunnel is %1x slower than ssh -L").arg(peer_ratio, 0, 'f', 2)));
        QVERIFY(tunnel->is_active());
    }

    // Small messages each waiting for their answer: a wait between chunks is paid on every
    // one of them, where a bulk transfer hides it behind large reads.
    void answers_as_fast_as_openssh()
    {
        Echo echo;
        QVERIFY(echo.port() > 0);
        const std::unique_ptr<SshTunnel> tunnel = tunnel_to(echo.port());
        QProcess openssh;
        const int openssh_port = openssh_to(openssh, echo.port());
        const auto stop_openssh = qScopeGuard([&] { stop(openssh); });
        QVERIFY(openssh_port > 0);

        std::vector<double> plain, tunnelled, peer;
        for (int round = 0; round < 3; ++round) {
            plain.push_back(timed_round_trips(echo.port()));
            tunnelled.push_back(timed_round_trips(tunnel->local_port()));
            peer.push_back(timed_round_trips(openssh_port));
            QVERIFY2(plain.back() > 0, "the plain echo did not answer");
            QVERIFY2(tunnelled.back() > 0, "the tunnel did not deliver the answers");
            QVERIFY2(peer.back() > 0, "OpenSSH did not deliver the answers");
        }
        const double peer_ratio = median(tunnelled) / median(peer);
        qInfo("%d round trips: plain %.1f ms, tunnel %.1f ms, ssh -L %.1f ms (tunnel %.2fx)",
              ROUND_TRIPS, median(plain) * 1e3, median(tunnelled) * 1e3, median(peer) * 1e3,
              peer_ratio);
        QVERIFY2(peer_ratio <= ROUND_TRIP_BOUND,
                 qPrintable(QStringLiteral("the tunnel answers %1x slower than ssh -L")
                                .arg(peer_ratio, 0, 'f', 2)));
        QVERIFY(tunnel->is_active());
    }
};

QTEST_GUILESS_MAIN(TstSshTunnelThroughput)
#include "tst_ssh_tunnel_throughput.moc"
