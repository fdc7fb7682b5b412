#!/usr/bin/env bash
# Start-up before main beside sox: the shared libraries each program loads
# (its own and theirs, as ldd lists them) and the dynamic loader's time to
# load and relocate them (LD_DEBUG=statistics, its cycle count over the
# processor's clock), paired A B over seven runs. Prints the program's loader
# time over sox's (lower is better) as min/median/max.
set -euo pipefail
build=${1:-build-bench}
source "$(dirname "$0")/lib/common.sh"
compare_setup startup bench_SoundFile sox ldd
programs=("$bench")
[[ -x "$build/Peltrane" ]] && programs=("$build/Peltrane" "${programs[@]}")

python3 - "$(command -v sox)" "${programs[@]}" <<'PY'
import os, re, statistics, subprocess, sys
sox, programs = sys.argv[1], sys.argv[2:]
mhz = next(float(l.split(":")[1]) for l in open("/proc/cpuinfo") if l.startswith("cpu MHz"))

def libraries(path):
    return sum(1 for l in subprocess.run(["ldd", path], capture_output=True, text=True).stdout.splitlines()
               if "=>" in l or l.strip().startswith("/"))

def loader_ms(argv):
    env = dict(os.environ, LD_DEBUG="statistics", DISPLAY="")
    err = subprocess.run(argv, capture_output=True, text=True, env=env, stdin=subprocess.DEVNULL).stderr
    m = re.search(r"total startup time in dynamic loader: (\d+) cycles", err)
    return int(m.group(1)) / (mhz * 1e3) if m else None

for program in programs:
    # --version ends the benchmark program at once; the editor gets as far as main
    # and stops for want of a display, which is after the loader's work.
    ours, theirs = [], []
    for _ in range(8):
        a, b = loader_ms([program, "--version"]), loader_ms([sox, "--version"])
        if a is not None and b is not None:
            ours.append(a)
            theirs.append(b)
    ours, theirs = ours[1:], theirs[1:]  # the first pair warms the page cache
    if not ours:
        print(f"startup: no loader figures for {os.path.basename(program)}")
        continue
    ratios = [a / b for a, b in zip(ours, theirs)]
    print(f"start-up of {os.path.basename(program)} ({libraries(program)} shared libraries) beside sox "
          f"({libraries(sox)}), loader time before main Peltrane / sox: min {min(ratios):.2f}, "
          f"median {statistics.median(ratios):.2f}, max {max(ratios):.2f} "
          f"(median {statistics.median(ours):.1f} / {statistics.median(theirs):.1f} ms)")
PY
