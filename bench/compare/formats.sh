#!/usr/bin/env bash
# Opening and exporting a sound file beside ffmpeg and sox, paired: a 10-minute
# 48 kHz stereo 24-bit WAV opened through the format registry and decoded to
# floats beside "ffmpeg -i same.wav -f null -", and read and exported to a new
# 24-bit WAV, durable on return, beside "sox in.wav out.wav && sync out.wav".
# Both sides are whole processes doing the work once, run A B A B after a
# warm-up pair, the input in the page cache. Prints Peltrane / tool (lower is
# better) as min/median/max of wall time (the headline), processor time beside it.
# FORMATS_SECONDS shortens the input; FORMATS_ROUNDS sets the counted pairs (5).
set -euo pipefail
build=${1:-build-bench}
source "$(dirname "$0")/lib/common.sh"
compare_setup formats bench_FileFormats sox ffmpeg sync
seconds=${FORMATS_SECONDS:-600}
sox -D -n -r 48000 -c 2 -b 24 "$work/same.wav" synth "$seconds" sine 300-3000 pinknoise gain -6

python3 - "$bench" "$work" "$seconds" "${FORMATS_ROUNDS:-5}" "$(dirname "$0")/lib" <<'PY'
import os, sys
bench, work, seconds, rounds, lib = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
sys.path.insert(0, lib)
from paired import benchmark_argv, paired, report

same = os.path.join(work, "same.wav")
with open(same, "rb") as f:
    while f.read(1 << 24):
        pass
out = os.path.join(work, "sox-out.wav")

def remove_output():
    for path in (out, same + ".out.wav"):
        if os.path.exists(path):
            os.remove(path)

env = dict(os.environ, TMPDIR=work, PN_BENCH_WAV=same, PN_PAIRED_RUN="1")
sides = [
    ("BM_OpenAndDecodeWAV", "open and decode", "ffmpeg -i same.wav -f null -",
     ["ffmpeg", "-v", "error", "-nostdin", "-i", same, "-f", "null", "-"]),
    # The paths reach the fixed script as its arguments, never as its text.
    ("BM_ExportWAV", "export to a new 24-bit WAV", "sox in.wav out.wav && sync out.wav",
     ["bash", "-c", 'sox "$0" "$1" && sync "$1"', same, out]),
]
for name, what, label, tool in sides:
    ours = benchmark_argv(bench, f"^{name}(/|$)", env)
    report(f"{what} ({seconds} s, 48 kHz stereo 24-bit WAV) beside {label}",
           paired(ours, tool, rounds, env, before=remove_output))
PY
