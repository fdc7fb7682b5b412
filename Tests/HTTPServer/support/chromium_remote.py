#!/usr/bin/env python3
"""Drives headless Chromium against the remote page on 127.0.0.1.

Usage: chromium_remote.py PORT OUTDIR FIRST_TEXT SECOND_TEXT

1. --dump-dom of the page after 5 s of virtual time, which runs only while no
   request is pending (the test shortens the long poll): it must have
   authorised and show FIRST_TEXT.
2. A second browser with the DevTools protocol: loads the page, waits until
   it is authorised, clicks Play with real mouse events at the button's
   place, then waits until SECOND_TEXT (pushed by the test after the click)
   appears. Saves OUTDIR/remote.png.
Prints one JSON object with what it saw; exits 0 when every step passed.
"""

import base64
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

import websocket

BROWSER_FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
                 "--disable-extensions", "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--no-pings", "--disable-domain-reliability", "--window-size=420,760"]


def dump_dom(url, profile):
    out = subprocess.run(["chromium"] + BROWSER_FLAGS + ["--user-data-dir=" + profile, "--virtual-time-budget=5000",
                          "--dump-dom", url], capture_output=True, text=True, timeout=90)
    return out.stdout


class DevTools:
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
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        return result.get("result", {}).get("value")

    def wait_for(self, expression, limit):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if self.evaluate(expression):
                return True
            time.sleep(0.1)
        return False


def main():
    port, outdir, first, second = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
    url = "http://127.0.0.1:%s/index.html" % port
    report = {}
    profile = tempfile.mkdtemp(prefix="pn-chromium-")
    try:
        dom = dump_dom(url, os.path.join(profile, "dump"))
        report["dump_dom_has_state"] = first in dom
        report["dump_dom_phase"] = (re.search(r'data-phase="([a-z]+)"', dom) or [None, ""])[1]

        browser = subprocess.Popen(["chromium"] + BROWSER_FLAGS + ["--user-data-dir=" + os.path.join(profile, "cdp"),
                                   "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0",
                                   "about:blank"], stderr=subprocess.PIPE, text=True)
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
            tools = DevTools(pages[0]["webSocketDebuggerUrl"])
            tools.call("Page.enable")
            tools.call("Page.navigate", url=url)
            report["ready"] = tools.wait_for("document.body && document.body.dataset.phase === 'ready'", 30)
            report["shows_first"] = tools.wait_for("document.body.innerText.indexOf(%s) >= 0" % json.dumps(first), 10)
            box = tools.evaluate("(function(){var r=document.getElementById('play-pause').getBoundingClientRect();"
                                 "return [r.left + r.width / 2, r.top + r.height / 2];})()")
            for kind in ("mousePressed", "mouseReleased"):
                tools.call("Input.dispatchMouseEvent", type=kind, x=box[0], y=box[1], button="left", clickCount=1)
            report["clicked_at"] = box
            report["shows_second"] = tools.wait_for(
                "document.body.innerText.indexOf(%s) >= 0" % json.dumps(second), 30)
            shot = tools.call("Page.captureScreenshot", format="png")
            with open(os.path.join(outdir, "remote.png"), "wb") as f:
                f.write(base64.b64decode(shot["data"]))
            report["page_text"] = tools.evaluate("document.body.innerText")
        finally:
            browser.terminate()
            try:
                browser.wait(timeout=10)
            except subprocess.TimeoutExpired:
                browser.kill()
                browser.wait()
    finally:
        # The browser's helpers may still be writing into the profile as it goes.
        shutil.rmtree(profile, ignore_errors=True)
    print(json.dumps(report))
    ok = report.get("dump_dom_has_state") and report.get("ready") and report.get("shows_first") and \
        report.get("shows_second")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
