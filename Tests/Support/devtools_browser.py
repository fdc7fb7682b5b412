"""Headless Chromium driven through the DevTools protocol, for the tests that
load the remote page as a phone would. Imported by the page scripts of the
test folders (Tests/HTTPServer/support, Tests/Scripts/windows/program).
"""

import base64
import contextlib
import json
import re
import subprocess
import time
import urllib.request

import websocket

BROWSER_FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
                 "--disable-extensions", "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--no-pings", "--disable-domain-reliability", "--window-size=420,760"]


class DevTools:
    """One page of the browser: commands in, their results out."""

    def __init__(self, ws_url):
        self.ws = websocket.create_connection(ws_url, timeout=30)
        self.next_id = 0

    def call(self, method, **params):
        self.next_id += 1
        self.ws.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            message = json.loads(self.ws.recv())
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise RuntimeError("%s: %s" % (method, message["error"]))
                return message.get("result", {})

    def evaluate(self, expression):
        return self.call("Runtime.evaluate", expression=expression, returnByValue=True).get("result", {}).get("value")

    def wait_for(self, expression, limit):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if self.evaluate(expression):
                return True
            time.sleep(0.1)
        return False

    def centre_of(self, element_id):
        return self.evaluate("(function(){var r=document.getElementById('%s').getBoundingClientRect();"
                             "return [r.left + r.width / 2, r.top + r.height / 2];})()" % element_id)

    # Real mouse events at the element's place, as a finger's tap arrives;
    # where they went.
    def click(self, element_id):
        box = self.centre_of(element_id)
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", type=kind, x=box[0], y=box[1], button="left", clickCount=1)
        return box

    def screenshot(self, path):
        with open(path, "wb") as f:
            f.write(base64.b64decode(self.call("Page.captureScreenshot", format="png")["data"]))


@contextlib.contextmanager
def browser_page(profile):
    """A browser with its profile in `profile`, listening for DevTools on a
    port of its choosing; the DevTools of its blank page. Ended on leaving."""
    browser = subprocess.Popen(["chromium"] + BROWSER_FLAGS + ["--user-data-dir=" + profile,
                               "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0", "about:blank"],
                               stderr=subprocess.PIPE, text=True)
    try:
        ws_url = None
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and ws_url is None:
            line = browser.stderr.readline()
            if not line:
                break
            m = re.search(r"DevTools listening on (ws://\S+)", line)
            if m:
                ws_url = m.group(1)
        if ws_url is None:
            raise RuntimeError("no DevTools endpoint")
        debug_port = re.search(r"ws://[^:]+:(\d+)/", ws_url).group(1)
        with urllib.request.urlopen("http://127.0.0.1:%s/json/list" % debug_port, timeout=10) as r:
            pages = [t for t in json.load(r) if t.get("type") == "page"]
        yield DevTools(pages[0]["webSocketDebuggerUrl"])
    finally:
        browser.terminate()
        try:
            browser.wait(timeout=10)
        except subprocess.TimeoutExpired:
            browser.kill()
            browser.wait()
