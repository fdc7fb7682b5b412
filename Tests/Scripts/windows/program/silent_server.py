#!/usr/bin/env python3
"""A server on 127.0.0.1 that accepts connections and never answers: each is
held open, unread, until SECONDS have passed; then it ends.

Usage: silent_server.py PORT SECONDS
"""

import socket
import sys
import time


def main():
    port, seconds = int(sys.argv[1]), float(sys.argv[2])
    until = time.monotonic() + seconds
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(16)
    server.settimeout(0.5)
    held = []
    while time.monotonic() < until:
        try:
            connection, _ = server.accept()
            held.append(connection)
        except socket.timeout:
            pass


if __name__ == "__main__":
    main()
