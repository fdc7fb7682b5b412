#!/usr/bin/env bash
# Serving a 10-minute 44.1 kHz stereo node over loopback: as MP3 beside
# "lame -b 128 -q 2" of the same sound as a WAV file (target 1.2 or less), and
# as WAV beside a file stream of the same bytes (target 1.5 or less), both
# sides paired in every round. Prints Peltrane's wall time over the
# reference's (lower is better) as min/median/max.
set -euo pipefail
build=${1:-build-bench}
source "$(dirname "$0")/lib/common.sh"
compare_setup streams bench_SoundStreams lame
TMPDIR="$work" "$bench" --benchmark_format=json --benchmark_out="$work/ours.json" >/dev/null
python3 - "$work/ours.json" <<'PY'
import json, sys
names = {"BM_MP3BesideLame": "MP3 stream beside lame -b 128 -q 2",
         "BM_WAVBesideFile": "WAV stream beside the same bytes from a file"}
for run in json.load(open(sys.argv[1]))["benchmarks"]:
    name = names.get(run["name"].split("/")[0], run["name"])
    if run.get("error_occurred"):
        print(f"{name}: {run.get('error_message')}")
        continue
    print(f"{name}, Peltrane / reference wall time: "
          f"min {run['ratio_min']:.2f}, median {run['ratio_median']:.2f}, max {run['ratio_max']:.2f}")
PY
