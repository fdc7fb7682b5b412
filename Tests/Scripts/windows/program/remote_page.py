#!/usr/bin/env python3
"""Headless Chromium on the remote page that the running program serves.

Usage: remote_page.py PORT OUTDIR
Loads http://127.0.0.1:PORT/ through the DevTools protocol and, as a person
with a phone would, waits until the page is accepted (the test answers the
program's question), clicks Play, waits until the state says it plays,
clicks again (Pause), waits until it no longer plays and its long poll
waits, then until the page says it was disconnected (the test stops the
server meanwhile: the waiting request must end with an empty answer).
Each step reached is appended to OUTDIR/progress.txt at once; screenshots go
to OUTDIR/page-*.png. Prints a JSON report; exits 0 when every step passed.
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

FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
         "--disable-extensions", "--disable-background-networking", "--disable-component-update",
         "--disable-sync", "--no-pings", "--disable-domain-reliability", "--window-size=420,760"]

# Notes since when the page's long poll ("/ajax") has been waiting (0: none waits).
WATCH_LONG_POLL = ("(function(){if(window.pnWatched)return true;window.pnWatched=true;window.pnAjaxSince=0;"
                   "var f=window.fetch;window.fetch=function(url){var p=f.apply(this,arguments);"
                   "if(url==='/ajax'){window.pnAjaxSince=Date.now();var done=function(){window.pnAjaxSince=0;};"
                   "p.then(done,done);}return p;};return true;})()")

PLAYING = ("(function(){var rows=document.querySelectorAll('#state tr');"
           "for(var i=0;i<rows.length;++i){var c=rows[i].cells;"
           "if(c.length==2&&c[0].textContent==='playing')return c[1].textContent;}return '';})()")


class Page:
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

    def click(self, element_id):
        box = self.evaluate("(function(){var r=document.getElementById('%s').getBoundingClientRect();"
                            "return [r.left + r.width / 2, r.top + r.height / 2];})()" % element_id)
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", type=kind, x=box[0], y=box[1], button="left", clickCount=1)

    def screenshot(self, path):
        with open(path, "wb") as f:
            f.write(base64.b64decode(self.call("Page.captureScreenshot", format="png")["data"]))


def main():
    port, outdir = sys.argv[1], sys.argv[2]
    progress = open(os.path.join(outdir, "progress.txt"), "a")
    report = {}

    def reached(step, ok):
        report[step] = ok
        if ok:
            progress.write(step + "\n")
            progress.flush()
        return ok

    profile = tempfile.mkdtemp(prefix="pn-remote-page-")
    browser = subprocess.Popen(["chromium"] + FLAGS + ["--user-data-dir=" + profile,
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
            targets = [t for t in json.load(r) if t.get("type") == "page"]
        page = Page(targets[0]["webSocketDebuggerUrl"])
        page.call("Page.enable")
        page.call("Page.navigate", url="http://127.0.0.1:%s/" % port)
        ok = reached("loaded", page.wait_for("!!document.getElementById('play-pause')", 30))
        ok = ok and page.evaluate(WATCH_LONG_POLL)
        ok = ok and reached("asking", page.wait_for("document.body.dataset.phase === 'asking'", 30))
        ok = ok and reached("ready", page.wait_for("document.body.dataset.phase === 'ready'", 120))
        if ok:
            page.screenshot(os.path.join(outdir, "page-ready.png"))
            page.click("play-pause")
            ok = reached("playing", page.wait_for(PLAYING + " === 'yes'", 30))
        if ok:
            page.screenshot(os.path.join(outdir, "page-playing.png"))
            page.click("play-pause")
            ok = reached("paused", page.wait_for(PLAYING + " === 'no'", 30))
        if ok:
            # The test stops the server once a long poll is seen waiting.
            ok = reached("waiting", page.wait_for("window.pnAjaxSince > 0 && Date.now() - window.pnAjaxSince > 1500",
                                                  30))
        if ok:
            ok = reached("disconnected", page.wait_for(
                "document.body.dataset.phase === 'refused' && "
                "document.getElementById('status').textContent === 'Disconnected.'", 120))
            page.screenshot(os.path.join(outdir, "page-end.png"))
        report["page_text"] = page.evaluate("document.body.innerText")
    finally:
        browser.terminate()
        try:
            browser.wait(timeout=10)
        except subprocess.TimeoutExpired:
            browser.kill()
            browser.wait()
        shutil.rmtree(profile, ignore_errors=True)
    print(json.dumps(report))
    sys.exit(0 if report.get("disconnected") else 1)


if __name__ == "__main__":
    main()
