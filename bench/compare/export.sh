#!/usr/bin/env bash
# Exporting to a 24-bit WAV over an existing file, durable on return, beside
# "sox in.wav out.wav && sync out.wav": 10-minute and 1-hour 48 kHz stereo
# inputs, both sides paired in each of five rounds on the same input. Prints
# Peltrane's wall time over the tool's (lower is better) as min/median/max.
# EXPORT_SECONDS=600 limits it to the 10-minute input.
set -euo pipefail
build=${1:-build-bench}
source "$(dirname "$0")/lib/common.sh"
compare_setup export bench_FileFormats sox sync
filter="BM_ExportWAVBesideSox/(${EXPORT_SECONDS:-600|3600})/"
TMPDIR="$work" "$bench" --benchmark_filter="$filter" --benchmark_format=json \
  --benchmark_out="$work/ours.json" >/dev/null
python3 - "$work/ours.json" <<'PY'
import json, sys
for run in json.load(open(sys.argv[1]))["benchmarks"]:
    if run.get("error_occurred"):
        print(f"{run['name']}: {run.get('error_message')}")
        continue
    seconds = run["name"].split("/")[1]
    print(f"export {seconds} s 24-bit WAV beside sox && sync, Peltrane / sox wall time: "
          f"min {run['ratio_min']:.2f}, median {run['ratio_median']:.2f}, max {run['ratio_max']:.2f}")
PY
