#!/usr/bin/env bash
# Play-to-first-captured-frame beside jack_iodelay, on one JACK server with its
# dummy driver (48 kHz, 256-frame periods) that this script starts. Three
# rounds, each measuring jack_iodelay's round trip (its output connected to its
# own input) and then Peltrane's time from SoundPlayer::Play to the first frame
# captured back through the stream's own loop. Prints Peltrane ÷ jack_iodelay as
# min / median / max over the rounds (lower is better). The target of the
# player alone is under three periods plus the buffer (1024 frames).
set -euo pipefail
build=${1:-build-bench}
source "$(dirname "$0")/lib/common.sh"
compare_setup playstart bench_PlayerStart jackd jack_iodelay jack_connect jack_lsp stdbuf

server=pn-playstart-$$
JACK_NO_AUDIO_RESERVATION=1 jackd -n "$server" --no-realtime -t 10000 -d dummy -r 48000 -p 256 \
  >"$work/jackd.log" 2>&1 &
jackd_pid=$!
trap 'kill "$jackd_pid" 2>/dev/null; wait "$jackd_pid" 2>/dev/null; rm -rf "$work"' EXIT
export JACK_DEFAULT_SERVER=$server JACK_NO_START_SERVER=1
for _ in $(seq 100); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done

python3 - "$work" "$bench" <<'PY'
import json, os, re, statistics, subprocess, sys, time
work, bench = sys.argv[1], sys.argv[2]

def iodelay_frames():
    log = open(os.path.join(work, "iodelay.log"), "w")
    proc = subprocess.Popen(["stdbuf", "-oL", "jack_iodelay"], stdout=log, stderr=subprocess.STDOUT)
    try:
        for _ in range(100):
            if "jack_delay:out" in subprocess.run(["jack_lsp"], capture_output=True, text=True).stdout:
                break
            time.sleep(0.05)
        subprocess.run(["jack_connect", "jack_delay:out", "jack_delay:in"], check=True)
        time.sleep(2)
    finally:
        proc.terminate()
        proc.wait()
        log.close()
    found = re.findall(r"([0-9.]+) frames\s+([0-9.]+) ms total roundtrip latency",
                      open(os.path.join(work, "iodelay.log")).read())
    if not found:
        sys.exit("jack_iodelay measured nothing: " + open(os.path.join(work, "iodelay.log")).read()[-300:])
    return float(found[-1][0])

def ours_frames():
    out = os.path.join(work, "ours.json")
    with open(os.path.join(work, "ours.log"), "w") as log:
        subprocess.run([bench, "--benchmark_format=json", f"--benchmark_out={out}"], check=True,
                       stdout=subprocess.DEVNULL, stderr=log)
    runs = [b for b in json.load(open(out))["benchmarks"] if "frames" in b]
    if not runs:
        sys.exit("the benchmark measured nothing")
    return runs[0]["frames"]

ratios, ours_all, theirs_all = [], [], []
for _ in range(3):
    theirs = iodelay_frames()
    ours = ours_frames()
    ratios.append(ours / theirs)
    ours_all.append(ours)
    theirs_all.append(theirs)
print(f"Play() to first captured frame beside jack_iodelay's round trip (48 kHz, 256-frame periods): "
      f"Peltrane/jack_iodelay min {min(ratios):.2f} median {statistics.median(ratios):.2f} "
      f"max {max(ratios):.2f} (median Peltrane {statistics.median(ours_all):.0f} frames, "
      f"jack_iodelay {statistics.median(theirs_all):.0f} frames; target under 1024 frames)")
PY
