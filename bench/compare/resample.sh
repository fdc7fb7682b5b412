#!/usr/bin/env bash
# Frame-rate conversion beside sox, in one run: 60 s of stereo from 48000 to
# 44100 frames per second at full quality ("rate -v -s"), best of five each.
# sox's own start-up (loading its format modules), measured on a 10 ms input, is
# taken off its figures so that both sides count the conversion only. Processor
# time is the main figure (wall time on a shared machine mostly measures the
# neighbours); wall time is printed beside it.
# Prints the ratio sox time / Peltrane time (above 1.0: Peltrane is faster).
set -euo pipefail
build=${1:-build-bench}
source "$(dirname "$0")/lib/common.sh"
compare_setup resample bench_SoundFile sox
raw=(-t raw -e floating-point -b 32 -L)
sox -D -n "${raw[@]}" -c 2 -r 48000 "$work/in.raw" synth 60 sine 300-3000 sine 1234 gain -6
sox -D -n "${raw[@]}" -c 2 -r 48000 "$work/short.raw" synth 0.01 sine 300-3000 sine 1234 gain -6

"$bench" --benchmark_filter='^BM_Resample/60/' --benchmark_repetitions=5 \
  --benchmark_format=json --benchmark_out="$work/ours.json" >/dev/null

python3 - "$work" <<'PY'
import json, os, resource, subprocess, sys, time
work = sys.argv[1]
raw = ["-t", "raw", "-e", "floating-point", "-b", "32", "-L"]

def sox(path):
    """Best (processor ms, wall ms) of five conversions of one file."""
    cpu, wall = [], []
    for _ in range(5):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        subprocess.run(["sox", "-D", "-V1", *raw, "-c", "2", "-r", "48000", path, *raw, os.devnull,
                        "rate", "-v", "-s", "44100"], check=True)
        wall.append((time.perf_counter() - start) * 1e3)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu.append((after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime) * 1e3)
    return min(cpu), min(wall)

full_cpu, full_wall = sox(os.path.join(work, "in.raw"))
start_cpu, start_wall = sox(os.path.join(work, "short.raw"))
sox_cpu, sox_wall = max(full_cpu - start_cpu, 1e-3), max(full_wall - start_wall, 1e-3)

unit = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
runs = [r for r in json.load(open(os.path.join(work, "ours.json")))["benchmarks"]
        if r.get("run_type") == "iteration"]
ours_cpu = min(r["cpu_time"] * unit[r["time_unit"]] for r in runs)
ours_wall = min(r["real_time"] * unit[r["time_unit"]] for r in runs)
print(f"resample 48000->44100 rate -v -s, 60 s stereo: processor time Peltrane {ours_cpu:.0f} ms, "
      f"sox {sox_cpu:.0f} ms, ratio {sox_cpu / ours_cpu:.2f}x; wall time Peltrane {ours_wall:.0f} ms, "
      f"sox {sox_wall:.0f} ms, ratio {sox_wall / ours_wall:.2f}x")
PY
