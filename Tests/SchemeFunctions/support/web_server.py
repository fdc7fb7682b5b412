"""A loopback HTTP server for the web request tests.

Serves the files of the folder given as the first argument (the standard
library's file handler), and:
  POST or GET /echo  -> "<method> <md5 of the body> <length of the body>"
  /auth              -> 401 with a short text
  /short             -> announces 1000 bytes, sends 10 and closes
  /nolength          -> 3 chunks of 1000 bytes, no length, then closes
  /slow              -> announces 10 MB and sends 1 KB a tenth of a second
  /redirect          -> 302 to /echo
It binds a free port on 127.0.0.1, prints it on a line of its own, and ends
when its standard input closes, so a test that dies takes it along.
"""

import functools
import hashlib
import http.server
import os
import sys
import threading
import time


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def reply(self, status, data, length=None):
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        if length is not False:
            self.send_header("Content-Length", str(len(data) if length is None else length))
        self.end_headers()
        self.wfile.write(data)

    def route(self, method):
        if self.path == "/echo":
            data = self.body()
            text = "%s %s %d" % (method, hashlib.md5(data).hexdigest(), len(data))
            self.reply(200, text.encode())
        elif self.path == "/auth":
            self.body()
            self.send_response(401)
            self.send_header("WWW-Authenticate", 'Basic realm="test"')
            self.send_header("Content-Length", "13")
            self.end_headers()
            self.wfile.write(b"who are you?\n")
        elif self.path == "/short":
            self.reply(200, b"0123456789", length=1000)
        elif self.path == "/nolength":
            self.reply(200, b"", length=False)
            for _ in range(3):
                self.wfile.write(b"x" * 1000)
                self.wfile.flush()
                time.sleep(0.05)
        elif self.path == "/slow":
            self.reply(200, b"", length=10 << 20)
            try:
                while True:
                    self.wfile.write(b"s" * 1024)
                    self.wfile.flush()
                    time.sleep(0.1)
            except OSError:
                pass
        elif self.path == "/redirect":
            self.send_response(302)
            self.send_header("Location", "/echo")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif method == "GET":
            super().do_GET()
        else:
            self.reply(405, b"no\n")

    def do_GET(self):
        self.route("GET")

    def do_POST(self):
        self.route("POST")


def main():
    handler = functools.partial(Handler, directory=sys.argv[1])
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    os._exit(0)


main()
