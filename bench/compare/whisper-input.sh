#!/usr/bin/env bash
# Reading 10 minutes of 44.1 kHz mono WAV into the Whisper recogniser's 16 kHz
# float buffer beside "sox in.wav -r 16000 -c 1 out.raw", in one run: five
# rounds, each running Peltrane and then sox on the same file (in the page
# cache); sox's own start-up, measured on a 10 ms file, is taken off its
# figures. Processor time is compared (wall time on a shared machine mostly
# measures the neighbours).
# Prints Peltrane time / sox time as min / median / max over the rounds (lower
# is better; the target is at or below 1.2).
set -euo pipefail
build=${1:-build-bench}
source "$(dirname "$0")/lib/common.sh"
compare_setup whisper-input bench_Speech sox
seconds=${WHISPER_INPUT_SECONDS:-600}
sox -D -n -r 44100 -c 1 -b 16 "$work/in.wav" synth "$seconds" sine 300-3000 pinknoise gain -6
sox -D -n -r 44100 -c 1 -b 16 "$work/short.wav" synth 0.01 sine 300-3000 pinknoise gain -6
cat "$work/in.wav" >/dev/null

python3 - "$work" "$bench" "$seconds" <<'PY'
import json, os, resource, statistics, subprocess, sys
work, bench, seconds = sys.argv[1], sys.argv[2], sys.argv[3]

def sox_cpu(path):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(["sox", "-V1", path, "-r", "16000", "-c", "1", os.path.join(work, "out.raw")], check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime) * 1e3

def ours_cpu():
    out = os.path.join(work, "ours.json")
    env = dict(os.environ, PN_BENCH_WAV=os.path.join(work, "in.wav"))
    subprocess.run([bench, "--benchmark_filter=^BM_ReadWhisperInput", "--benchmark_format=json",
                    f"--benchmark_out={out}"], check=True, env=env, stdout=subprocess.DEVNULL)
    unit = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
    runs = [r for r in json.load(open(out))["benchmarks"] if r.get("run_type") == "iteration"]
    return min(r["cpu_time"] * unit[r["time_unit"]] for r in runs)

start = min(sox_cpu(os.path.join(work, "short.wav")) for _ in range(3))
ratios, ours_all, sox_all = [], [], []
for _ in range(5):
    ours = ours_cpu()
    theirs = max(sox_cpu(os.path.join(work, "in.wav")) - start, 1e-3)
    ratios.append(ours / theirs)
    ours_all.append(ours)
    sox_all.append(theirs)
print(f"whisper input ({seconds} s, 44.1 kHz mono WAV to 16 kHz) beside sox -r 16000 -c 1: Peltrane/sox processor "
      f"time min {min(ratios):.2f} median {statistics.median(ratios):.2f} max {max(ratios):.2f} "
      f"(median Peltrane {statistics.median(ours_all):.0f} ms, sox {statistics.median(sox_all):.0f} ms; target 1.2)")
PY
