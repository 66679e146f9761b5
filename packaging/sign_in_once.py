#!/usr/bin/env python3
"""Signs in to a running host by telnet with SYSOP's one-time password, sets a new one, enters the
game and leaves; exits 1 when the host does not answer as a fresh board does."""
import socket
import sys
import time

port, one_time = int(sys.argv[1]), sys.argv[2]
conn = socket.create_connection(("127.0.0.1", port), timeout=10)
conn.settimeout(0.1)
seen = b""


def until(text, seconds=10.0):
    """Reads until text has come (the host sends telnet negotiation first), or fails."""
    global seen
    end = time.monotonic() + seconds
    while text.encode() not in seen:
        if time.monotonic() > end:
            sys.exit(f"sign_in_once: no '{text}' from the host; last: {seen[-200:]!r}")
        try:
            data = conn.recv(4096)
        except socket.timeout:
            continue
        if not data:
            sys.exit(f"sign_in_once: the host hung up before '{text}'")
        seen += data
    seen = seen[seen.index(text.encode()) + len(text):]


def send(line):
    conn.sendall(line.encode() + b"\r\n")


until("User ID")
send("SYSOP")
until("Password:")
send(one_time)
until("choose your own now")
send("Sysop-new-1")
until("once more")
send("Sysop-new-1")
until("(Y/N)")
send("N")
until("Your choice:")
send("1")
time.sleep(1.5)  # the game's first screen; hanging up inside the game runs its hang-up handler
conn.close()
