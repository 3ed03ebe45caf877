#!/usr/bin/env python3
"""Records vttest sessions for the terminal screen comparison test.

Each recording runs vttest 24x80.80 in a detached tmux pane (tmux answers vttest's report
requests, as a terminal must), chooses one menu and walks through its screens by pressing
Return at every "Push <RETURN>". Every byte vttest writes is recorded (pipe-pane); a pause is
where the output stood still waiting for a key. Writes, per recording NAME:
    NAME.bin     the bytes
    NAME.pauses  the byte offset of every pause, one per line
Usage: record_vttest.py OUTPUT_DIR
"""
import os
import subprocess
import sys
import tempfile
import time

# Menu choices, in order, for the menus and sub-menus met; "0" leaves a sub-menu.
RECORDINGS = {
    "menu1": ["1"],
    "menu2": ["2"],
    "menu3": ["3"],
    "menu6": ["6", "1", "2", "3", "4", "5", "7", "0"],
    "menu8": ["8"],
}
SOCKET = "corvane-vttest-rec"
MAX_PAUSES = 120


def tmux(*args, check=True):
    return subprocess.run(["tmux", "-L", SOCKET, *args], check=check, capture_output=True,
                          text=True).stdout


def settle(path, quiet=0.5, limit=15.0):
    """Waits until the recording has not grown for `quiet` seconds; returns its size."""
    start = time.monotonic()
    size, since = -1, time.monotonic()
    while time.monotonic() - start < limit:
        now = os.path.getsize(path) if os.path.exists(path) else 0
        if now != size:
            size, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            return size
        time.sleep(0.05)
    return size


def record(name, choices, out_dir):
    work = tempfile.mkdtemp(prefix="vttest-rec-")
    stream = os.path.join(work, "stream.bin")
    tmux("kill-server", check=False)
    tmux("new-session", "-d", "-s", "v", "-x", "80", "-y", "24",
         "sleep 0.7; exec env TERM=xterm vttest 24x80.80")
    tmux("pipe-pane", "-o", "-t", "v", f"cat > {stream}")
    pauses = []
    pending = list(choices)
    alive = True
    for _ in range(MAX_PAUSES):
        time.sleep(0.3)
        size = settle(stream)
        if not pauses or pauses[-1] != size:
            pauses.append(size)
        screen = tmux("capture-pane", "-p", "-t", "v", check=False)
        if not screen and tmux("list-sessions", check=False) == "":
            alive = False
            break
        if "Enter choice number" in screen:
            if not pending:
                break
            tmux("send-keys", "-t", "v", pending.pop(0), "Enter")
        else:
            tmux("send-keys", "-t", "v", "Enter")
    tmux("kill-server", check=False)
    if pending or not alive:
        sys.exit(f"{name}: vttest did not reach every menu choice ({pending} left)")
    with open(stream, "rb") as f:
        data = f.read()
    with open(os.path.join(out_dir, name + ".bin"), "wb") as f:
        f.write(data)
    with open(os.path.join(out_dir, name + ".pauses"), "w") as f:
        f.write("".join(f"{p}\n" for p in pauses if p <= len(data)))
    print(f"{name}: {len(data)} bytes, {len(pauses)} pauses")


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    for name, choices in RECORDINGS.items():
        record(name, choices, out_dir)


if __name__ == "__main__":
    main()
