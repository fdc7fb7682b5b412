#!/usr/bin/env python3
"""A bounded load run on loopback: 16 clients following the state and 4 sending
commands for SECONDS, every reply checked to be well formed.

Usage: loopback_run.py PORT SECONDS
Each client connects from a loopback address of its own, is accepted through
"/auth", then loops until the time is up: followers alternate "/ajax" and
"/poll" (pausing after an unchanged answer, as the page does), commanders send one of the five commands every 50 ms. A reply is well
formed when it is "200 OK" with exactly the routes' headers, a Content-Length
equal to the body's bytes, and a body that is one JSON object and a newline.
Prints a JSON summary; exits 0 when every reply was well formed.
"""

import json
import random
import sys
import threading
import time

from remote_client import Connection

COMMANDS = ["remote-move-start", "remote-play-pause", "remote-move-end", "remote-record", "remote-place-marker"]
HEAD = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nCache-Control: no-cache\r\nContent-Length: %d\r\nConnection: keep-alive"


def well_formed(status, head, body):
    if status != 200:
        return "status %d" % status
    expected = HEAD % len(body)
    if head != expected and not head.startswith(expected.replace("Connection: keep-alive", "Set-Cookie: ")):
        return "head %r" % head
    text = body.decode("utf-8")
    if not text.endswith("\n") or text.count("\n") != 1:
        return "body not one line: %r" % text
    if not isinstance(json.loads(text), dict):
        return "body not an object: %r" % text
    return None


def client(port, index, commander, until, stats, lock):
    conn = Connection(port, timeout=30, source="127.0.0.%d" % (100 + index))
    cid = "load-%d" % index
    form = "clientName=load&clientID=%s&isTempID=false" % cid
    replies = 0
    paths = {}
    problems = []
    try:
        status, head, body = conn.request("POST", "/auth", form)
        replies += 1
        err = well_formed(status, head, body)
        if err:
            problems.append("auth: " + err)
        turn = 0
        last = body
        while time.monotonic() < until and not problems:
            if commander:
                path, data = "/eval", "clientID=%s&fun=%s" % (cid, random.choice(COMMANDS))
                time.sleep(0.05)
            else:
                path, data = ("/ajax" if turn % 2 == 0 else "/poll"), "clientID=%s" % cid
                if path == "/ajax" and body == last and turn > 0:
                    # As the page does: an unchanged answer (a long poll past the
                    # server's cap comes back at once) waits before the next.
                    time.sleep(0.5)
                last = body
            turn += 1
            status, head, body = conn.request("POST", path, data)
            replies += 1
            paths[path] = paths.get(path, 0) + 1
            err = well_formed(status, head, body)
            if err:
                problems.append(path + ": " + err)
    except Exception as e:
        problems.append("%s: %s" % (type(e).__name__, e))
    finally:
        conn.close()
    with lock:
        stats["replies"] += replies
        for p, n in paths.items():
            stats["paths"][p] = stats["paths"].get(p, 0) + n
        stats["problems"].extend(problems[:3])


def main():
    port, seconds = int(sys.argv[1]), float(sys.argv[2])
    until = time.monotonic() + seconds
    stats = {"replies": 0, "paths": {}, "problems": []}
    lock = threading.Lock()
    threads = [threading.Thread(target=client, args=(port, i, i >= 16, until, stats, lock)) for i in range(20)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print(json.dumps(stats))
    sys.exit(0 if stats["replies"] > 0 and not stats["problems"] else 1)


if __name__ == "__main__":
    main()
