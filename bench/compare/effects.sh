#!/usr/bin/env bash
# Rendering 10 minutes of 48 kHz stereo through the gain, fade and biquad nodes
# beside "sox ... vol", "sox ... fade" and "sox ... biquad", in one run. Both
# sides read the same raw 32-bit float file (in the page cache) and write raw
# floats to /dev/null. Five rounds, each running Peltrane and then sox on the
# same work; sox's own start-up, measured on a 10 ms input, is taken off its
# figures. Processor time is compared (wall time on a shared machine mostly
# measures the neighbours).
# Prints, per effect, Peltrane time / sox time as min / median / max over the
# rounds (lower is better; the target is at or below 1.0).
set -euo pipefail
build=${1:-build-bench}
source "$(dirname "$0")/lib/common.sh"
compare_setup effects bench_Effects sox
seconds=${EFFECTS_SECONDS:-600}
raw=(-t raw -e floating-point -b 32 -L)
sox -D -n "${raw[@]}" -c 2 -r 48000 "$work/in.raw" synth "$seconds" sine 300-3000 pinknoise gain -6
sox -D -n "${raw[@]}" -c 2 -r 48000 "$work/short.raw" synth 0.01 sine 300-3000 pinknoise gain -6
cat "$work/in.raw" >/dev/null

python3 - "$work" "$bench" "$seconds" <<'PY'
import json, math, os, resource, statistics, subprocess, sys
work, bench, seconds = sys.argv[1], sys.argv[2], sys.argv[3]
raw = ["-t", "raw", "-e", "floating-point", "-b", "32", "-L"]

# The low-pass the benchmark designs (2000 Hz, one octave, 48 kHz), as sox's biquad arguments.
w0 = 2000 * 2 * math.pi / 48000
alpha = math.sin(w0) * math.sinh(math.log(2) / 2 * 1 * w0 / math.sin(w0))
a0 = 1 + alpha
c = math.cos(w0)
lowpass = [(1 - c) / 2 / a0, (1 - c) / a0, (1 - c) / 2 / a0, 1, -2 * c / a0, (1 - alpha) / a0]
effects = {
    "BM_RenderGain": ("vol 0.5", ["vol", "0.5"]),
    "BM_RenderFade": (f"fade t {seconds}", ["fade", "t", str(seconds)]),
    "BM_RenderBiquad": ("biquad (low-pass 2 kHz)", ["biquad"] + [f"{v:.9g}" for v in lowpass]),
}

def sox_cpu(path, effect):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(["sox", "-D", "-V1", *raw, "-c", "2", "-r", "48000", path, *raw, os.devnull, *effect], check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime) * 1e3

def ours_cpu(name):
    out = os.path.join(work, "ours.json")
    env = dict(os.environ, PN_BENCH_RAW=os.path.join(work, "in.raw"), PN_BENCH_SECONDS=str(seconds))
    subprocess.run([bench, f"--benchmark_filter=^{name}/", "--benchmark_format=json", f"--benchmark_out={out}"],
                   check=True, env=env, stdout=subprocess.DEVNULL)
    unit = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
    runs = [r for r in json.load(open(out))["benchmarks"] if r.get("run_type") == "iteration"]
    return min(r["cpu_time"] * unit[r["time_unit"]] for r in runs)

for name, (label, effect) in effects.items():
    start = min(sox_cpu(os.path.join(work, "short.raw"), effect) for _ in range(3))
    ratios, ours_all, sox_all = [], [], []
    for _ in range(5):
        ours = ours_cpu(name)
        theirs = max(sox_cpu(os.path.join(work, "in.raw"), effect) - start, 1e-3)
        ratios.append(ours / theirs)
        ours_all.append(ours)
        sox_all.append(theirs)
    print(f"{name} ({seconds} s, 48 kHz stereo) beside sox {label}: Peltrane/sox processor time "
          f"min {min(ratios):.2f} median {statistics.median(ratios):.2f} max {max(ratios):.2f} "
          f"(median Peltrane {statistics.median(ours_all):.0f} ms, sox {statistics.median(sox_all):.0f} ms)")
PY
