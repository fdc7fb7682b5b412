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

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Support"))
from devtools_browser import BROWSER_FLAGS, browser_page  # noqa: E402


def dump_dom(url, profile):
    out = subprocess.run(["chromium"] + BROWSER_FLAGS + ["--user-data-dir=" + profile, "--virtual-time-budget=5000",
                          "--dump-dom", url], capture_output=True, text=True, timeout=90)
    return out.stdout


def main():
    port, outdir, first, second = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
    url = "http://127.0.0.1:%s/index.html" % port
    report = {}
    profile = tempfile.mkdtemp(prefix="pn-chromium-")
    try:
        dom = dump_dom(url, os.path.join(profile, "dump"))
        report["dump_dom_has_state"] = first in dom
        report["dump_dom_phase"] = (re.search(r'data-phase="([a-z]+)"', dom) or [None, ""])[1]

        with browser_page(os.path.join(profile, "cdp")) as tools:
            tools.call("Page.enable")
            tools.call("Page.navigate", url=url)
            report["ready"] = tools.wait_for("document.body && document.body.dataset.phase === 'ready'", 30)
            report["shows_first"] = tools.wait_for("document.body.innerText.indexOf(%s) >= 0" % json.dumps(first), 10)
            report["clicked_at"] = tools.click("play-pause")
            report["shows_second"] = tools.wait_for(
                "document.body.innerText.indexOf(%s) >= 0" % json.dumps(second), 30)
            tools.screenshot(os.path.join(outdir, "remote.png"))
            report["page_text"] = tools.evaluate("document.body.innerText")
    finally:
        # The browser's helpers may still be writing into the profile as it goes.
        shutil.rmtree(profile, ignore_errors=True)
    print(json.dumps(report))
    ok = report.get("dump_dom_has_state") and report.get("ready") and report.get("shows_first") and \
        report.get("shows_second")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
