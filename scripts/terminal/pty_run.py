#!/usr/bin/env python3
"""Runs a program on a pseudo-terminal of a given size and relays raw bytes: the program's
output to stdout, stdin to the program. The terminal itself (the one answering reports) is
whoever drives this process. Ends when the program ends or stdin closes.
Usage: pty_run.py COLUMNS ROWS PROGRAM [ARG...]
"""
import fcntl
import os
import pty
import select
import signal
import struct
import sys
import termios


def main():
    cols, rows, command = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]
    pid, fd = pty.fork()
    if pid == 0:
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        os.environ["TERM"] = "xterm"
        os.execvp(command[0], command)
    stdin, stdout = sys.stdin.fileno(), sys.stdout.fileno()
    try:
        while True:
            ready, _, _ = select.select([fd, stdin], [], [])
            if fd in ready:
                try:
                    data = os.read(fd, 65536)
                except OSError:
                    break
                if not data:
                    break
                os.write(stdout, data)
            if stdin in ready:
                data = os.read(stdin, 65536)
                if not data:
                    break
                os.write(fd, data)
    finally:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        os.waitpid(pid, 0)


if __name__ == "__main__":
    main()
