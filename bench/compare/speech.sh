#!/usr/bin/env bash
# Rendering a 2,000-word text through the speech synthesizer (voice gmw/en-US,
# 160 words a minute, read to the end at the engine's 22,050 Hz) beside
# "espeak-ng -v gmw/en-US -s 160 -f text -w out.wav" of the same text, in one
# run: five rounds, each running Peltrane and then espeak-ng. Processor time is
# compared (wall time on a shared machine mostly measures the neighbours); both
# sides load the engine's data, so start-up is left in on both.
# Prints Peltrane time / espeak-ng time as min / median / max over the rounds
# (lower is better; the target is at or below 1.2).
set -euo pipefail
build=${1:-build-bench}
source "$(dirname "$0")/lib/common.sh"
compare_setup speech bench_Speech espeak-ng

python3 - "$work" "$bench" <<'PY'
import json, os, resource, statistics, subprocess, sys
work, bench = sys.argv[1], sys.argv[2]
sentences = ["The committee met on a grey morning to weigh the proposal once more.",
             "Nobody expected the river to rise so quickly after three dry weeks.",
             "She wrote the numbers down, checked them twice, and sent the letter.",
             "A small boat drifted past the harbour wall while the gulls complained."]
words, parts, i = 0, [], 0
while words < 2000:
    parts.append(sentences[i % 4]); words += len(sentences[i % 4].split()); i += 1
text = os.path.join(work, "text.txt")
open(text, "w").write(" ".join(parts) + " ")

def tool_cpu():
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(["espeak-ng", "-v", "gmw/en-US", "-s", "160", "-f", text, "-w", os.path.join(work, "out.wav")],
                   check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime) * 1e3

def ours_cpu():
    out = os.path.join(work, "ours.json")
    env = dict(os.environ, PN_BENCH_TEXT=text)
    subprocess.run([bench, "--benchmark_filter=^BM_RenderSpeech", "--benchmark_repetitions=1",
                    "--benchmark_format=json", f"--benchmark_out={out}"], check=True, env=env,
                   stdout=subprocess.DEVNULL)
    unit = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
    runs = [r for r in json.load(open(out))["benchmarks"] if r.get("run_type") == "iteration"]
    return min(r["cpu_time"] * unit[r["time_unit"]] for r in runs)

ratios, ours_all, tool_all = [], [], []
for _ in range(5):
    ours = ours_cpu()
    theirs = max(tool_cpu(), 1e-3)
    ratios.append(ours / theirs)
    ours_all.append(ours)
    tool_all.append(theirs)
print(f"speech rendering (2,000 words, gmw/en-US at 160 wpm, 22.05 kHz) beside espeak-ng -w: Peltrane/espeak-ng "
      f"processor time min {min(ratios):.2f} median {statistics.median(ratios):.2f} max {max(ratios):.2f} "
      f"(median Peltrane {statistics.median(ours_all):.0f} ms, espeak-ng {statistics.median(tool_all):.0f} ms; "
      f"target 1.2)")
PY
