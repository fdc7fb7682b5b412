"""Paired whole-process runs for the side-by-side scripts (imported, not run).

Both sides run as whole processes, interleaved (A B A B ...) after one warm-up
pair, so that a neighbour's burst on a shared machine falls on both sides
alike. Each counted round gives one ratio Peltrane / reference (lower is
better) for wall time and one for processor time (user + system of the process
and its children); their min / median / max are printed, wall time first.
Peak memory is the largest resident size of the process or any child it
waited for (GNU time's, where installed); bytes written are what the process and those children gave to
storage (the kernel's block-output count, cache files deleted before the end
included).
"""

import os
import statistics
import subprocess
import tempfile
import time


# The stretch by 1.25 at a constant pitch as the rubberband tool does it with
# the engine and mode the program's stretch uses (its finer engine in
# real-time mode): stretch.sh and whole-process.sh set ours beside it.
RUBBERBAND_STRETCH = ["rubberband", "-q", "-R", "-3", "-t", "1.25"]

GNU_TIME = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None


def run_once(argv, env=None):
    """(wall ms, processor ms, peak RSS in MB, MB written) of one run of argv,
    output discarded. Standard error goes to a file (a pipe read only at the
    end would stall a process that says much) and is shown when it fails."""
    with tempfile.TemporaryFile() as err, tempfile.NamedTemporaryFile() as peak:
        # A child's peak resident size starts from its parent's at the fork
        # (this interpreter's tens of MB): GNU time, small itself, measures
        # the process it starts.
        timed = [GNU_TIME, "-q", "-f", "%M", "-o", peak.name] + list(argv) if GNU_TIME else argv
        start = time.perf_counter()
        process = subprocess.Popen(timed, stdout=subprocess.DEVNULL, stderr=err, env=env)
        _, status, usage = os.wait4(process.pid, 0)
        wall = (time.perf_counter() - start) * 1e3
        process.returncode = os.waitstatus_to_exitcode(status)
        if process.returncode != 0:
            err.seek(0)
            text = err.read().decode(errors="replace")
            raise RuntimeError(f"{argv[0]} failed ({process.returncode}): {text.strip()[-400:]}")
        peak_kb = usage.ru_maxrss
        if GNU_TIME:
            peak_kb = int(open(peak.name).read().split()[-1])
    return (wall, (usage.ru_utime + usage.ru_stime) * 1e3, peak_kb / 1024.0, usage.ru_oublock * 512 / 1e6)


def benchmark_argv(bench, pattern, env=None):
    """The argument vector running the one benchmark of `bench` that `pattern`
    matches; raises when it matches none or several (a filter that runs
    nothing would time an empty process)."""
    argv = [bench, f"--benchmark_filter={pattern}"]
    listed = subprocess.run(argv + ["--benchmark_list_tests=true"], env=env, check=True,
                            capture_output=True, text=True).stdout.split()
    if len(listed) != 1:
        raise RuntimeError(f"{pattern} names {len(listed)} benchmarks of {bench}: {listed}")
    return argv


def paired(ours, theirs, rounds=5, ours_env=None, before=None, ref_env=None):
    """Runs the two sides paired; `before`, when given, runs ahead of every run
    (removing an output so that both sides write a new file). Returns a dict of
    per-round lists: wall, cpu, rss and written for each side."""
    keys = ("wall", "cpu", "rss", "written")
    result = {side + "_" + k: [] for side in ("ours", "ref") for k in keys}
    for round_ in range(rounds + 1):
        for side, argv, env in (("ours", ours, ours_env), ("ref", theirs, ref_env)):
            if before:
                before()
            figures = run_once(argv, env)
            if round_ == 0:
                continue  # the warm-up pair
            for key, value in zip(keys, figures):
                result[side + "_" + key].append(value)
    return result


def spread(values):
    return f"min {min(values):.2f}, median {statistics.median(values):.2f}, max {max(values):.2f}"


def report(label, result, rss=False, written=False, note=""):
    """One line: wall-time ratio, processor-time ratio, the medians behind them,
    (rss=True) the peak resident sizes, (written=True) the bytes written and
    the note (how the outputs compared)."""
    wall = [a / b for a, b in zip(result["ours_wall"], result["ref_wall"])]
    cpu = [a / b for a, b in zip(result["ours_cpu"], result["ref_cpu"])]
    med = statistics.median
    line = (f"{label}, Peltrane / reference: wall {spread(wall)}; processor {spread(cpu)} "
            f"(median wall {med(result['ours_wall']):.0f} / {med(result['ref_wall']):.0f} ms, "
            f"processor {med(result['ours_cpu']):.0f} / {med(result['ref_cpu']):.0f} ms")
    if rss:
        ratio = med(result["ours_rss"]) / med(result["ref_rss"])
        line += (f"; peak RSS {med(result['ours_rss']):.0f} / {med(result['ref_rss']):.0f} MB, "
                 f"ratio {ratio:.2f}")
    if written:
        ours_mb, ref_mb = med(result["ours_written"]), med(result["ref_written"])
        line += (f"; written {ours_mb:.0f} / {ref_mb:.0f} MB"
                 + (f", ratio {ours_mb / ref_mb:.2f}" if ref_mb >= 1 else ""))
    print(line + ")" + (f"; {note}" if note else ""), flush=True)
