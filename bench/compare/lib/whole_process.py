"""The program's own road as whole processes beside the tools a user would
pick for the same job (imported by whole-process.sh, not run).

Every job row starts `Peltrane --script` on a fixed script that loads the
input, lets the program cache and process it as it always does, writes the
result and returns once the file is durable; the tool beside it does the same
work and is made as durable (`&& sync FILE`). Both sides run A B A B after a
warm-up pair (paired.py) with the inputs in the page cache, and each row
prints Peltrane / tool as min / median / max of wall time (the headline),
processor time, peak memory and the bytes written by both sides.

Two rows stand apart: an empty script (the fixed cost every script run pays,
from empty per-user folders, beside the interpreter's own start, `guile -c 1`),
and the start of the
editor to its first mapped window on an X server of its own, beside the
command START_REFERENCE names (a light editor's), or else beside a plain GTK 3
window (zenity), the toolkit's own start.
"""

import ctypes
import os
import select
import shlex
import shutil
import signal
import statistics
import subprocess
import sys
import time

from paired import paired, report, run_once, spread

# What every script shares: the input and output come from the environment,
# never from the script's text; a failed export ends the run with an error.
PRELUDE = """
(define (input) (load-file-effect (getenv "PN_BENCH_IN") #t))
(define (export-to node settings)
  (let ((failure (sound-effect-export-sound node (getenv "PN_BENCH_OUT") settings)))
    (when failure (error "export failed:" failure))))
"""

# name -> (what it does, script body)
SCRIPTS = {
    "open": "(sound-effect-finish-processing (input))",
    # Refusing the file is an answer too.
    "open-or-refuse": "(catch #t (lambda () (sound-effect-finish-processing (input))) (lambda _ #t))",
    "wav24": "(export-to (input) '(wave (bit-depth . 24)))",
    "flac": "(export-to (input) '(flac (bit-depth . 24) (compression-level . 5)))",
    "wav16": "(export-to (input) '(wave (bit-depth . 16)))",
    "resample": "(export-to (frame-rate-convertion-effect (input) 44100.0) '(wave (bit-depth . 24)))",
    "analyze": "(write (analyze (input)))",
    "normalize": "(export-to (normalize-effect (input) (expt 10.0 -0.05) 'peak 40.0 #f #f #f #f #f)"
                 " '(wave (bit-depth . 24)))",
}


def durable(command):
    """A tool's command, then sync of its output ($1): "$0" is the input."""
    return ["bash", "-c", command + ' && sync "$1"']


def tool_rows(inputs, work):
    """(label, script, input, output, reference argv) of every job row."""
    wav, flac = os.path.join(work, "out.wav"), os.path.join(work, "out.flac")
    ffmpeg_null = lambda path: ["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "null", "-"]
    ten, hour = inputs["ten"], inputs["hour"]
    rows = [
        (f"open {inputs['hour_label']} 48 kHz stereo 24-bit WAV until processed, beside ffmpeg -f null",
         "open", hour, None, ffmpeg_null(hour)),
        ("open 10 min AIFF until processed, beside ffmpeg -f null", "open", inputs["aiff"], None,
         ffmpeg_null(inputs["aiff"])),
        ("open 10 min M4A (AAC) until processed, beside ffmpeg -f null", "open", inputs["m4a"], None,
         ffmpeg_null(inputs["m4a"])),
        ("open (or refuse) a 1 s MP3 behind an ID3 tag of 20,000 frames, beside ffprobe", "open-or-refuse",
         inputs["id3"], None, ["ffprobe", "-v", "error", inputs["id3"]]),
        ("export 10 min to 24-bit WAV, beside sox && sync", "wav24", ten, wav,
         durable('sox "$0" -b 24 "$1"') + [ten, wav]),
        ("export 10 min to FLAC, beside flac -5 && sync", "flac", ten, flac,
         durable('flac -5 -s -f -o "$1" "$0"') + [ten, flac]),
        ("decode 10 min MP3 to 16-bit WAV, beside mpg123 -w && sync", "wav16", inputs["mp3"], wav,
         durable('mpg123 -q -w "$1" "$0"') + [inputs["mp3"], wav]),
        ("resample 10 min 48 -> 44.1 kHz to 24-bit WAV, beside sox rate -v -s && sync", "resample", ten, wav,
         durable('sox -D "$0" -b 24 "$1" rate -v -s 44100') + [ten, wav]),
        ("loudness with true peak of 10 min (analyze), beside ffmpeg -af ebur128=peak=true", "analyze", ten, None,
         ["ffmpeg", "-v", "error", "-nostdin", "-i", ten, "-af", "ebur128=peak=true", "-f", "null", "-"]),
        ("normalise 10 min to -1 dB peak into 24-bit WAV, beside sox --norm && sync", "normalize", ten, wav,
         durable('sox -D --norm=-1 "$0" -b 24 "$1"') + [ten, wav]),
    ]
    only = os.environ.get("WHOLE_ROWS")
    if only:
        wanted = only.split()
        rows = [row for row in rows if row[1] in wanted or any(word in row[0] for word in wanted)]
    return rows


def user_folders(root, env):
    """Per-user folders of their own, kept across the runs of one side (as a
    user's next start finds them), and the instance of the program's own."""
    env = dict(env)
    for name, sub in (("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache"),
                      ("HOME", "home")):
        os.makedirs(os.path.join(root, sub), exist_ok=True)
        env[name] = os.path.join(root, sub)
    env["TMPDIR"] = os.path.join(root, "tmp")
    os.makedirs(env["TMPDIR"], exist_ok=True)
    env["PELTRANE_INSTANCE_NAME"] = f"whole-process-{os.getpid()}"
    return env


def frames_of(path):
    """The frames sox reads from a file, or 0."""
    done = subprocess.run(["soxi", "-s", path], capture_output=True, text=True)
    return int(done.stdout) if done.returncode == 0 and done.stdout.strip().isdigit() else 0


def job_rows(program, work, inputs, rounds, base):
    env = user_folders(os.path.join(work, "ours-user"), base)
    for label, name, path, out, reference in tool_rows(inputs, work):
        script = os.path.join(work, name + ".scm")
        with open(script, "w") as f:
            f.write(PRELUDE + SCRIPTS[name] + "\n")
        ours_env = dict(env, PN_BENCH_IN=path, PN_BENCH_OUT=out or os.devnull)
        argv = [program, "--script", script]

        def remove_output():
            if out and os.path.exists(out):
                os.remove(out)

        try:
            # A first run of ours alone checks that it did the work: an
            # output that sox reads, as long as the tool's.
            remove_output()
            run_once(argv, ours_env)
            ours_frames = frames_of(out) if out else None
            if out:
                remove_output()
                run_once(reference, base)
                if ours_frames == 0 or abs(ours_frames - frames_of(out)) > 4096:
                    print(f"{label}: Peltrane wrote {ours_frames} frames, the tool {frames_of(out)}", flush=True)
                    continue
            result = paired(argv, reference, rounds, ours_env, before=remove_output, ref_env=base)
        except RuntimeError as e:
            print(f"{label}: {e}", flush=True)
            continue
        report(label, result, rss=True, written=True)


def empty_script(program, work, rounds, base):
    """An empty script in per-user folders emptied before every run (a first
    start's), paired with the interpreter's own start, `guile -c 1`, where
    the interpreter's command is installed."""
    script = os.path.join(work, "empty.scm")
    open(script, "w").close()
    root = os.path.join(work, "ours-user")
    env = user_folders(root, base)

    def empty_folders():
        for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "HOME"):
            shutil.rmtree(env[name], ignore_errors=True)
            os.makedirs(env[name])

    argv = [program, "--script", script]
    if shutil.which("guile"):
        result = paired(argv, ["guile", "-c", "1"], rounds, env, before=empty_folders, ref_env=base)
        report("empty --script beside guile -c 1", result, rss=True)
        return
    walls, rss = [], []
    for round_ in range(rounds + 1):
        empty_folders()
        wall, _, peak, _ = run_once(argv, env)
        if round_:
            walls.append(wall)
            rss.append(peak)
    print(f"empty --script (no guile to pair it with: the fixed cost of every script run): wall ms {spread(walls)}; "
          f"peak RSS median {statistics.median(rss):.0f} MB", flush=True)


# ---------------------------------------------------------------- start-up

class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("pad", ctypes.c_long * 24)]


MAP_NOTIFY = 19
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19


def start_xvfb():
    """An X server on a display number it picks itself (no race with other
    servers starting at the same time)."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten",
                               "tcp", "-noreset"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(write_end,))
    os.close(write_end)
    with os.fdopen(read_end) as numbers:
        number = numbers.readline().strip()
    if not number.isdigit():
        server.kill()
        raise RuntimeError("Xvfb did not start")
    return server, f":{number}"


def peak_rss_mb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return 0.0


def stop(process):
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def time_to_mapped_window(argv, env, xlib, display_name, after=None):
    """(ms from the start to its first mapped top-level window of at least
    200 x 150, its peak RSS in MB by then, what after(process, display name,
    (window, width, height, start time)) gives then or None) of one start;
    the process is ended afterwards."""
    display = xlib.XOpenDisplay(display_name.encode())
    if not display:
        raise RuntimeError(f"cannot open the X display {display_name}")
    try:
        root = xlib.XDefaultRootWindow(display)
        xlib.XSelectInput(display, root, SUBSTRUCTURE_NOTIFY_MASK)
        xlib.XSync(display, 0)
        fd = xlib.XConnectionNumber(display)
        event = XEvent()
        attributes = (ctypes.c_int * 64)()
        start = time.perf_counter()
        process = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            while True:
                if time.perf_counter() - start > 60:
                    raise RuntimeError(f"{argv[0]} mapped no window within 60 s")
                if process.poll() is not None:
                    raise RuntimeError(f"{argv[0]} ended ({process.returncode}) before mapping a window")
                if not xlib.XPending(display):
                    select.select([fd], [], [], 0.5)
                    continue
                xlib.XNextEvent(display, ctypes.byref(event))
                if event.type != MAP_NOTIFY:
                    continue
                fields = event.pad  # type, serial, send_event, display, event, window, override_redirect
                window, override_redirect = fields[5], fields[6] & 0xFFFFFFFF
                if override_redirect:
                    continue
                if not xlib.XGetWindowAttributes(display, ctypes.c_ulong(window), attributes):
                    continue
                if attributes[2] >= 200 and attributes[3] >= 150:
                    ms, rss = (time.perf_counter() - start) * 1e3, peak_rss_mb(process.pid)
                    shown = (window, attributes[2], attributes[3], start)
                    return ms, rss, (after(process, display_name, shown) if after else None)
        finally:
            stop(process)
    finally:
        xlib.XCloseDisplay(display)


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p)]


def first_paint_ms(xlib, process, display_name, shown):
    """ms from the start until the pixel at the centre of the mapped window
    is no longer black: the view there has drawn (the server fills a new
    window with black, and the toolkit paints no background under a GL
    child window)."""
    window, width, height, start = shown
    display = xlib.XOpenDisplay(display_name.encode())
    libc = ctypes.CDLL(None)
    try:
        while time.perf_counter() - start < 60 and process.poll() is None:
            image = xlib.XGetImage(display, ctypes.c_ulong(window), width // 2, height // 2, 1, 1, 0xFFFFFFFF, 2)
            if image:
                pixels = XImage.from_address(image)
                value = ctypes.c_uint32.from_address(pixels.data).value & 0xFFFFFF
                libc.free(ctypes.c_void_p(pixels.data))
                libc.free(ctypes.c_void_p(image))
                if value:
                    return (time.perf_counter() - start) * 1e3
            time.sleep(0.002)
        raise RuntimeError("the window's centre was never painted")
    finally:
        xlib.XCloseDisplay(display)


def load_xlib():
    xlib = ctypes.cdll.LoadLibrary("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XDefaultRootWindow.restype = ctypes.c_ulong
    xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xlib.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    xlib.XConnectionNumber.argtypes = [ctypes.c_void_p]
    xlib.XPending.argtypes = [ctypes.c_void_p]
    xlib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    xlib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xlib.XGetImage.restype = ctypes.c_void_p
    xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                               ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    return xlib


# Without a light editor's command, the start is paired with a plain GTK 3
# window of the same size: the toolkit's own start, which every GTK editor
# pays before anything of its own, so a ratio against it is the harder one.
PLAIN_GTK_WINDOW = ["zenity", "--text-info", "--width=1000", "--height=700", "--filename=/dev/null"]


def start_reference():
    """(argv, what it is) of the start row's other side; ([], None) when there is none."""
    named = shlex.split(os.environ.get("START_REFERENCE", ""))
    if named:
        return named, "the light editor START_REFERENCE names"
    if shutil.which(PLAIN_GTK_WINDOW[0]):
        return PLAIN_GTK_WINDOW, "a plain GTK 3 window (zenity --text-info), the toolkit's start under any GTK editor"
    return [], None


def start_row(program, work, rounds, base, display):
    xlib = load_xlib()
    ours_env = user_folders(os.path.join(work, "start-ours"), base)
    reference, what = start_reference()
    ref_env = user_folders(os.path.join(work, "start-ref"), base)
    ours, theirs = {"ms": [], "paint": [], "rss": []}, {"ms": [], "paint": [], "rss": []}
    painted = lambda process, name, shown: first_paint_ms(xlib, process, name, shown)
    for round_ in range(rounds + 1):
        for side, argv, env in ((ours, [program], ours_env), (theirs, reference, ref_env)):
            if not argv:
                continue
            ms, rss, paint = time_to_mapped_window(argv, env, xlib, display, painted)
            if round_:
                side["ms"].append(ms)
                side["paint"].append(paint)
                side["rss"].append(rss)
    line = (f"start to a mapped window, no file: Peltrane wall ms {spread(ours['ms'])}; "
            f"to its first painted pixels {spread(ours['paint'])}")
    if reference:
        ratios = [a / b for a, b in zip(ours["ms"], theirs["ms"])]
        painted_ratios = [a / b for a, b in zip(ours["paint"], theirs["paint"])]
        line += (f"; beside {what}, Peltrane / reference: mapped {spread(ratios)}, painted {spread(painted_ratios)} "
                 f"(median {statistics.median(ours['paint']):.0f} / {statistics.median(theirs['paint']):.0f} ms "
                 f"painted; peak RSS {statistics.median(ours['rss']):.0f} / {statistics.median(theirs['rss']):.0f} MB)")
    else:
        line += (f" (peak RSS {statistics.median(ours['rss']):.0f} MB); no reference: START_REFERENCE names "
                 "no light editor's command and zenity is not installed")
    print(line, flush=True)


def memory_at_rest(process, *_):
    """Once the process has used no processor time for two seconds (the file
    read, its cache and overview made): its resident, proportional and
    private dirty memory in MB (smaps_rollup)."""
    def cpu_ticks():
        with open(f"/proc/{process.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime + stime
    deadline = time.monotonic() + 600
    last = cpu_ticks()
    while time.monotonic() < deadline:
        time.sleep(2)
        now = cpu_ticks()
        if now - last <= 2:  # at most 20 ms in two seconds
            break
        last = now
    figures = {}
    with open(f"/proc/{process.pid}/smaps_rollup") as f:
        for line in f:
            name, _, rest = line.partition(":")
            if name in ("Rss", "Pss", "Private_Dirty"):
                figures[name] = int(rest.split()[0]) / 1024.0
    return figures


def idle_row(program, work, inputs, rounds, base, display):
    """Memory at rest with the long file open, Peltrane beside the light
    editor (START_REFERENCE) given the same file; both with their windows."""
    xlib = load_xlib()
    reference = shlex.split(os.environ.get("START_REFERENCE", ""))
    sides = [("Peltrane", [program, inputs["hour"]], user_folders(os.path.join(work, "idle-ours"), base))]
    if reference:
        sides.append(("reference", reference + [inputs["hour"]],
                      user_folders(os.path.join(work, "idle-ref"), base)))
    results = {name: [] for name, _, _ in sides}
    for _ in range(max(1, min(rounds, 3))):
        for name, argv, env in sides:
            results[name].append(time_to_mapped_window(argv, env, xlib, display, memory_at_rest)[2])
    parts = []
    for name, _, _ in sides:
        median = {key: statistics.median(r[key] for r in results[name]) for key in ("Private_Dirty", "Pss", "Rss")}
        parts.append(f"{name} private dirty {median['Private_Dirty']:.0f} MB (Pss {median['Pss']:.0f}, "
                     f"Rss {median['Rss']:.0f})")
    print(f"idle with the {inputs['hour_label']} file open, at rest: " + "; ".join(parts), flush=True)


def many_frame_id3(sound, path):
    """An ID3v2.3 tag of 20,000 distinct user text frames in front of `sound`
    (FFmpeg's tag parsing takes long over it)."""
    frames = bytearray()
    for i in range(20000):
        body = b"\0k" + str(i).encode() + b"\0v"
        frames += b"TXXX" + len(body).to_bytes(4, "big") + b"\0\0" + body
    size = len(frames)
    syncsafe = bytes(((size >> shift) & 0x7F) for shift in (21, 14, 7, 0))
    with open(path, "wb") as out, open(sound, "rb") as f:
        out.write(b"ID3\x03\x00\x00" + syncsafe + frames + f.read())


def main():
    program, work, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
    inputs = {key: os.path.join(work, name) for key, name in
              (("ten", "ten.wav"), ("hour", "hour.wav"), ("mp3", "ten.mp3"), ("aiff", "ten.aiff"),
               ("m4a", "ten.m4a"), ("id3", "many-frames.mp3"))}
    inputs["hour_label"] = sys.argv[4]
    many_frame_id3(os.path.join(work, "short.mp3"), inputs["id3"])
    for key in ("ten", "hour", "mp3", "aiff", "m4a", "id3"):
        with open(inputs[key], "rb") as f:  # into the page cache for both sides
            while f.read(1 << 24):
                pass
    what = os.environ.get("WHOLE_PARTS", "jobs empty start idle").split()
    # The program's toolkit wants a display even for a script: every part
    # runs on an X server of its own (the tools ignore it).
    server, display = start_xvfb()
    try:
        base = dict(os.environ, DISPLAY=display, GDK_BACKEND="x11", NO_AT_BRIDGE="1", GTK_USE_PORTAL="0")
        if "empty" in what:
            empty_script(program, work, rounds, base)
        if "start" in what:
            start_row(program, work, rounds, base, display)
        if "idle" in what:
            idle_row(program, work, inputs, rounds, base, display)
        if "jobs" in what:
            job_rows(program, work, inputs, rounds, base)
    finally:
        server.terminate()
        server.wait()


if __name__ == "__main__":
    main()
