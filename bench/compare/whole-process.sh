#!/usr/bin/env bash
# The program as a user runs it, whole processes beside the tools a user would
# pick: `Peltrane --script` loading, caching, processing and durably writing
# (open a long 24-bit WAV, a 10-minute AIFF and M4A and an MP3 behind a tag of
# 20,000 frames; export 10 minutes to 24-bit WAV and to FLAC; decode an MP3 to
# WAV; resample 48 -> 44.1 kHz; loudness with true peak through "analyze";
# normalise) beside ffmpeg -f null, ffprobe, sox, flac -5, mpg123 -w and
# ffmpeg's ebur128, each made as durable with sync; an empty script (beside guile -c 1); the
# editor's start to its first mapped window; and its memory at rest with the
# long file open. Paired A B A B after a warm-up
# pair; prints Peltrane / tool as min/median/max of wall time (lower is
# better) with processor time, peak memory and the bytes both sides wrote
# (lib/whole_process.py says how).
# WHOLE_ROUNDS sets the counted pairs (5); WHOLE_HOUR the long input's length
# in seconds (3600); WHOLE_PARTS the parts ("jobs empty start idle"); WHOLE_ROWS
# picks job rows by script name (open open-or-refuse wav24 flac wav16
# resample analyze normalize); START_REFERENCE the command of the light editor
# the start and the memory at rest are paired with (the start is otherwise
# paired with a plain GTK 3 window, zenity's); BENCH_CORES the
# processors every process is pinned to (taskset), e.g. "6,7".
set -euo pipefail
build=${1:-build-bench}
program="$build/Peltrane"
if [[ ! -x "$program" ]]; then echo "whole-process: $program is not built"; exit 0; fi
program=$(realpath "$program")
for tool in sox soxi ffmpeg ffprobe flac lame mpg123 sync Xvfb; do
  if ! command -v "$tool" >/dev/null; then echo "whole-process: $tool is not installed"; exit 0; fi
done
# On the build folder's disk, not a memory file system: bytes written count.
work=$(mktemp -d "$(realpath "$build")/whole-process.XXXXXX")
trap 'rm -rf "$work"' EXIT
hour=${WHOLE_HOUR:-3600}
sox -D -n -r 48000 -c 2 -b 24 "$work/ten.wav" synth 600 sine 300-3000 pinknoise gain -6
sox -D -n -r 48000 -c 2 -b 24 "$work/hour.wav" synth "$hour" sine 300-3000 pinknoise gain -6
lame --quiet -b 192 "$work/ten.wav" "$work/ten.mp3"
ffmpeg -v error -nostdin -i "$work/ten.wav" "$work/ten.aiff"
ffmpeg -v error -nostdin -i "$work/ten.wav" -c:a aac -b:a 128k "$work/ten.m4a"
ffmpeg -v error -nostdin -f lavfi -i sine=duration=1 -c:a libmp3lame -write_xing 0 -id3v2_version 0 \
  "$work/short.mp3"
if (( hour % 3600 == 0 )); then label="$((hour / 3600)) h"; else label="${hour} s"; fi
pin=()
[[ -n "${BENCH_CORES:-}" ]] && pin=(taskset -c "$BENCH_CORES")
PYTHONPATH="$(dirname "$0")/lib" "${pin[@]}" python3 "$(dirname "$0")/lib/whole_process.py" \
  "$program" "$work" "${WHOLE_ROUNDS:-5}" "$label"
