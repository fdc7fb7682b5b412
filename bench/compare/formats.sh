#!/usr/bin/env bash
# Opening and exporting a sound file beside ffmpeg and sox, in one run: a
# 10-minute 48 kHz stereo 24-bit WAV opened through the format registry and
# decoded to floats against "ffmpeg -i same.wav -f null -", and exported to a
# 24-bit WAV against "sox in.wav out.wav". Best of three runs each, the file
# in the page cache. Processor time is the main figure (wall time on a shared
# machine mostly measures the neighbours); wall time is printed beside it.
# Prints outside tool time / Peltrane time (at or above 1.0: Peltrane is as fast).
set -euo pipefail
build=${1:-build-bench}
source "$(dirname "$0")/lib/common.sh"
compare_setup formats bench_FileFormats sox ffmpeg
seconds=${FORMATS_SECONDS:-600}
sox -D -n -r 48000 -c 2 -b 24 "$work/same.wav" synth "$seconds" sine 300-3000 pinknoise gain -6
cat "$work/same.wav" >/dev/null

TMPDIR="$work" PN_BENCH_WAV="$work/same.wav" "$bench" --benchmark_format=json \
  --benchmark_out="$work/ours.json" >/dev/null

python3 - "$work" "$seconds" <<'PY'
import json, os, resource, subprocess, sys, time
work, seconds = sys.argv[1], sys.argv[2]
same = os.path.join(work, "same.wav")

def best(argv, cleanup=None):
    """Best (processor ms, wall ms) of three runs of a tool."""
    cpu, wall = [], []
    for _ in range(3):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        subprocess.run(argv, check=True)
        wall.append((time.perf_counter() - start) * 1e3)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu.append((after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime) * 1e3)
        if cleanup:
            cleanup()
    return min(cpu), min(wall)

out = os.path.join(work, "sox-out.wav")
tools = {
    "BM_OpenAndDecodeWAV": ("ffmpeg -i same.wav -f null -",
                            best(["ffmpeg", "-v", "error", "-nostdin", "-i", same, "-f", "null", "-"])),
    "BM_ExportWAV": ("sox in.wav out.wav", best(["sox", same, out], lambda: os.remove(out))),
}

unit = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
runs = [r for r in json.load(open(os.path.join(work, "ours.json")))["benchmarks"]
        if r.get("run_type") == "iteration" and not r.get("error_occurred")]
for name, (label, (tool_cpu, tool_wall)) in tools.items():
    mine = [r for r in runs if r["name"].split("/")[0] == name]
    if not mine:
        print(f"formats: no figures for {name}")
        continue
    ours_cpu = min(r["cpu_time"] * unit[r["time_unit"]] for r in mine)
    ours_wall = min(r["real_time"] * unit[r["time_unit"]] for r in mine)
    print(f"{name} ({seconds} s, 48 kHz stereo 24-bit WAV) beside {label}: processor time Peltrane "
          f"{ours_cpu:.0f} ms, tool {tool_cpu:.0f} ms, ratio {tool_cpu / ours_cpu:.2f}x; wall time Peltrane "
          f"{ours_wall:.0f} ms, tool {tool_wall:.0f} ms, ratio {tool_wall / ours_wall:.2f}x")
PY
