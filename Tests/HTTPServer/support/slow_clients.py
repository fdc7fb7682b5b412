#!/usr/bin/env python3
"""Clients that never finish a request: each sends a request line and then
one more header byte a second, from a loopback address of its own (or, with
ADDRESSES, from that many addresses in turn), and connects again whenever
the server closes on it, until SECONDS have passed.

Usage: slow_clients.py PORT COUNT SECONDS FIRST_ADDRESS_BYTE [ADDRESSES]
Prints {"connections": N, "longest_ms": M, "refused_at_once": R}: how many
connections were made, the longest time the server kept one open, and how
many it closed before a second had passed.
"""

import json
import socket
import sys
import threading
import time


def client(port, source, until, stats, lock):
    while time.monotonic() < until:
        try:
            sock = socket.create_connection(("127.0.0.1", port), timeout=2, source_address=(source, 0))
        except OSError:
            time.sleep(0.2)
            continue
        opened = time.monotonic()
        with lock:
            stats["connections"] += 1
        try:
            sock.sendall(b"GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ")
            while time.monotonic() < until:
                sock.sendall(b"a")
                sock.settimeout(1.0)
                try:
                    if sock.recv(4096) == b"":
                        break  # closed by the server
                except socket.timeout:
                    pass
        except OSError:
            pass
        finally:
            sock.close()
        held = (time.monotonic() - opened) * 1000.0
        with lock:
            stats["longest_ms"] = max(stats["longest_ms"], held)
            if held < 1000.0:
                stats["refused_at_once"] += 1
        if held < 1000.0:
            time.sleep(0.2)  # turned away: come again, though not in a tight loop


def main():
    port, count, seconds, first = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
    addresses = int(sys.argv[5]) if len(sys.argv) > 5 else count
    until = time.monotonic() + seconds
    stats = {"connections": 0, "longest_ms": 0.0, "refused_at_once": 0}
    lock = threading.Lock()
    threads = [threading.Thread(target=client,
                                args=(port, "127.0.0.%d" % (first + i % addresses), until, stats, lock))
               for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print(json.dumps(stats))


if __name__ == "__main__":
    main()
