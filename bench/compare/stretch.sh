#!/usr/bin/env bash
# Time stretching and noise reduction beside the tools that do the same work,
# as whole processes, paired and interleaved (ours, theirs, ours, theirs …,
# one warm-up pair first): 60 s of 48 kHz stereo stretched by 1.25 with Rubber
# Band's finer engine in real-time mode (`rubberband -R -3 -t 1.25`), and the
# same minute through `sox … noisered` with one profile for both sides.
# Neither side syncs its output. Prints Peltrane ÷ tool (lower is better) as
# min / median / max, wall time first, processor time beside it.
set -euo pipefail
build=${1:-build-bench}
source "$(dirname "$0")/lib/common.sh"
compare_setup stretch bench_TimeStretch rubberband sox
sox -D -n -r 48000 -c 2 -b 16 "$work/in.wav" synth 60 sine 440 sine 200-3000 gain -6
sox -D -n -r 48000 -c 2 -b 16 "$work/noise.wav" synth 2 whitenoise gain -30
sox "$work/noise.wav" -n noiseprof "$work/prof.txt"

PYTHONPATH="$(dirname "$0")/lib" python3 - "$work" "$bench" <<'PY'
import os, resource, statistics, subprocess, sys, time
from paired import RUBBERBAND_STRETCH
work, bench = sys.argv[1], sys.argv[2]
env = dict(os.environ, PN_BENCH_INPUT=os.path.join(work, "in.wav"), PN_BENCH_PROFILE=os.path.join(work, "prof.txt"))

def run(argv, **kw):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime

def ours(name):
    return [bench, f"--benchmark_filter=^{name}/60/", "--benchmark_min_time=0.000001"]

cases = {
    "stretch x1.25 (rubberband -R -3)": (ours("BM_Stretch125"),
        RUBBERBAND_STRETCH + [os.path.join(work, "in.wav"), os.path.join(work, "rb.wav")]),
    "denoise (sox noisered 0.5)": (ours("BM_Denoise"),
        ["sox", os.path.join(work, "in.wav"), os.path.join(work, "nr.wav"), "noisered", os.path.join(work, "prof.txt"), "0.5"]),
}
for name, (a, b) in cases.items():
    run(a, env=env); run(b)
    walls, cpus = [], []
    for _ in range(5):
        wa, ca = run(a, env=env)
        wb, cb = run(b)
        walls.append(wa / wb); cpus.append(ca / cb)
    f = lambda xs: f"{min(xs):.2f} / {statistics.median(xs):.2f} / {max(xs):.2f}"
    print(f"{name}: Peltrane / tool, wall {f(walls)}, processor {f(cpus)} (min / median / max, lower is better)")
PY
