#!/usr/bin/env python3
"""Records short sessions of real full-screen programs (vim, less, top) for the screen
comparison test, the same way record_vttest.py records vttest: a detached 80x24 tmux pane with
TERM=xterm-256color, every byte kept, a pause marked after each scripted key once the output
stands still. Writes NAME.bin and NAME.pauses per session.
Usage: record_programs.py OUTPUT_DIR
"""
import os
import subprocess
import sys
import tempfile
import time

from record_vttest import settle, tmux

COLUMNS, ROWS = 80, 24


def sample_file():
    path = os.path.join(tempfile.mkdtemp(prefix="programs-src-"), "sample.c")
    with open(path, "w") as f:
        f.write("#include <stdio.h>\n\n")
        for i in range(400):
            f.write(f"static int function_{i}(const char *text) {{ return text[{i % 9}] == "
                    f"'\\t' ? {i} : -1; }} /* \u00e9t\u00e9 \u4e2d\u6587 */\n")
    return path


def sessions(source):
    return {
        "vim": (f"vim -N -u NONE -c 'syntax on' -c 'set number' {source}",
                [["C-f"], ["C-f"], ["5", "j"], ["o"], ["inserted \u4e2d line", "Escape"],
                 ["d", "d"], ["C-b"], [":q!", "Enter"]]),
        "less": (f"less {source}",
                 [["Space"], ["Space"], ["/function_200", "Enter"], ["b"], ["q"]]),
        "top": ("top -d 0.5", [[], [], ["q"]]),
    }


def record(name, command, steps, out_dir):
    work = tempfile.mkdtemp(prefix="programs-rec-")
    stream = os.path.join(work, "stream.bin")
    tmux("kill-server", check=False)
    tmux("new-session", "-d", "-s", "v", "-x", str(COLUMNS), "-y", str(ROWS),
         f"sleep 0.7; exec env TERM=xterm-256color {command}")
    tmux("pipe-pane", "-o", "-t", "v", f"cat > {stream}")
    time.sleep(0.7)
    pauses = [settle(stream)]
    for keys in steps:
        if keys:
            tmux("send-keys", "-t", "v", *keys)
        else:
            time.sleep(0.6)
        time.sleep(0.3)
        size = settle(stream)
        if size != pauses[-1]:
            pauses.append(size)
    time.sleep(0.3)
    tmux("kill-server", check=False)
    with open(stream, "rb") as f:
        data = f.read()
    with open(os.path.join(out_dir, name + ".bin"), "wb") as f:
        f.write(data)
    with open(os.path.join(out_dir, name + ".pauses"), "w") as f:
        f.write("".join(f"{p}\n" for p in pauses if 0 < p <= len(data)))
    print(f"{name}: {len(data)} bytes, {len(pauses)} pauses")


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    for name, (command, steps) in sessions(sample_file()).items():
        record(name, command, steps, out_dir)


if __name__ == "__main__":
    main()
