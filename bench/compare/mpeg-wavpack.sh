#!/usr/bin/env bash
# MPEG audio and WavPack beside their own tools, in one run, both sides paired
# in each of five rounds on the same input: decoding a 5-minute MP3 (lame -V2)
# beside "mpg123 -t" and "ffmpeg -i in.mp3 -f null -", a 5-minute WavPack file
# beside "wvunpack -o /dev/null", and a durable 2-minute MP3 export beside
# "lame -V2 in.wav out.mp3 && sync".
# Prints Peltrane's wall time over the tool's (lower is better) as
# min/median/max.
set -euo pipefail
build=${1:-build-bench}
source "$(dirname "$0")/lib/common.sh"
compare_setup mpeg-wavpack bench_MPEGWavPack sox lame mpg123 ffmpeg wavpack wvunpack sync
TMPDIR="$work" "$bench" --benchmark_format=json --benchmark_out="$work/ours.json" >/dev/null
python3 - "$work/ours.json" <<'PY'
import json, sys
for run in json.load(open(sys.argv[1]))["benchmarks"]:
    if run.get("error_occurred"):
        print(f"{run['name']}: {run.get('error_message')}")
        continue
    print(f"{run['name']}, Peltrane / tool wall time: "
          f"min {run['ratio_min']:.2f}, median {run['ratio_median']:.2f}, max {run['ratio_max']:.2f}")
PY
