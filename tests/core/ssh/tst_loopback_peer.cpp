// tcp_table_uid(): finding the owner of a connection's other end in the kernel's TCP table;
// sock_diag_uid() and loopback_peer_uid() on a real connection of this process, against what
// /proc/net/tcp says of it.
#include "core/ssh/tunnel/loopback_peer.h"

#include <QFile>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace corvane;

namespace {

// As /proc/net/tcp prints it on a little-endian machine: 127.0.0.1 is 0100007F.
const char *const TABLE
    = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
      "timeout inode\n"
      "   0: 0100007F:0CEA 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0"
      "        0 1194 1 0000000000000000 100 0 0 10 0\n"
      "   1: 0100007F:D431 0100007F:A5E2 01 00000000:00000000 00:00000000 00000000  1001"
      "        0 5550 1 0000000000000000 20 4 30 10 -1\n"
      "   2: 0100007F:A5E2 0100007F:D431 01 00000000:00000000 00:00000000 00000000     0"
      "        0 5551 1 0000000000000000 20 4 30 10 -1\n"
      "   3: 0200007F:D431 0100007F:A5E2 01 00000000:00000000 00:00000000 00000000    77"
      "        0 5552 1 0000000000000000 20 4 30 10 -1\n";

} // namespace

class TstLoopbackPeer : public QObject
{
    Q_OBJECT

private slots:
    // Ports in the table are hexadecimal: D431 is 13*4096 + 4*256 + 49 = 54321, and A5E2 is 42466.
    // The addresses sought are given in ordinary notation.
    void table_lookup_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("local"); // address:port of the entry sought
        QTest::addColumn<QString>("remote");
        QTest::addColumn<int>("uid"); // -1: not found

        QTest::newRow("the peer's entry") << TABLE << "127.0.0.1:54321"
                                          << "127.0.0.1:42466" << 1001;
        // A connection within one machine has an entry for each end, with the addresses swapped.
        // Which one is passed as local decides whose owner is found: 1001 above, 0 here.
        QTest::newRow("the other direction") << TABLE << "127.0.0.1:42466"
                                             << "127.0.0.1:54321" << 0;
        // Entry 3 has the same ports as entry 1 and differs only in its local address, so
        // comparing ports alone would give 1001 instead of 77.
        QTest::newRow("another loopback address") << TABLE << "127.0.0.2:54321"
                                                  << "127.0.0.1:42466" << 77;
        QTest::newRow("no such connection") << TABLE << "127.0.0.1:54322"
                                            << "127.0.0.1:42466" << -1;
        // The header is never read as an entry, nor is a line cut short.
        QTest::newRow("header only") << QString(TABLE).section('\n', 0, 0) << "127.0.0.1:0"
                                     << "0.0.0.0:0" << -1;
        // The line matches in both addresses but ends before the uid column, so there is no owner
        // to report.
        QTest::newRow("cut short")
            << "header\n   1: 0100007F:D431 0100007F:A5E2 01 00000000:00000000"
            << "127.0.0.1:54321"
            << "127.0.0.1:42466" << -1;
        // "10x1" must not be taken for 10: a uid counts only when the whole field is a number.
        QTest::newRow("uid not a number")
            << "header\n   1: 0100007F:D431 0100007F:A5E2 01 00000000:00000000 00:00000000 "
               "00000000  10x1 0 5550"
            << "127.0.0.1:54321"
            << "127.0.0.1:42466" << -1;
        QTest::newRow("empty") << ""
                               << "127.0.0.1:54321"
                               << "127.0.0.1:42466" << -1;
    }
    void table_lookup()
    {
        QFETCH(QString, table);
        QFETCH(QString, local);
        QFETCH(QString, remote);
        QFETCH(int, uid);
        // Gives the address in network byte order, as sockets hold it. The ports are passed as
        // ordinary numbers.
        const auto address = [](const QString &text) {
            in_addr value{};
            inet_pton(AF_INET, text.section(':', 0, 0).toLatin1().constData(), &value);
            return value.s_addr;
        };
        // The string_view below does not own its text, so the bytes need a variable that lives
        // through the call.
        const QByteArray bytes = table.toLatin1();
        const auto found = tcp_table_uid(std::string_view(bytes.constData(), bytes.size()),
                                         address(local), local.section(':', 1).toUInt(),
                                         address(remote), remote.section(':', 1).toUInt());
        // No result is mapped to -1, the value the rows use for "not found".
        QCOMPARE(found ? int(*found) : -1, uid);
    }

    // Both ends of a connection within this process belong to this account.
    void a_real_connection()
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The port stays 0, so the kernel picks a free one at bind. getsockname then writes it
        // into address, and connect uses it from there.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
        QVERIFY(::listen(listener, 1) == 0);
        QVERIFY(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) == 0);
        const int client = ::socket(AF_INET, SOCK_STREAM, 0);
        // The kernel completes the connection through the listen queue, so connect returns before
        // accept is called and one thread is enough for both ends.
        QVERIFY(::connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
        const int accepted = ::accept(listener, nullptr, nullptr);
        QVERIFY(accepted >= 0);
        const auto uid = loopback_peer_uid(accepted);
        QVERIFY(uid.has_value());
        // A new socket is owned by the effective user of the process that made it, hence geteuid.
        QCOMPARE(*uid, ::geteuid());
        // A listening socket has no peer.
        QVERIFY(!loopback_peer_uid(listener).has_value());
        ::close(client);
        ::close(accepted);
        ::close(listener);
    }

    // The kernel's diagnostics name the same owner as its table, for each end of a connection,
    // and answer "no such socket" for addresses nothing uses.
    void kernel_diagnostics()
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
        QVERIFY(::listen(listener, 1) == 0);
        QVERIFY(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) == 0);
        const int client = ::socket(AF_INET, SOCK_STREAM, 0);
        QVERIFY(::connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
        const int accepted = ::accept(listener, nullptr, nullptr);
        QVERIFY(accepted >= 0);
        sockaddr_in client_end{};
        // getsockname takes the buffer size and overwrites it with the size used, so it is set
        // again before the next call.
        length = sizeof client_end;
        // The client never bound itself; connect chose its port, and this is how the test learns
        // it.
        QVERIFY(::getsockname(client, reinterpret_cast<sockaddr *>(&client_end), &length) == 0);

        QFile table_file(QStringLiteral("/proc/net/tcp"));
        QVERIFY(table_file.open(QIODevice::ReadOnly));
        // Read while all three sockets are open, so both ends of the connection are in this one
        // copy, into which table_text points.
        const QByteArray table = table_file.readAll();
        const std::string_view table_text(table.constData(), std::size_t(table.size()));
        // sockaddr_in keeps the port in network byte order and the table lookup wants a plain
        // number, hence ntohs. The address is passed on as it is.
        const auto listed = [&](const sockaddr_in &local, const sockaddr_in &remote) {
            return tcp_table_uid(table_text, local.sin_addr.s_addr, ntohs(local.sin_port),
                                 remote.sin_addr.s_addr, ntohs(remote.sin_port));
        };

        // Tells a kernel that answered "no such socket" from one that gave no answer; an empty uid
        // alone would not show which it was.
        bool answered = false;
        auto uid = sock_diag_uid(client_end, address, answered);
        QVERIFY(answered);
        QVERIFY(uid.has_value());
        QCOMPARE(uid, listed(client_end, address));
        QCOMPARE(*uid, ::geteuid());
        // With the ends swapped this asks for the accepted socket, whose local address is the
        // listener's.
        uid = sock_diag_uid(address, client_end, answered);
        QVERIFY(answered);
        QCOMPARE(uid, listed(address, client_end));

        sockaddr_in unused = client_end;
        unused.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 7);
        uid = sock_diag_uid(unused, address, answered);
        // The answer must have come even though no owner was found.
        QVERIFY(answered);
        QVERIFY(!uid.has_value());

        ::close(client);
        ::close(accepted);
        ::close(listener);
    }
};

QTEST_GUILESS_MAIN(TstLoopbackPeer)
#include "tst_loopback_peer.moc"
