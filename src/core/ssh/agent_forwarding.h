// Agent forwarding (OpenSSH's ForwardAgent): the server opens a channel each time a program of
// the shell asks for the agent, and each channel is joined to a new connection to the local
// agent's socket (SSH_AUTH_SOCK). Belongs to one shared connection; every use happens on a
// thread that holds that connection's session lock.
#pragma once

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <QByteArray>
#include <QString>

#include <vector>

namespace corvane {

class AgentForwarding
{
public:
    explicit AgentForwarding(QString agent_socket);
    // Closes the local sockets. The channels are the session's: freeing it frees them.
    ~AgentForwarding();
    AgentForwarding(const AgentForwarding &) = delete;
    AgentForwarding &operator=(const AgentForwarding &) = delete;

    // Session lock held: lets the server open agent channels on `session`.
    void install(ssh_session session);
    // Session lock held: moves what is waiting in both directions and drops ended channels.
    void pump();
    // The local sockets to wait on, and whether any channel is open.
    std::vector<int> sockets() const;
    bool active() const { return !links_.empty(); }

private:
    struct Link
    {
        ssh_channel channel = nullptr;
        int local = -1;
        QByteArray to_local;
        bool ended = false;
    };
    static ssh_channel on_open(ssh_session session, void *self);

    QString agent_socket_;
    ssh_callbacks_struct callbacks_{};
    std::vector<Link> links_;
};

} // namespace corvane
