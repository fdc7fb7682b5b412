#!/usr/bin/env bash
# JSON parse-and-write beside `jq -c .`, in one run, on one ~2.5 MB file of
# journal-like entries; best of five each. jq's start-up, timed on a tiny
# file, is taken off its time. Prints the ratio jq time / Peltrane time
# (above 1.0: Peltrane is faster).
set -euo pipefail
build=${1:-build-bench}
source "$(dirname "$0")/lib/common.sh"
compare_setup json bench_Json jq
python3 - "$work/doc.json" <<'PY'
import json, sys
entries = [{"action": "add-effect", "document": i % 7, "gain": 0.5 + i * 0.001, "id": 1000000 + i,
            "name": f"Amplify \u00e9 {i}", "sel": [[[i * 10, i * 10 + 5]], []], "tags": ["a", "b", "c"]}
           for i in range(20000)]
json.dump(entries, open(sys.argv[1], "w"), ensure_ascii=False)
PY
echo '[1]' > "$work/tiny.json"

jqBest() {
  local best="" start elapsed
  for _ in 1 2 3 4 5; do
    start=$(date +%s%N)
    jq -c . "$1" > /dev/null
    elapsed=$(( $(date +%s%N) - start ))
    if [[ -z "$best" || $elapsed -lt $best ]]; then best=$elapsed; fi
  done
  echo "$best"
}
jqFull=$(jqBest "$work/doc.json")
jqStart=$(jqBest "$work/tiny.json")

PN_JSON_BENCH_FILE="$work/doc.json" "$bench" --benchmark_filter='^BM_ParseAndWriteFile$' \
  --benchmark_repetitions=5 --benchmark_format=json --benchmark_out="$work/ours.json" >/dev/null
python3 - "$work/ours.json" "$jqFull" "$jqStart" "$(stat -c %s "$work/doc.json")" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
times = [r["real_time"] * {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[r["time_unit"]]
         for r in runs if r.get("run_type") == "iteration"]
ours = min(times)
full, start = int(sys.argv[2]) / 1e6, int(sys.argv[3]) / 1e6
jq = max(full - start, 1e-3)
size = int(sys.argv[4]) / 1e6
print(f"json parse+write, {size:.1f} MB: Peltrane {ours:.1f} ms, "
      f"jq -c {jq:.1f} ms ({full:.1f} ms less {start:.1f} ms start-up), ratio {jq / ours:.2f}x")
PY
