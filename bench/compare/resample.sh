#!/usr/bin/env bash
# Frame-rate conversion beside sox, paired: 60 s of stereo floats from 48000 to
# 44100 frames per second at the program's full quality, beside
# "sox ... rate -v -s 44100" on the same raw input with its output discarded.
# Both sides are whole processes reading the input from the page cache and
# converting it once, run A B A B after a warm-up pair. Prints Peltrane / sox
# (lower is better) as min/median/max of wall time, processor time beside it.
# RESAMPLE_ROUNDS sets the counted pairs (7).
set -euo pipefail
build=${1:-build-bench}
source "$(dirname "$0")/lib/common.sh"
compare_setup resample bench_SoundFile sox
raw=(-t raw -e floating-point -b 32 -L)
sox -D -n "${raw[@]}" -c 2 -r 48000 "$work/in.raw" synth 60 sine 300-3000 sine 1234 gain -6

python3 - "$bench" "$work" "${RESAMPLE_ROUNDS:-7}" "$(dirname "$0")/lib" <<'PY'
import os, sys
bench, work, rounds, lib = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
sys.path.insert(0, lib)
from paired import benchmark_argv, paired, report

raw = ["-t", "raw", "-e", "floating-point", "-b", "32", "-L"]
inp = os.path.join(work, "in.raw")
env = dict(os.environ, PN_RESAMPLE_RAW=inp, PN_PAIRED_RUN="1")
ours = benchmark_argv(bench, "^BM_Resample/60/", env)
# The same options the converter gives libsox's "rate" at full quality.
sox = ["sox", "-D", "-V1", *raw, "-c", "2", "-r", "48000", inp, *raw, os.devnull, "rate", "-v", "-s", "44100"]
report("resample 60 s stereo 48000 -> 44100, rate -v -s, beside sox", paired(ours, sox, rounds, env))
PY
