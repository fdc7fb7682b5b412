#!/usr/bin/env bash
# A full background fill beside ffmpeg, paired: an hour of 48 kHz stereo WAV,
# 16-bit and 24-bit, read into the float sample cache file the program writes
# and the overview trees (the cache filler's three threads, decoding with
# libsndfile), a component of opening a file (whole-process.sh times the
# program's own open), against
# "ffmpeg -i same.wav -f null -" decoding the same file. Both sides are whole
# processes, one fill or one decode each, run A B A B after a warm-up pair, the
# file in the page cache. Prints Peltrane / ffmpeg (lower is better) as
# min/median/max of wall time, processor time beside it, the peak resident
# sizes of both sides and the bytes the fill wrote to its cache file, with the
# overview trees in the program's mapped store and, for comparison, on the heap.
# FILL_SECONDS shortens the input; FILL_ROUNDS sets the counted pairs (5);
# FILL_BITS picks the sample sizes ("16 24"), FILL_ROWS the fills ("0/1 0/0":
# float cache file with the store, then without; 1 is the trees alone).
set -euo pipefail
build=${1:-build-bench}
source "$(dirname "$0")/lib/common.sh"
compare_setup fill bench_PreviewCache sox ffmpeg
seconds=${FILL_SECONDS:-3600}
bits_list=${FILL_BITS:-16 24}
for bits in $bits_list; do
  sox -D -n -r 48000 -c 2 -b "$bits" "$work/same-$bits.wav" synth "$seconds" sine 300-3000 pinknoise gain -6
done

python3 - "$bench" "$work" "$seconds" "${FILL_ROUNDS:-5}" "$(dirname "$0")/lib" "$bits_list" <<'PY'
import json, os, sys
bench, work, seconds, rounds, lib = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
bits_list = sys.argv[6].split()
sys.path.insert(0, lib)
from paired import benchmark_argv, paired, report

names = {"0": "float cache file and trees", "1": "trees alone"}
# The program's overview store takes the trees as they fill; without it (the
# last rows) every tree stays on the heap.
rows = [("0", "1"), ("1", "1"), ("0", "0"), ("1", "0")]
if os.environ.get("FILL_ROWS"):
    rows = [tuple(row.split("/")) for row in os.environ["FILL_ROWS"].split()]
for bits in bits_list:
    wav = os.path.join(work, f"same-{bits}.wav")
    with open(wav, "rb") as f:  # into the page cache for both sides
        while f.read(1 << 24):
            pass
    for arg, store in rows:
        name = names[arg] + ("" if store == "1" else ", trees kept on the heap")
        out = os.path.join(work, "ours.json")
        env = dict(os.environ, TMPDIR=work, PN_FILL_WAV=wav, PN_PAIRED_RUN="1")
        ours = benchmark_argv(bench, f"^BM_FillFromWav/{arg}/{store}/", env) + [
            "--benchmark_format=json", f"--benchmark_out={out}"]
        ffmpeg = ["ffmpeg", "-v", "error", "-nostdin", "-i", wav, "-f", "null", "-"]
        result = paired(ours, ffmpeg, rounds, env)
        run = json.load(open(out))["benchmarks"][0]
        if run.get("error_occurred"):
            print(f"fill: {run.get('error_message')}")
            continue
        report(f"fill {seconds} s 48 kHz stereo {bits}-bit WAV, {name}, beside ffmpeg -f null "
               f"(cache file {run.get('cache_file_bytes', 0) / 1e6:.0f} MB written)", result, rss=True)
PY
