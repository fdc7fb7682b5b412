"""The program's own road as whole processes beside the tools a user would
pick for the same job (imported by whole-process.sh, not run).

Every job row starts `Peltrane --script` on a fixed script that loads the
input, lets the program cache and process it as it always does, writes the
result and returns once the file is durable; the tool beside it does the same
work and is made as durable (`&& sync FILE`). A first run of each side checks
ours against the tool's output sample by sample (bit-exact, or within the
row's stated peak difference). Both sides run A B A B after a warm-up pair
(paired.py) with the inputs in the page cache, and each row prints
Peltrane / tool as min / median / max of wall time (the headline), processor
time, peak memory and the bytes written by both sides.

The rows in windows run on an X server of their own under openbox: the start
of the editor to its first mapped and painted window, beside the command
START_REFERENCE names or else a plain GTK 3 window whole-process.sh builds
(the toolkit's floor); the editor's window opening a long file until its
sound is processed (the probe loaded beside the file says when, and what the
process wrote by then), beside ffmpeg decoding it to nothing; and the memory
at rest with the long file open. An empty script (the fixed cost every
script run pays, from empty per-user folders) is paired with the
interpreter's own start, `guile -c 1`.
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

from paired import RUBBERBAND_STRETCH, paired, report, run_once, spread

# Loaded beside the file in the window rows: it tells when the sound is processed.
PROBE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "open-probe.scm")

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
    # Speed 0.8 is a stretch by 1.25; no pitch or formant change, crisp
    # transients, the default quality (the Pitch and Speed dialog's values).
    "stretch": "(export-to (dirac-effect (input) 0.8 0.0 0.0 3 1) '(wave (bit-depth . 24)))",
    # The MP3 export's defaults: 192 kb/s, constant rate, quality 2, joint stereo.
    "mp3": "(export-to (input) '(mp3 (bitrate . 192) (vbr . #f) (quality . 2) (joint-stereo . #t)))",
}


def durable(command):
    """A tool's command, then sync of its output ($1): "$0" is the input."""
    return ["bash", "-c", command + ' && sync "$1"']


# How far each row's output may be from the tool's, sample by sample (the
# difference's peak, dBFS): None asks for the same samples, bit for bit.
EXACT = None
# One step of 24-bit output (2^-23 is -138.5 dBFS): two programs that compute
# the same samples in floating point (a gain from the peak, a resampler or a
# stretch engine of the same kind) may round the last bit apart.
ONE_24_BIT_STEP = -138.0
# One step of 16-bit output (2^-15 is -90.3 dBFS): two decoders rounding
# their floats to 16 bits apart.
ONE_16_BIT_STEP = -90.0
# The same encoder and settings, both files decoded by one decoder (FFmpeg):
# frames the encoder took from other roundings of the input decode apart,
# but by less than a 16-bit step.
MP3_DB = -90.0


def tool_rows(inputs, work):
    """(label, script, input, output, reference argv, tolerance) of every job
    row; the tolerance is what compare_outputs allows."""
    wav, flac = os.path.join(work, "out.wav"), os.path.join(work, "out.flac")
    mp3 = os.path.join(work, "out.mp3")
    ffmpeg_null = lambda path: ["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "null", "-"]
    ten, hour = inputs["ten"], inputs["hour"]
    rows = [
        (f"open {inputs['hour_label']} 48 kHz stereo 24-bit WAV until processed, beside ffmpeg -f null",
         "open", hour, None, ffmpeg_null(hour), EXACT),
        ("open 10 min AIFF until processed, beside ffmpeg -f null", "open", inputs["aiff"], None,
         ffmpeg_null(inputs["aiff"]), EXACT),
        # Ours keeps what it decodes and the tool throws it away: the 230 MB of
        # float frames go to the sample cache through the page cache, whose new
        # pages the kernel clears before filling them (a quarter of our
        # processor time here). Written past the page cache they cost a third
        # of the system time, but the wait on the disk doubled the wall time,
        # so the cache stays buffered. The script's wait for the processing
        # also starts the toolkit (its event loop), which the tool never pays.
        ("open 10 min M4A (AAC) until processed, beside ffmpeg -f null", "open", inputs["m4a"], None,
         ffmpeg_null(inputs["m4a"]), EXACT),
        ("open (or refuse) a 1 s MP3 behind an ID3 tag of 20,000 frames, beside ffprobe", "open-or-refuse",
         inputs["id3"], None, ["ffprobe", "-v", "error", inputs["id3"]], EXACT),
        ("export 10 min to 24-bit WAV, beside sox && sync", "wav24", ten, wav,
         durable('sox "$0" -b 24 "$1"') + [ten, wav], EXACT),
        ("export 10 min to FLAC, beside flac -5 && sync", "flac", ten, flac,
         durable('flac -5 -s -f -o "$1" "$0"') + [ten, flac], EXACT),
        ("export 10 min to MP3 192 kb/s, beside lame -b 192 -q 2 -m j && sync", "mp3", ten, mp3,
         durable('lame --quiet -b 192 -q 2 -m j "$0" "$1"') + [ten, mp3], MP3_DB),
        ("decode 10 min MP3 to 16-bit WAV, beside mpg123 -w && sync", "wav16", inputs["mp3"], wav,
         durable('mpg123 -q -w "$1" "$0"') + [inputs["mp3"], wav], ONE_16_BIT_STEP),
        ("resample 10 min 48 -> 44.1 kHz to 24-bit WAV, beside sox rate -v -s && sync", "resample", ten, wav,
         durable('sox -D "$0" -b 24 "$1" rate -v -s 44100') + [ten, wav], ONE_24_BIT_STEP),
        ("stretch 60 s x1.25 at a constant pitch to 24-bit WAV, beside rubberband -R -3 -t 1.25 && sync",
         "stretch", inputs["minute"], wav,
         durable(shlex.join(RUBBERBAND_STRETCH) + ' "$0" "$1"') + [inputs["minute"], wav], ONE_24_BIT_STEP),
        ("loudness with true peak of 10 min (analyze), beside ffmpeg -af ebur128=peak=true", "analyze", ten, None,
         ["ffmpeg", "-v", "error", "-nostdin", "-i", ten, "-af", "ebur128=peak=true", "-f", "null", "-"], EXACT),
        ("normalise 10 min to -1 dB peak into 24-bit WAV, beside sox --norm && sync", "normalize", ten, wav,
         durable('sox -D --norm=-1 "$0" -b 24 "$1"') + [ten, wav], ONE_24_BIT_STEP),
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


def decoded(path, folder, name):
    """A WAV file of 32-bit floats with the samples FFmpeg decodes from
    `path` (it drops an MP3's encoder delay and padding as the LAME header
    says), or the path itself when sox reads it as it is."""
    if not path.endswith(".mp3"):
        return path
    out = os.path.join(folder, name + ".wav")
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-i", path, "-c:a", "pcm_f32le", out], check=True)
    return out


def difference(ours, theirs, folder):
    """(frames of ours, of theirs, peak dBFS, RMS dBFS) of ours minus theirs
    over the frames both have (sox -m of one with the other inverted)."""
    frames = min(frames_of(ours), frames_of(theirs))
    trimmed = []
    for side, path in (("a", ours), ("b", theirs)):
        out = os.path.join(folder, f"compare-{side}.wav")
        subprocess.run(["sox", "-V1", "-D", path, "-e", "floating-point", "-b", "32", out, "trim", "0", f"{frames}s"],
                       check=True)
        trimmed.append(out)
    stats = subprocess.run(["sox", "-V1", "-D", "-m", "-v", "1", trimmed[0], "-v", "-1", trimmed[1], "-n", "stats"],
                           capture_output=True, text=True, check=True).stderr
    figures = {}
    for line in stats.splitlines():
        parts = line.rsplit(None, 1)
        if len(parts) == 2 and line.startswith(("Pk lev dB", "RMS lev dB")):
            figures[line[:3]] = float("-inf") if parts[1] == "-inf" else float(parts[1])
    for path in trimmed:
        os.remove(path)
    return frames_of(ours), frames_of(theirs), figures["Pk "], figures["RMS"]


def compare_outputs(ours, theirs, tolerance, folder):
    """(sound, the sentence saying so): ours sample by sample against the
    tool's, bit-exact (tolerance None: the same frames and no difference) or
    with the difference's peak at most `tolerance` dBFS and the lengths
    within 10 ms at 48 kHz."""
    a, b = decoded(ours, folder, "ours-decoded"), decoded(theirs, folder, "theirs-decoded")
    ours_frames, their_frames, peak, rms = difference(a, b, folder)
    if tolerance is None:
        sound = ours_frames == their_frames and peak == float("-inf")
        wanted = "bit-exact"
    else:
        sound = ours_frames > 0 and abs(ours_frames - their_frames) <= 480 and peak <= tolerance
        wanted = f"difference peak <= {tolerance:.1f} dBFS"
    text = (f"frames {ours_frames} / {their_frames}, difference peak {peak:.1f} dBFS, RMS {rms:.1f} dBFS "
            f"({wanted}: {'met' if sound else 'MISSED'})")
    return sound, text


def job_rows(program, work, inputs, rounds, base):
    env = user_folders(os.path.join(work, "ours-user"), base)
    for label, name, path, out, reference, tolerance in tool_rows(inputs, work):
        script = os.path.join(work, name + ".scm")
        with open(script, "w") as f:
            f.write(PRELUDE + SCRIPTS[name] + "\n")
        ours_env = dict(env, PN_BENCH_IN=path, PN_BENCH_OUT=out or os.devnull)
        argv = [program, "--script", script]

        def remove_output():
            if out and os.path.exists(out):
                os.remove(out)

        check = ""
        try:
            # A first run of each side alone checks that ours did the same
            # work: its output against the tool's, sample by sample.
            remove_output()
            run_once(argv, ours_env)
            if out:
                kept = out + ".ours" + os.path.splitext(out)[1]
                os.replace(out, kept)
                run_once(reference, base)
                sound, check = compare_outputs(kept, out, tolerance, work)
                os.remove(kept)
                if not sound:
                    print(f"{label}: output {check}", flush=True)
                    continue
            result = paired(argv, reference, rounds, ours_env, before=remove_output, ref_env=base)
        except (RuntimeError, subprocess.CalledProcessError) as e:
            print(f"{label}: {e}", flush=True)
            continue
        report(label, result, rss=True, written=True, note=f"output {check}" if check else "")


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


def start_reference(work):
    """(argv, what it is) of the start row's other side: the command
    START_REFERENCE names, else the plain GTK 3 window whole-process.sh built
    (of the editor's size, nothing in it: the toolkit's own start, which
    every GTK program pays before anything of its own, so a ratio against it
    is the harder one); ([], None) when there is neither."""
    named = shlex.split(os.environ.get("START_REFERENCE", ""))
    if named:
        return named, "the command START_REFERENCE names"
    plain = os.path.join(work, "plain-window")
    if os.access(plain, os.X_OK):
        return [plain], "a plain GTK 3 window of 1000 x 700 (the toolkit's floor)"
    return [], None


def start_row(program, work, rounds, base, display, first=False):
    """The start row, warm (per-user folders kept from one start to the next
    of a side, as a user's are), or with `first` every counted start of both
    sides in empty per-user folders of its own (a user's first start: no
    settings, no shader cache of the graphics driver)."""
    xlib = load_xlib()
    reference, what = start_reference(work)
    ours, theirs = {"ms": [], "paint": [], "rss": []}, {"ms": [], "paint": [], "rss": []}
    painted = lambda process, name, shown: first_paint_ms(xlib, process, name, shown)
    for round_ in range(rounds + 1):
        folder = f"first-{round_}" if first else "start"
        ours_env = user_folders(os.path.join(work, f"{folder}-ours"), base)
        ref_env = user_folders(os.path.join(work, f"{folder}-ref"), base)
        for side, argv, env in ((ours, [program], ours_env), (theirs, reference, ref_env)):
            if not argv:
                continue
            ms, rss, paint = time_to_mapped_window(argv, env, xlib, display, painted)
            if round_:
                side["ms"].append(ms)
                side["paint"].append(paint)
                side["rss"].append(rss)
    kind = "first start (empty per-user folders) " if first else "start "
    line = (f"{kind}to a mapped window under openbox, no file: Peltrane wall ms {spread(ours['ms'])}; "
            f"to its first painted pixels {spread(ours['paint'])}")
    if reference:
        ratios = [a / b for a, b in zip(ours["ms"], theirs["ms"])]
        painted_ratios = [a / b for a, b in zip(ours["paint"], theirs["paint"])]
        line += (f"; beside {what}, Peltrane / reference: mapped {spread(ratios)}, painted {spread(painted_ratios)} "
                 f"(median {statistics.median(ours['paint']):.0f} / {statistics.median(theirs['paint']):.0f} ms "
                 f"painted; peak RSS {statistics.median(ours['rss']):.0f} / {statistics.median(theirs['rss']):.0f} MB)")
    else:
        line += (f" (peak RSS {statistics.median(ours['rss']):.0f} MB); no reference: START_REFERENCE names "
                 "no command and the plain GTK 3 window could not be built")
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
    # Wake-ups: the context switches of all its threads over a few seconds
    # of rest (a thread that sleeps until a timer ends switches once a tick).
    def switches():
        total = 0
        for task in os.listdir(f"/proc/{process.pid}/task"):
            try:
                with open(f"/proc/{process.pid}/task/{task}/status") as f:
                    total += sum(int(line.split()[1]) for line in f if "ctxt_switches" in line)
            except OSError:
                pass
        return total
    before, start = switches(), time.monotonic()
    time.sleep(5)
    figures["wakeups"] = (switches() - before) / (time.monotonic() - start)
    return figures


def idle_row(program, work, inputs, rounds, base, display):
    """Memory and wake-ups a second at rest with the long file open,
    Peltrane beside the light editor (START_REFERENCE) given the same file;
    both with their windows."""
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
        median = {key: statistics.median(r[key] for r in results[name])
                  for key in ("Private_Dirty", "Pss", "Rss", "wakeups")}
        parts.append(f"{name} private dirty {median['Private_Dirty']:.0f} MB (Pss {median['Pss']:.0f}, "
                     f"Rss {median['Rss']:.0f}), wake-ups {median['wakeups']:.1f} a second")
    print(f"idle with the {inputs['hour_label']} file open, at rest: " + "; ".join(parts), flush=True)


# ---------------------------------------------------------------- the window's open

def start_openbox(display, base):
    """A window manager on the display, once it owns the screen (the root
    window then carries its check window)."""
    env = dict(base, DISPLAY=display)
    manager = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    for _ in range(400):
        shown = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, capture_output=True,
                               text=True).stdout
        if "window id" in shown:
            return manager
        if manager.poll() is not None:
            break
        time.sleep(0.05)
    stop(manager)
    raise RuntimeError("openbox did not take the screen")


def client_geometry(window, env):
    """(x, y, width, height) of a window's client area on the screen, or
    None once the window is gone."""
    shown = subprocess.run(["xwininfo", "-id", window], env=env, capture_output=True, text=True).stdout
    keys = ("Absolute upper-left X:", "Absolute upper-left Y:", "Width:", "Height:")
    if not all(key in shown for key in keys):
        return None
    return tuple(int(shown.split(key, 1)[1].split()[0]) for key in keys)


def find_script_question(env):
    """The question's window, or None: a visible window titled as the
    program and of a dialog's size (its tooltips carry the title too)."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Peltrane$"], env=env,
                           capture_output=True, text=True).stdout.split()
    for window in found:
        geometry = client_geometry(window, env)
        if geometry and geometry[2] >= 200 and geometry[3] >= 50:
            return geometry
    return None


def accept_script_question(xlib, display, env, process, deadline):
    """Presses Load in the question the editor asks before it loads a
    script named on its command line (the right half of the button row
    along its bottom). Looks for it only for a while after a window was
    mapped (the window manager maps the frame around a client, and the
    client may be viewable a moment later), so that the looking takes no
    processor time from the rest of the run."""
    fd = xlib.XConnectionNumber(display)
    event = XEvent()
    look_until = 0.0
    while time.perf_counter() < deadline:
        if process.poll() is not None:
            raise RuntimeError(f"the editor ended ({process.returncode}) before asking to load the probe")
        while xlib.XPending(display):
            xlib.XNextEvent(display, ctypes.byref(event))
            if event.type == MAP_NOTIFY:
                look_until = time.perf_counter() + 2
        if time.perf_counter() < look_until:
            question = find_script_question(env)
            if question:
                x, y, width, height = question
                subprocess.run(["xdotool", "mousemove", str(x + width * 3 // 4), str(y + height - 12), "click", "1"],
                               env=env, check=True)
                # Gone once pressed; a click that came before the window
                # manager had placed the question is given again.
                for _ in range(100):
                    if not find_script_question(env):
                        return
                    time.sleep(0.02)
                continue
            select.select([fd], [], [], 0.02)
        else:
            select.select([fd], [], [], 0.5)
    raise RuntimeError("the editor asked no question about the probe")


def overview_store_bytes(pid):
    """The bytes on disk of the overview stores the process holds open (the
    files of each "... Overviews.*" folder among its open descriptors)."""
    folders = set()
    fds = f"/proc/{pid}/fd"
    for fd in os.listdir(fds):
        try:
            target = os.readlink(os.path.join(fds, fd))
        except OSError:
            continue
        parts = target.split("/")
        for i, part in enumerate(parts):
            if "Overviews." in part:
                folders.add("/".join(parts[:i + 1]))
    total = 0
    for folder in folders:
        for root, _, names in os.walk(folder):
            for name in names:
                try:
                    total += os.lstat(os.path.join(root, name)).st_blocks * 512
                except OSError:
                    pass
    return total


def open_in_window(program, path, env, xlib, display_name, fifo):
    """One start of the editor on `path` with the probe beside it: (wall ms
    from the start until the sound is processed, processor ms by then, peak
    RSS MB, MB written, MB of its overview store on disk,
    whether it was processed before the probe loaded, (cut, paste, undo)
    ms); the process is ended afterwards."""
    display = xlib.XOpenDisplay(display_name.encode())
    if not display:
        raise RuntimeError(f"cannot open the X display {display_name}")
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    # A writer of our own: the pipe never reads as ended between the probe's lines.
    keeper = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
    try:
        xlib.XSelectInput(display, xlib.XDefaultRootWindow(display), SUBSTRUCTURE_NOTIFY_MASK)
        xlib.XSync(display, 0)
        start = time.perf_counter()
        deadline = start + 900
        process = subprocess.Popen([program, path, PROBE], env=dict(env, PN_BENCH_PROBE=fifo),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            accept_script_question(xlib, display, env, process, deadline)
            lines, text = [], b""
            while len(lines) < 2:
                if time.perf_counter() > deadline:
                    raise RuntimeError("the probe told nothing within 15 minutes")
                if process.poll() is not None:
                    raise RuntimeError(f"the editor ended ({process.returncode}) before its sound was processed")
                ready, _, _ = select.select([reader], [], [], 0.5)
                if not ready:
                    continue
                text += os.read(reader, 4096)
                while b"\n" in text:
                    line, text = text.split(b"\n", 1)
                    lines.append(line.decode().split())
                    if len(lines) == 1:
                        wall = (time.perf_counter() - start) * 1e3
                        with open(f"/proc/{process.pid}/stat") as f:
                            fields = f.read().rsplit(")", 1)[1].split()
                        cpu = (int(fields[11]) + int(fields[12])) * 1e3 / os.sysconf("SC_CLK_TCK")
                        store = overview_store_bytes(process.pid)
        finally:
            stop(process)
    finally:
        os.close(keeper)
        os.close(reader)
        xlib.XCloseDisplay(display)
    told, edits = lines
    if told[0] != "processed" or edits[0] != "edits":
        raise RuntimeError(f"the probe told {lines}")
    written, peak_kb, before = int(told[1]), int(told[2]), told[3] == "1"
    return wall, cpu, peak_kb / 1024.0, written / 1e6, store / 1e6, before, tuple(float(v) for v in edits[1:4])


def window_rows(program, work, inputs, rounds, base, display):
    """The editor started on a long file, timed until its sound is
    processed (the probe's word), beside ffmpeg decoding the file to
    nothing; the bytes the editor wrote by then beside the file's, and a
    cut, paste and undo of ten seconds in the middle of it."""
    xlib = load_xlib()
    env = user_folders(os.path.join(work, "window-ours"), base)
    fifo = os.path.join(work, "probe.fifo")
    if not os.path.exists(fifo):
        os.mkfifo(fifo)
    for key, what in (("hour", f"{inputs['hour_label']} 48 kHz stereo 24-bit WAV"),
                      ("long", f"{inputs['long_label']} 48 kHz stereo 24-bit W64")):
        path = inputs[key]
        if not os.path.exists(path):
            continue
        label = f"open {what} in the window until processed, beside ffmpeg -f null"
        reference = ["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "null", "-"]
        keys = ("wall", "cpu", "rss", "written", "store")
        ours, theirs = {k: [] for k in keys}, {k: [] for k in ("wall", "cpu", "rss")}
        edits, early = [], 0
        try:
            for round_ in range(rounds + 1):
                *figures, before, timed = open_in_window(program, path, env, xlib, display, fifo)
                ref = run_once(reference, base)
                if not round_:
                    continue  # the warm-up pair
                for k, v in zip(keys, figures):
                    ours[k].append(v)
                for k, v in zip(("wall", "cpu", "rss"), ref[:3]):
                    theirs[k].append(v)
                edits.append(timed)
                early += before
        except (RuntimeError, OSError) as e:
            print(f"{label}: {e}", flush=True)
            continue
        med = statistics.median
        wall = [a / b for a, b in zip(ours["wall"], theirs["wall"])]
        cpu = [a / b for a, b in zip(ours["cpu"], theirs["cpu"])]
        file_mb = os.path.getsize(path) / 1e6
        kinds = ("cut", "paste", "undo")
        timed = "; ".join(f"{kind} ms {spread([e[i] for e in edits])}" for i, kind in enumerate(kinds))
        print(f"{label}, Peltrane / reference: wall {spread(wall)}; processor {spread(cpu)} "
              f"(median wall {med(ours['wall']):.0f} / {med(theirs['wall']):.0f} ms, processor "
              f"{med(ours['cpu']):.0f} / {med(theirs['cpu']):.0f} ms; peak RSS {med(ours['rss']):.0f} / "
              f"{med(theirs['rss']):.0f} MB; written by then {med(ours['written']):.1f} MB, "
              f"{med(ours['written']) / file_mb:.4f} x the file's {file_mb:.0f} MB; its overview store "
              f"{med(ours['store']):.1f} MB"
              + (f"; {early} of {len(edits)} processed before the probe loaded: those times are upper bounds"
                 if early else "") + f"); then {timed}", flush=True)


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
              (("ten", "ten.wav"), ("hour", "hour.wav"), ("long", "long.w64"), ("minute", "minute.wav"),
               ("mp3", "ten.mp3"), ("aiff", "ten.aiff"), ("m4a", "ten.m4a"), ("id3", "many-frames.mp3"))}
    inputs["hour_label"], inputs["long_label"] = sys.argv[4], sys.argv[5]
    many_frame_id3(os.path.join(work, "short.mp3"), inputs["id3"])
    what = os.environ.get("WHOLE_PARTS", "jobs empty start window idle").split()
    for key in ("ten", "hour", "minute", "mp3", "aiff", "m4a", "id3") + (("long",) if "window" in what else ()):
        if os.path.exists(inputs[key]):
            with open(inputs[key], "rb") as f:  # into the page cache for both sides
                while f.read(1 << 24):
                    pass
    # The program's toolkit wants a display even for a script: every part
    # runs on an X server of its own (the tools ignore it), with a window
    # manager as a user's desktop has.
    server, display = start_xvfb()
    manager = None
    try:
        base = dict(os.environ, DISPLAY=display, GDK_BACKEND="x11", NO_AT_BRIDGE="1", GTK_USE_PORTAL="0")
        manager = start_openbox(display, base)
        if "empty" in what:
            empty_script(program, work, rounds, base)
        if "start" in what:
            start_row(program, work, rounds, base, display)
            start_row(program, work, rounds, base, display, first=True)
        if "window" in what:
            window_rows(program, work, inputs, rounds, base, display)
        if "idle" in what:
            idle_row(program, work, inputs, rounds, base, display)
        if "jobs" in what:
            job_rows(program, work, inputs, rounds, base)
    finally:
        if manager:
            stop(manager)
        server.terminate()
        server.wait()


if __name__ == "__main__":
    main()
