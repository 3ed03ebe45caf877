// An X display for a benchmark that shows windows of its own and of other programs: an Xvfb
// started on a free display number, stopped by its pid when the object goes. Main thread,
// before the application object exists.
#pragma once

#include <csignal>
#include <cstdlib>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace corvane {

class OwnXvfb
{
public:
    ~OwnXvfb()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // Starts Xvfb and sets DISPLAY; false when it cannot.
    bool start()
    {
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0)
            return false;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(pipe_fds[0]);
            const std::string fd = std::to_string(pipe_fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1200x24",
                     "-nolisten", "tcp", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(pipe_fds[1]);
        if (pid_ < 0) {
            ::close(pipe_fds[0]);
            return false;
        }
        // Xvfb writes the display number once it accepts clients.
        std::string number;
        char c = 0;
        while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(pipe_fds[0]);
        if (number.empty())
            return false;
        ::setenv("DISPLAY", (':' + number).c_str(), 1);
        return true;
    }

private:
    pid_t pid_ = -1;
};

} // namespace corvane
