#!/usr/bin/env python3
"""Writes the terminal output stream of bench/terminal_screen (about 32 MB, 120x40 terminal):
plain text lines, colour-heavy lines (16, 256 and 24-bit colours), and full-screen redraws
recorded from real `top` and `vim` sessions (run in a detached tmux pane with
TERM=xterm-256color; every byte the program wrote is kept), repeated to their share.
Usage: make_screen_stream.py OUTPUT [MEGABYTES]
"""
import os
import random
import subprocess
import sys
import tempfile
import time

COLUMNS, ROWS = 120, 40
SOCKET = "corvane-stream-rec"


def tmux(*args, check=True):
    return subprocess.run(["tmux", "-L", SOCKET, "-f", "/dev/null", *args], check=check,
                          capture_output=True, text=True).stdout


def record(command, keys, seconds, pace):
    """Runs `command` in a 120x40 pane, sends `keys` one by one every `pace` seconds for
    `seconds`, and returns every byte the program wrote."""
    work = tempfile.mkdtemp(prefix="stream-rec-")
    stream = os.path.join(work, "out.bin")
    tmux("kill-server", check=False)
    tmux("new-session", "-d", "-s", "r", "-x", str(COLUMNS), "-y", str(ROWS),
         f"sleep 0.5; exec env TERM=xterm-256color {command}")
    tmux("pipe-pane", "-o", "-t", "r", f"cat > {stream}")
    end = time.monotonic() + seconds
    i = 0
    time.sleep(1.0)
    while time.monotonic() < end:
        if keys:
            tmux("send-keys", "-t", "r", *keys[i % len(keys)])
            i += 1
        time.sleep(pace)
    tmux("kill-server", check=False)
    time.sleep(0.2)
    with open(stream, "rb") as f:
        return f.read()


def plain_lines(rng, size):
    words = ["drwxr-xr-x", "root", "corvane", "README.md", "Jan", "16", "20:41", "build",
             "src/core/terminal", "INFO", "request", "served", "in", "12ms", "GET", "/api/v1",
             "200", "connection", "established", "127.0.0.1:5432"]
    out = bytearray()
    while len(out) < size:
        line = " ".join(rng.choice(words) for _ in range(rng.randint(4, 16)))
        out += line[:COLUMNS + 40].encode() + b"\r\n"
    return bytes(out)


def colour_lines(rng, size):
    out = bytearray()
    while len(out) < size:
        parts = []
        for _ in range(rng.randint(4, 12)):
            kind = rng.randint(0, 2)
            if kind == 0:
                sgr = f"{rng.choice([1, 2, 3, 4, 7, 22])};{rng.randint(30, 37)}"
            elif kind == 1:
                sgr = f"38;5;{rng.randint(0, 255)};48;5;{rng.randint(0, 255)}"
            else:
                sgr = f"38;2;{rng.randint(0, 255)};{rng.randint(0, 255)};{rng.randint(0, 255)}"
            word = "".join(rng.choice("abcdefghijklmnopqrstuvwxyz_0123456789") for _ in
                           range(rng.randint(2, 9)))
            parts.append(f"\x1b[{sgr}m{word}\x1b[0m")
        out += " ".join(parts).encode() + b"\r\n"
    return bytes(out)


def repeat_to(data, size):
    if not data:
        sys.exit("a recording came out empty")
    out = bytearray()
    while len(out) < size:
        out += data
    return bytes(out[:size])


def main():
    output = sys.argv[1]
    total = int(float(sys.argv[2]) * 1024 * 1024) if len(sys.argv) > 2 else 32 * 1024 * 1024
    rng = random.Random(20261216)

    top = record("top -d 0.1", [], seconds=8, pace=0.5)
    source = os.path.join(tempfile.mkdtemp(prefix="stream-src-"), "sample.c")
    with open(source, "w") as f:
        for i in range(3000):
            f.write(f"static int function_{i}(const char *text, int length) "
                    f"{{ /* line {i} */ return length > {i} ? text[{i % 7}] : 0x{i:x}; }}\n")
    vim = record(f"vim -N -u NONE -c 'syntax on' -c 'set number' {source}",
                 [["C-f"], ["C-f"], ["C-f"], ["C-b"], ["G"], ["g", "g"]], seconds=10, pace=0.05)

    quarter = total // 4
    parts = [plain_lines(rng, quarter), colour_lines(rng, quarter),
             repeat_to(top, quarter), repeat_to(vim, total - 3 * quarter)]
    # Interleaved in pieces, as a session would mix them.
    piece = 1024 * 1024
    with open(output + ".tmp", "wb") as f:
        for start in range(0, quarter + piece, piece):
            for p in parts:
                f.write(p[start:start + piece])
    os.replace(output + ".tmp", output)
    print(f"{output}: {os.path.getsize(output)} bytes (top recording {len(top)}, "
          f"vim recording {len(vim)})")


if __name__ == "__main__":
    main()
