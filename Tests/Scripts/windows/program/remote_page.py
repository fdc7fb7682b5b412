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

import json
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "Support"))
from devtools_browser import browser_page  # noqa: E402

# Notes since when the page's long poll ("/ajax") has been waiting (0: none waits).
WATCH_LONG_POLL = ("(function(){if(window.pnWatched)return true;window.pnWatched=true;window.pnAjaxSince=0;"
                   "var f=window.fetch;window.fetch=function(url){var p=f.apply(this,arguments);"
                   "if(url==='/ajax'){window.pnAjaxSince=Date.now();var done=function(){window.pnAjaxSince=0;};"
                   "p.then(done,done);}return p;};return true;})()")

PLAYING = ("(function(){var rows=document.querySelectorAll('#state tr');"
           "for(var i=0;i<rows.length;++i){var c=rows[i].cells;"
           "if(c.length==2&&c[0].textContent==='playing')return c[1].textContent;}return '';})()")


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
    try:
        with browser_page(profile) as page:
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
        shutil.rmtree(profile, ignore_errors=True)
    print(json.dumps(report))
    sys.exit(0 if report.get("disconnected") else 1)


if __name__ == "__main__":
    main()
