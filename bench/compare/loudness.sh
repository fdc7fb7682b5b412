#!/usr/bin/env bash
# Integrated loudness with true peak over an hour of 48 kHz stereo beside
# "ffmpeg -af ebur128=peak=true -f null -", in one run. Both sides read the
# same raw 32-bit float file (in the page cache). Three rounds, each running
# Peltrane and then ffmpeg on the same work; processor time is compared.
# Prints Peltrane time / ffmpeg time as min / median / max over the rounds
# (lower is better; the target is at or below 0.5).
set -euo pipefail
build=${1:-build-bench}
source "$(dirname "$0")/lib/common.sh"
compare_setup loudness bench_Loudness sox ffmpeg
seconds=${LOUDNESS_SECONDS:-3600}
sox -D -n -t raw -e floating-point -b 32 -L -c 2 -r 48000 "$work/in.raw" synth "$seconds" sine 300-3000 pinknoise gain -6
cat "$work/in.raw" >/dev/null

python3 - "$work" "$bench" "$seconds" <<'PY'
import json, os, resource, statistics, subprocess, sys
work, bench, seconds = sys.argv[1], sys.argv[2], sys.argv[3]
raw = os.path.join(work, "in.raw")

def children_cpu(run):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    run()
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime) * 1e3

def ffmpeg():
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "f32le", "-ar", "48000", "-ac", "2", "-i", raw,
                    "-af", "ebur128=peak=true", "-f", "null", "-"], check=True)

def ours():
    out = os.path.join(work, "ours.json")
    subprocess.run([bench, "--benchmark_filter=^BM_IntegratedTruePeak", "--benchmark_format=json",
                    f"--benchmark_out={out}"], check=True, env=dict(os.environ, PN_BENCH_RAW=raw),
                   stdout=subprocess.DEVNULL)

ratios, ours_all, theirs_all = [], [], []
for _ in range(3):
    a = children_cpu(ours)
    b = children_cpu(ffmpeg)
    ratios.append(a / b)
    ours_all.append(a)
    theirs_all.append(b)
print(f"integrated loudness + true peak ({seconds} s, 48 kHz stereo) beside ffmpeg ebur128=peak=true: "
      f"Peltrane/ffmpeg processor time min {min(ratios):.2f} median {statistics.median(ratios):.2f} "
      f"max {max(ratios):.2f} (median Peltrane {statistics.median(ours_all):.0f} ms, "
      f"ffmpeg {statistics.median(theirs_all):.0f} ms)")
PY
