// Helpers shared by the tests that talk to the harness's sshd: small file access and OpenSSH's
// own client as a tool independent of ours for setting up and inspecting remote fixtures.
#pragma once

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace corvane::test {

inline QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool write_file(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A known_hosts line trusting the server's host key (its .pub file) under `host`.
inline QByteArray known_hosts_line(const QString &host, const QString &host_key_pub)
{
    const QList<QByteArray> fields = read_file(host_key_pub).trimmed().split(' ');
    return host.toUtf8() + ' ' + fields.value(0) + ' ' + fields.value(1) + '\n';
}

// Runs `command` on the server with OpenSSH's client and the test key; returns its stdout.
inline QString run_remote(const QString &key, const QString &user, const QString &host,
                          const QString &command, int wait_ms)
{
    QProcess ssh;
    ssh.start(QStringLiteral("ssh"),
              {"-F", "/dev/null", "-o", "UserKnownHostsFile=/dev/null", "-o",
               "StrictHostKeyChecking=no", "-o", "BatchMode=yes", "-o", "IdentitiesOnly=yes", "-o",
               "LogLevel=ERROR", "-i", key, user + u'@' + host, command});
    ssh.waitForFinished(wait_ms);
    return QString::fromUtf8(ssh.readAllStandardOutput());
}

} // namespace corvane::test
