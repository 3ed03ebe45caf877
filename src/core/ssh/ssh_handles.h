// Owning wrappers for the libssh C handles the SSH code keeps. Thread-neutral; whoever holds
// a handle serialises its use (the worker's session lock).
#pragma once

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <unistd.h>

#include <memory>

namespace corvane {

struct SshSessionDeleter
{
    // Set once the session runs on a socket handed to it (SSH_OPTIONS_FD). libssh never closes
    // such a socket, not even when it disconnects: the TCP connection would stay open, and
    // with it the server's side of the session (a jump host's sshd kept serving a hop that
    // nothing used any more). A socket that libssh already closed after an error is no longer
    // the session's, and is left alone.
    bool closes_socket = false;

    void operator()(ssh_session session) const
    {
        const socket_t handed = closes_socket ? ssh_get_fd(session) : SSH_INVALID_SOCKET;
        // Disconnecting an already disconnected session is harmless in libssh.
        ssh_disconnect(session);
        ssh_free(session);
        if (handed != SSH_INVALID_SOCKET)
            ::close(handed);
    }
};

struct SshChannelDeleter
{
    void operator()(ssh_channel channel) const { ssh_channel_free(channel); }
};

struct SftpSessionDeleter
{
    void operator()(sftp_session sftp) const { sftp_free(sftp); }
};

struct SftpFileDeleter
{
    void operator()(sftp_file file) const { sftp_close(file); }
};

struct SftpDirDeleter
{
    void operator()(sftp_dir dir) const { sftp_closedir(dir); }
};

struct SftpAttributesDeleter
{
    void operator()(sftp_attributes attributes) const { sftp_attributes_free(attributes); }
};

struct SshKeyDeleter
{
    void operator()(ssh_key key) const { ssh_key_free(key); }
};

struct SshStringDeleter
{
    void operator()(char *text) const { ssh_string_free_char(text); }
};

using SshSession = std::unique_ptr<std::remove_pointer_t<ssh_session>, SshSessionDeleter>;
using SshChannel = std::unique_ptr<std::remove_pointer_t<ssh_channel>, SshChannelDeleter>;
using SftpSession = std::unique_ptr<std::remove_pointer_t<sftp_session>, SftpSessionDeleter>;
using SftpFile = std::unique_ptr<std::remove_pointer_t<sftp_file>, SftpFileDeleter>;
using SftpDir = std::unique_ptr<std::remove_pointer_t<sftp_dir>, SftpDirDeleter>;
using SftpAttributes
    = std::unique_ptr<std::remove_pointer_t<sftp_attributes>, SftpAttributesDeleter>;
using SshKey = std::unique_ptr<std::remove_pointer_t<ssh_key>, SshKeyDeleter>;
using SshText = std::unique_ptr<char, SshStringDeleter>;

} // namespace corvane
