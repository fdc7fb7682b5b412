#!/usr/bin/env bash
# Playback at 0.5x and 2x, and across changes of speed, with the program
# sharing two processors with twice as many busy threads: the program-level
# test ProgramVarispeed run with PN_LOADED_MACHINE, VARISPEED_ROUNDS times (3).
# Prints each round's figures: how much shorter each played length (jack_rec)
# is than the tone's at its speed, the device timeline gaps the program
# reported for that playback (what a starved JACK may drop), and whether the
# rendering fell behind.
set -euo pipefail
build=${1:-build-bench}
tests="$build/Tests/Program/Program_ToolbarTests"
if [[ ! -x "$tests" ]]; then echo "varispeed-load: $tests is not built"; exit 0; fi
for tool in jackd jack_rec xvfb-run taskset; do
  if ! command -v "$tool" >/dev/null; then echo "varispeed-load: $tool is not installed"; exit 0; fi
done
for round in $(seq "${VARISPEED_ROUNDS:-3}"); do
  PN_LOADED_MACHINE=1 xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$tests" \
    --gtest_filter='ProgramVarispeed.*' 2>&1 | grep -E '^varispeed|Skipped|FAILED  \]' | sed "s/^/round $round: /" || true
done
