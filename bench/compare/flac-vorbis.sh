#!/usr/bin/env bash
# FLAC and Ogg Vorbis beside the reference tools, in one run: decoding through
# the format registry beside "flac -d" and "oggdec" (target 1.0 or below), and
# exporting beside "flac -5" and "oggenc -q4", each followed by "sync" of its
# file (target 1.1 or below). A 5-minute 44.1 kHz stereo input, both sides
# paired in each of five rounds. Prints Peltrane's wall time over the tool's
# (lower is better) as min/median/max.
set -euo pipefail
build=${1:-build-bench}
source "$(dirname "$0")/lib/common.sh"
compare_setup flac-vorbis bench_FLACVorbis sox flac oggenc oggdec sync
TMPDIR="$work" "$bench" --benchmark_format=json --benchmark_out="$work/ours.json" >/dev/null
python3 - "$work/ours.json" <<'PY'
import json, sys
labels = {
    "BM_DecodeFLACBesideFlac": "decode FLAC beside flac -d",
    "BM_DecodeVorbisBesideOggdec": "decode Ogg Vorbis beside oggdec",
    "BM_ExportFLACBesideFlac": "export FLAC beside flac -5 && sync",
    "BM_ExportVorbisBesideOggenc": "export Ogg Vorbis beside oggenc -q4 && sync",
}
for run in json.load(open(sys.argv[1]))["benchmarks"]:
    if run.get("error_occurred"):
        print(f"{run['name']}: {run.get('error_message')}")
        continue
    name, seconds = run["name"].split("/")[:2]
    print(f"{labels.get(name, name)} ({seconds} s), Peltrane / tool wall time: "
          f"min {run['ratio_min']:.2f}, median {run['ratio_median']:.2f}, max {run['ratio_max']:.2f}")
PY
