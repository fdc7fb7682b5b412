#!/usr/bin/env bash
# The program as a user runs it, whole processes beside the tools a user would
# pick: `Peltrane --script` loading, caching, processing and durably writing
# (open a long 24-bit WAV, a 10-minute AIFF and M4A and an MP3 behind a tag of
# 20,000 frames; export 10 minutes to 24-bit WAV, to FLAC and to MP3; decode
# an MP3 to WAV; resample 48 -> 44.1 kHz; stretch a minute by 1.25; loudness
# with true peak through "analyze"; normalise) beside ffmpeg -f null, ffprobe,
# sox, flac -5, lame, mpg123 -w, rubberband and ffmpeg's ebur128, each made as
# durable with sync, every output compared with the tool's sample by sample;
# an empty script beside guile -c 1; the editor's start to its first mapped and
# painted window under openbox, warm and as a first start in empty per-user
# folders; the editor's window opening a long WAV and a longer W64 file
# until their sound is processed, with what it wrote by then and a cut, paste
# and undo in it; and its memory and wake-ups at rest with the long file open. Paired
# A B A B after a warm-up pair; prints Peltrane / tool as min/median/max of
# wall time (lower is better) with processor time, peak memory and the bytes
# both sides wrote (lib/whole_process.py says how).
# WHOLE_ROUNDS sets the counted pairs (5); WHOLE_HOUR the long WAV's length in
# seconds (3600); WHOLE_LONG the W64's (36000; 0 leaves its row out);
# WHOLE_PARTS the parts ("jobs empty start window idle"); WHOLE_ROWS picks job
# rows by script name (open open-or-refuse wav24 flac mp3 wav16 resample
# stretch analyze normalize); START_REFERENCE a command the start and the
# memory at rest are paired with instead of a plain GTK 3 window that this
# script builds; BENCH_CORES the processors every process is pinned to
# (taskset), e.g. "13,14". Any build folder: the first argument (build-bench).
set -euo pipefail
build=${1:-build-bench}
program="$build/Peltrane"
if [[ ! -x "$program" ]]; then echo "whole-process: $program is not built"; exit 0; fi
program=$(realpath "$program")
for tool in sox soxi ffmpeg ffprobe flac lame mpg123 rubberband sync Xvfb openbox xprop xdotool xwininfo gcc \
            pkg-config; do
  if ! command -v "$tool" >/dev/null; then echo "whole-process: $tool is not installed"; exit 0; fi
done
# On the build folder's disk, not a memory file system: bytes written count.
work=$(mktemp -d "$(realpath "$build")/whole-process.XXXXXX")
trap 'rm -rf "$work"' EXIT
parts=${WHOLE_PARTS:-jobs empty start window idle}
hour=${WHOLE_HOUR:-3600}
long=${WHOLE_LONG:-36000}
label() { if (( $1 % 3600 == 0 )); then echo "$(($1 / 3600)) h"; else echo "$1 s"; fi; }
# shellcheck disable=SC2046 # pkg-config's words are separate arguments
gcc -O2 -o "$work/plain-window" "$(dirname "$0")/lib/plain-window.c" $(pkg-config --cflags --libs gtk+-3.0)
sox -D -n -r 48000 -c 2 -b 24 "$work/ten.wav" synth 600 sine 300-3000 pinknoise gain -6
sox -D -n -r 48000 -c 2 -b 24 "$work/minute.wav" synth 60 sine 440 sine 200-3000 gain -6
sox -D -n -r 48000 -c 2 -b 24 "$work/hour.wav" synth "$hour" sine 300-3000 pinknoise gain -6
if [[ " $parts " == *" window "* ]] && (( long > 0 )); then
  # The hour over and over, then what is left of it: sox copies at the disk's speed.
  copies=() left=$long
  while (( left >= hour )); do copies+=("$work/hour.wav"); left=$((left - hour)); done
  (( left > 0 )) && sox -D "$work/hour.wav" "$work/rest.wav" trim 0 "$left" && copies+=("$work/rest.wav")
  sox -D "${copies[@]}" -t w64 "$work/long.w64"
  rm -f "$work/rest.wav"
fi
lame --quiet -b 192 "$work/ten.wav" "$work/ten.mp3"
ffmpeg -v error -nostdin -i "$work/ten.wav" "$work/ten.aiff"
ffmpeg -v error -nostdin -i "$work/ten.wav" -c:a aac -b:a 128k "$work/ten.m4a"
ffmpeg -v error -nostdin -f lavfi -i sine=duration=1 -c:a libmp3lame -write_xing 0 -id3v2_version 0 \
  "$work/short.mp3"
pin=()
[[ -n "${BENCH_CORES:-}" ]] && pin=(taskset -c "$BENCH_CORES")
WHOLE_PARTS=$parts PYTHONPATH="$(dirname "$0")/lib" "${pin[@]}" python3 "$(dirname "$0")/lib/whole_process.py" \
  "$program" "$work" "${WHOLE_ROUNDS:-5}" "$(label "$hour")" "$(label "$long")"
