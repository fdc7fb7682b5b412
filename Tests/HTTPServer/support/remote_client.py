#!/usr/bin/env python3
"""Test client of the remote-control server, talking raw HTTP/1.1 on loopback.

Reads a JSON job from standard input:
  {"port": 3000,
   "sessions": [{"start_ms": 0, "requests": [{"method": "POST", "path": "/auth",
                 "body": "clientID=a", "headers": {"Origin": "..."}, "timeout": 5,
                 "after_ms": 0}]}]}
Each session runs on a thread of its own (from its own loopback address when
it names one as "source", such as "127.0.0.7"), on one keep-alive connection (opened
again when the server closes it), and keeps the cookies the server sets, as a
browser would. A request's "headers" may replace Host; "cookie": false sends
none; "cookie": "<text>" sends that text instead.
Writes {"sessions": [[{"status", "head", "body", "ms", "error"}, ...], ...]}.
With "progress": "<path>", it adds one byte to that file as each reply (or
failed request) is in, for a test that waits on some replies while others
are still pending.
"""

import json
import os
import socket
import sys
import threading
import time


class Connection:
    def __init__(self, port, timeout=10.0, source=""):
        self.port = port
        self.source = (source, 0) if source else None
        self.timeout = timeout
        self.sock = None
        self.cookies = {}
        self.got_bytes = False

    def close(self):
        if self.sock:
            self.sock.close()
            self.sock = None

    def _read_until(self, buf, marker):
        while marker not in buf:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("closed before the reply's end")
            self.got_bytes = True
            buf += chunk
        return buf

    def request(self, method, path, body=b"", headers=None, timeout=None, cookie=True):
        if isinstance(body, str):
            body = body.encode("utf-8")
        lines = ["%s %s HTTP/1.1" % (method, path)]
        given = dict(headers or {})
        if "Host" not in given:
            given["Host"] = "127.0.0.1:%d" % self.port
        if method == "POST" and "Content-Length" not in given:
            given["Content-Length"] = str(len(body))
            given.setdefault("Content-Type", "application/x-www-form-urlencoded")
        if cookie is True and self.cookies:
            given["Cookie"] = "; ".join("%s=%s" % kv for kv in self.cookies.items())
        elif isinstance(cookie, str):
            given["Cookie"] = cookie
        for name, value in given.items():
            if value is not None:
                lines.append("%s: %s" % (name, value))
        data = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body
        reused = self.sock is not None
        if self.sock is None:
            self.sock = socket.create_connection(("127.0.0.1", self.port), timeout=self.timeout, source_address=self.source)
        self.sock.settimeout(timeout or self.timeout)
        try:
            self.sock.sendall(data)
            return self._reply()
        except (ConnectionError, BrokenPipeError) as e:
            self.close()
            if not reused or self.got_bytes:
                raise e
        # A kept-alive connection that the server had closed while idle: once more, anew.
        self.sock = socket.create_connection(("127.0.0.1", self.port), timeout=self.timeout, source_address=self.source)
        self.sock.settimeout(timeout or self.timeout)
        self.sock.sendall(data)
        return self._reply()

    def _reply(self):
        self.got_bytes = False
        buf = self._read_until(b"", b"\r\n\r\n")
        head, _, rest = buf.partition(b"\r\n\r\n")
        head_text = head.decode("latin-1")
        status = int(head_text.split(" ", 2)[1])
        length = None
        close = False
        for line in head_text.split("\r\n")[1:]:
            name, _, value = line.partition(":")
            name = name.strip().lower()
            value = value.strip()
            if name == "content-length":
                length = int(value)
            elif name == "connection" and value.lower() == "close":
                close = True
            elif name == "set-cookie":
                pair = value.split(";", 1)[0]
                key, _, val = pair.partition("=")
                self.cookies[key.strip()] = val.strip()
        if length is None:
            # Kit replies without a length (errors) end with the connection.
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    break
                rest += chunk
            close = True
        else:
            while len(rest) < length:
                chunk = self.sock.recv(65536)
                if not chunk:
                    raise ConnectionError("closed inside the body")
                rest += chunk
            if len(rest) > length:
                raise ValueError("more bytes than Content-Length")
        if close:
            self.close()
        return status, head_text, rest


def note_reply(progress):
    if progress:
        fd = os.open(progress, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o600)
        try:
            os.write(fd, b".")
        finally:
            os.close(fd)


def run_session(port, session, out, progress=""):
    conn = Connection(port, source=session.get("source", ""))
    time.sleep(session.get("start_ms", 0) / 1000.0)
    for req in session["requests"]:
        time.sleep(req.get("after_ms", 0) / 1000.0)
        started = time.monotonic()
        result = {"status": 0, "head": "", "body": "", "ms": 0.0, "error": ""}
        try:
            status, head, body = conn.request(req.get("method", "POST"), req["path"], req.get("body", ""),
                                              req.get("headers"), req.get("timeout"), req.get("cookie", True))
            result.update(status=status, head=head, body=body.decode("utf-8", "replace"))
        except Exception as e:  # reported to the test, which decides
            result["error"] = "%s: %s" % (type(e).__name__, e)
            conn.close()
        result["ms"] = (time.monotonic() - started) * 1000.0
        out.append(result)
        note_reply(progress)
    conn.close()


def main():
    job = json.load(sys.stdin)
    port = job["port"]
    outs = [[] for _ in job["sessions"]]
    progress = job.get("progress", "")
    threads = [threading.Thread(target=run_session, args=(port, s, o, progress))
               for s, o in zip(job["sessions"], outs)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    json.dump({"sessions": outs}, sys.stdout)


if __name__ == "__main__":
    main()
