#!/usr/bin/env bash
# A full background fill beside ffmpeg, in one run: an hour of 48 kHz stereo
# 16-bit WAV read into a sample cache file and the overview trees (the cache
# filler's three threads, decoding with libsndfile), against
# "ffmpeg -i same.wav -f null -" decoding the same file. Best of three each,
# the file already in the page cache. Prints Peltrane time / ffmpeg time for a
# float cache file, a 16-bit one and the trees alone (at or below 1.0: as fast).
set -euo pipefail
build=${1:-build-bench}
source "$(dirname "$0")/lib/common.sh"
compare_setup fill bench_PreviewCache sox ffmpeg
seconds=${FILL_SECONDS:-3600}
sox -D -n -r 48000 -c 2 -b 16 "$work/same.wav" synth "$seconds" sine 300-3000 pinknoise gain -6
cat "$work/same.wav" >/dev/null

ffmpegBest() {
  local best="" start elapsed
  for _ in 1 2 3; do
    start=$(date +%s%N)
    ffmpeg -v error -nostdin -i "$work/same.wav" -f null -
    elapsed=$(( $(date +%s%N) - start ))
    if [[ -z "$best" || $elapsed -lt $best ]]; then best=$elapsed; fi
  done
  echo "$best"
}
ffmpegTime=$(ffmpegBest)

TMPDIR="$work" PN_FILL_WAV="$work/same.wav" "$bench" --benchmark_filter='^BM_FillFromWav/' \
  --benchmark_format=json --benchmark_out="$work/ours.json" >/dev/null
python3 - "$work/ours.json" "$ffmpegTime" "$seconds" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
ffmpeg = int(sys.argv[2]) / 1e6
scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
names = {"0": "float cache file and trees", "1": "16-bit cache file and trees", "2": "trees alone"}
best = {}
for r in runs:
    if r.get("run_type", "iteration") != "iteration" or r.get("error_occurred"):
        continue
    arg = r["name"].split("/")[1]
    t = r["real_time"] * scale[r["time_unit"]]
    best[arg] = min(best.get(arg, t), t)
for arg in sorted(best):
    print(f"fill {sys.argv[3]} s of 48 kHz stereo WAV, {names[arg]}: Peltrane {best[arg]:.0f} ms, "
          f"ffmpeg -f null {ffmpeg:.0f} ms, ratio {best[arg] / ffmpeg:.2f}x")
PY
