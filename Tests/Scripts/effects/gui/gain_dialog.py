#!/usr/bin/env python3
"""The Gain dialog in the real program: under its own X server, with empty
per-user folders, the program opens a sox tone and a driver script that
selects a range and opens the Gain dialog twice. The first is cancelled with
Escape and must change nothing; into the second the test types 6 and Return.
The range must then be sox's +6 dB of the source and the rest unchanged, and
undo must give the source back. Screenshots of the dialog and the result are
kept in the output folder.

Usage: gain_dialog.py PROGRAM DRIVER.scm OUTPUT-FOLDER
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

PROGRAM, DRIVER, OUT = sys.argv[1], sys.argv[2], sys.argv[3]
LIMIT = 90.0  # seconds for each wait: generous, the machine may be loaded
RANGE = (11025, 33075)


def run(*argv, **kw):
    return subprocess.run(list(argv), check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def wait_until(what, condition, limit=LIMIT):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


def samples(path):
    raw = subprocess.run(["sox", "-D", path, "-t", "s16", "-"], check=True, stdout=subprocess.PIPE).stdout
    return struct.unpack("<%dh" % (len(raw) // 2), raw)


class Display:
    """An X server of our own; the display number comes from the server."""

    def __init__(self):
        read, write = os.pipe()
        self.server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24",
                                        "-nolisten", "tcp", "-noreset"], pass_fds=(write,), stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            self.name = ":" + f.readline().strip()
        self.env = dict(os.environ, DISPLAY=self.name, GDK_BACKEND="x11")

    def tool(self, *argv):
        return subprocess.run(list(argv), env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)

    def windows(self, name):
        found = self.tool("xdotool", "search", "--onlyvisible", "--name", name)
        return found.stdout.decode().split()

    def geometry(self, window):
        text = self.tool("xdotool", "getwindowgeometry", "--shell", window).stdout.decode()
        values = dict(line.split("=", 1) for line in text.split())
        return int(values["WIDTH"]), int(values["HEIGHT"])

    def placement(self, window):
        text = self.tool("xdotool", "getwindowgeometry", "--shell", window).stdout.decode()
        values = dict(line.split("=", 1) for line in text.split())
        return "%sx%s+%s+%s" % (values["WIDTH"], values["HEIGHT"], values["X"], values["Y"])

    def pixels(self, placement):
        """The screen's pixels in `placement` ("WxH+X+Y"), as PPM bytes."""
        return self.tool("import", "-window", "root", "-crop", placement, "ppm:-").stdout

    def screenshot(self, path):
        self.tool("import", "-window", "root", path)

    def close(self):
        self.server.terminate()
        self.server.wait()


def main():
    shutil.rmtree(OUT, ignore_errors=True)
    os.makedirs(OUT)
    home = tempfile.mkdtemp(prefix="pn-gain-home-")
    tone = os.path.join(OUT, "tone.wav")
    run("sox", "-D", "-n", "-r", "44100", "-b", "16", "-c", "2", tone, "synth", "2", "sine", "440", "gain", "-12")
    display = Display()
    program = None
    try:
        env = dict(display.env, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_DATA_HOME=os.path.join(home, "data"), XDG_CACHE_HOME=os.path.join(home, "cache"),
                   XDG_RUNTIME_DIR=home, PELTRANE_INSTANCE_NAME="gain-test-%d" % os.getpid(),
                   PN_GAIN_TEST_FOLDER=OUT)
        with open(os.path.join(OUT, "program.log"), "wb") as log:
            program = subprocess.Popen([PROGRAM, tone, DRIVER], env=env, stdout=log, stderr=subprocess.STDOUT)

            def step(name):
                return os.path.exists(os.path.join(OUT, name + ".step"))

            def press(window, *keys):
                # No window manager: the keyboard follows the pointer, so the
                # pointer goes over the window first (the move waits for it).
                display.tool("xdotool", "windowfocus", "--sync", window)
                display.tool("xdotool", "mousemove", "--window", window, "--sync", "5", "5",
                             "key", "--clearmodifiers", *keys)

            # The program asks before it runs a script it was given: Load is
            # the right half of the button row along the bottom, clicked so
            # that no keyboard focus is needed.
            question = wait_until("the question about the script", lambda: display.windows("^Peltrane$"))[-1]
            width, height = display.geometry(question)
            display.tool("xdotool", "mousemove", "--window", question, "--sync", str(width * 3 // 4),
                         str(height - 12), "click", "1")
            wait_until("the script to run", lambda: step("first-dialog"))

            first = wait_until("the first Gain dialog", lambda: display.windows("^Gain$"))[0]
            press(first, "Escape")
            wait_until("the second dialog's turn", lambda: step("second-dialog"))

            second = wait_until("the second Gain dialog",
                                lambda: [w for w in display.windows("^Gain$") if w != first])[0]
            press(second, "ctrl+a", "6")
            # The dialog as typed into, for a person to look at.
            display.screenshot(os.path.join(OUT, "gain-dialog.png"))
            where = display.placement(second)
            covered = display.pixels(where)
            press(second, "Return")
            wait_until("the edit", lambda: step("gained"))
            # For the picture only (nothing below depends on the redraw): the
            # window after the edit, once it has painted where the dialog was.
            wait_until("the repaint where the dialog was", lambda: display.pixels(where) != covered)
            display.screenshot(os.path.join(OUT, "gained.png"))
            open(os.path.join(OUT, "undo.go"), "w").close()
            wait_until("the undo", lambda: step("done"))
            try:
                program.wait(timeout=LIMIT)
            except subprocess.TimeoutExpired:
                pass

        with open(os.path.join(OUT, "cancelled.txt")) as f:
            assert f.read().strip() == "#t", "the cancelled dialog changed the document"
        source = samples(tone)
        gained = samples(os.path.join(OUT, "gained.wav"))
        undone = samples(os.path.join(OUT, "undone.wav"))
        boosted_path = os.path.join(OUT, "sox-gain.wav")
        run("sox", "-D", tone, "-b", "16", boosted_path, "gain", "6")
        boosted = samples(boosted_path)
        assert len(gained) == len(source), "length changed by the gain"
        inside = lambda i: RANGE[0] <= i // 2 < RANGE[1]
        wrong_inside = [i for i in range(len(source)) if inside(i) and abs(gained[i] - boosted[i]) > 1]
        wrong_outside = [i for i in range(len(source)) if not inside(i) and gained[i] != source[i]]
        assert not wrong_inside, "inside the range, %d samples differ from sox's gain 6" % len(wrong_inside)
        assert not wrong_outside, "outside the range, %d samples changed" % len(wrong_outside)
        peak_in = max(abs(gained[i]) for i in range(len(source)) if inside(i))
        peak_src = max(abs(source[i]) for i in range(len(source)) if inside(i))
        assert abs(peak_in / peak_src - 2.0) < 0.02, "not twice as loud: %f" % (peak_in / peak_src)
        assert undone == source, "undo did not give the source back"
        print("Gain dialog: cancelled changed nothing; +6 dB doubled the range; undo restored it")
        return 0
    finally:
        if program and program.poll() is None:
            program.kill()
            program.wait()
        display.close()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
