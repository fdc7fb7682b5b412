#!/usr/bin/env bash
# Unpacking a 50 MB sherpa model archive (bzip2 tar, one top-level folder,
# the four model files) into its model folder beside "tar -xjf" of the same
# archive with --strip-components=1, in one run: five rounds, each running
# Peltrane and then tar on the same file (in the page cache). Processor time
# is compared, children included on both sides (tar for Peltrane; bzip2 and
# tar for tar -xjf): wall time on a shared machine mostly measures the
# neighbours.
# Prints Peltrane time / tar time as min / median / max over the rounds (lower
# is better; the target is at or below 1.3).
set -euo pipefail
build=${1:-build-bench}
source "$(dirname "$0")/lib/common.sh"
compare_setup sherpa-unpack bench_Speech tar bzip2 python3
megabytes=${SHERPA_ARCHIVE_MB:-50}

python3 - "$work" "$bench" "$megabytes" <<'PY'
import json, os, random, resource, shutil, statistics, subprocess, sys
work, bench, megabytes = sys.argv[1], sys.argv[2], int(sys.argv[3])

# A model as the catalogue's archives hold it: large, barely compressible
# weights (random bytes mixed with runs) and a small text file.
top = os.path.join(work, "src", "model")
os.makedirs(top)
rng = random.Random(1)
target = megabytes << 20
encoder = bytearray()
while len(encoder) < target:
    encoder += rng.randbytes(4096) + bytes(rng.randrange(256) for _ in range(8)) * 32
with open(os.path.join(top, "encoder.int8.onnx"), "wb") as f:
    f.write(encoder[:target])
for name in ["decoder.int8.onnx", "joiner.int8.onnx"]:
    with open(os.path.join(top, name), "wb") as f:
        f.write(rng.randbytes(1 << 20))
with open(os.path.join(top, "tokens.txt"), "w") as f:
    f.write("".join(f"tok{i} {i}\n" for i in range(1024)))
archive = os.path.join(work, "model.tar.bz2")
subprocess.run(["tar", "-cjf", archive, "-C", os.path.join(work, "src"), "model"], check=True)
shutil.rmtree(os.path.join(work, "src"))
subprocess.run(["cat", archive], check=True, stdout=subprocess.DEVNULL)

def tar_cpu():
    out = os.path.join(work, "tar-out")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(["tar", "-xjf", archive, "-C", out, "--strip-components=1"], check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime) * 1e3

def ours_cpu():
    out = os.path.join(work, "ours.json")
    env = dict(os.environ, PN_BENCH_ARCHIVE=archive, XDG_DATA_HOME=os.path.join(work, "data"))
    subprocess.run([bench, "--benchmark_filter=^BM_ExtractSherpaArchive", "--benchmark_format=json",
                    f"--benchmark_out={out}"], check=True, env=env, stdout=subprocess.DEVNULL)
    runs = [r for r in json.load(open(out))["benchmarks"] if r.get("run_type") == "iteration"]
    if any(r.get("error_occurred") for r in runs):
        sys.exit("sherpa-unpack: " + runs[0].get("error_message", "the benchmark failed"))
    return min(r["processor_ms"] for r in runs)

ratios, ours_all, tar_all = [], [], []
for _ in range(5):
    ours = ours_cpu()
    theirs = tar_cpu()
    ratios.append(ours / theirs)
    ours_all.append(ours)
    tar_all.append(theirs)
size = os.path.getsize(archive) / (1 << 20)
print(f"sherpa unpack ({size:.0f} MB bzip2 tar) beside tar -xjf --strip-components=1: Peltrane/tar processor "
      f"time min {min(ratios):.2f} median {statistics.median(ratios):.2f} max {max(ratios):.2f} "
      f"(median Peltrane {statistics.median(ours_all):.0f} ms, tar {statistics.median(tar_all):.0f} ms; target 1.3)")
PY
